#include "platform/pulse/TakeBuffer.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace mivalto::pulse {

namespace {

constexpr uint64_t kUsPerSecond = 1000000;

// Silence for what the source did not deliver.
constexpr std::array<char, 4096> kSilence{};

}  // namespace

TakeBuffer::TakeBuffer(Receiver* receiver, uint32_t byteRate, uint32_t frameBytes, uint64_t burstBytes,
                       uint32_t maxFragmentBytes)
    : receiver_(receiver), byteRate_(byteRate), frameBytes_(frameBytes), fragment_(maxFragmentBytes) {
    // At least what the source hands over at once, twice over: some sources (a sine
    // generator, a sink's monitor at long latency) deliver seconds in one go.
    const uint64_t wanted = std::max<uint64_t>(uint64_t{byteRate_} * kReserveSeconds, 2 * burstBytes + maxFragmentBytes);
    reserveCap_ = size_t{byteRate_} * kReserveCapSeconds;
    // Whole frames, so a hole or a cut never splits one.
    reserveInitial_ = static_cast<size_t>(std::min<uint64_t>(wanted, reserveCap_)) / frameBytes_ * frameBytes_;
}

void TakeBuffer::Start(uint64_t now) {
    if (reserve_.size() < reserveInitial_) reserve_.assign(reserveInitial_);
    reserveHead_ = 0;
    reserveUsed_ = 0;
    received_ = 0;
    released_ = 0;
    endAt_ = 0;
    nextHandBack_ = 0;
    cutAt_ = UINT64_MAX;
    ahead_ = 0;
    windowMin_ = INT64_MAX;
    startedAt_ = now;
    windowStart_ = now;
}

void TakeBuffer::Queue(const Buffer& buffer) { PushBack(buffer); }

uint64_t TakeBuffer::SlackBytes() const {
    return uint64_t{byteRate_} * kAheadSlackMs / 1000 / frameBytes_ * frameBytes_;
}

uint64_t TakeBuffer::ElapsedBytes(uint64_t now) const {
    if (now <= startedAt_) return 0;
    const uint64_t frames = (now - startedAt_) * (byteRate_ / frameBytes_) / kUsPerSecond;
    return frames * frameBytes_;
}

uint64_t TakeBuffer::DueEnd(uint64_t now) const {
    return std::min(ElapsedBytes(now) + static_cast<uint64_t>(ahead_) + SlackBytes(), cutAt_);
}

uint64_t TakeBuffer::ClockReaching(uint64_t end) const {
    const uint64_t given = static_cast<uint64_t>(std::max<int64_t>(ahead_, 0)) + SlackBytes();
    if (end <= given) return startedAt_;
    const uint64_t frames = (end - given + frameBytes_ - 1) / frameBytes_;
    const uint64_t perSec = byteRate_ / frameBytes_;
    return startedAt_ + (frames * kUsPerSecond + perSec - 1) / perSec;
}

uint64_t TakeBuffer::PacedEnd(uint64_t now) const {
    if (QueueEmpty() || now >= nextHandBack_) return UINT64_MAX;
    const uint32_t length = ring_[head_].length;
    if (length <= frameBytes_) return UINT64_MAX;
    const uint64_t frontEnd = released_ - filled_ + length;
    // A fragment or more already waiting behind this buffer: the take is behind, catch up.
    if (received_ >= frontEnd + fragment_) return UINT64_MAX;
    return frontEnd - frameBytes_;
}

void TakeBuffer::FollowDrift(uint64_t now) {
    // A source that stays ahead of the wall clock for a whole window runs fast (its clock, not
    // a burst): follow it, so its audio is not held back ever longer and cut at the stop.
    const int64_t aheadBefore = static_cast<int64_t>(received_) - static_cast<int64_t>(ElapsedBytes(now));
    windowMin_ = std::min(windowMin_, aheadBefore);
    if (now - windowStart_ >= uint64_t{kDriftWindowMs} * 1000) {
        if (windowMin_ > ahead_) ahead_ = windowMin_ / frameBytes_ * frameBytes_;
        windowStart_ = now;
        windowMin_ = INT64_MAX;
    }
}

uint64_t TakeBuffer::Take(const char* data, size_t n, uint64_t now) {
    FollowDrift(now);
    const uint64_t due = DueEnd(now);
    // Straight into the buffers while nothing is held and the audio is due.
    for (;;) {
        if (n == 0 || reserveUsed_ != 0 || QueueEmpty()) break;
        const uint64_t limit = std::min(due, PacedEnd(now));
        if (released_ >= limit) break;
        const Buffer& b = Front();
        const size_t k = std::min({n, size_t{b.length - filled_}, static_cast<size_t>(limit - released_),
                                   data ? n : kSilence.size()});
        Write(data, k);
        received_ += k;
        if (data) data += k;
        n -= k;
        if (FrontFull()) HandBackPaced(now);
    }
    // The rest waits in the reserve, which grows up to its cap; beyond that it is lost.
    while (n > 0) {
        if (reserveUsed_ == reserve_.size() && !GrowReserve()) return n;
        const size_t tail = (reserveHead_ + reserveUsed_) % reserve_.size();
        const size_t k = std::min({n, reserve_.size() - reserveUsed_, reserve_.size() - tail,
                                   data ? n : kSilence.size()});
        std::memcpy(Reserve() + tail, data ? data : kSilence.data(), k);
        reserveUsed_ += k;
        received_ += k;
        if (data) data += k;
        n -= k;
    }
    return 0;
}

