#include "support/CounterPlayer.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace testsupport {

void CounterPlayer::LoopDeleter::operator()(pa_threaded_mainloop* m) const {
    pa_threaded_mainloop_stop(m);
    pa_threaded_mainloop_free(m);
}

CounterPlayer::CounterPlayer() = default;

CounterPlayer::~CounterPlayer() { Stop(); }

void CounterPlayer::OnContextState(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<CounterPlayer*>(self)->loop_.get(), 0);
}

void CounterPlayer::OnStreamState(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<CounterPlayer*>(self)->loop_.get(), 0);
}

void CounterPlayer::OnWrite(pa_stream* s, size_t bytes, void* self) {
    auto* p = static_cast<CounterPlayer*>(self);
    constexpr size_t kFrameBytes = 4;
    while (bytes >= kFrameBytes) {
        void* data = nullptr;
        size_t size = bytes;
        if (pa_stream_begin_write(s, &data, &size) < 0 || data == nullptr) return;
        size = std::min(size, bytes) / kFrameBytes * kFrameBytes;
        if (size == 0) {
            pa_stream_cancel_write(s);
            return;
        }
        auto* out = static_cast<int16_t*>(data);
        for (size_t i = 0; i < size / kFrameBytes; ++i) {
            const auto frame = static_cast<uint32_t>(p->written_++);
            out[2 * i] = static_cast<int16_t>(frame & 0xFFFF);
            out[2 * i + 1] = static_cast<int16_t>(frame >> 16);
        }
        if (pa_stream_write(s, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        bytes -= size;
    }
}

template <class Done>
bool CounterPlayer::WaitLocked(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // The state callbacks signal; a short sleep unlocked bounds the wait without them.
        pa_threaded_mainloop_unlock(loop_.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pa_threaded_mainloop_lock(loop_.get());
    }
    return true;
}

bool CounterPlayer::Start(const std::string& sink, uint32_t rate, uint32_t bufferMs) {
    if (loop_) {
        error_ = "already started";
        return false;
    }
    rate_ = rate;
    loop_.reset(pa_threaded_mainloop_new());
    if (!loop_) {
        error_ = "pa_threaded_mainloop_new failed";
        return false;
    }
    pa_threaded_mainloop_lock(loop_.get());
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_.get()), "mivalto counter player");
    bool ok = context_ != nullptr;
    if (ok) {
        pa_context_set_state_callback(context_, &OnContextState, this);
        ok = pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    }
    pa_threaded_mainloop_unlock(loop_.get());
    if (!ok || pa_threaded_mainloop_start(loop_.get()) < 0) {
        error_ = "cannot connect to the sound server";
        Stop();
        return false;
    }
    pa_threaded_mainloop_lock(loop_.get());
    ok = WaitLocked([&] {
        const pa_context_state_t s = pa_context_get_state(context_);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (!ok || pa_context_get_state(context_) != PA_CONTEXT_READY) {
        error_ = std::string("sound server: ") + pa_strerror(pa_context_errno(context_));
        pa_threaded_mainloop_unlock(loop_.get());
        Stop();
        return false;
    }
    const pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 2};
    stream_ = pa_stream_new(context_, "frame counter", &spec, nullptr);
    if (stream_ != nullptr) {
        pa_stream_set_state_callback(stream_, &OnStreamState, this);
        pa_stream_set_write_callback(stream_, &OnWrite, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(bufferMs) * 1000, &spec));
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        ok = pa_stream_connect_playback(stream_, sink.c_str(), &attr, flags, nullptr, nullptr) >= 0 &&
             WaitLocked([&] {
                 const pa_stream_state_t s = pa_stream_get_state(stream_);
                 return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
             }) &&
             pa_stream_get_state(stream_) == PA_STREAM_READY;
    } else {
        ok = false;
    }
    if (!ok) error_ = "playback into " + sink + ": " + pa_strerror(pa_context_errno(context_));
    running_ = ok;
    pa_threaded_mainloop_unlock(loop_.get());
    if (!ok) Stop();
    return ok;
}

void CounterPlayer::Stop() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_.get());
    if (stream_) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    running_ = false;
    pa_threaded_mainloop_unlock(loop_.get());
    loop_.reset();
}

int64_t CounterPlayer::HeardFrame() {
    if (!loop_) return -1;
    pa_threaded_mainloop_lock(loop_.get());
    pa_usec_t usec = 0;
    const bool known = running_ && pa_stream_get_time(stream_, &usec) >= 0;
    pa_threaded_mainloop_unlock(loop_.get());
    if (!known) return -1;
    return static_cast<int64_t>(usec / 1'000'000 * rate_ + usec % 1'000'000 * rate_ / 1'000'000);
}

int64_t CounterPlayer::WrittenFrames() {
    if (!loop_) return written_;
    pa_threaded_mainloop_lock(loop_.get());
    const int64_t w = written_;
    pa_threaded_mainloop_unlock(loop_.get());
    return w;
}

int64_t CounterPlayer::LatencyUs() {
    if (!loop_) return -1;
    pa_threaded_mainloop_lock(loop_.get());
    pa_usec_t usec = 0;
    int negative = 0;
    const bool known = running_ && pa_stream_get_latency(stream_, &usec, &negative) >= 0;
    pa_threaded_mainloop_unlock(loop_.get());
    if (!known) return -1;
    return negative ? -static_cast<int64_t>(usec) : static_cast<int64_t>(usec);
}

}  // namespace testsupport
