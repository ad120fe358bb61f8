// A player with a large buffer, for tests of recording what a sink plays: a libpulse playback
// stream (its own threaded main loop and context, on the server of PULSE_SERVER) that plays the
// stereo frame counter of mivalto_frame_pacer (left = n & 0xFFFF, right = (n >> 16) & 0xFFFF)
// from frame 0 into a named sink, asking for a buffer (tlength) of bufferMs, as music players
// with 2 s buffers do. HeardFrame() says which frame the server plays at this moment, so a
// take recorded from the sink's monitor can be placed against the clicks.
#pragma once

#include "support/PulseClient.h"

#include <cstdint>
#include <string>

namespace testsupport {

class CounterPlayer {
public:
    CounterPlayer();
    ~CounterPlayer();
    CounterPlayer(const CounterPlayer&) = delete;
    CounterPlayer& operator=(const CounterPlayer&) = delete;

    // Connects and starts playing; false with Error() set when the server, the sink or the
    // stream fails or does not answer within 5 s. Call once.
    bool Start(const std::string& sink, uint32_t rate, uint32_t bufferMs);
    // Ends the stream and the connection (also done by the destructor).
    void Stop();
    // The frame heard now by the server's account: pa_stream_get_time (interpolated between
    // timing updates) in frames; -1 before the stream has timing information.
    int64_t HeardFrame();
    // Frames handed to the server so far.
    int64_t WrittenFrames();
    // The server's latency for the stream now (buffered plus sink latency), µs; -1 unknown.
    int64_t LatencyUs();
    const std::string& Error() const { return error_; }

private:
    static void OnWrite(pa_stream* s, size_t bytes, void* self);

    PulseClient client_;
    uint32_t rate_ = 0;
    int64_t written_ = 0;  // loop thread, or under the loop lock
    bool running_ = false;
    std::string error_;
};

}  // namespace testsupport
