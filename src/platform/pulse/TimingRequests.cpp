#include "platform/pulse/TimingRequests.h"

#include <algorithm>

namespace mivalto::pulse {

void TimingRequests::Restart(uint64_t now) {
    active_ = true;
    outstanding_ = false;  // the caller's own ask at the start stands for any still unanswered
    next_ = now + kFirstUs;
    gap_ = 2 * kFirstUs;
}

void TimingRequests::Halt() { active_ = false; }

bool TimingRequests::Ask() {
    if (outstanding_) return false;  // a server slow to answer is not asked again meanwhile
    outstanding_ = true;
    return true;
}

bool TimingRequests::TimerFired(uint64_t now) {
    if (!active_) return false;
    next_ = now + gap_;
    gap_ = std::min(kSettledUs, 2 * gap_);
    return Ask();
}

bool TimingRequests::Read(uint64_t now, uint64_t fragmentUs) {
    // Before it settles the schedule is the timer's: its gaps are shorter than a fragment.
    if (!active_ || gap_ < kSettledUs || next_ > now + fragmentUs) return false;
    next_ = now + kSettledUs;
    return Ask();
}

}  // namespace mivalto::pulse
