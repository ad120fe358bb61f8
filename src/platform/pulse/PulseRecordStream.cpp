#include "platform/pulse/PulseRecordStream.h"

#include <algorithm>
#include <cstring>

namespace mivalto::pulse {

std::unique_ptr<PulseRecordStream> PulseRecordStream::Open(std::shared_ptr<PulseConnection> connection,
                                                           const std::string& source, uint32_t rate,
                                                           uint8_t channels, Listener* listener, OpenError* error) {
    *error = OpenError::Failed;
    const pa_sample_spec spec{PA_SAMPLE_S16LE, rate, channels};
    if (channels == 0 || !pa_sample_spec_valid(&spec)) {
        *error = OpenError::BadFormat;
        return nullptr;
    }
    if (!connection || !connection->Alive()) return nullptr;

    std::unique_ptr<PulseRecordStream> s(new PulseRecordStream());
    s->connection_ = std::move(connection);
    s->listener_ = listener;
    s->frameBytes_ = 2u * channels;
    // A fragment of about 50 ms; the server otherwise sends record data in bursts of up to
    // two seconds, which makes meters lag and buffers arrive in clumps.
    s->maxFragment_ = std::max<uint32_t>(1, rate * kFragmentMs / 1000) * s->frameBytes_;
    s->fragment_ = s->maxFragment_;
    s->reserve_.resize(static_cast<size_t>(rate) * s->frameBytes_ * kReserveSeconds);

    pa_channel_map map;
    pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_DEFAULT);
    ProplistPtr props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_MEDIA_ROLE, "production");

    PulseConnection& c = *s->connection_;
    PulseConnection::Lock lock(c);
    s->stream_.reset(pa_stream_new_with_proplist(c.context(), "Recording", &spec, &map, props.get()));
    if (!s->stream_) return nullptr;
    pa_stream_set_state_callback(s->stream_.get(), &StateTrampoline, s.get());
    pa_stream_set_read_callback(s->stream_.get(), &ReadTrampoline, s.get());

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = s->fragment_;
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (!source.empty()) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);

    bool ready = false;
    if (pa_stream_connect_record(s->stream_.get(), source.empty() ? nullptr : source.c_str(), &attr, flags) == 0) {
        pa_stream* raw = s->stream_.get();
        c.WaitUntil(lock, [raw] {
            const pa_stream_state_t st = pa_stream_get_state(raw);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        }, kServerTimeout);
        ready = pa_stream_get_state(raw) == PA_STREAM_READY;
    }
    if (!ready) {
        if (pa_context_errno(c.context()) == PA_ERR_NOENTITY) *error = OpenError::NoSource;
        s->stream_.reset();  // with the lock held, as every use of the stream
        return nullptr;
    }
    if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(s->stream_.get())) {
        if (granted->fragsize > 0) s->fragment_ = granted->fragsize;
    }
    s->opened_ = true;
    *error = OpenError::None;
    return s;
}

PulseRecordStream::~PulseRecordStream() {
    if (!connection_) return;
    PulseConnection::Lock lock(*connection_);
    stream_.reset();
}

bool PulseRecordStream::Queue(const Buffer& buffer) {
    PulseConnection::Lock lock(*connection_);
    if (Gone()) return false;
    PushBack(buffer);
    if (running_) FillFromReserve();
    return true;
}

uint32_t PulseRecordStream::FragmentFrames(uint32_t bufferFrames, uint32_t maxFrames) {
    if (bufferFrames <= maxFrames) return std::max<uint32_t>(1, bufferFrames);
    // The largest fragment up to maxFrames that divides the buffer, so that every buffer ends
    // on a fragment and buffers arrive evenly spaced; a buffer that divides badly (a quarter
    // of maxFrames or less) gets plain maxFrames fragments.
    for (uint32_t f = maxFrames; f > maxFrames / 4; --f) {
        if (bufferFrames % f == 0) return f;
    }
    return maxFrames;
}

