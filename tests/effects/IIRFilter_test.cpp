/*
 * Checks IIRFilter in two ways: bit for bit against ref::Biquad, and against results that follow
 * from the filter's definition, such as unity at 0 dB or a known peak level. Signals come from
 * fixed seeds or a computed sine, so runs repeat exactly. Filters process in place and carry
 * memory between calls, so most comparisons copy the input first and feed both sides the same
 * buffers in the same order. Where memory itself is the subject, a second filter with a different
 * history serves as the yardstick.
 */
#include "effects/IIRFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "ReferenceDSP.h"

namespace {

std::vector<int16_t> RandomValues(size_t n, uint32_t seed, int amplitude = 32768) {
    std::mt19937 gen(seed);
    // The upper end is one less than the amplitude, so the default of 32768 spans exactly the
    // int16_t range; a larger amplitude would not fit.
    std::uniform_int_distribution<int> d(-amplitude, amplitude - 1);
    std::vector<int16_t> v(n);
    for (auto& s : v) s = static_cast<int16_t>(d(gen));
    return v;
}

// The amplitude must stay within 32767, because the rounded value is cast without a clamp. The
// phase starts at zero, so a filter with cleared memory meets no initial jump.
std::vector<int16_t> Sine(size_t n, double freq, double rate, double amplitude) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * freq * i / rate)));
    }
    return v;
}

struct FilterCase {
    const char* name;
    int type;
    // The gain matters only to the peaking type, which is why the other cases leave it at 0. The
    // rate is a float so that a fractional one can be tested.
    float gain, freq, rate, bw;
};

