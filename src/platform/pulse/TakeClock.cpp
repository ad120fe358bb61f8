#include "platform/pulse/TakeClock.h"

#include <algorithm>

namespace mivalto::pulse {

uint64_t TakeClock::BytesFor(uint64_t us) const {
    const uint64_t perSecond = byteRate_ / frameBytes_;
    return us / 1000000 * byteRate_ + us % 1000000 * perSecond / 1000000 * frameBytes_;
}

uint64_t TakeClock::UsFor(uint64_t bytes) const { return bytes / frameBytes_ * 1000000 / (byteRate_ / frameBytes_); }

void TakeClock::Start(uint64_t now, bool suspended) {
    *this = TakeClock(byteRate_, frameBytes_);
    startedAt_ = now;
    lastAt_ = now;
    suspended_ = suspended;
    suspendedAt_ = now;
}

uint64_t TakeClock::Sample(uint64_t at, int64_t heard, uint64_t received) {
    at = std::max(at, startedAt_);
    sampled_ = true;
    if (suspended_) {
        // The position stands until the resume, which fills the time in between.
        lastHeard_ = heard;
        return 0;
    }
    const int64_t gapAllowed = static_cast<int64_t>(BytesFor(uint64_t{kGapMs} * 1000));
    const int64_t allowed =
        gapAllowed + static_cast<int64_t>(BytesFor(at > lastAt_ ? (at - lastAt_) * kDriftPermille / 1000 : 0));
    const int64_t lag = static_cast<int64_t>(Elapsed(at)) - heard - offset_;
    uint64_t fill = 0;
    if (!flowing_) {
        // The take begins with the source's first audio, however late it comes.
        flowing_ = heard > 0;
    } else if (at > lastAt_) {
        // Only what falls behind the wall clock: a source ahead of it (audio rendered in
        // advance, held back) loses its lead first.
        const int64_t behind = lag - std::max<int64_t>(lag_, 0);
        if (behind > allowed) fill = static_cast<uint64_t>(behind) / frameBytes_ * frameBytes_;
    }
    offset_ += static_cast<int64_t>(fill);
    lag_ = lag - static_cast<int64_t>(fill);

    // What the server counts as captured but has not handed over, beyond what it usually
    // holds, first seen after the reader went without samples for at least that long (and
    // longer than libpulse ever waits between them): a backlog on its way (it drains by the
    // next sample), or audio the server dropped while counting it on (PipeWire's queue after
    // a stalled reader): still there at the next sample, it is filled, in the take's
    // positions only. Neither is the server's usual latency.
    const int64_t latency = heard + offset_ - static_cast<int64_t>(received + fill);
    const int64_t excess = latency - static_cast<int64_t>(latency_);
    const bool afterStall =
        at > lastAt_ && at - lastAt_ >= std::max<uint64_t>(UsFor(static_cast<uint64_t>(std::max<int64_t>(excess, 0))),
                                                           uint64_t{kStallMs} * 1000);
    if (flowing_ && excess > gapAllowed && (excess_ > 0 || afterStall)) {
        if (excess_ > 0 && excess >= excess_ - gapAllowed) {
            fill += static_cast<uint64_t>(excess) / frameBytes_ * frameBytes_;
            excess_ = 0;
        } else {
            excess_ = excess;  // seen first, or draining
        }
    } else {
        if (latency > 0) latency_ = std::max(latency_, static_cast<uint64_t>(latency));
        excess_ = 0;
    }
    gap_ += fill;
    lastAt_ = at;
    lastHeard_ = heard;
    return fill;
}

uint64_t TakeClock::Suspended(uint64_t at, bool suspended) {
    at = std::max(at, startedAt_);
    if (suspended == suspended_) return 0;
    if (suspended) {
        // Where the source stood when it stopped; a sample meanwhile may correct it.
        if (flowing_ && at > lastAt_) lastHeard_ += static_cast<int64_t>(BytesFor(at - lastAt_));
        lastAt_ = at;
        suspended_ = true;
        suspendedAt_ = at;
        return 0;
    }
    suspended_ = false;
    const uint64_t fill = BytesFor(at - suspendedAt_);
    suspendedBytes_ += fill;
    offset_ += static_cast<int64_t>(fill);
    lastAt_ = at;
    return fill;
}

uint64_t TakeClock::FirstAudio(uint64_t at, uint64_t bytes, uint64_t received) {
    if (audioSeen_) return 0;
    audioSeen_ = true;
    if (suspended_) return 0;  // the resume fills the time
    const int64_t lag =
        static_cast<int64_t>(Elapsed(std::max(at, startedAt_))) - static_cast<int64_t>(received + bytes);
    if (lag <= static_cast<int64_t>(BytesFor(uint64_t{kGapMs} * 1000))) return 0;
    const uint64_t fill = static_cast<uint64_t>(lag) / frameBytes_ * frameBytes_;
    lateStart_ += fill;
    offset_ += static_cast<int64_t>(fill);
    return fill;
}

uint64_t TakeClock::HeardAt(uint64_t at) const {
    int64_t heard = lastHeard_;
    if (flowing_ && !suspended_ && at > lastAt_) heard += static_cast<int64_t>(BytesFor(at - lastAt_));
    return static_cast<uint64_t>(std::max<int64_t>(heard + offset_, 0)) / frameBytes_ * frameBytes_;
}

uint64_t TakeClock::EndAt(uint64_t click, uint64_t bound, uint64_t slack) const {
    if (!sampled_ && suspendedBytes_ == 0) return bound;
    const uint64_t heard = HeardAt(click);
    return heard <= bound + slack ? heard : bound;
}

uint64_t TakeClock::StopWaitUs(uint64_t fragmentUs) const {
    return std::clamp<uint64_t>(std::max(UsFor(latency_), fragmentUs) + fragmentUs, uint64_t{kStopWaitMinMs} * 1000,
                                uint64_t{kStopWaitMaxMs} * 1000);
}

}  // namespace mivalto::pulse
