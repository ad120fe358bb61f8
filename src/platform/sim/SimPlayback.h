// A simulated sound server for the media player: streams are opened and corked as on a real
// one, and the test plays them, pulling audio from the player as the server's thread would,
// or drops them as a server that goes away does.
#pragma once

#include "platform/playback.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace mivalto::sim {

class SimPlayback final : public playback::Connection {
public:
    struct Opened {
        uint32_t rate = 0;
        uint8_t channels = 0;
        std::string mediaName;
    };

    // Installs a connector that hands out this server (nullptr while `reachable` is false).
    static std::shared_ptr<SimPlayback> Install();

    bool Alive() const override;
    std::unique_ptr<playback::Stream> Open(uint32_t rate, uint8_t channels, const std::string& mediaName,
                                           playback::Source* source, std::string* error) override;
    void LockStreams() const override { mutex_.lock(); }
    void UnlockStreams() const override { mutex_.unlock(); }

    // As the server: pulls up to `frames` frames from the stream that plays (none while it is
    // corked, ended or failed) and counts them played; what it pulled, appended to `pulled`.
    size_t Play(size_t frames, std::vector<int16_t>* pulled = nullptr);
    // The server drops the stream that plays, with these words.
    void Fail(const std::string& why);
    // The link breaks for good: Alive turns false and the stream fails.
    void Die(const std::string& why);

    bool reachable = true;  // whether the connector hands this server out
    std::string refusal;    // non-empty: Open refuses with these words
    std::vector<Opened> opened;  // every stream opened, in order
    bool Corked() const;
    bool HasStream() const;

private:
    class SimStream;
    mutable std::recursive_mutex mutex_;
    SimStream* current_ = nullptr;
    bool alive_ = true;
};

}  // namespace mivalto::sim
