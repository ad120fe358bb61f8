// clsSmooth: moving average over the last `capacity` values put in (a ring of floats).
// SmoothGetMax returns the mean of the stored values, not their maximum; the name is kept
// because the level meters call it by that name.
#pragma once

#include <cstdint>
#include <vector>

class clsSmooth {
public:
    // Discards the history and starts an empty one of `size` slots. A size below 1 gives
    // one slot, so the smoother passes the last value through.
    void SmoothNew(int32_t size);
    // Overwrites the oldest value once the history is full.
    void SmoothAdd(float sample);
    // Mean of the stored values, summed in double; 0 when nothing has been put in.
    float SmoothGetMax() const;

private:
    std::vector<float> history_ = std::vector<float>(1, 0.0f);
    int32_t capacity_ = 1;
    int32_t nextSlot_ = 0;
    int32_t count_ = 0;
};
