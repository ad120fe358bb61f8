// A record stream on one source that fills the caller's buffers in the order they are queued.
//
// Contract:
// - Open() connects the stream corked, at exactly the rate and channel count asked (the server
//   converts), 16-bit little-endian, and waits until the server has accepted it.
// - Queue, Start, Stop, Reset and the destructor are called on one thread (the UI thread) and
//   take the main loop lock. The listener is called with the lock held, on the loop thread
//   (a buffer filled, the device gone) or inside Queue/Stop/Reset on the caller's thread; it
//   must not call back into the stream.
// - A queued buffer belongs to the stream until the listener hands it back; the stream writes
//   only into buffers it holds.
// - A take runs on the wall clock (CLOCK_MONOTONIC): it starts at Start and ends at Stop, and
//   holds the audio of that time. The audio goes through a TakeBuffer: what arrives while no
//   buffer is queued waits in a reserve that grows as needed (at least twice what the source
//   hands over at once, at most TakeBuffer::kReserveCapSeconds), so bursts come late but
//   whole; only what overflows the cap is lost and counted (LostBytes), as are holes the
//   server reports (written as silence). A source that hands audio over ahead of time (a sine
//   source renders seconds at once) is held back to the wall clock, within
//   TakeBuffer::kAheadSlackMs; one that runs steadily fast is followed. The buffers filled by
//   one fragment go back one by one, spaced (TakeBuffer::kPacePercent), not together.
// - The server's timing (what the source captured when, whether it is suspended) drives a
//   TakeClock: where the source fell behind the wall clock at once (audio the server dropped
//   while the reader stalled, a suspended source) the take gets silence of that length at
//   that place, counted in LostBytes or SuspendedBytes, so it keeps the time between its
//   start and its stop; a source whose clock drifts keeps its own time. A first audio that
//   comes late gets the time before it as silence, counted in LateStartBytes.
// - Stop ends the take at the moment of the call by the server's clock: the audio the source
//   captured up to then, nothing after it, however slow or suspended the source was. It waits
//   for audio of the take still on its way no longer than the server's latency (what any
//   audio of the take took to arrive, plus a fragment; TakeClock::StopWaitUs); what has not
//   come by then is lost, kept as silence. It hands out what it holds through the queued buffers and those queued
//   after it, the last one partly filled. BeginStop ends the take the same way without
//   waiting: what is on its way goes into the buffers as it arrives, the rest becomes silence
//   when the wait is over (a timer on the loop), and Listener::Ended follows the last byte. A
//   Stop after it waits only for what is left of that time. Reset hands back every buffer
//   still queued (possibly empty) and forgets what is held.
// - When the source disappears or the server dies, the stream keeps what it received for the
//   buffers, reports DeviceGone once and accepts no more audio.
#pragma once

#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/TakeBuffer.h"
#include "platform/pulse/TakeClock.h"
#include "platform/pulse/TimingRequests.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mivalto::pulse {

class PulseRecordStream : private TakeBuffer::Receiver {
public:
    using Buffer = TakeBuffer::Buffer;

    class Listener {
    public:
        virtual ~Listener() = default;
        // The buffer is back with the caller: bytesRecorded valid bytes at its start.
        virtual void BufferDone(void* token, uint32_t bytesRecorded) = 0;
        // The source or the server is gone; called once, after the partial buffer's BufferDone.
        virtual void DeviceGone() = 0;
        // After BeginStop: every byte of the take has been handed out. Called once, after the
        // last BufferDone (and after DeviceGone when the source went meanwhile).
        virtual void Ended() {}
        // The release timer (audio held back by the wall clock or the pacing goes out when
        // it fires). A listener whose own thread wakes for every buffer anyway may run it
        // there: it returns true and calls Release() at `at` (CLOCK_MONOTONIC, usec) or
        // soon after, so the reader does not wake only to hand a buffer over. Called with
        // the lock held, on either thread; a later call moves the time, CancelRelease
        // withdraws it. False: the reader's own loop runs it.
        virtual bool ArmRelease(pa_usec_t /*at*/) { return false; }
        virtual void CancelRelease() {}
    };

    enum class OpenError { None, NoSource, BadFormat, Failed };

