// Playback: what the media player needs of a sound server, as winmm.h is what the recorder
// needs. Not a Windows interface: ours. The real backend is the PulseAudio one
// (pulse/PulsePlaybackStream, installed by InstallPulsePlayback); tests install a simulated
// one (sim/SimPlayback) or the real one.
//
// Contract:
// - A Connection is one link to the server. Everything a Stream does, and every call of its
//   Source, happens with the connection's lock held (Lock); the Source is called on the
//   backend's own thread, never inside a call of the player.
// - Open returns at once (nullptr with *error when the server refuses at once); the server
//   pulls audio from the Source when the stream is ready. Pull fills up to `frames` frames of
//   16-bit native-endian interleaved audio; fewer ends the audio: everything pulled is played,
//   then Drained is called once. Failed is called once when the server refuses or drops the
//   stream, with its words; nothing is pulled after it.
// - PlayedFrames is what the server has played of the stream by its clock, held while
//   corked, never more than WrittenFrames.
// - Alive turns false for good when the link breaks; the player then connects anew.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mivalto::playback {

class Source {
public:
    virtual ~Source() = default;
    virtual size_t Pull(int16_t* out, size_t frames) = 0;
    virtual void Drained() = 0;
    virtual void Failed(const std::string& why) = 0;
};

class Stream {
public:
    virtual ~Stream() = default;
    virtual void Cork(bool cork) = 0;
    virtual int64_t PlayedFrames() const = 0;
    virtual int64_t WrittenFrames() const = 0;
};

class Connection {
public:
    virtual ~Connection() = default;
    virtual bool Alive() const = 0;
    virtual std::unique_ptr<Stream> Open(uint32_t rate, uint8_t channels, const std::string& mediaName,
                                         Source* source, std::string* error) = 0;
    // The lock under which streams and sources run; recursive on one thread.
    virtual void LockStreams() const = 0;
    virtual void UnlockStreams() const = 0;

    class Lock {
    public:
        explicit Lock(const Connection& c) : c_(c) { c_.LockStreams(); }
        ~Lock() { c_.UnlockStreams(); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        const Connection& c_;
    };
};

// Connects to the installed backend's server within `timeout`; nullptr when none answers
// (or no backend is installed).
using Connector = std::function<std::shared_ptr<Connection>(std::chrono::milliseconds timeout)>;
void SetPlaybackConnector(Connector connector);
std::shared_ptr<Connection> ConnectPlayback(std::chrono::milliseconds timeout);

}  // namespace mivalto::playback
