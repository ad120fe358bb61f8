/*
 * Feeds a libpulse stream from its write callback and answers questions about its position from
 * the calling thread. Start connects and sets up the stream under the loop lock, then releases it;
 * from there the server's requests drive OnWrite, which advances the frame count. The query
 * methods take the same lock, because the callback changes that count on the loop thread. After
 * Stop, the position and latency queries give -1, while the count of written frames stays
 * readable.
 */
#include "support/CounterPlayer.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

namespace testsupport {

CounterPlayer::CounterPlayer() = default;

CounterPlayer::~CounterPlayer() { Stop(); }

void CounterPlayer::OnWrite(pa_stream* s, size_t bytes, void* self) {
    auto* p = static_cast<CounterPlayer*>(self);
    constexpr size_t kFrameBytes = 4;
    while (bytes >= kFrameBytes) {
        void* data = nullptr;
        size_t size = bytes;
        if (pa_stream_begin_write(s, &data, &size) < 0 || data == nullptr) return;
        // The server may offer a different size than requested, so this caps it at what is still
        // owed and rounds down to whole 4-byte frames; a split frame would swap the channels from
        // then on.
        size = std::min(size, bytes) / kFrameBytes * kFrameBytes;
        if (size == 0) {
            pa_stream_cancel_write(s);
            return;
        }
        auto* out = static_cast<int16_t*>(data);
        for (size_t i = 0; i < size / kFrameBytes; ++i) {
            // Frame 70000 goes out as left 4464 and right 1, since 70000 = 1 * 65536 + 4464.
            const auto frame = static_cast<uint32_t>(p->written_++);
            out[2 * i] = static_cast<int16_t>(frame & 0xFFFF);
            out[2 * i + 1] = static_cast<int16_t>(frame >> 16);
        }
        if (pa_stream_write(s, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        bytes -= size;
    }
}

bool CounterPlayer::Start(const std::string& sink, uint32_t rate, uint32_t bufferMs) {
    rate_ = rate;
    if (!client_.ConnectLocked("mivalto counter player", &error_)) return false;
    const pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 2};
    pa_stream* stream = pa_stream_new(client_.context(), "frame counter", &spec, nullptr);
    client_.Adopt(stream);
    bool ok = stream != nullptr;
    if (ok) {
        pa_stream_set_write_callback(stream, &OnWrite, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(bufferMs) * 1000, &spec));
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        ok = pa_stream_connect_playback(stream, sink.c_str(), &attr, flags, nullptr, nullptr) >= 0 &&
             client_.WaitStreamLocked();
    }
    // Built before Stop closes the client, because the reason is read from the context.
    if (!ok) error_ = "playback into " + sink + ": " + pa_strerror(pa_context_errno(client_.context()));
    running_ = ok;
    client_.Unlock();
    if (!ok) Stop();
    return ok;
}

void CounterPlayer::Stop() {
    if (client_.Open()) {
        client_.Lock();
        running_ = false;
        client_.Unlock();
    }
    client_.Close();
}

int64_t CounterPlayer::HeardFrame() {
    if (!client_.Open()) return -1;
    client_.Lock();
    pa_usec_t usec = 0;
    const bool known = running_ && pa_stream_get_time(client_.stream(), &usec) >= 0;
    client_.Unlock();
    if (!known) return -1;
    // Whole seconds and the remainder are scaled apart, which keeps the products small without
    // losing the fraction: 2,500,000 µs at 44,100 Hz gives 88,200 + 22,050 = 110,250 frames.
    return static_cast<int64_t>(usec / 1'000'000 * rate_ + usec % 1'000'000 * rate_ / 1'000'000);
}

int64_t CounterPlayer::WrittenFrames() {
    if (!client_.Open()) return written_;
    client_.Lock();
    const int64_t w = written_;
    client_.Unlock();
    return w;
}

int64_t CounterPlayer::LatencyUs() {
    if (!client_.Open()) return -1;
    client_.Lock();
    pa_usec_t usec = 0;
    int negative = 0;
    const bool known = running_ && pa_stream_get_latency(client_.stream(), &usec, &negative) >= 0;
    client_.Unlock();
    if (!known) return -1;
    return negative ? -static_cast<int64_t>(usec) : static_cast<int64_t>(usec);
}

}  // namespace testsupport
