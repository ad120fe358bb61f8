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
    const auto filled = static_cast<int64_t>(FilledBytes());
    const int64_t ahead = heard + filled - static_cast<int64_t>(received);
    if (ahead > 0) latency_ = std::max(latency_, static_cast<uint64_t>(ahead));
    if (suspended_) {
        // The position stands until the resume, which fills the time in between.
        lastHeard_ = heard;
        return 0;
    }
    const int64_t lag = static_cast<int64_t>(Elapsed(at)) - heard - filled;
    uint64_t fill = 0;
    if (!flowing_) {
        // The take begins with the source's first audio, however late it comes.
        flowing_ = heard > 0;
    } else if (at > lastAt_) {
        const int64_t allowed =
            static_cast<int64_t>(BytesFor(uint64_t{kGapMs} * 1000 + (at - lastAt_) * kDriftPermille / 1000));
        // Only what falls behind the wall clock: a source ahead of it (audio rendered in
        // advance, held back) loses its lead first.
        const int64_t behind = lag - std::max<int64_t>(lag_, 0);
        if (behind > allowed) {
            fill = static_cast<uint64_t>(behind) / frameBytes_ * frameBytes_;
            gap_ += fill;
        }
    }
    lag_ = lag - static_cast<int64_t>(fill);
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
    lastAt_ = at;
    return fill;
}

uint64_t TakeClock::HeardAt(uint64_t at) const {
    int64_t heard = lastHeard_;
    if (flowing_ && !suspended_ && at > lastAt_) heard += static_cast<int64_t>(BytesFor(at - lastAt_));
    return static_cast<uint64_t>(std::max<int64_t>(heard, 0)) / frameBytes_ * frameBytes_ + FilledBytes();
}

uint64_t TakeClock::EndAt(uint64_t click, uint64_t bound, uint64_t slack) const {
    if (!sampled_ && suspendedBytes_ == 0) return bound;
    const uint64_t heard = HeardAt(click);
    return heard <= bound + slack ? heard : bound;
}

uint64_t TakeClock::StopWaitUs(uint64_t fragmentUs) const {
    return std::min<uint64_t>(std::max(UsFor(latency_), fragmentUs) + fragmentUs, uint64_t{kStopWaitMaxMs} * 1000);
}

}  // namespace mivalto::pulse
