// A recorder of what a sink plays, for tests of playback: a libpulse record stream (its own
// threaded main loop and context, on the server of PULSE_SERVER) on a named source (a sink's
// monitor) with short fragments, keeping every 16-bit sample and when each piece arrived
// (CLOCK_MONOTONIC), so a test can see what was heard and when.
#pragma once

#include "support/FrameCounter.h"  // MonotonicNs
#include "support/PulseClient.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class MonitorRecorder {
public:
    MonitorRecorder();
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Connects and records; false with Error() set when the server or the source fails or
    // does not answer within 5 s. Call once.
    bool Start(const std::string& source, uint32_t rate, uint8_t channels);
    // Ends the stream and the connection (also done by the destructor).
    void Stop();
    // Waits until at least `frames` frames have arrived (or `timeoutMs` passed).
    bool WaitForFrames(size_t frames, int timeoutMs);

    // Everything recorded so far, interleaved.
    std::vector<int16_t> Samples() const;
    size_t Frames() const;
    // When the frame at `frame` was heard: the arrival of its piece less the frames after
    // it in that piece; -1 when it has not arrived.
    int64_t FrameTimeNs(size_t frame) const;

    const std::string& Error() const { return error_; }

private:
    static void OnRead(pa_stream* s, size_t bytes, void* self);

    PulseClient client_;
    uint32_t rate_ = 0;
    uint8_t channels_ = 0;

    mutable std::mutex mutex_;
    std::vector<int16_t> samples_;
    struct Piece {
        size_t endFrame;  // frames recorded after this piece
        int64_t arrivedNs;
    };
    std::vector<Piece> pieces_;
    std::string error_;
};

}  // namespace testsupport