uint64_t TakeBuffer::ReleaseDue(uint64_t now) {
    FillPaced(DueEnd(now), now);
    if (reserveUsed_ == 0 || QueueEmpty()) return 0;
    // Held back by the pacing: until the front buffer may go back; by the wall clock (a
    // source ahead of it): until the clock reaches what completes the front buffer, or all
    // that is held. One wake for what the next wake can hand back, not a poll of the clock.
    // The pacing counts against that target, not against what the clock allows now: a wake
    // when only the clock has caught up would find the pacing still holding the buffer.
    const uint64_t frontEnd = released_ - filled_ + ring_[head_].length;
    const uint64_t target = std::min({frontEnd, released_ + reserveUsed_, cutAt_});
    // Only what lies past the cut is held: it waits for the drain, which needs no wake.
    if (target <= released_) return 0;
    const bool paced = PacedEnd(now) < target;
    return std::max({paced ? nextHandBack_ : now, ClockReaching(target), now + 1000});
}

void TakeBuffer::StopAt(uint64_t end) {
    endAt_ = end;
    cutAt_ = end;
}

void TakeBuffer::Drain() {
    // Nothing beyond the end goes out.
    const uint64_t held = released_ + reserveUsed_;
    if (held > endAt_) reserveUsed_ = endAt_ > released_ ? static_cast<size_t>(endAt_ - released_) : 0;
    if (reserveUsed_ == 0) reserveHead_ = 0;
    FillTo(endAt_);
    if (reserveUsed_ == 0) HandBackPartial();
}

void TakeBuffer::HandBackPartial() {
    if (!QueueEmpty() && filled_ > 0) HandBackFront();
}

void TakeBuffer::HandBackAll() {
    while (!QueueEmpty()) HandBackFront();
    reserveHead_ = 0;
    reserveUsed_ = 0;
}

void TakeBuffer::FillPaced(uint64_t limit, uint64_t now) {
    while (MoveHeld(std::min(limit, PacedEnd(now)))) {
        if (FrontFull()) HandBackPaced(now);
    }
}

void TakeBuffer::FillTo(uint64_t limit) {
    while (MoveHeld(limit)) {
        if (FrontFull()) HandBackFront();
    }
}

bool TakeBuffer::MoveHeld(uint64_t bound) {
    if (reserveUsed_ == 0 || QueueEmpty() || released_ >= bound) return false;
    const size_t k = std::min({reserveUsed_, reserve_.size() - reserveHead_, size_t{Front().length - filled_},
                               static_cast<size_t>(bound - released_)});
    Write(Reserve() + reserveHead_, k);
    reserveHead_ = (reserveHead_ + k) % reserve_.size();
    reserveUsed_ -= k;
    if (reserveUsed_ == 0) reserveHead_ = 0;
    return true;
}

void TakeBuffer::Write(const char* data, size_t k) {
    std::memcpy(Front().data + filled_, data ? data : kSilence.data(), k);
    filled_ += static_cast<uint32_t>(k);
    released_ += k;
}

bool TakeBuffer::GrowReserve() {
    if (reserve_.size() >= reserveCap_) return false;
    const size_t size = std::min(reserveCap_, std::max<size_t>(reserve_.size() * 2, frameBytes_)) /
                        frameBytes_ * frameBytes_;
    if (size <= reserve_.size()) return false;
    // Unroll into the larger ring. Happens only when a burst outgrows the reserve.
    ZeroedBytes grown(size);
    for (size_t done = 0; done < reserveUsed_;) {
        const size_t from = (reserveHead_ + done) % reserve_.size();
        const size_t k = std::min(reserveUsed_ - done, reserve_.size() - from);
        std::memcpy(grown.data() + done, Reserve() + from, k);
        done += k;
    }
    reserve_ = std::move(grown);
    reserveHead_ = 0;
    return true;
}

void TakeBuffer::HandBackFront() {
    const Buffer b = Front();
    const uint32_t bytes = filled_;
    PopFront();
    filled_ = 0;
    receiver_->BufferFilled(b.token, bytes);
}

void TakeBuffer::HandBackPaced(uint64_t now) {
    nextHandBack_ = now + uint64_t{filled_} * kUsPerSecond / byteRate_ * kPacePercent / 100;
    HandBackFront();
}

void TakeBuffer::PushBack(const Buffer& b) {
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

void TakeBuffer::PopFront() {
    head_ = (head_ + 1) % ring_.size();
    --count_;
}

}  // namespace mivalto::pulse