    // source empty: the server's default source, following it when the default changes.
    // A named source is never swapped for another: when it goes, the stream reports it gone.
    // burst: how much the source hands over at once (its configured latency) when the caller
    // knows it; 0 asks the server. fragmentMs: the fragment asked until FitFragmentTo or
    // AskFragmentMs changes it. wait: how long the server may take to accept the stream.
    static std::unique_ptr<PulseRecordStream> Open(std::shared_ptr<PulseConnection> connection,
                                                   const std::string& source, uint32_t rate, uint8_t channels,
                                                   Listener* listener, OpenError* error, pa_usec_t burst = 0,
                                                   uint32_t fragmentMs = kFragmentMs,
                                                   std::chrono::milliseconds wait = kServerTimeout);
    ~PulseRecordStream() override;
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // False (nothing queued) once the device is gone and nothing is held for the buffer.
    bool Queue(const Buffer& buffer);
    // Fits the record fragment to a buffer of this many bytes: at most kFragmentMs, a whole
    // number of buffers, or one that divides the buffer when the buffer is longer. The
    // smallest buffer prepared decides. Before the first Start it is asked at the Start,
    // after the uncork: until then the source stays at the latency the stream held it to, so
    // a take's first audio comes as soon as it would have without the take.
    void FitFragmentTo(uint32_t bufferBytes);
    // Asks fragments of about this many milliseconds from now on: for a stream that is never
    // started, the latency it holds its source (a monitor: the sink) to.
    void AskFragmentMs(uint32_t ms);
    bool Start();
    void Stop();
    void BeginStop();
    void Reset();
    // The last stop found the server silent: audio heard before it never came in time (a
    // server that froze). Until the next Start.
    bool EndStalled() const { return endStalled_; }
    // The release timer the listener runs (Listener::ArmRelease) has fired: hands out what
    // is due now and sets the next time. Takes the lock; the listener is called inside.
    void Release();
    // Passes a stream that was never started to a new owner, whose listener hears from it from
    // now on: a stream kept open ahead of a take becomes the take's, so the take starts on a
    // stream the server accepted long before instead of waiting for a new one. A stream is
    // started for one take only: uncorked once more, a monitor's or PipeWire's would open the
    // next take with a block that does not join what follows.
    void HandTo(Listener* listener);
    uint32_t Rate() const { return byteRate_ / frameBytes_; }
    uint8_t Channels() const { return static_cast<uint8_t>(frameBytes_ / 2); }
    bool Carries(uint32_t rate, uint8_t channels) const { return Rate() == rate && Channels() == channels; }

    // Lost on the way (the reserve overflowed, holes, audio the server dropped or never
    // delivered), bytes, kept as silence where the time is known; and the time the server
    // said the source was suspended, kept as silence.
    uint64_t LostBytes() const { return lost_.load(std::memory_order_relaxed); }
    // A suspension still running counts up to now, so the count moves while it lasts.
    uint64_t SuspendedBytes() const;
    // The silence before first audio that came late (TakeClock::FirstAudio).
    uint64_t LateStartBytes() const { return lateStartBytes_.load(std::memory_order_relaxed); }
    bool Gone() const { return gone_.load(std::memory_order_acquire); }
    uint32_t FragmentBytes() const { return fragment_; }
    size_t ReserveBytes() const { return take_.ReserveBytes(); }