void PulseRecordStream::FitFragmentTo(uint32_t bufferBytes) {
    PulseConnection::Lock lock(*connection_);
    // An empty buffer is outside the contract; it must not shrink fragments to one frame.
    if (bufferBytes < frameBytes_ || !stream_ || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return;
    const uint32_t fitted = FragmentFrames(bufferBytes / frameBytes_, maxFragment_ / frameBytes_) * frameBytes_;
    // The smallest buffer decides.
    if (fitted == fragment_ || (fitted_ && fitted > fragment_)) return;
    fitted_ = true;
    fragment_ = fitted;
    pa_buffer_attr attr = *pa_stream_get_buffer_attr(stream_.get());
    attr.fragsize = fragment_;
    OperationPtr op(pa_stream_set_buffer_attr(stream_.get(), &attr, nullptr, nullptr));
}

bool PulseRecordStream::Start() {
    PulseConnection::Lock lock(*connection_);
    if (Gone() || !connection_->Alive() || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return false;
    running_ = true;
    // Drops what the server held from before an earlier stop, then lets audio flow. What the
    // reserve kept before that stop goes first.
    OperationPtr flush(pa_stream_flush(stream_.get(), nullptr, nullptr));
    OperationPtr uncork(pa_stream_cork(stream_.get(), 0, nullptr, nullptr));
    FillFromReserve();
    return uncork != nullptr;
}

void PulseRecordStream::Stop() {
    PulseConnection::Lock lock(*connection_);
    running_ = false;
    Cork(true);
    HandBackPartial();
}

void PulseRecordStream::Reset() {
    PulseConnection::Lock lock(*connection_);
    running_ = false;
    Cork(true);
    while (!QueueEmpty()) HandBackFront();
    reserveHead_ = 0;
    reserveUsed_ = 0;
}

void PulseRecordStream::Cork(bool cork) {
    if (stream_ && pa_stream_get_state(stream_.get()) == PA_STREAM_READY) {
        OperationPtr op(pa_stream_cork(stream_.get(), cork ? 1 : 0, nullptr, nullptr));
    }
}

void PulseRecordStream::ReadTrampoline(pa_stream*, size_t, void* self) {
    static_cast<PulseRecordStream*>(self)->OnRead();
}

void PulseRecordStream::StateTrampoline(pa_stream*, void* self) {
    static_cast<PulseRecordStream*>(self)->OnState();
}

void PulseRecordStream::OnRead() {
    for (;;) {
        const void* data = nullptr;
        size_t n = 0;
        if (pa_stream_peek(stream_.get(), &data, &n) < 0 || n == 0) return;
        if (running_ && !Gone()) {
            if (data) {
                Take(static_cast<const char*>(data), n);
            } else {
                lost_.fetch_add(n, std::memory_order_relaxed);  // a hole the server reports
            }
        }
        pa_stream_drop(stream_.get());
    }
}

void PulseRecordStream::OnState() {
    const pa_stream_state_t st = pa_stream_get_state(stream_.get());
    if (opened_ && !PA_STREAM_IS_GOOD(st) && !Gone()) {
        gone_.store(true, std::memory_order_release);
        running_ = false;
        HandBackPartial();
        listener_->DeviceGone();
    }
    connection_->Signal();
}

void PulseRecordStream::Take(const char* data, size_t n) {
    while (n > 0 && !QueueEmpty()) {
        Buffer& b = Front();
        const size_t k = std::min<size_t>(n, b.length - filled_);
        std::memcpy(b.data + filled_, data, k);
        filled_ += static_cast<uint32_t>(k);
        data += k;
        n -= k;
        if (filled_ == b.length) HandBackFront();
    }
    // No buffer queued: keep what fits in the reserve, lose the rest.
    while (n > 0) {
        const size_t room = reserve_.size() - reserveUsed_;
        if (room == 0) {
            lost_.fetch_add(n, std::memory_order_relaxed);
            return;
        }
        const size_t tail = (reserveHead_ + reserveUsed_) % reserve_.size();
        const size_t k = std::min({n, room, reserve_.size() - tail});
        std::memcpy(reserve_.data() + tail, data, k);
        reserveUsed_ += k;
        data += k;
        n -= k;
    }
}

void PulseRecordStream::FillFromReserve() {
    while (reserveUsed_ > 0 && !QueueEmpty()) {
        Buffer& b = Front();
        const size_t k = std::min({reserveUsed_, reserve_.size() - reserveHead_, size_t{b.length - filled_}});
        std::memcpy(b.data + filled_, reserve_.data() + reserveHead_, k);
        filled_ += static_cast<uint32_t>(k);
        reserveHead_ = (reserveHead_ + k) % reserve_.size();
        reserveUsed_ -= k;
        if (filled_ == b.length) HandBackFront();
    }
    if (reserveUsed_ == 0) reserveHead_ = 0;
}

void PulseRecordStream::HandBackPartial() {
    if (!QueueEmpty() && filled_ > 0) HandBackFront();
}

void PulseRecordStream::HandBackFront() {
    const Buffer b = Front();
    const uint32_t bytes = filled_;
    PopFront();
    filled_ = 0;
    listener_->BufferDone(b.token, bytes);
}

void PulseRecordStream::PushBack(const Buffer& b) {
    if (count_ == ring_.size()) {
        // Unroll into a larger ring; happens only while the number of buffers grows.
        std::vector<Buffer> grown(std::max<size_t>(8, ring_.size() * 2));
        for (size_t i = 0; i < count_; ++i) grown[i] = ring_[(head_ + i) % ring_.size()];
        ring_ = std::move(grown);
        head_ = 0;
    }
    ring_[(head_ + count_) % ring_.size()] = b;
    ++count_;
}

void PulseRecordStream::PopFront() {
    head_ = (head_ + 1) % ring_.size();
    --count_;
}

}  // namespace mivalto::pulse
