#include "platform/pulse/PulseRecordStream.h"

#include "platform/pulse/PulseSources.h"

#include <pulse/timeval.h>

#include <algorithm>

namespace mivalto::pulse {

std::unique_ptr<PulseRecordStream> PulseRecordStream::Open(std::shared_ptr<PulseConnection> connection,
                                                           const std::string& source, uint32_t rate,
                                                           uint8_t channels, Listener* listener, OpenError* error,
                                                           pa_usec_t burst, uint32_t fragmentMs,
                                                           std::chrono::milliseconds wait) {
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

    // The reserve is sized by what the source hands over at once.
    if (burst == 0) {
        if (auto info = GetSource(*s->connection_, source.empty() ? "@DEFAULT_SOURCE@" : source)) {
            burst = info->configuredLatency;
        }
    }
    s->take_ = TakeBuffer(s.get(), s->byteRate_, s->frameBytes_, pa_usec_to_bytes(burst, &spec), s->maxFragment_);
    s->take_.Fragment(s->fragment_);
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
    // No automatic timing updates: they would go on every 1.5 s while the stream stands
    // corked as the standby. The take asks for its clock's (TimingRequests).
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (!source.empty()) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);

    bool ready = false;
    if (pa_stream_connect_record(s->stream_.get(), source.empty() ? nullptr : source.c_str(), &attr, flags) == 0) {
        pa_stream* raw = s->stream_.get();
        c.WaitUntil(lock, [raw] {
            const pa_stream_state_t st = pa_stream_get_state(raw);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        }, wait);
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
    s->take_.Fragment(s->fragment_);
    s->suspended_ = pa_stream_is_suspended(s->stream_.get()) == 1;
    s->opened_ = true;
    *error = OpenError::None;
    return s;
}

PulseRecordStream::~PulseRecordStream() {
    if (!connection_) return;
    PulseConnection::Lock lock(*connection_);
    if (releaseTimer_) connection_->api()->time_free(releaseTimer_);
    if (endTimer_) connection_->api()->time_free(endTimer_);
    if (timingTimer_) connection_->api()->time_free(timingTimer_);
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
    if (Gone() && !(draining_ && take_.Holding())) return false;
    take_.Queue(buffer);
    if (running_) {
        ReleaseDue(pa_rtclock_now());
    } else if (draining_) {
        take_.Drain();
    }
    SettleReturns();
    if (draining_) NoticeEnd();
    return true;
}

void PulseRecordStream::SettleReturns() {
    bool took = false;
    {
        std::lock_guard returns(returnedMutex_);
        took = !returned_.empty();
        for (const Buffer& b : returned_) take_.Queue(b);
        returned_.clear();
        acceptReturns_ = running_ && !Gone() && !take_.Holding();
    }
    // Held audio due now goes into them at once, as into a buffer queued under the lock.
    if (took && running_ && take_.Holding()) ReleaseDue(pa_rtclock_now());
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
    take_.Fragment(fragment_);
    pa_buffer_attr attr = *pa_stream_get_buffer_attr(stream_.get());
    attr.fragsize = fragment_;
    OperationPtr op(pa_stream_set_buffer_attr(stream_.get(), &attr, nullptr, nullptr));
}

bool PulseRecordStream::Start() {
    PulseConnection::Lock lock(*connection_);
    if (Gone() || !connection_->Alive() || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return false;
    running_ = true;
    draining_ = false;
    ending_ = false;
    endNotice_ = false;
    endStalled_ = false;
    // Nothing reaches a corked stream, so there is nothing old to drop: no flush, which on
    // PipeWire can also throw away the first block that is already on its way.
    OperationPtr uncork(pa_stream_cork(stream_.get(), 0, nullptr, nullptr));
    const pa_usec_t startedAt = pa_rtclock_now();
    take_.Start(startedAt);
    if (fitAtStart_ != 0) {
        AskFragment(fitAtStart_);
        fitAtStart_ = 0;
    }
    clock_.Start(startedAt, suspended_);
    suspendedSince_.store(suspended_ ? startedAt : 0, std::memory_order_relaxed);
    SettleReturns();
    // Where the source stands, at once, and from now on for the take's clock.
    OperationPtr timing(pa_stream_update_timing_info(stream_.get(), nullptr, nullptr));
    timing_.Restart(startedAt);
    ArmTimingTimer();
    return uncork != nullptr;
}

void PulseRecordStream::Stop() {
    PulseConnection::Lock lock(*connection_);
    SettleReturns();  // the buffers given back so far take the take's last audio
    if (running_ && !ending_) MarkEnd();
    if (ending_) {
        // Audio heard before the click still on its way comes within the server's latency.
        const pa_usec_t now = pa_rtclock_now();
        if (take_.Received() < take_.EndAt() && now < endDeadline_) {
            connection_->WaitUntil(lock, [this] { return !ending_ || take_.Received() >= take_.EndAt() || Gone(); },
                                   std::chrono::milliseconds((endDeadline_ - now + 999) / 1000));
        }
        if (ending_) FinishEnd();
    } else if (!running_ && !draining_) {
        take_.EndWithHeld();
    }
    Drain();
}

void PulseRecordStream::BeginStop() {
    PulseConnection::Lock lock(*connection_);
    SettleReturns();
    endNotice_ = true;
    if (running_ && !ending_) MarkEnd();
    if (ending_) {
        if (take_.Received() < take_.EndAt()) {
            // The loop finishes it: when the audio is in (OnRead) or the wait is over.
            if (endTimer_) {
                pa_context_rttime_restart(connection_->context(), endTimer_, endDeadline_);
            } else {
                endTimer_ = pa_context_rttime_new(connection_->context(), endDeadline_, &EndTrampoline, this);
            }
            if (endTimer_) return;
        }
        FinishEnd();
    } else if (!running_ && !draining_) {
        take_.EndWithHeld();
    }
    Drain();
}

void PulseRecordStream::MarkEnd() {
    // The take ends with what the source captured at the click, by the server's clock:
    // a source that runs slow, stood suspended or stalled has no audio of the wall
    // clock's time to wait for, and what it captures after the click is not the take's.
    const pa_usec_t click = pa_rtclock_now();
    suspendedSince_.store(0, std::memory_order_relaxed);
    FillSilence(clock_.Stop(click), &suspendedBytes_);
    // The take goes on arriving while we wait, but it has ended: nothing past the end
    // goes into the buffers meanwhile.
    take_.StopAt(clock_.EndAt(click, take_.WallEnd(click), take_.SlackBytes()));
    const pa_usec_t fragmentUs = pa_bytes_to_usec(fragment_, pa_stream_get_sample_spec(stream_.get()));
    endDeadline_ = click + clock_.StopWaitUs(fragmentUs);
    ending_ = true;
}

void PulseRecordStream::FinishEnd() {
    SettleReturns();  // buffers given back meanwhile take the rest
    ending_ = false;
    if (endTimer_) pa_context_rttime_restart(connection_->context(), endTimer_, PA_USEC_INVALID);
    // What still has not come (a server that froze) is lost, its time kept as silence.
    if (take_.Received() < take_.EndAt() && !Gone()) {
        endStalled_ = true;
        FillSilence(take_.EndAt() - take_.Received(), &lost_);
    }
    running_ = false;
    Cork(true);
    CancelReleaseTimer();
    timing_.Halt();
    ArmTimingTimer();
}

void PulseRecordStream::FinishEndIfComplete() {
    if (!ending_ || !endNotice_ || take_.Received() < take_.EndAt()) return;
    FinishEnd();
    Drain();
}

void PulseRecordStream::EndTrampoline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* stream = static_cast<PulseRecordStream*>(self);
    if (!stream->ending_) return;
    stream->FinishEnd();
    stream->Drain();
    stream->connection_->Signal();  // a Stop may wait for this end
}

void PulseRecordStream::Drain() {
    draining_ = true;
    // From now on buffers come back under the lock; the ones given back so far take the end
    // (on the loop's thread the owner may have given some back meanwhile).
    SettleReturns();
    take_.Drain();  // nothing beyond the end goes out, the last buffer partly filled
    NoticeEnd();
}

void PulseRecordStream::NoticeEnd() {
    if (!endNotice_ || ending_ || take_.Holding()) return;
    endNotice_ = false;
    listener_->Ended();
}

void PulseRecordStream::Reset() {
    PulseConnection::Lock lock(*connection_);
    running_ = false;
    draining_ = false;
    ending_ = false;
    endNotice_ = false;
    if (endTimer_) pa_context_rttime_restart(connection_->context(), endTimer_, PA_USEC_INVALID);
    SettleReturns();  // handed back below with the others
    Cork(true);
    CancelReleaseTimer();
    timing_.Halt();
    ArmTimingTimer();
    take_.HandBackAll();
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
    timing_.Answered();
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
                                              now - take_.StartedAt());
    const auto heard = static_cast<int64_t>(pa_usec_to_bytes(time, pa_stream_get_sample_spec(stream_.get())));
    FillSilence(clock_.Sample(now - age, heard - static_cast<int64_t>(streamBase_), take_.Received()), &lost_);
    FinishEndIfComplete();
}

