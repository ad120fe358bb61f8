/*
 * Keeps a pretend sound server in memory: the connector hands out one shared server, Open makes a
 * stream and remembers it as the current one, and Play, Fail and Die act on the audio source
 * behind that stream. A later Open replaces the current stream. The source's callbacks run while
 * mutex_ is held.
 */
#include "platform/sim/SimPlayback.h"

namespace mivalto::sim {

class SimPlayback::SimStream final : public playback::Stream {
public:
    SimStream(SimPlayback& server, playback::Source* source, uint8_t channels)
        : server_(server), source_(source), channels_(channels) {}
    ~SimStream() override {
        const std::lock_guard lock(server_.mutex_);
        // An older stream may be destroyed after a newer one was opened, and must then leave the
        // newer pointer alone.
        if (server_.current_ == this) server_.current_ = nullptr;
    }
    void Cork(bool cork) override { corked_ = cork; }
    int64_t PlayedFrames() const override { return written_; }
    int64_t WrittenFrames() const override { return written_; }

    SimPlayback& server_;
    playback::Source* source_;
    uint8_t channels_;
    int64_t written_ = 0;
    bool corked_ = false;
    bool ended_ = false;
    bool failed_ = false;
};

std::shared_ptr<SimPlayback> SimPlayback::Install() {
    auto server = std::make_shared<SimPlayback>();
    // The connector holds only a weak reference, so once the last owner lets go it returns
    // nullptr.
    std::weak_ptr<SimPlayback> weak = server;
    playback::SetPlaybackConnector([weak](std::chrono::milliseconds) -> std::shared_ptr<playback::Connection> {
        auto s = weak.lock();
        if (!s || !s->reachable) return nullptr;
        const std::lock_guard lock(s->mutex_);
        // Connecting again revives a server that Die had marked dead.
        s->alive_ = true;
        return s;
    });
    return server;
}

bool SimPlayback::Alive() const {
    const std::lock_guard lock(mutex_);
    return alive_;
}

std::unique_ptr<playback::Stream> SimPlayback::Open(uint32_t rate, uint8_t channels, const std::string& mediaName,
                                                   playback::Source* source, std::string* error) {
    const std::lock_guard lock(mutex_);
    // Checked before recording, so refused attempts never show up in opened.
    if (!refusal.empty()) {
        *error = refusal;
        return nullptr;
    }
    opened.push_back({rate, channels, mediaName});
    auto stream = std::make_unique<SimStream>(*this, source, channels);
    current_ = stream.get();
    return stream;
}

size_t SimPlayback::Play(size_t frames, std::vector<int16_t>* pulled) {
    const std::lock_guard lock(mutex_);
    SimStream* s = current_;
    if (!s || s->corked_ || s->ended_ || s->failed_) return 0;
    std::vector<int16_t> buffer(frames * s->channels_);
    const size_t got = s->source_->Pull(buffer.data(), frames);
    s->written_ += static_cast<int64_t>(got);
    if (pulled) pulled->insert(pulled->end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(got * s->channels_));
    // A short pull means the end: with 480 frames asked and 200 delivered, 200 are counted,
    // Drained is called once, and later calls return 0.
    if (got < frames) {
        s->ended_ = true;
        s->source_->Drained();
    }
    return got;
}

void SimPlayback::Fail(const std::string& why) {
    const std::lock_guard lock(mutex_);
    SimStream* s = current_;
    if (!s || s->failed_) return;
    s->failed_ = true;
    s->source_->Failed(why);
}

void SimPlayback::Die(const std::string& why) {
    const std::lock_guard lock(mutex_);
    alive_ = false;
    // Fail locks mutex_ again on the same thread, which works because it is recursive.
    Fail(why);
}

bool SimPlayback::Corked() const {
    const std::lock_guard lock(mutex_);
    return current_ && current_->corked_;
}

bool SimPlayback::HasStream() const {
    const std::lock_guard lock(mutex_);
    return current_ != nullptr;
}

}  // namespace mivalto::sim
