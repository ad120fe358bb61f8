/*
 * Keeps recent samples in a ring and averages the filled slots on request.
 */
#include "display/clsSmooth.h"

#include <algorithm>

void clsSmooth::SmoothNew(int32_t size) {
    capacity_ = std::max<int32_t>(size, 1);
    history_.assign(std::size_t(capacity_), 0.0f);
    nextSlot_ = 0;
    count_ = 0;
}

void clsSmooth::SmoothAdd(float sample) {
    history_[std::size_t(nextSlot_)] = sample;
    ++nextSlot_;
    // With 3 slots count_ goes 1, 2, 3 and stays, since nextSlot_ never exceeds 3 here.
    if (nextSlot_ > count_) ++count_;
    if (nextSlot_ >= capacity_) nextSlot_ %= capacity_;
}

float clsSmooth::SmoothGetMax() const {
    if (count_ == 0) return 0.0f;
    double sum = 0.0;
    for (int32_t i = 0; i < count_; ++i) sum += double(history_[std::size_t(i)]);
    return float(sum / double(count_));
}
