#include "platform/pulse/PulseRecordStream.h"

#include "platform/pulse/PulseSources.h"

#include <pulse/timeval.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace mivalto::pulse {

namespace {

// Silence for the holes the server reports in a stream.
constexpr std::array<char, 4096> kSilence{};

}  // namespace

std::unique_ptr<PulseRecordStream> PulseRecordStream::Open(std::shared_ptr<PulseConnection> connection,
                                                           const std::string& source, uint32_t rate,
                                                           uint8_t channels, Listener* listener, OpenError* error,
                                                           pa_usec_t burst, uint32_t fragmentMs) {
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
    s->byteRate_ = rate * s->frameBytes_;
    // A fragment of at most kFragmentMs; the server otherwise sends record data in bursts of
    // up to two seconds, which makes meters lag and buffers arrive in clumps.
    s->maxFragment_ = s->FragmentBytesFor(kFragmentMs);
    s->fragment_ = s->FragmentBytesFor(fragmentMs);
    s->clock_ = TakeClock(s->byteRate_, s->frameBytes_);

    // The reserve must take at least what the source hands over at once, twice over: some
    // sources (a sine generator, a sink's monitor at long latency) deliver seconds in one go.
    // It is made at the first start, so a stream that is never started costs nothing.
    if (burst == 0) {
        if (auto info = GetSource(*s->connection_, source.empty() ? "@DEFAULT_SOURCE@" : source)) {
            burst = info->configuredLatency;
        }
    }
    const uint64_t wanted = std::max<uint64_t>(uint64_t{s->byteRate_} * kReserveSeconds,
                                               2 * pa_usec_to_bytes(burst, &spec) + s->maxFragment_);
    s->reserveCap_ = size_t{s->byteRate_} * kReserveCapSeconds;
    // Whole frames, so a hole or a cut never splits one.
    s->reserveInitial_ = static_cast<size_t>(std::min<uint64_t>(wanted, s->reserveCap_)) / s->frameBytes_ *
                         s->frameBytes_;
    s->returned_.reserve(64);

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
    pa_stream_set_latency_update_callback(s->stream_.get(), &TimingTrampoline, s.get());
    pa_stream_set_suspended_callback(s->stream_.get(), &SuspendedTrampoline, s.get());

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = s->fragment_;
    // The server's timing now and then (libpulse asks every 1.5 s at most once settled): what
    // the source captured when, for the take's clock.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                PA_STREAM_AUTO_TIMING_UPDATE);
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
    s->suspended_ = pa_stream_is_suspended(s->stream_.get()) == 1;
    s->opened_ = true;
    *error = OpenError::None;
    return s;
}

PulseRecordStream::~PulseRecordStream() {
    if (!connection_) return;
    PulseConnection::Lock lock(*connection_);
    if (releaseTimer_) connection_->api()->time_free(releaseTimer_);
    stream_.reset();
}

bool PulseRecordStream::Queue(const Buffer& buffer) {
    {
        std::lock_guard returns(returnedMutex_);
        if (acceptReturns_) {
            returned_.push_back(buffer);
            return true;
        }
    }
    PulseConnection::Lock lock(*connection_);
    if (Gone() && !(draining_ && reserveUsed_ > 0)) return false;
    PushBack(buffer);
    if (running_) {
        ReleaseDue(pa_rtclock_now());
    } else if (draining_) {
        FillFromReserve(endAt_);
        if (reserveUsed_ == 0) HandBackPartial();
    }
    SettleReturns();
    return true;
}

void PulseRecordStream::SettleReturns() {
    bool took = false;
    {
        std::lock_guard returns(returnedMutex_);
        took = !returned_.empty();
        for (const Buffer& b : returned_) PushBack(b);
        returned_.clear();
        acceptReturns_ = running_ && !Gone() && reserveUsed_ == 0;
    }
    // Held audio due now goes into them at once, as into a buffer queued under the lock.
    if (took && running_ && reserveUsed_ > 0) ReleaseDue(pa_rtclock_now());
}

