// A playback stream into the server's default sink (or the one PULSE_SINK names) that pulls
// 16-bit native-endian interleaved audio from a source whenever the server asks for more.
//
// Contract:
// - Every method and the destructor run with the connection's lock held, off the loop thread.
// - The source's callbacks run on the loop thread with the lock held; they must not destroy
//   the stream. Pull fills up to `frames` frames; fewer ends the audio: the stream then
//   drains (everything written is played, a prebuffer not yet full included), corks itself
//   and calls Drained once. Failed is called once when the server refuses or drops the stream
//   (sink gone, server gone), with the server's words; nothing is pulled after it.
// - Open returns at once; the server asks for audio once the stream is ready, kBufferMs ahead.
// - PlayedFrames is what the server has played of the stream by its clock (interpolated
//   between timing updates, held while corked), never more than WrittenFrames; once the
//   stream has failed, the last value known (taken at least at every request for audio).
#pragma once

#include "platform/playback.h"
#include "platform/pulse/PulseConnection.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mivalto::pulse {

class PulsePlaybackStream final : public playback::Stream {
public:
    using Source = playback::Source;

    // nullptr with *error when the server refuses the stream at once.
    static std::unique_ptr<PulsePlaybackStream> Open(std::shared_ptr<PulseConnection> connection, uint32_t rate,
                                                     uint8_t channels, const std::string& mediaName, Source* source,
                                                     std::string* error);
    ~PulsePlaybackStream() override;
    PulsePlaybackStream(const PulsePlaybackStream&) = delete;
    PulsePlaybackStream& operator=(const PulsePlaybackStream&) = delete;

    void Cork(bool cork) override;
    int64_t PlayedFrames() const override;
    int64_t WrittenFrames() const override { return written_; }

    static constexpr uint32_t kBufferMs = 500;

private:
    PulsePlaybackStream() = default;
    static void WriteTrampoline(pa_stream* s, size_t nbytes, void* self);
    static void StateTrampoline(pa_stream* s, void* self);
    static void DrainTrampoline(pa_stream* s, int success, void* self);
    void OnWrite(size_t nbytes);
    void OnState();
    void OnDrained(bool success);

    std::shared_ptr<PulseConnection> connection_;
    StreamPtr stream_;
    OperationPtr drain_;
    Source* source_ = nullptr;
    uint32_t rate_ = 0;
    uint32_t frameBytes_ = 0;
    int64_t written_ = 0;  // frames handed to the server
    mutable int64_t played_ = 0;  // the last PlayedFrames the server's clock gave
    bool ending_ = false;  // the source ran out; draining
    bool failed_ = false;
};

// The playback contract's connection over a PulseConnection: streams run on its loop thread,
// under its main loop lock.
class PulsePlaybackConnection final : public playback::Connection {
public:
    explicit PulsePlaybackConnection(std::shared_ptr<PulseConnection> connection)
        : connection_(std::move(connection)) {}
    bool Alive() const override { return connection_->Alive(); }
    std::unique_ptr<playback::Stream> Open(uint32_t rate, uint8_t channels, const std::string& mediaName,
                                           playback::Source* source, std::string* error) override {
        return PulsePlaybackStream::Open(connection_, rate, channels, mediaName, source, error);
    }
    void LockStreams() const override { connection_->LockLoop(); }
    void UnlockStreams() const override { connection_->UnlockLoop(); }

private:
    std::shared_ptr<PulseConnection> connection_;
};

}  // namespace mivalto::pulse

// Installs the user's sound server as the media player's (playback::ConnectPlayback).
void InstallPulsePlayback();
