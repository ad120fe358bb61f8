// The processor against the plain sequential model, bit for bit: random settings, random
// buffer sizes (empty, shorter than the equalizer's wavefront, longer than one of its passes)
// and settings changed between buffers, with every combination of effects, on both vector
// builds.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ReferenceDSP.h"
#include "effects/EffectKernels.h"
#include "effects/clsDSP.h"

namespace {

// One clsDSP and one model, set through the same calls.
struct Twin {
    // Set both sides only through the methods below; a field changed on one side alone makes the
    // outputs drift apart.
    clsDSP dsp;
    ref::DSP m;

    // Rate and Channels each rebuild the model only once the other value is known, so whichever
    // arrives second triggers RebuildAll. Until then the model's Process returns early, so the
    // order of the two calls doesn't matter.
    void Rate(int32_t r) {
        dsp.samplerate(r);
        m.rate = r;
        if (m.channels) m.RebuildAll();
    }
    void Channels(int16_t c) {
        dsp.Channels(c);
        m.channels = c;
        if (m.rate) m.RebuildAll();
    }
    void Effects(int32_t e) {
        dsp.EffectsUsed(e);
        m.effects = e;
    }
    void Amplify(int32_t db) {
        dsp.AmplifyDB(db);
        m.amplifyDB = db;
    }
    void EchoLength(int32_t ms) {
        dsp.EchoLength(ms);
        m.echoLength = ms;
        if (m.rate) m.RebuildEcho();
    }
    void EchoAmp(float g) {
        dsp.EchoAmp(g);
        // The model has no limit of its own, so the processor's cap is applied here: 2.0 becomes
        // 0.9, while -2.0 stays as it is.
        m.echoAmp = g > 0.9f ? 0.9f : g;
        if (m.rate) m.RebuildEcho();
    }
    void Phaser(int which, float v) {
        switch (which) {
            case 0:
                dsp.PhaseShiftWet(v);
                m.wet = v;
                break;
            case 1:
                dsp.PhaseShiftDry(v);
                m.dry = v;
                break;
            case 2:
                dsp.PhaseShiftFeedback(v);
                m.feedback = v;
                break;
            case 3:
                dsp.PhaseShiftSweepRate(v);
                m.sweepRate = v;
                break;
            case 4:
                dsp.PhaseShiftSweepRange(v);
                m.sweepRange = v;
                break;
            default:
                dsp.PhaseShiftFrequency(v);
                m.frequency = v;
                break;
        }
        // Whichever setting changed, the sweep starts again from its low end, while the memory of
        // the all-pass stages (p and q) survives.
        if (m.rate) m.RestartSweep();
    }
    void Bands(int32_t n) {
        // The processor goes first because it throws on a count outside 1 to 10, before the model
        // has changed. Gains and bands must be resized together: RecomputeBands takes its count
        // from the gains and uses it to index the bands.
        dsp.EqualizerBands(n);
        m.gains.assign(n, 0.0f);
        m.bands.assign(n, ref::Biquad{});
        if (m.rate) m.RecomputeBands();
    }
    void Gain(int32_t i, float db) {
        dsp.EqualizerBandGainDB(i, db);
        m.gains[i] = db;
        if (m.rate) m.RecomputeBands();
    }
};

std::vector<int16_t> Signal(std::mt19937& gen, size_t n) {
    std::vector<int16_t> v(n);
    switch (gen() % 3) {
        case 0: {  // white, full scale
            for (auto& s : v) s = static_cast<int16_t>(static_cast<int>(gen() % 65536) - 32768);
            break;
        }
        case 1: {  // loud sine with a little noise: long clipped stretches
            const double f = 50.0 + gen() % 5000;
            const double phase = gen() % 1000;
            for (size_t i = 0; i < n; ++i) {
                // The peak of 40000 is clipped wherever the sine exceeds 32767 / 40000 = 0.82. The
                // clamp must precede the cast, since converting an out-of-range double to int16_t
                // is undefined.
                const double x = 40000.0 * std::sin((i + phase) * f * 1e-4) +
                                 static_cast<int>(gen() % 200) - 100;
                v[i] = static_cast<int16_t>(std::clamp(x, -32768.0, 32767.0));
            }
            break;
        }
        default: {  // quiet with bursts of silence
            for (auto& s : v)
                s = gen() % 4 ? static_cast<int16_t>(static_cast<int>(gen() % 2001) - 1000) : 0;
            break;
        }
    }
    return v;
}

size_t BufferSize(std::mt19937& gen) {
    const size_t sizes[] = {0, 1, 7, 40, 1023, 5120, 5120, 5120, 70001};
    return sizes[gen() % std::size(sizes)];
}

void RandomChange(Twin& t, std::mt19937& gen) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    // The two lowest rates strain the band layout: 1000 puts the top band at 333 Hz, and 100 puts
    // it at 33 Hz, below the 80 Hz bottom band.
    const int32_t rates[] = {8000, 11025, 22050, 44100, 48000, 96000, 1000, 100};
    switch (gen() % 9) {
        case 0: t.Rate(rates[gen() % std::size(rates)]); break;
        case 1: t.Channels(static_cast<int16_t>(1 + gen() % 2)); break;
        case 2: t.Amplify(static_cast<int32_t>(gen() % 41) - 20); break;
        // Covers -1 to 999 ms; -1 and 0 give an empty line, which switches the echo off.
        case 3: t.EchoLength(static_cast<int32_t>(gen() % 1001) - 1); break;
        case 4: t.EchoAmp(u(gen) * 3.0f - 2.0f); break;
        // The small scale suits mix and feedback, the large one the frequency. Mismatched pairs
        // are wanted too: a sweep range near 1500 makes 2 to that power overflow to infinity even
        // in double.
        case 5: t.Phaser(static_cast<int>(gen() % 6), u(gen) * (gen() % 2 ? 2.0f : 1500.0f)); break;
        case 6: t.Bands(static_cast<int32_t>(1 + gen() % 10)); break;
        case 7:
            // The index is taken from the model's present band count, which an earlier Bands call
            // may have lowered to 1.
            t.Gain(static_cast<int32_t>(gen() % t.m.gains.size()), u(gen) * 30.0f - 15.0f);
            break;
        default: t.Effects(static_cast<int32_t>(gen() % 16)); break;
    }
}