void PulseRecordStream::OnSuspended() {
    suspended_ = pa_stream_is_suspended(stream_.get()) == 1;
    if (!running_ || Gone()) return;
    const pa_usec_t now = pa_rtclock_now();
    // The running count stops before the silence is counted: no reader sees one time twice.
    if (!suspended_) suspendedSince_.store(0, std::memory_order_relaxed);
    FillSilence(clock_.Suspended(now, suspended_), &suspendedBytes_);
    if (suspended_) suspendedSince_.store(now, std::memory_order_relaxed);
    // Where the source stands after a resume, at once; nothing to ask while it is suspended.
    if (!suspended_) {
        OperationPtr timing(pa_stream_update_timing_info(stream_.get(), nullptr, nullptr));
        timing_.Restart(now);
    } else {
        timing_.Halt();
    }
    ArmTimingTimer();
    FinishEndIfComplete();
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
            if (clock_.AwaitsFirstAudio()) {
                if (const uint64_t late = clock_.FirstAudio(pa_rtclock_now(), n, take_.Received()))
                    FillSilence(late, &lateStartBytes_);
            }
            if (!data) lost_.fetch_add(n, std::memory_order_relaxed);  // a hole the server reports
            Take(static_cast<const char*>(data), n);
        } else if (!running_ && !draining_) {
            streamBase_ += n;  // the stream's positions before the take
        }
        pa_stream_drop(stream_.get());
    }
    SettleReturns();
    if (running_ && timing_.Read(pa_rtclock_now(), pa_bytes_to_usec(fragment_, pa_stream_get_sample_spec(stream_.get())))) {
        AskTiming();
        ArmTimingTimer();
    }
    FinishEndIfComplete();
    connection_->Signal();  // a Stop may wait for this audio
}