// Every type against the plain model, bit for bit, over several buffers so the memory
// carries; random full-scale input reaches the saturation on both sides.
TEST(IIRFilter, MatchesPlainModelForEveryType) {
    const FilterCase cases[] = {
        {"low-pass", 0, 0.0f, 1000.0f, 44100.0f, 1.0f},
        {"high-pass", 1, 0.0f, 300.0f, 22050.0f, 2.0f},
        {"band-pass", 2, 0.0f, 2500.0f, 8000.0f, 0.5f},
        {"peaking +12 dB", 3, 12.0f, 1000.0f, 44100.0f, 1.3034f},
        {"peaking -9.5 dB", 3, -9.5f, 6165.0f, 44100.0f, 1.3034f},
        {"peaking at a fractional rate", 3, 6.0f, 440.0f, 11025.5f, 0.8f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filter and model are created once per case and not reset between rounds, so an error in
        // the carried memory shows up from the second buffer on.
        IIRFilter f;
        ref::Biquad m;
        f.CreateBiquadIIR(c.type, c.gain, c.freq, c.rate, c.bw);
        m.Create(c.type, c.gain, c.freq, c.rate, c.bw);
        for (uint32_t round = 0; round < 3; ++round) {
            auto got = RandomValues(3000, round);
            auto want = got;
            f.ProcessSamples_16bit(got);
            m.Process16(want);
            ASSERT_EQ(got, want);
        }
        // The 8-bit pass continues on the memory the 16-bit rounds left behind; both formats share
        // one history, scaled to about -1 to 1.
        std::vector<uint8_t> got8(2000), want8;
        std::mt19937 gen(7);
        for (auto& s : got8) s = static_cast<uint8_t>(gen());
        want8 = got8;
        f.ProcessSamples_8bit(got8);
        m.Process8(want8);
        EXPECT_EQ(got8, want8);
    }
}

TEST(IIRFilter, CreateStoresParametersAndRoundsRate) {
    IIRFilter f;
    EXPECT_TRUE(f.Enabled());
    EXPECT_EQ(f.samplerate(), 0);
    // Both rates are exact ties. Rounding half up would give 22051 for the first, and truncation
    // would give 22051 for the second, so only half to even passes both checks.
    f.CreateBiquadIIR(3, 12.0f, 1000.0f, 22050.5f, 1.3f);
    EXPECT_EQ(f.samplerate(), 22050);  // half to even
    f.CreateBiquadIIR(3, 12.0f, 1000.0f, 22051.5f, 1.3f);
    EXPECT_EQ(f.samplerate(), 22052);
    EXPECT_EQ(f.IIRType(), 3);
    EXPECT_EQ(f.GainDB(), 12.0f);
    EXPECT_EQ(f.Frequency(), 1000.0f);
    EXPECT_EQ(f.Bandwidth(), 1.3f);
}

TEST(IIRFilter, PeakingAtZeroDbPassesUnchanged) {
    IIRFilter f;
    // At 0 dB the numerator and denominator coefficients are equal, so the filter is an identity
    // in exact arithmetic. The test shows that float rounding stays below half a step for this
    // band.
    f.CreateBiquadIIR(3, 0.0f, 1084.4f, 44100.0f, 1.3034f);
    const auto in = RandomValues(20000, 3);
    auto out = in;
    f.ProcessSamples_16bit(out);
    EXPECT_EQ(out, in);
}

TEST(IIRFilter, TwelveDbAtOneKilohertzSettlesNear3980) {
    IIRFilter f;
    f.CreateBiquadIIR(3, 12.0f, 1000.0f, 44100.0f, 1.3034f);
    // +12 dB is a factor of 10^(12/20) = 3.98, so a sine of 1000 should reach about 3981.
    auto v = Sine(44100, 1000.0, 44100.0, 1000.0);
    f.ProcessSamples_16bit(v);
    // Only the last 4410 values, 100 full cycles, are measured; the 0.9 seconds before them let
    // the filter settle.
    const auto tail = std::span(v).last(4410);
    const int peak = *std::max_element(tail.begin(), tail.end());
    const int trough = *std::min_element(tail.begin(), tail.end());
    EXPECT_NEAR(peak, 3980, 12);
    EXPECT_NEAR(trough, -3980, 12);
}

TEST(IIRFilter, OverFullScaleSaturatesNeverWraps) {
    IIRFilter f;
    // +18 dB is a factor of about 7.9, which would take the 30000 sine to some 238000, far beyond
    // the 16-bit range.
    f.CreateBiquadIIR(3, 18.0f, 1000.0f, 44100.0f, 1.0f);
    const auto in = Sine(4410, 1000.0, 44100.0, 30000.0);
    auto out = in;
    f.ProcessSamples_16bit(out);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32767);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), -32768);
    // Clipped stretches hold the limit: a wrapped value would flip sign inside them.
    ref::Biquad m;
    m.Create(3, 18.0f, 1000.0f, 44100.0f, 1.0f);
    for (size_t i = 0; i < in.size(); ++i) {
        // Step returns and remembers the value before saturation, so y shows where the true output
        // lies beyond the limits. Feeding clipped values back would change the following output.
        const float y = m.Step(static_cast<float>(in[i]) / 32767.0f);
        if (y > 1.0f) {
            ASSERT_EQ(out[i], 32767) << "at " << i;
        }
        if (y < -1.0f) {
            ASSERT_EQ(out[i], -32768) << "at " << i;
        }
    }
}

TEST(IIRFilter, DisabledLeavesBufferAndMemoryAlone) {
    IIRFilter f, fresh;
    f.CreateBiquadIIR(3, 9.0f, 500.0f, 44100.0f, 1.0f);
    fresh.CreateBiquadIIR(3, 9.0f, 500.0f, 44100.0f, 1.0f);
    // The filter is switched off before it has processed anything, so its memory is still zero. If
    // a disabled call moved that memory, the later comparison with the untouched filter would
    // fail.
    f.Enabled(false);
    const auto a = RandomValues(1000, 1);
    auto out = a;
    f.ProcessSamples_16bit(out);
    EXPECT_EQ(out, a);
    std::vector<uint8_t> b8(100, 200);
    f.ProcessSamples_8bit(b8);
    EXPECT_EQ(b8, std::vector<uint8_t>(100, 200));

    f.Enabled(true);
    auto b = RandomValues(1000, 2), bFresh = b;
    f.ProcessSamples_16bit(b);
    fresh.ProcessSamples_16bit(bFresh);
    EXPECT_EQ(b, bFresh);
}

