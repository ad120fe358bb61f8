/*
 * Pins down clsDSP's behaviour through its public setters and ProcessSamples: defaults, limits and
 * errors, then each effect on its own, and finally which changes clear which memory. Processing
 * needs a rate, a channel count and effect bits, so most tests start from Ready, then play buffers
 * through RunBuffers. Expected samples are worked out by hand, built from IIRFilter objects, or
 * taken from a second clsDSP with a known history. Impulses followed by silence reveal what the
 * echo line still holds.
 */
#include "effects/clsDSP.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ReferenceDSP.h"
#include "effects/IIRFilter.h"
#include "platform/VbError.h"

namespace {

constexpr size_t kBuffer = 5120;  // values per captured buffer

std::vector<int16_t> RandomValues(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<int16_t> v(n);
    for (auto& s : v) s = static_cast<int16_t>(d(gen));
    return v;
}

// Runs a long signal through the processor in capture-sized buffers.
std::vector<int16_t> RunBuffers(clsDSP& dsp, std::vector<int16_t> v, size_t buffer = kBuffer) {
    // The last piece may be shorter than the rest. The processor's state carries from piece to
    // piece and on to the next call, which many tests rely on; the buffer size must be above zero
    // or the loop never ends.
    for (size_t i = 0; i < v.size(); i += buffer) {
        dsp.ProcessSamples(std::span(v).subspan(i, std::min(buffer, v.size() - i)));
    }
    return v;
}

void ExpectVbError(const std::function<void()>& f, int number, const std::string& text) {
    try {
        f();
        // Reached only when the call returned without throwing. The failure is recorded but the
        // test goes on, and an exception of another type is passed on to the test framework.
        ADD_FAILURE() << "no error, expected " << number << " \"" << text << "\"";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), number);
        EXPECT_EQ(std::string(e.what()), text);
    }
}

// Setting both rate and channels makes the processor build its echo, sweep and bands from the
// defaults. Settings changed afterwards therefore act on a running processor.
clsDSP Ready(int32_t rate, int16_t channels, int32_t effects) {
    clsDSP dsp;
    dsp.samplerate(rate);
    dsp.Channels(channels);
    dsp.EffectsUsed(effects);
    return dsp;
}

