// When a take asks the server for its timing (what the source captured when), for its clock
// (TakeClock): on libpulse's automatic schedule (the first ask kFirstUs after the start, each
// gap twice the one before, up to kSettledUs), but only while a take runs and its source is
// not suspended: a corked standby's timing tells the clock nothing. Once settled, an ask
// due within a fragment of a read is made at that read, as the reader is awake anyway; the
// timer then fires only while no audio comes (a stalled server), so the clock still hears
// from the server every kSettledUs at most.
//
// Contract: times are CLOCK_MONOTONIC microseconds. A true answer means "ask now"; at most one
// ask is outstanding, until Answered. No libpulse here: the stream drives it.
#pragma once

#include <cstdint>

namespace mivalto::pulse {

class TimingRequests {
public:
    static constexpr uint64_t kFirstUs = 10000;
    static constexpr uint64_t kSettledUs = 1500000;
    static constexpr uint64_t kNever = UINT64_MAX;

    // A take starts or its source resumes at `now` (the caller asks once itself then).
    void Restart(uint64_t now);
    // No take, or its source suspended: no asks until the next Restart.
    void Halt();
    // When the timer is to fire; kNever while halted.
    uint64_t NextAt() const { return active_ ? next_ : kNever; }
    // The timer fired at `now`: the next ask is scheduled; whether to ask now.
    bool TimerFired(uint64_t now);
    // Audio was read at `now`, the next expected within `fragmentUs`: whether to ask now.
    bool Read(uint64_t now, uint64_t fragmentUs);
    // The server answered an ask (any, the caller's own included).
    void Answered() { outstanding_ = false; }

private:
    bool Ask();

    bool active_ = false;
    bool outstanding_ = false;
    uint64_t next_ = 0;
    uint64_t gap_ = kFirstUs;  // the gap after the next ask
};

}  // namespace mivalto::pulse
