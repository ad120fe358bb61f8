/*
 * Records a source through a libpulse stream and answers what arrived and when. OnRead runs on the
 * loop's thread and appends samples plus one timed piece per fragment, while callers query from
 * their own threads; mutex_ guards both vectors. Start stores the rate and channel count that turn
 * samples into frames and times. What was recorded stays readable after Stop, which only closes
 * the client.
 */
#include "support/MonitorRecorder.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace testsupport {

MonitorRecorder::MonitorRecorder() = default;

// Stopping here matters because client_ is declared first and so destroyed last: without it,
// OnRead could still run on vectors and a mutex already gone.
MonitorRecorder::~MonitorRecorder() { Stop(); }

void MonitorRecorder::OnRead(pa_stream* s, size_t, void* self) {
    auto* r = static_cast<MonitorRecorder*>(self);
    const int64_t now = MonotonicNs();
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &data, &bytes) < 0) return;
        // An empty peek must not be followed by pa_stream_drop, so this leaves the loop before it.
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
    r->client_.Signal();
}

bool MonitorRecorder::Start(const std::string& source, uint32_t rate, uint8_t channels) {
    rate_ = rate;
    channels_ = channels;
    if (!client_.ConnectLocked("mivalto monitor recorder", &error_)) return false;
    const pa_sample_spec spec{PA_SAMPLE_S16NE, rate, channels};
    pa_stream* stream = pa_stream_new(client_.context(), "monitor recorder", &spec, nullptr);
    // Adopted before any check, so that Close releases the stream even when connecting it fails.
    client_.Adopt(stream);
    bool ok = stream != nullptr;
    if (ok) {
        pa_stream_set_read_callback(stream, &OnRead, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        // Short fragments: with the server's default the audio comes in bursts of seconds.
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10'000, &spec));
        ok = pa_stream_connect_record(stream, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) >= 0 &&
             client_.WaitStreamLocked();
    }
    // The error text must be read while the context exists; Stop below releases it. Stop also
    // takes the loop lock itself, hence the Unlock first.
    if (!ok) error_ = "recording " + source + ": " + pa_strerror(pa_context_errno(client_.context()));
    client_.Unlock();
    if (!ok) Stop();
    return ok;
}

void MonitorRecorder::Stop() { client_.Close(); }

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
    // Finds the first piece ending beyond the frame: with ends at 480 and 960, frame 480 is the
    // first of the second piece. It has 479 frames after it, so at 48000 Hz its time is 9979166 ns
    // before that piece arrived.
    const auto it = std::upper_bound(pieces_.begin(), pieces_.end(), frame,
                                     [](size_t f, const Piece& p) { return f < p.endFrame; });
    if (it == pieces_.end()) return -1;
    const size_t after = it->endFrame - frame - 1;
    return it->arrivedNs - static_cast<int64_t>(after * 1'000'000'000ull / rate_);
}

}  // namespace testsupport