class Equivalence : public ::testing::TestWithParam<bool> {
protected:
    // The switch is a free function, not a setting of one clsDSP, so it outlasts the test;
    // TearDown therefore puts it back to false.
    void SetUp() override { mivalto_fx::UseBaselineVectors(GetParam()); }
    void TearDown() override { mivalto_fx::UseBaselineVectors(false); }
};

TEST_P(Equivalence, EveryEffectCombinationAtTheDefaults) {
    for (int16_t channels = 1; channels <= 2; ++channels) {
        for (int32_t effects = 0; effects < 16; ++effects) {
            SCOPED_TRACE(testing::Message()
                         << "channels " << channels << ", EffectsUsed " << effects);
            Twin t;
            t.Rate(44100);
            t.Channels(channels);
            t.Effects(effects);
            // Gains run from -9 to +9 dB in steps of 3, so the equalizer really alters the signal;
            // at 0 dB a wrong band could go unnoticed.
            for (int i = 0; i < 7; ++i) t.Gain(i, static_cast<float>(i * 3 - 9));
            std::mt19937 gen(static_cast<uint32_t>(effects * 7 + channels));
            for (int round = 0; round < 4; ++round) {
                auto got = Signal(gen, 5120);
                // Both sides work in place, so the copy must be taken before either runs.
                auto want = got;
                t.dsp.ProcessSamples(got);
                t.m.Process(want);
                ASSERT_EQ(got, want) << "buffer " << round;
            }
        }
    }
}

TEST_P(Equivalence, RandomSettingsAndBufferSizes) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 gen(seed);
        Twin t;
        t.Effects(15);
        t.Rate(44100);
        t.Channels(2);
        for (int round = 0; round < 30; ++round) {
            // About half the rounds change one setting, so new values meet echo, phaser and filter
            // memory left by earlier buffers. A mismatch ends the test at once, as the states
            // would differ from then on.
            if (gen() % 2) RandomChange(t, gen);
            auto got = Signal(gen, BufferSize(gen));
            auto want = got;
            t.dsp.ProcessSamples(got);
            t.m.Process(want);
            ASSERT_EQ(got, want) << "buffer " << round;
        }
    }
}

TEST_P(Equivalence, UnstableSettingsStayDefined) {
    // Feedback above 1 and a band above the rate's Nyquist frequency run away to infinity and
    // NaN; both sides must still agree value for value.
    Twin t;
    // The top band is rounded from 100 / 3 to 33 Hz, so the bandwidth is ln(33 / 80) / 4 = -0.22.
    t.Rate(100);  // the top band then lies below 80 Hz: negative bandwidth
    t.Channels(1);
    t.Effects(15);
    t.Phaser(2, 3.0f);
    t.Gain(0, 15.0f);
    // 60 dB is a factor of 1000, so input values from 33 upwards already saturate before they
    // reach the other effects.
    t.Amplify(60);
    std::mt19937 gen(99);
    for (int round = 0; round < 6; ++round) {
        auto got = Signal(gen, 5120);
        auto want = got;
        t.dsp.ProcessSamples(got);
        t.m.Process(want);
        ASSERT_EQ(got, want) << "buffer " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, Equivalence, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Baseline" : "Detected"; });

}  // namespace