TEST(IIRFilter, SettersRecomputeOnlyWithARateAndClearMemory) {
    // Never configured: silence, and a setter without a rate changes no coefficient.
    IIRFilter blank;
    blank.Frequency(1000.0f);
    blank.GainDB(6.0f);
    EXPECT_EQ(blank.Frequency(), 1000.0f);
    auto v = RandomValues(500, 4);
    // The coefficients are still all zero, so any input comes out as 0 rather than passing
    // through.
    blank.ProcessSamples_16bit(v);
    EXPECT_EQ(v, std::vector<int16_t>(500, 0));

    // With a rate, each setter equals a fresh CreateBiquadIIR (memory cleared).
    IIRFilter f;
    f.CreateBiquadIIR(3, 3.0f, 1000.0f, 44100.0f, 1.0f);
    auto warm = RandomValues(700, 5);
    f.ProcessSamples_16bit(warm);
    // The memory is warm here, and three setters run in a row. The model is created once with the
    // final values, so a match needs the last setter to use every stored parameter and to leave no
    // old history.
    f.GainDB(-6.0f);
    f.Frequency(2000.0f);
    f.Bandwidth(0.5f);
    ref::Biquad m;
    m.Create(3, -6.0f, 2000.0f, 44100.0f, 0.5f);
    auto got = RandomValues(700, 6), want = got;
    f.ProcessSamples_16bit(got);
    m.Process16(want);
    EXPECT_EQ(got, want);

    f.samplerate(22050);
    m.Create(3, -6.0f, 2000.0f, 22050.0f, 0.5f);
    got = RandomValues(700, 7);
    want = got;
    f.ProcessSamples_16bit(got);
    m.Process16(want);
    EXPECT_EQ(got, want);

    // Rate 0: the stored values change, the coefficients and memory do not.
    IIRFilter g, twin;
    g.CreateBiquadIIR(3, 6.0f, 1000.0f, 44100.0f, 1.0f);
    twin.CreateBiquadIIR(3, 6.0f, 1000.0f, 44100.0f, 1.0f);
    auto w1 = RandomValues(300, 8), w2 = w1;
    g.ProcessSamples_16bit(w1);
    twin.ProcessSamples_16bit(w2);
    // Rate 0 stops later setters from recomputing. The twin keeps its rate and its warm memory, so
    // equal output proves that the new frequency is stored but not yet in use.
    g.samplerate(0);
    g.Frequency(3000.0f);
    EXPECT_EQ(g.Frequency(), 3000.0f);
    w1 = RandomValues(300, 9);
    w2 = w1;
    g.ProcessSamples_16bit(w1);
    twin.ProcessSamples_16bit(w2);
    EXPECT_EQ(w1, w2);
}

TEST(IIRFilter, EightBitRestValueStaysAtRest) {
    for (int type = 0; type < 4; ++type) {
        IIRFilter f;
        f.CreateBiquadIIR(type, 6.0f, 1000.0f, 8000.0f, 1.0f);
        // 128 is the zero line of unsigned 8-bit audio: (128 - 128) / 127 = 0, and zero input with
        // cleared memory gives zero output for each type, which maps back to 128.
        std::vector<uint8_t> v(1000, 128);
        f.ProcessSamples_8bit(v);
        EXPECT_EQ(v, std::vector<uint8_t>(1000, 128)) << "type " << type;
    }
}

TEST(IIRFilter, UnknownTypeIsSilence) {
    IIRFilter f;
    // An unknown type is accepted and stored without an error.
    f.CreateBiquadIIR(7, 6.0f, 1000.0f, 44100.0f, 1.0f);
    EXPECT_EQ(f.IIRType(), 7);
    auto v = RandomValues(200, 10);
    f.ProcessSamples_16bit(v);
    EXPECT_EQ(v, std::vector<int16_t>(200, 0));
}

}  // namespace
