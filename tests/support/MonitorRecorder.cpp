#include "support/MonitorRecorder.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace testsupport {

void MonitorRecorder::LoopDeleter::operator()(pa_threaded_mainloop* m) const {
    pa_threaded_mainloop_stop(m);
    pa_threaded_mainloop_free(m);
}

MonitorRecorder::MonitorRecorder() = default;

MonitorRecorder::~MonitorRecorder() { Stop(); }

void MonitorRecorder::OnContextState(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<MonitorRecorder*>(self)->loop_.get(), 0);
}

void MonitorRecorder::OnStreamState(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<MonitorRecorder*>(self)->loop_.get(), 0);
}

void MonitorRecorder::OnRead(pa_stream* s, size_t, void* self) {
    auto* r = static_cast<MonitorRecorder*>(self);
    const int64_t now = MonotonicNs();
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &data, &bytes) < 0) return;
        if (bytes == 0) break;
        {
            const std::lock_guard<std::mutex> lock(r->mutex_);
            const size_t n = bytes / sizeof(int16_t);
            const size_t at = r->samples_.size();
            r->samples_.resize(at + n);
            if (data)
                std::memcpy(r->samples_.data() + at, data, n * sizeof(int16_t));
            else
                std::fill(r->samples_.begin() + static_cast<std::ptrdiff_t>(at), r->samples_.end(), int16_t{0});  // a hole
            r->pieces_.push_back({r->samples_.size() / r->channels_, now});
        }
        pa_stream_drop(s);
    }
    pa_threaded_mainloop_signal(r->loop_.get(), 0);
}

template <class Done>
bool MonitorRecorder::WaitLocked(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        pa_threaded_mainloop_unlock(loop_.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pa_threaded_mainloop_lock(loop_.get());
    }
    return true;
}

bool MonitorRecorder::Start(const std::string& source, uint32_t rate, uint8_t channels) {
    if (loop_) {
        error_ = "already started";
        return false;
    }
    rate_ = rate;
    channels_ = channels;
    loop_.reset(pa_threaded_mainloop_new());
    if (!loop_) {
        error_ = "pa_threaded_mainloop_new failed";
        return false;
    }
    pa_threaded_mainloop_lock(loop_.get());
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_.get()), "mivalto monitor recorder");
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
    const pa_sample_spec spec{PA_SAMPLE_S16NE, rate, channels};
    stream_ = pa_stream_new(context_, "monitor recorder", &spec, nullptr);
    if (stream_ != nullptr) {
        pa_stream_set_state_callback(stream_, &OnStreamState, this);
        pa_stream_set_read_callback(stream_, &OnRead, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        // Short fragments: with the server's default the audio comes in bursts of seconds.
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10'000, &spec));
        ok = pa_stream_connect_record(stream_, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) >= 0 &&
             WaitLocked([&] {
                 const pa_stream_state_t s = pa_stream_get_state(stream_);
                 return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
             }) &&
             pa_stream_get_state(stream_) == PA_STREAM_READY;
    } else {
        ok = false;
    }
    if (!ok) error_ = "recording " + source + ": " + pa_strerror(pa_context_errno(context_));
    pa_threaded_mainloop_unlock(loop_.get());
    if (!ok) Stop();
    return ok;
}

void MonitorRecorder::Stop() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_.get());
    if (stream_) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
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
    pa_threaded_mainloop_unlock(loop_.get());
    loop_.reset();
}

bool MonitorRecorder::WaitForFrames(size_t frames, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Frames() < frames) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<int16_t> MonitorRecorder::Samples() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
}

size_t MonitorRecorder::Frames() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return channels_ ? samples_.size() / channels_ : 0;
}

int64_t MonitorRecorder::FrameTimeNs(size_t frame) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::upper_bound(pieces_.begin(), pieces_.end(), frame,
                                     [](size_t f, const Piece& p) { return f < p.endFrame; });
    if (it == pieces_.end()) return -1;
    const size_t after = it->endFrame - frame - 1;
    return it->arrivedNs - static_cast<int64_t>(after * 1'000'000'000ull / rate_);
}

}  // namespace testsupport