    // The server runs the source (a monitor: its sink) at the fragment's latency and wakes
    // for it: its CPU for the stream halves each time the fragment doubles (29 ms cost twice
    // 58 ms, 58 ms twice 116 ms). 120 ms lets two 10,240-byte buffers of 44,100 Hz stereo
    // (116 ms) be one fragment. The buffers of a fragment still go out one by one, evenly
    // spaced (TakeBuffer::kPacePercent), a buffer later than with one buffer per fragment.
    static constexpr uint32_t kFragmentMs = 120;
    // What a standby stream asks while no take runs on its source: a monitor's sink renders
    // blocks of this, and a take starting at a click gets the sink's next block first.
    static constexpr uint32_t kStandbyMs = 60;
    // The fragment for a buffer of bufferFrames, at most maxFrames.
    static uint32_t FragmentFrames(uint32_t bufferFrames, uint32_t maxFrames);

private:
    PulseRecordStream() = default;
    // Whole frames of about ms milliseconds, at least one.
    uint32_t FragmentBytesFor(uint32_t ms) const;
    // With the loop's lock held and the stream ready: asks the server for fragments of this
    // many bytes, unless they are what it was last asked.
    void AskFragment(uint32_t bytes);
    static void ReadTrampoline(pa_stream* s, size_t nbytes, void* self);
    static void StateTrampoline(pa_stream* s, void* self);
    static void ReleaseTrampoline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    static void TimingTimerTrampoline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    // The take's timing asks (TimingRequests): the timer set to the next, an ask sent.
    void OnTimingTimer();
    void ArmTimingTimer();
    void AskTiming();
    static void TimingTrampoline(pa_stream* s, void* self);
    static void SuspendedTrampoline(pa_stream* s, void* self);
    // The server's timing came: the take's clock follows it.
    void OnTiming();
    void OnSuspended();
    // Puts this much silence into the take at its end, counted in *count.
    void FillSilence(uint64_t bytes, std::atomic<uint64_t>* count);
    void OnRead(size_t readable);
    void OnState();
    void OnReleaseTimer();
    static void EndTrampoline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    // The stop's end: the take's last position, nothing past it released, and how long the
    // audio heard before the click may take to come.
    void MarkEnd();
    // The end of the wait: what did not come is silence; the take stops running.
    void FinishEnd();
    // After BeginStop, from the loop: finishes once the take's audio is all in.
    void FinishEndIfComplete();
    // Hands out what is held up to the end, the partly filled buffer last.
    void Drain();
    // Listener::Ended once nothing of the take is held any more.
    void NoticeEnd();
    // Takes n bytes of the take (data null: a hole, taken as silence).
    void Take(const char* data, size_t n);
    // Fills what is due at `now` and, while audio is still held for the queued buffers, sets
    // the timer for when more is due.
    void ReleaseDue(pa_usec_t now);
    void ArmReleaseTimer(pa_usec_t at);
    void CancelReleaseTimer();
    void BufferFilled(void* token, uint32_t bytes) override;
    void Cork(bool cork);
    // With the loop's lock held: takes the buffers given back without it, and decides whether
    // the next ones may come back that way.
    void SettleReturns();

    std::shared_ptr<PulseConnection> connection_;
    StreamPtr stream_;
    Listener* listener_ = nullptr;
    uint32_t frameBytes_ = 0;
    uint32_t byteRate_ = 0;
    uint32_t maxFragment_ = 0;  // kFragmentMs in bytes
    uint32_t fragment_ = 0;     // asked of the server now
    bool fitted_ = false;       // fitted to a buffer already
    uint32_t fittedBuffer_ = 0;  // the smallest buffer fitted to, bytes
    uint32_t fitAtStart_ = 0;    // a fit waiting for the Start, bytes; 0: none
    TakeClock clock_{1, 1};
    uint64_t streamBase_ = 0;  // the stream's positions before the take (none: it starts corked)
    bool suspended_ = false;   // the server says the source is suspended
    // The queued buffers, the reserve and the take's positions (bytes since Start).
    TakeBuffer take_{nullptr, 1, 1, 0, 1};
    pa_time_event* releaseTimer_ = nullptr;
    TimingRequests timing_;
    pa_time_event* timingTimer_ = nullptr;
    bool releaseArmed_ = false;
    pa_usec_t releaseAt_ = 0;      // when the armed timer fires

    bool opened_ = false;    // set once the server accepted the stream
    bool running_ = false;   // between Start and Stop
    bool draining_ = false;  // after Stop, until Reset: held audio still goes out
    bool ending_ = false;    // the take has ended, its audio heard before the end is on its way
    bool endNotice_ = false;  // after BeginStop: Ended is owed, and the loop may finish the wait
    bool endStalled_ = false;
    pa_usec_t endDeadline_ = 0;   // the wait for the take's audio ends then
    pa_time_event* endTimer_ = nullptr;
    std::atomic<bool> gone_{false};
    std::atomic<uint64_t> lost_{0};
    std::atomic<uint64_t> suspendedBytes_{0};
    std::atomic<uint64_t> lateStartBytes_{0};
    std::atomic<pa_usec_t> suspendedSince_{0};  // during a take, a suspension running since; 0: none

    // The owner gives a buffer back right after the reader handed it out, while the reader is
    // still busy with the same burst of audio: taking the loop's lock then makes the two
    // threads wait for each other at every buffer. While the take runs with nothing held in
    // the reserve, a buffer given back waits here instead, and the reader takes it at its next
    // turn, before the next audio. Otherwise (a reserve to drain, a stop) Queue takes the lock.
    std::mutex returnedMutex_;
    std::vector<Buffer> returned_;  // given back, not yet taken; guarded by returnedMutex_
    bool acceptReturns_ = false;    // guarded by returnedMutex_
};

}  // namespace mivalto::pulse