void PulseRecordStream::OnState() {
    const pa_stream_state_t st = pa_stream_get_state(stream_.get());
    if (opened_ && !PA_STREAM_IS_GOOD(st) && !Gone()) {
        SettleReturns();  // buffers given back so far take what arrived
        gone_.store(true, std::memory_order_release);
        // A take that had ended still ends where it did.
        const bool ended = ending_;
        if (ending_) {
            ending_ = false;
            if (endTimer_) pa_context_rttime_restart(connection_->context(), endTimer_, PA_USEC_INVALID);
            CancelReleaseTimer();
        }
        // What arrived stays for the buffers: the owner closes down as after a stop.
        if (running_) {
            running_ = false;
            draining_ = true;
            if (!ended) take_.EndWithHeld();
            take_.Drain();
        }
        if (!take_.Holding()) take_.HandBackPartial();
        SettleReturns();
        listener_->DeviceGone();
        NoticeEnd();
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
    if (const pa_usec_t at = take_.ReleaseDue(now)) ArmReleaseTimer(at);
}

void PulseRecordStream::Take(const char* data, size_t n) {
    const pa_usec_t now = pa_rtclock_now();
    if (const uint64_t overflow = take_.Take(data, n, now)) lost_.fetch_add(overflow, std::memory_order_relaxed);
    if (take_.Holding()) ReleaseDue(now);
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

void PulseRecordStream::BufferFilled(void* token, uint32_t bytes) { listener_->BufferDone(token, bytes); }

void PulseRecordStream::TimingTimerTrampoline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    static_cast<PulseRecordStream*>(self)->OnTimingTimer();
}

void PulseRecordStream::OnTimingTimer() {
    if (!running_ || Gone() || suspended_) timing_.Halt();
    if (timing_.TimerFired(pa_rtclock_now())) AskTiming();
    ArmTimingTimer();
}

void PulseRecordStream::ArmTimingTimer() {
    const uint64_t at = timing_.NextAt();
    const pa_usec_t when = at == TimingRequests::kNever ? PA_USEC_INVALID : at;
    if (timingTimer_) {
        pa_context_rttime_restart(connection_->context(), timingTimer_, when);
    } else if (when != PA_USEC_INVALID) {
        timingTimer_ = pa_context_rttime_new(connection_->context(), when, &TimingTimerTrampoline, this);
    }
}

void PulseRecordStream::AskTiming() {
    OperationPtr timing(pa_stream_update_timing_info(stream_.get(), nullptr, nullptr));
    if (!timing) timing_.Answered();  // not sent: nothing to wait for
}

}  // namespace mivalto::pulse