uint32_t PulseRecordStream::FragmentFrames(uint32_t bufferFrames, uint32_t maxFrames) {
    if (bufferFrames == 0) return 1;
    // As many whole buffers as fit: every fragment ends on a buffer.
    if (bufferFrames <= maxFrames) return maxFrames / bufferFrames * bufferFrames;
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
    // The smallest buffer decides.
    if (fitted_ && bufferBytes >= fittedBuffer_) return;
    fitted_ = true;
    fittedBuffer_ = bufferBytes;
    const uint32_t bytes = FragmentFrames(bufferBytes / frameBytes_, maxFragment_ / frameBytes_) * frameBytes_;
    if (running_ || draining_) {
        AskFragment(bytes);
    } else {
        fitAtStart_ = bytes;
    }
}

uint32_t PulseRecordStream::FragmentBytesFor(uint32_t ms) const {
    return std::max<uint32_t>(1, byteRate_ / frameBytes_ * ms / 1000) * frameBytes_;
}

void PulseRecordStream::AskFragmentMs(uint32_t ms) {
    PulseConnection::Lock lock(*connection_);
    if (!stream_ || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return;
    AskFragment(FragmentBytesFor(ms));
}

void PulseRecordStream::AskFragment(uint32_t bytes) {
    if (bytes == fragment_) return;
    fragment_ = bytes;
    pa_buffer_attr attr = *pa_stream_get_buffer_attr(stream_.get());
    attr.fragsize = fragment_;
    OperationPtr op(pa_stream_set_buffer_attr(stream_.get(), &attr, nullptr, nullptr));
}

bool PulseRecordStream::Start() {
    PulseConnection::Lock lock(*connection_);
    if (Gone() || !connection_->Alive() || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return false;
    if (reserve_.size() < reserveInitial_) reserve_.assign(reserveInitial_, 0);
    running_ = true;
    draining_ = false;
    reserveHead_ = 0;
    reserveUsed_ = 0;
    received_ = 0;
    released_ = 0;
    endAt_ = 0;
    nextHandBack_ = 0;
    cutAt_ = UINT64_MAX;
    ahead_ = 0;
    windowMin_ = INT64_MAX;
    // Nothing reaches a corked stream, so there is nothing old to drop: no flush, which on
    // PipeWire can also throw away the first block that is already on its way.
    OperationPtr uncork(pa_stream_cork(stream_.get(), 0, nullptr, nullptr));
    startedAt_ = pa_rtclock_now();
    if (fitAtStart_ != 0) {
        AskFragment(fitAtStart_);
        fitAtStart_ = 0;
    }
    windowStart_ = startedAt_;
    clock_.Start(startedAt_, suspended_);
    suspendedSince_.store(suspended_ ? startedAt_ : 0, std::memory_order_relaxed);
    SettleReturns();
    // Where the source stands, at once rather than at libpulse's next turn.
    OperationPtr timing(pa_stream_update_timing_info(stream_.get(), nullptr, nullptr));
    return uncork != nullptr;
}

void PulseRecordStream::Stop() {
    PulseConnection::Lock lock(*connection_);
    SettleReturns();  // the buffers given back so far take the take's last audio
    if (running_) {
        // The take ends with what the source captured at the click, by the server's clock:
        // a source that runs slow, stood suspended or stalled has no audio of the wall
        // clock's time to wait for, and what it captures after the click is not the take's.
        const pa_usec_t click = pa_rtclock_now();
        suspendedSince_.store(0, std::memory_order_relaxed);
        FillSilence(clock_.Stop(click), &suspendedBytes_);
        endAt_ = clock_.EndAt(click, ElapsedBytes(click) + static_cast<uint64_t>(ahead_), SlackBytes());
        // The take goes on arriving while we wait, but it has ended: nothing past the end
        // goes into the buffers meanwhile.
        cutAt_ = endAt_;
        // Audio heard before the click still on its way comes within the server's latency.
        const pa_usec_t fragmentUs = pa_bytes_to_usec(fragment_, pa_stream_get_sample_spec(stream_.get()));
        if (received_ < endAt_) {
            connection_->WaitUntil(lock, [this] { return received_ >= endAt_ || Gone(); },
                                   std::chrono::milliseconds((clock_.StopWaitUs(fragmentUs) + 999) / 1000));
        }
        // What still has not come (a server that froze) is lost, its time kept as silence.
        if (received_ < endAt_ && !Gone()) FillSilence(endAt_ - received_, &lost_);
        running_ = false;
        Cork(true);
        CancelReleaseTimer();
    } else if (!draining_) {
        endAt_ = released_ + reserveUsed_;
    }
    draining_ = true;
    // Nothing beyond the end goes out.
    const uint64_t held = released_ + reserveUsed_;
    if (held > endAt_) reserveUsed_ = endAt_ > released_ ? static_cast<size_t>(endAt_ - released_) : 0;
    if (reserveUsed_ == 0) reserveHead_ = 0;
    FillFromReserve(endAt_);
    if (reserveUsed_ == 0) HandBackPartial();
    SettleReturns();  // from now on buffers come back under the lock
}

void PulseRecordStream::Reset() {
    PulseConnection::Lock lock(*connection_);
    running_ = false;
    draining_ = false;
    SettleReturns();  // handed back below with the others
    Cork(true);
    CancelReleaseTimer();
    while (!QueueEmpty()) HandBackFront();
    reserveHead_ = 0;
    reserveUsed_ = 0;
}

void PulseRecordStream::HandTo(Listener* listener) {
    PulseConnection::Lock lock(*connection_);
    listener_ = listener;
}

void PulseRecordStream::Cork(bool cork) {
    if (stream_ && pa_stream_get_state(stream_.get()) == PA_STREAM_READY) {
        OperationPtr op(pa_stream_cork(stream_.get(), cork ? 1 : 0, nullptr, nullptr));
    }
}

void PulseRecordStream::ReadTrampoline(pa_stream*, size_t nbytes, void* self) {
    static_cast<PulseRecordStream*>(self)->OnRead(nbytes);
}

void PulseRecordStream::StateTrampoline(pa_stream*, void* self) {
    static_cast<PulseRecordStream*>(self)->OnState();
}

void PulseRecordStream::TimingTrampoline(pa_stream*, void* self) {
    static_cast<PulseRecordStream*>(self)->OnTiming();
}

void PulseRecordStream::SuspendedTrampoline(pa_stream*, void* self) {
    static_cast<PulseRecordStream*>(self)->OnSuspended();
}

void PulseRecordStream::OnTiming() {
    if (!running_ || Gone()) return;
    const pa_timing_info* t = pa_stream_get_timing_info(stream_.get());
    pa_usec_t time = 0;
    if (!t || pa_stream_get_time(stream_.get(), &time) < 0) return;
    // The server's time stamp is on the wall clock of the day: moved to CLOCK_MONOTONIC.
    timeval today;
    pa_gettimeofday(&today);
    const pa_usec_t now = pa_rtclock_now();
    const pa_usec_t stamp = pa_timeval_load(&t->timestamp);
    const pa_usec_t age = std::min<pa_usec_t>(pa_timeval_load(&today) - std::min(stamp, pa_timeval_load(&today)),
                                              now - startedAt_);
    const auto heard = static_cast<int64_t>(pa_usec_to_bytes(time, pa_stream_get_sample_spec(stream_.get())));
    FillSilence(clock_.Sample(now - age, heard - static_cast<int64_t>(streamBase_), received_), &lost_);
}

void PulseRecordStream::OnSuspended() {
    suspended_ = pa_stream_is_suspended(stream_.get()) == 1;
    if (!running_ || Gone()) return;
    const pa_usec_t now = pa_rtclock_now();
    // The running count stops before the silence is counted: no reader sees one time twice.
    if (!suspended_) suspendedSince_.store(0, std::memory_order_relaxed);
    FillSilence(clock_.Suspended(now, suspended_), &suspendedBytes_);
    if (suspended_) suspendedSince_.store(now, std::memory_order_relaxed);
    // Where the source stands after a resume, at once.
    if (!suspended_) {
        OperationPtr timing(pa_stream_update_timing_info(stream_.get(), nullptr, nullptr));
    }
}

void PulseRecordStream::FillSilence(uint64_t bytes, std::atomic<uint64_t>* count) {
    if (bytes == 0) return;
    count->fetch_add(bytes, std::memory_order_relaxed);
    SettleReturns();
    Take(nullptr, static_cast<size_t>(bytes));
    SettleReturns();
}

uint64_t PulseRecordStream::SuspendedBytes() const {
    const uint64_t done = suspendedBytes_.load(std::memory_order_relaxed);
    const pa_usec_t since = suspendedSince_.load(std::memory_order_relaxed);
    const pa_usec_t now = pa_rtclock_now();
    if (since == 0 || now <= since) return done;
    return done + (now - since) * (byteRate_ / frameBytes_) / PA_USEC_PER_SEC * frameBytes_;
}

uint64_t PulseRecordStream::SlackBytes() const {
    return uint64_t{byteRate_} * kAheadSlackMs / 1000 / frameBytes_ * frameBytes_;
}

void PulseRecordStream::ReleaseTrampoline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    static_cast<PulseRecordStream*>(self)->OnReleaseTimer();
}

void PulseRecordStream::OnRead(size_t readable) {
    SettleReturns();
    // What the callback says is readable, and no more: one peek past it would only find
    // nothing (each call into libpulse costs a system call, its fork check).
    while (readable > 0) {
        const void* data = nullptr;
        size_t n = 0;
        if (pa_stream_peek(stream_.get(), &data, &n) < 0 || n == 0) break;
        readable -= std::min(n, readable);
        if (running_ && !Gone()) {
            if (!data) lost_.fetch_add(n, std::memory_order_relaxed);  // a hole the server reports
            Take(static_cast<const char*>(data), n);
        } else if (!running_ && !draining_) {
            streamBase_ += n;  // the stream's positions before the take
        }
        pa_stream_drop(stream_.get());
    }
    SettleReturns();
    connection_->Signal();  // a Stop may wait for this audio
}

void PulseRecordStream::OnState() {
    const pa_stream_state_t st = pa_stream_get_state(stream_.get());
    if (opened_ && !PA_STREAM_IS_GOOD(st) && !Gone()) {
        SettleReturns();  // buffers given back so far take what arrived
        gone_.store(true, std::memory_order_release);
        // What arrived stays for the buffers: the owner closes down as after a stop.
        if (running_) {
            running_ = false;
            draining_ = true;
            endAt_ = released_ + reserveUsed_;
            FillFromReserve(endAt_);
        }
        if (reserveUsed_ == 0) HandBackPartial();
        SettleReturns();
        listener_->DeviceGone();
    }
    connection_->Signal();
}

void PulseRecordStream::Release() {
    PulseConnection::Lock lock(*connection_);
    OnReleaseTimer();
}

void PulseRecordStream::OnReleaseTimer() {
    releaseArmed_ = false;
    SettleReturns();
    if (!running_) return;
    ReleaseDue(pa_rtclock_now());
}

void PulseRecordStream::ReleaseDue(pa_usec_t now) {
    const uint64_t due = DueEnd(now);
    FillFromReserve(due, now);
    if (reserveUsed_ == 0 || QueueEmpty()) return;
    // Held back by the pacing: until the front buffer may go back; by the wall clock (a
    // source ahead of it): until the clock reaches what completes the front buffer, or all
    // that is held. One wake for what the next wake can hand back, not a poll of the clock.
    // The pacing counts against that target, not against what the clock allows now: a wake
    // when only the clock has caught up would find the pacing still holding the buffer.
    const uint64_t frontEnd = released_ - filled_ + ring_[head_].length;
    const uint64_t target = std::min<uint64_t>(frontEnd, released_ + reserveUsed_);
    const bool paced = PacedEnd(now) < target;
    const pa_usec_t clock = ClockReaching(target);
    ArmReleaseTimer(std::max({paced ? nextHandBack_ : now, clock, now + 1000}));
}

pa_usec_t PulseRecordStream::ClockReaching(uint64_t end) const {
    // The first time at which DueEnd reaches `end` (cutAt_ aside).
    const uint64_t given = static_cast<uint64_t>(std::max<int64_t>(ahead_, 0)) + SlackBytes();
    if (end <= given) return startedAt_;
    const uint64_t frames = (end - given + frameBytes_ - 1) / frameBytes_;
    const uint64_t perSec = byteRate_ / frameBytes_;
    return startedAt_ + (frames * PA_USEC_PER_SEC + perSec - 1) / perSec;
}

uint64_t PulseRecordStream::PacedEnd(pa_usec_t now) const {
    if (!running_ || QueueEmpty() || now >= nextHandBack_) return UINT64_MAX;
    const uint32_t length = ring_[head_].length;
    if (length <= frameBytes_) return UINT64_MAX;
    const uint64_t frontEnd = released_ - filled_ + length;
    // A fragment or more already waiting behind this buffer: the take is behind, catch up.
    if (received_ >= frontEnd + fragment_) return UINT64_MAX;
    return frontEnd - frameBytes_;
}

uint64_t PulseRecordStream::ElapsedBytes(pa_usec_t now) const {
    if (now <= startedAt_) return 0;
    const uint64_t frames = (now - startedAt_) * (byteRate_ / frameBytes_) / PA_USEC_PER_SEC;
    return frames * frameBytes_;
}

uint64_t PulseRecordStream::DueEnd(pa_usec_t now) const {
    return std::min(ElapsedBytes(now) + static_cast<uint64_t>(ahead_) + SlackBytes(), cutAt_);
}

void PulseRecordStream::Take(const char* data, size_t n) {
    const pa_usec_t now = pa_rtclock_now();
    const uint64_t elapsed = ElapsedBytes(now);
    // A source that stays ahead of the wall clock for a whole window runs fast (its clock, not
    // a burst): follow it, so its audio is not held back ever longer and cut at the stop.
    const int64_t aheadBefore = static_cast<int64_t>(received_) - static_cast<int64_t>(elapsed);
    windowMin_ = std::min(windowMin_, aheadBefore);
    if (now - windowStart_ >= pa_usec_t{kDriftWindowMs} * 1000) {
        if (windowMin_ > ahead_) ahead_ = windowMin_ / frameBytes_ * frameBytes_;
        windowStart_ = now;
        windowMin_ = INT64_MAX;
    }

    const uint64_t due = DueEnd(now);
    // Straight into the buffers while nothing is held and the audio is due.
    for (;;) {
        if (n == 0 || reserveUsed_ != 0 || QueueEmpty()) break;
        const uint64_t limit = std::min(due, PacedEnd(now));
        if (released_ >= limit) break;
        Buffer& b = Front();
        const size_t k = std::min({n, size_t{b.length - filled_}, static_cast<size_t>(limit - released_),
                                   data ? n : kSilence.size()});
        std::memcpy(b.data + filled_, data ? data : kSilence.data(), k);
        filled_ += static_cast<uint32_t>(k);
        released_ += k;
        received_ += k;
        if (data) data += k;
        n -= k;
        if (filled_ == b.length) HandBackFront();
    }
    // The rest waits in the reserve, which grows up to its cap; beyond that it is lost.
    while (n > 0) {
        if (reserveUsed_ == reserve_.size() && !GrowReserve()) {
            lost_.fetch_add(n, std::memory_order_relaxed);
            break;
        }
        const size_t tail = (reserveHead_ + reserveUsed_) % reserve_.size();
        const size_t k = std::min({n, reserve_.size() - reserveUsed_, reserve_.size() - tail,
                                   data ? n : kSilence.size()});
        std::memcpy(reserve_.data() + tail, data ? data : kSilence.data(), k);
        reserveUsed_ += k;
        received_ += k;
        if (data) data += k;
        n -= k;
    }
    if (reserveUsed_ > 0) ReleaseDue(now);
}

bool PulseRecordStream::GrowReserve() {
    if (reserve_.size() >= reserveCap_) return false;
    const size_t size = std::min(reserveCap_, std::max<size_t>(reserve_.size() * 2, frameBytes_)) /
                        frameBytes_ * frameBytes_;
    if (size <= reserve_.size()) return false;
    // Unroll into the larger ring. Happens only when a burst outgrows the reserve.
    std::vector<char> grown(size);
    for (size_t done = 0; done < reserveUsed_;) {
        const size_t from = (reserveHead_ + done) % reserve_.size();
        const size_t k = std::min(reserveUsed_ - done, reserve_.size() - from);
        std::memcpy(grown.data() + done, reserve_.data() + from, k);
        done += k;
    }
    reserve_ = std::move(grown);
    reserveHead_ = 0;
    return true;
}

void PulseRecordStream::FillFromReserve(uint64_t limit, pa_usec_t now) {
    for (;;) {
        if (reserveUsed_ == 0 || QueueEmpty()) break;
        const uint64_t bound = now != 0 ? std::min(limit, PacedEnd(now)) : limit;
        if (released_ >= bound) break;
        Buffer& b = Front();
        const size_t k = std::min({reserveUsed_, reserve_.size() - reserveHead_, size_t{b.length - filled_},
                                   static_cast<size_t>(bound - released_)});
        std::memcpy(b.data + filled_, reserve_.data() + reserveHead_, k);
        filled_ += static_cast<uint32_t>(k);
        released_ += k;
        reserveHead_ = (reserveHead_ + k) % reserve_.size();
        reserveUsed_ -= k;
        if (filled_ == b.length) HandBackFront();
    }
    if (reserveUsed_ == 0) reserveHead_ = 0;
}

void PulseRecordStream::ArmReleaseTimer(pa_usec_t at) {
    if (!running_ || (releaseArmed_ && releaseAt_ <= at)) return;
    releaseAt_ = at;
    if (listener_->ArmRelease(at)) {
        releaseArmed_ = true;
        return;
    }
    if (releaseTimer_) {
        pa_context_rttime_restart(connection_->context(), releaseTimer_, at);
    } else {
        releaseTimer_ = pa_context_rttime_new(connection_->context(), at, &ReleaseTrampoline, this);
    }
    releaseArmed_ = releaseTimer_ != nullptr;
}

void PulseRecordStream::CancelReleaseTimer() {
    if (releaseTimer_) pa_context_rttime_restart(connection_->context(), releaseTimer_, PA_USEC_INVALID);
    if (releaseArmed_) listener_->CancelRelease();
    releaseArmed_ = false;
}

void PulseRecordStream::HandBackPartial() {
    if (!QueueEmpty() && filled_ > 0) HandBackFront();
}

void PulseRecordStream::HandBackFront() {
    const Buffer b = Front();
    const uint32_t bytes = filled_;
    PopFront();
    filled_ = 0;
    if (running_) {
        nextHandBack_ = pa_rtclock_now() + uint64_t{bytes} * PA_USEC_PER_SEC / byteRate_ * kPacePercent / 100;
    }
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
