// The take's time against the sound server's: where the source stood at a moment, which
// shortfalls become silence, and where a stop ends the take.
//
// Contract:
// - Times are CLOCK_MONOTONIC microseconds; positions are bytes of the take since its start,
//   whole frames. The take's positions are the stream's plus the silence put in so far: a
//   caller puts every fill this clock returns at the take's current end, at once.
// - Sample(at, heard, received) gives the server's word: at `at` the source was capturing the
//   stream's position `heard` (bytes since the take's start; the stream's own positions, fills
//   not counted) while the take had `received` positions. The clock carries the last sample on
//   at the nominal rate until the next one.
// - A shortfall is a sudden fall behind the wall clock: between two samples the stream lost
//   more than kGapMs plus kDriftPermille of the time between them (a stalled server or reader
//   whose audio the server dropped), as far as it falls behind the wall clock (a source
//   ahead of it loses its lead first). Sample returns it as the silence to put in, counted in
//   GapBytes. A slow drift (a source whose clock runs a little slow or fast) is the source's
//   own time: it is followed, never filled.
// - Suspended(at, true/false) follows the server's word that the source is suspended: the
//   source's position stands meanwhile, and the time suspended is returned as silence at the
//   resume (or at the stop), counted in SuspendedBytes.
// - A server may count audio it dropped as captured (PipeWire, whose queue overflowed while
//   the reader stalled): what it says it holds beyond its usual latency after samples stopped
//   for longer than kStallMs, still there at the next sample (a backlog on its way drains by
//   then), is filled too, counted in GapBytes.
// - FirstAudio(at, bytes, received): the take's first audio, `bytes` of it, arrived at `at`
//   with the take at `received` positions (silence of a suspension). Where the wall clock
//   since the start is more than kGapMs ahead of what the take then holds (a sink's monitor
//   that renders in long blocks until it takes the stream's latency, a device waking up),
//   the difference is returned as the silence to put before it, counted in LateStartBytes;
//   the server's clock for the stream starts only with that audio. Later calls return 0.
//   Until the source delivers (its first sample heard past 0) samples find no shortfall.
// - The stop: Stop(click) returns the silence of a suspension still running; EndAt(click,
//   bound, slack) is then the take position heard at the click, or `bound` (the wall clock's
//   end) where the server claims more than bound + slack (a source that renders seconds
//   ahead of time) or has said nothing. StopWaitUs says how long the audio heard at the click may still take to arrive.
// No libpulse here: the stream feeds it, tests drive it on a clock of their own.
#pragma once

#include <cstdint>

namespace mivalto::pulse {

class TakeClock {
public:
    static constexpr uint32_t kGapMs = 200;
    static constexpr uint32_t kDriftPermille = 20;
    // Samples further apart than this: the reader stalled (libpulse asks every 1.5 s at most).
    static constexpr uint32_t kStallMs = 2000;

    TakeClock(uint32_t byteRate, uint32_t frameBytes) : byteRate_(byteRate), frameBytes_(frameBytes) {}

    void Start(uint64_t now, bool suspended);
    // The silence (bytes) to put in now.
    uint64_t Sample(uint64_t at, int64_t heard, uint64_t received);
    uint64_t Suspended(uint64_t at, bool suspended);
    uint64_t Stop(uint64_t click) { return Suspended(click, false); }
    uint64_t FirstAudio(uint64_t at, uint64_t bytes, uint64_t received);
    bool AwaitsFirstAudio() const { return !audioSeen_; }

    // Whether a sample has come since the start.
    bool Sampled() const { return sampled_; }
    bool IsSuspended() const { return suspended_; }
    // The take position the source was capturing at `at`, as the last sample says.
    uint64_t HeardAt(uint64_t at) const;
    uint64_t EndAt(uint64_t click, uint64_t bound, uint64_t slack) const;
    // The most the take's audio came after it was heard, at least `fragmentUs`, plus one
    // fragment (audio is delivered a fragment at a time), within kStopWaitMinMs (a loaded
    // machine's late fragment is still the take's) and kStopWaitMaxMs. The wait ends when
    // the audio comes: the bound only holds the window when the server froze.
    uint64_t StopWaitUs(uint64_t fragmentUs) const;
    static constexpr uint32_t kStopWaitMinMs = 300;
    static constexpr uint32_t kStopWaitMaxMs = 2000;

    uint64_t GapBytes() const { return gap_; }
    uint64_t SuspendedBytes() const { return suspendedBytes_; }
    uint64_t LateStartBytes() const { return lateStart_; }
    uint64_t FilledBytes() const { return gap_ + suspendedBytes_ + lateStart_; }

    uint64_t BytesFor(uint64_t us) const;
    uint64_t UsFor(uint64_t bytes) const;

private:
    uint64_t Elapsed(uint64_t at) const { return at > startedAt_ ? BytesFor(at - startedAt_) : 0; }

    uint32_t byteRate_;
    uint32_t frameBytes_;
    uint64_t startedAt_ = 0;
    bool sampled_ = false;
    bool flowing_ = false;   // the source has delivered since the start
    bool audioSeen_ = false;  // FirstAudio was called
    uint64_t lastAt_ = 0;    // the last sample, carried on
    int64_t lastHeard_ = 0;  // stream position then
    int64_t lag_ = 0;        // wall clock minus take position at the last sample, bytes
    int64_t offset_ = 0;     // take position minus stream position, from here on
    uint64_t latency_ = 0;   // the most the server held back in the usual run, bytes
    int64_t excess_ = 0;     // held back beyond that at the last sample; 0: nothing more
    bool suspended_ = false;
    uint64_t suspendedAt_ = 0;
    uint64_t gap_ = 0;
    uint64_t suspendedBytes_ = 0;
    uint64_t lateStart_ = 0;
};

}  // namespace mivalto::pulse