TEST(clsDSP, Defaults) {
    clsDSP dsp;
    EXPECT_EQ(dsp.samplerate(), 0);
    EXPECT_EQ(dsp.Channels(), 0);
    EXPECT_EQ(dsp.EffectsUsed(), 0);
    EXPECT_EQ(dsp.EchoLength(), 100);
    EXPECT_EQ(dsp.EchoAmp(), 0.4f);
    EXPECT_EQ(dsp.AmplifyDB(), 3);
    EXPECT_EQ(dsp.PhaseShiftDry(), 1.0f);
    EXPECT_EQ(dsp.PhaseShiftWet(), 1.0f);
    EXPECT_EQ(dsp.PhaseShiftFeedback(), 0.5f);
    EXPECT_EQ(dsp.PhaseShiftSweepRate(), 1.0f);
    EXPECT_EQ(dsp.PhaseShiftSweepRange(), 4.0f);
    EXPECT_EQ(dsp.PhaseShiftFrequency(), 100.0f);
    EXPECT_EQ(dsp.EqualizerBands(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(dsp.EqualizerBandGainDB(i), 0.0f);
        // The centres depend on the rate, so they read 0 rather than a guessed frequency.
        EXPECT_EQ(dsp.EqualizerBandFrequency(i), 0) << "bands not computed before a rate";
    }
}

TEST(clsDSP, UntouchedWithoutRateAndChannelsOrWithoutEffects) {
    const auto in = RandomValues(kBuffer, 1);
    // Each of the next three processors lacks a rate, a channel count or both, with every effect
    // switched on. The missing value alone must keep the buffer unchanged.
    clsDSP none;
    none.EffectsUsed(15);
    EXPECT_EQ(RunBuffers(none, in), in);
    clsDSP rateOnly;
    rateOnly.EffectsUsed(15);
    rateOnly.samplerate(44100);
    EXPECT_EQ(RunBuffers(rateOnly, in), in);
    clsDSP channelsOnly;
    channelsOnly.EffectsUsed(15);
    channelsOnly.Channels(2);
    EXPECT_EQ(RunBuffers(channelsOnly, in), in);
    clsDSP idle = Ready(44100, 2, 0);
    EXPECT_EQ(RunBuffers(idle, in), in);
    // These bits lie outside the four effect bits 1, 2, 4 and 8, so they select nothing.
    clsDSP otherBits = Ready(44100, 2, 16 | 32 | 1024);
    EXPECT_EQ(RunBuffers(otherBits, in), in);
}

TEST(clsDSP, RejectedValuesRaise32000AndChangeNothing) {
    clsDSP dsp = Ready(44100, 1, clsDSP::Echo);
    // A gain other than the default shows whether a rejected band count resets the bands. The
    // equalizer is off, so the twin can do without this gain and still sound the same.
    dsp.EqualizerBandGainDB(2, 5.0f);
    // An echo that is sounding when the bad values arrive must go on sounding.
    clsDSP twin = Ready(44100, 1, clsDSP::Echo);
    std::vector<int16_t> impulse(kBuffer, 0);
    // The echo repeats every 4410 values, so the impulse at 100 returns at 4510 within this buffer
    // and at 8920, which is 3800 into the silence played later.
    impulse[100] = 10000;
    RunBuffers(dsp, impulse);
    RunBuffers(twin, impulse);

    for (int32_t bad : {0, -1, 96001, INT32_MIN}) {
        ExpectVbError([&] { dsp.samplerate(bad); }, 32000, "invalid samplerate");
    }
    for (int16_t bad : {0, 3, -1})
        ExpectVbError([&] { dsp.Channels(bad); }, 32000, "invalid channels");
    for (int32_t bad : {0, 11, -3})
        ExpectVbError([&] { dsp.EqualizerBands(bad); }, 32000, "Out Of Bounds!");

    EXPECT_EQ(dsp.samplerate(), 44100);
    EXPECT_EQ(dsp.Channels(), 1);
    EXPECT_EQ(dsp.EqualizerBands(), 7);
    EXPECT_EQ(dsp.EqualizerBandGainDB(2), 5.0f);
    // A third of 44100 is 14700, so the bands still belong to the old rate.
    EXPECT_EQ(dsp.EqualizerBandFrequency(6), 14700);
    const std::vector<int16_t> silence(kBuffer, 0);
    EXPECT_EQ(RunBuffers(dsp, silence), RunBuffers(twin, silence));

    // The limits themselves are accepted.
    dsp.samplerate(96000);
    dsp.samplerate(1);
    dsp.Channels(2);
    dsp.EqualizerBands(1);
    dsp.EqualizerBands(10);
}

TEST(clsDSP, EchoAmpIsStoredAsAtMostNineTenths) {
    clsDSP dsp;
    // Only the upper end is limited; negative gains flip the echo's sign and may go below -1.
    dsp.EchoAmp(2.0f);
    EXPECT_EQ(dsp.EchoAmp(), 0.9f);
    dsp.EchoAmp(0.9f);
    EXPECT_EQ(dsp.EchoAmp(), 0.9f);
    dsp.EchoAmp(-3.0f);
    EXPECT_EQ(dsp.EchoAmp(), -3.0f);
}

TEST(clsDSP, TenBandsAreNewAtZeroDb) {
    clsDSP dsp = Ready(44100, 2, clsDSP::Equalizer);
    // This gain must be gone after the band count changes: the call creates new bands instead of
    // keeping those that still fit.
    dsp.EqualizerBandGainDB(0, 6.0f);
    dsp.EqualizerBands(10);
    ASSERT_EQ(dsp.EqualizerBands(), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(dsp.EqualizerBandGainDB(i), 0.0f);
    EXPECT_EQ(dsp.EqualizerBandFrequency(0), 80);
    // The first and last centres stay at 80 Hz and a third of the rate; a higher count only packs
    // the bands between them more closely.
    EXPECT_EQ(dsp.EqualizerBandFrequency(9), 14700);
    // At 0 dB the bank passes the signal apart from its single-precision rounding, which the
    // narrow low bands' recursion lets grow to a few steps on full-scale white noise.
    const auto in = RandomValues(3 * kBuffer, 2);
    const auto out = RunBuffers(dsp, in);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_LE(std::abs(out[i] - in[i]), 8) << "at " << i;
}

TEST(clsDSP, BandIndexOutsideTheBandsIsAnError) {
    // No rate is set, so the index check can't depend on the bands having been computed. With
    // seven bands the valid indexes are 0 to 6, and 7 is the first one outside.
    clsDSP dsp;
    ExpectVbError([&] { dsp.EqualizerBandGainDB(7, 1.0f); }, 9, "Subscript out of range");
    ExpectVbError([&] { (void)dsp.EqualizerBandGainDB(-1); }, 9, "Subscript out of range");
    ExpectVbError([&] { (void)dsp.EqualizerBandFrequency(7); }, 9, "Subscript out of range");
}

TEST(clsDSP, AmplifierAtThreeDb) {
    clsDSP dsp = Ready(44100, 1, clsDSP::Amplifier);
    // The values lie well inside, just around and far beyond the point where the gain reaches the
    // 16-bit limits. 23197 gets to 32767 by rounding alone.
    std::vector<int16_t> v = {10000, 30000, -30000, 0, -10000, 1, 23197, -23198, 32767, -32768};
    dsp.ProcessSamples(v);
    // 23197 * 1.4125376 = 32766.9, 23198 -> 32768.3 (saturates)
    EXPECT_EQ(v, (std::vector<int16_t>{14125, 32767, -32768, 0, -14125, 1, 32767, -32768, 32767,
                                       -32768}));
}

TEST(clsDSP, EchoReturnsAfterTheLineLength) {
    struct Case {
        const char* name;
        int32_t rate;
        int16_t channels;
        // Counted in interleaved values, not frames.
        size_t delay;
    };
    // The line length is rate / 1000 * 100 whatever the channel count. An odd length such as 2205
    // makes a left value return at an odd index, which is the right channel.
    const Case cases[] = {
        {"44100 Hz mono", 44100, 1, 4410},
        {"44100 Hz stereo: 4410 values are 2205 frames", 44100, 2, 4410},
        {"22050 Hz stereo: 2205 values, left comes back on the right", 22050, 2, 2205},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clsDSP dsp = Ready(c.rate, c.channels, clsDSP::Echo);
        std::vector<int16_t> v(4 * kBuffer, 0);
        v[0] = 10000;
        v = RunBuffers(dsp, v);
        std::vector<int16_t> want(v.size(), 0);
        want[0] = 10000;
        // The default gain of 0.4 applies on each trip through the line: 10000, 4000, 1600, 640,
        // 256.
        want[c.delay] = 4000;
        want[2 * c.delay] = 1600;
        want[3 * c.delay] = 640;
        want[4 * c.delay] = 256;
        // Only the 2205-value case has room for more than four echoes in 20480 values. The line
        // stores rounded integers, so each echo must be computed from the rounded one before it:
        // 256 gives 102, then 41, 16, 6 and 2.
        for (size_t k = 5; k * c.delay < want.size(); ++k) {
            want[k * c.delay] =
                static_cast<int16_t>(std::nearbyint(want[(k - 1) * c.delay] * 0.4f));
        }
        EXPECT_EQ(v, want);
    }
}

TEST(clsDSP, EchoSumsSaturate) {
    clsDSP dsp = Ready(44100, 1, clsDSP::Echo);
    dsp.EchoAmp(0.9f);
    std::vector<int16_t> v(4410 * 2, 0);
    v[0] = 30000;
    v[4410] = 30000;  // 30000 + 27000 saturates; the line keeps 32767 * 0.9
    // Buffers of 1000 don't divide the 4410-value line evenly, so the line wraps in the middle of
    // a buffer.
    v = RunBuffers(dsp, v, 1000);
    EXPECT_EQ(v[4410], 32767);
    // The signal was exactly two line lengths long, so the first value here reads what was stored
    // at v[4410].
    std::vector<int16_t> after(4410, 0);
    after = RunBuffers(dsp, after);
    EXPECT_EQ(after[0], 29490);  // 32767 * 0.9 = 29490.3
}

TEST(clsDSP, RateChangeClearsTheEcho) {
    clsDSP dsp = Ready(44100, 2, clsDSP::Echo);
    std::vector<int16_t> v(kBuffer, 0);
    // Placed near the buffer's end so that its first echo is still waiting in the line. At the old
    // rate it would sound 4400 values into the silence.
    v[kBuffer - 10] = 20000;
    RunBuffers(dsp, v);
    dsp.samplerate(22050);
    const std::vector<int16_t> silence(4 * kBuffer, 0);
    EXPECT_EQ(RunBuffers(dsp, silence), silence);
}

TEST(clsDSP, EchoPropertiesClearTheEcho) {
    for (int which = 0; which < 3; ++which) {
        clsDSP dsp = Ready(44100, 1, clsDSP::Echo);
        std::vector<int16_t> v(kBuffer, 0);
        v[kBuffer - 10] = 20000;
        RunBuffers(dsp, v);
        // Each setter gets the value already in force, so the echo must be cleared even when
        // nothing changes; skipping equal values would fail here.
        if (which == 0) dsp.EchoLength(100);
        if (which == 1) dsp.EchoAmp(0.4f);
        if (which == 2) dsp.Channels(1);
        const std::vector<int16_t> silence(2 * kBuffer, 0);
        EXPECT_EQ(RunBuffers(dsp, silence), silence) << "setter " << which;
    }
}

TEST(clsDSP, EchoLengthZeroOrLessLeavesTheValues) {
    // Such lengths are accepted without an error and act as no echo, although the effect bit is
    // on.
    for (int32_t ms : {0, -5}) {
        clsDSP dsp = Ready(44100, 1, clsDSP::Echo);
        dsp.EchoLength(ms);
        const auto in = RandomValues(kBuffer, 3);
        EXPECT_EQ(RunBuffers(dsp, in), in) << ms << " ms";
    }
}

TEST(clsDSP, EchoGainBelowMinusOneStaysInRange) {
    // At 1000 Hz an echo of 1 ms is a single value long, so each output feeds straight into the
    // next one. Without saturation the magnitudes would double at every step.
    clsDSP dsp = Ready(1000, 1, clsDSP::Echo);
    dsp.EchoLength(1);  // one value
    dsp.EchoAmp(-2.0f);
    std::vector<int16_t> v = {20000, 0, 0, 0};
    dsp.ProcessSamples(v);
    // 20000 * -2 saturates to -32768 in the line; -32768 * -2 to 32767, and so on.
    EXPECT_EQ(v, (std::vector<int16_t>{20000, -32768, 32767, -32768}));
}

TEST(clsDSP, BandCentresAndBandwidthByRate) {
    struct Case {
        int32_t rate;
        // The property reports whole hertz, but the filters run on the unrounded centres. The
        // reference bank needs those exact floats, since rounded frequencies would give other
        // coefficients.
        std::vector<int32_t> rounded;
        std::vector<float> centres;
        float bw;
    };
    // The top band is the rate divided by three and rounded, so 8000 gives 2667. The bandwidth is
    // ln(2667 / 80) / 4 = 0.8767.
    const Case cases[] = {
        {44100,
         {80, 191, 455, 1084, 2586, 6165, 14700},
         {80.0f, 190.74853515625f, 454.81256103515625f, 1084.435302734375f, 2585.6806640625f,
          6165.18505859375f, 14700.0f},
         1.303394079208374f},
        {22050,
         {80, 170, 361, 767, 1629, 3460, 7350},
         {80.0f, 169.9376220703125f, 360.9849548339844f, 766.8115844726562f, 1628.876708984375f,
          3460.093017578125f, 7350.0f},
         1.1301072835922241f},
        {8000,
         {80, 144, 257, 462, 829, 1487, 2667},
         {80.0f, 143.51991271972656f, 257.47454833984375f, 461.9090881347656f, 828.6643676757812f,
          1486.623046875f, 2667.0f},
         0.8766707181930542f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        clsDSP dsp = Ready(c.rate, 2, clsDSP::Equalizer);
        std::vector<float> gains = {6, -3, 12, -12, 4.5f, 0, -7};
        for (int i = 0; i < 7; ++i) dsp.EqualizerBandGainDB(i, gains[i]);
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(dsp.EqualizerBandFrequency(i), c.rounded[i]) << "band " << i;

        // The bank is these seven peaking filters run one after the other.
        std::vector<IIRFilter> bank(7);
        for (int i = 0; i < 7; ++i) {
            bank[i].CreateBiquadIIR(3, gains[i], c.centres[i], static_cast<float>(c.rate), c.bw);
        }
        for (uint32_t round = 0; round < 3; ++round) {
            auto in = RandomValues(kBuffer, 10 + round);
            auto want = in;
            // The filters run from the lowest band to the highest, each over the whole buffer.
            // Both the order and the rounding between bands affect the result, so the bank must
            // follow them exactly.
            for (auto& f : bank) f.ProcessSamples_16bit(want);
            dsp.ProcessSamples(in);
            ASSERT_EQ(in, want);
        }
    }
}

TEST(clsDSP, OneBandSitsAtEightyHertz) {
    clsDSP dsp = Ready(44100, 1, clsDSP::Equalizer);
    dsp.EqualizerBands(1);
    dsp.EqualizerBandGainDB(0, 9.0f);
    EXPECT_EQ(dsp.EqualizerBandFrequency(0), 80);
    IIRFilter f;
    // The bandwidth is the one seven bands have at this rate; it depends on the rate, not on the
    // number of bands.
    f.CreateBiquadIIR(3, 9.0f, 80.0f, 44100.0f, 1.303394079208374f);
    auto in = RandomValues(kBuffer, 4), want = in;
    f.ProcessSamples_16bit(want);
    dsp.ProcessSamples(in);
    EXPECT_EQ(in, want);
}

TEST(clsDSP, BandChangesClearEqualizerMemory) {
    // A gain change recomputes every band: afterwards the bank behaves like a fresh one.
    clsDSP dsp = Ready(44100, 2, clsDSP::Equalizer);
    dsp.EqualizerBandGainDB(3, 12.0f);
    // The output is thrown away; the call only fills the filters' memory, so that the next gain
    // change has something to clear.
    RunBuffers(dsp, RandomValues(kBuffer, 5));
    dsp.EqualizerBandGainDB(1, -6.0f);
    clsDSP fresh = Ready(44100, 2, clsDSP::Equalizer);
    // Gains are set in the same order, but only the final values matter, because each change
    // recomputes the bands from all stored gains.
    fresh.EqualizerBandGainDB(3, 12.0f);
    fresh.EqualizerBandGainDB(1, -6.0f);
    const auto in = RandomValues(kBuffer, 6);
    EXPECT_EQ(RunBuffers(dsp, in), RunBuffers(fresh, in));
}

TEST(clsDSP, PhaserSettersRestartTheSweepButKeepStageMemory) {
    // Restarting the sweep twice with the same values leaves the same state as once;
    // a processor whose stage memory was cleared (a fresh one) differs afterwards.
    clsDSP a = Ready(44100, 1, clsDSP::PhaseShifter);
    clsDSP b = Ready(44100, 1, clsDSP::PhaseShifter);
    const auto warm = RandomValues(kBuffer, 7);
    RunBuffers(a, warm);
    RunBuffers(b, warm);
    a.PhaseShiftFrequency(200.0f);
    b.PhaseShiftFrequency(300.0f);
    // The detour through 300 must leave no trace: both sweeps restart from the same values, and
    // the stages hold the same history from the warm-up.
    b.PhaseShiftFrequency(200.0f);
    const auto in = RandomValues(kBuffer, 8);
    const auto outA = RunBuffers(a, in);
    EXPECT_EQ(outA, RunBuffers(b, in));
    clsDSP fresh = Ready(44100, 1, clsDSP::PhaseShifter);
    fresh.PhaseShiftFrequency(200.0f);
    // The sweep settings match, so only the retained stage memory can explain a difference. If the
    // setters cleared it, both outputs would be equal.
    EXPECT_NE(outA, RunBuffers(fresh, in));
}

}  // namespace

namespace {

TEST(clsDSP, SettingsBeforeTheRateTakeEffectWhenItArrives) {
    // Settings made without a rate are stored and used by the first build, which here is triggered
    // by the channel count because the rate came first.
    clsDSP dsp;
    dsp.EffectsUsed(clsDSP::Echo);
    dsp.EchoLength(50);
    dsp.EchoAmp(0.5f);
    dsp.EqualizerBandGainDB(6, 3.0f);
    EXPECT_EQ(dsp.EqualizerBandFrequency(6), 0);
    dsp.samplerate(44100);
    EXPECT_EQ(dsp.EqualizerBandFrequency(6), 0) << "rebuilt only once the channels are known too";
    dsp.Channels(2);
    EXPECT_EQ(dsp.EqualizerBandFrequency(6), 14700);
    std::vector<int16_t> v(kBuffer, 0);
    // 50 ms at 44100 Hz are 2205 values, so the echoes follow at 2206 and 4411, halved each time.
    // The next one would fall outside this buffer.
    v[1] = 10000;
    dsp.ProcessSamples(v);
    std::vector<int16_t> want(kBuffer, 0);
    want[1] = 10000;
    want[1 + 2205] = 5000;
    want[1 + 4410] = 2500;
    EXPECT_EQ(v, want);
}

}  // namespace
