/*
 * Checks a running mean over the last few values: SmoothNew sets how many are kept and empties the
 * store, SmoothAdd pushes one value, and SmoothGetMax returns the mean of what is held, despite
 * its name.
 */
#include "display/clsSmooth.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct SmoothCase {
    const char* name;
    int size;
    std::vector<float> values;
    float mean;
};

TEST(clsSmooth, MeanOfTheLastValues) {
    // The means are compared exactly, so the full case sums in double before rounding to float. In
    // the many-rounds case ten values leave 1, 2 and 6, mean 3.
    const SmoothCase cases[] = {
        {"first value alone", 3, {0.6f}, 0.6f},
        {"two of three", 3, {0.25f, 0.5f}, 0.375f},
        {"full: mean, not maximum", 3, {0.1f, 0.4f, 0.7f}, float((double(0.1f) + 0.4f + 0.7f) / 3)},
        {"fourth overwrites the first", 3, {9.0f, 1.0f, 2.0f, 3.0f}, 2.0f},
        {"many rounds", 3, {5, 5, 5, 5, 5, 5, 5, 1, 2, 6}, 3.0f},
        {"size below 1 keeps the last", 0, {4.0f, 7.0f}, 7.0f},
        {"meter peaks", 3, {32768.0f, 32768.0f, 32768.0f}, 32768.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clsSmooth s;
        s.SmoothNew(c.size);
        for (float v : c.values) s.SmoothAdd(v);
        EXPECT_EQ(s.SmoothGetMax(), c.mean);
        EXPECT_EQ(s.SmoothGetMax(), c.mean);  // reading changes nothing
    }
}

TEST(clsSmooth, SmoothNewEmptiesAndEmptyReadsZero) {
    clsSmooth s;
    s.SmoothNew(3);
    EXPECT_EQ(s.SmoothGetMax(), 0.0f);
    s.SmoothAdd(1.0f);
    s.SmoothAdd(2.0f);
    // Had the 1 survived this call, the read after adding 0.25 would not give 0.25.
    s.SmoothNew(3);
    EXPECT_EQ(s.SmoothGetMax(), 0.0f);
    s.SmoothAdd(0.25f);
    EXPECT_EQ(s.SmoothGetMax(), 0.25f);
    // Levels of full scale held for three ticks give exactly 1.0 on the meter.
    clsSmooth m;
    m.SmoothNew(3);
    for (int i = 0; i < 3; ++i) m.SmoothAdd(32768.0f);
    EXPECT_EQ(m.SmoothGetMax() / 32768.0f, 1.0f);
}

}  // namespace
