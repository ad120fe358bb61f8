// Throughput of clsDSP::ProcessSamples on a 16-bit PCM WAV file, in capture-sized buffers of
// 5,120 values, with all four effects (EffectsUsed 15) and with none (EffectsUsed 0), checked
// value for value against the plain sequential model of the effects.
//
//   bench_effects file.wav          (as made by bench/effects_vs_sox.sh)
//   bench_effects file.wav --quick  (one timed pass with EffectsUsed 15, nothing else)
//   bench_effects                   (60 s of generated pink noise, 44,100 Hz stereo)
//
// Prints "mivalto_seconds=" and "mivalto_cpu_seconds=" (best wall and CPU time with
// EffectsUsed 15) for the comparison script.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../tests/effects/ReferenceDSP.h"
#include "effects/EffectKernels.h"
#include "effects/clsDSP.h"

namespace {

// Loads one recording into memory, or generates one, then times the effects over copies of it and
// compares the results. Each measurement goes through TimeBuffers, which cuts the values into
// capture-sized spans and has them processed in place. The clsDSP runs leave their output in
// vectors that main keeps, because the timed output is also what gets compared at the end. The
// reference model runs last over the same cuts, and the two comparisons with it and with the input
// decide the exit status.
constexpr size_t kBufferValues = 5120;

// Samples are interleaved, so a stereo frame takes two entries in values. The defaults describe
// the generated noise; ReadWav overwrites rate and channels from the file.
struct Audio {
    std::vector<int16_t> values;
    int32_t rate = 44100;
    int16_t channels = 2;
};

uint32_t Le32(const unsigned char* p) {
    // The top byte is widened to unsigned before the shift, since a byte of 128 or more shifted by
    // 24 does not fit in a signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Walks the RIFF chunks from offset 12 and stops at the first data chunk that follows an accepted
// fmt chunk. A file that cannot be opened reads as empty and fails the size test. On false, the
// channels and rate in a may already have been changed.
bool ReadWav(const char* path, Audio& a) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> f((std::istreambuf_iterator<char>(in)), {});
    if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) || std::memcmp(f.data() + 8, "WAVE", 4)) {
        return false;
    }
    bool fmtOk = false;
    for (size_t at = 12; at + 8 <= f.size();) {
        const uint32_t size = Le32(&f[at + 4]);
        const unsigned char* body = &f[at + 8];
        // The declared size is cut to the bytes really present, so a truncated data chunk still
        // yields the samples it has.
        const size_t avail = std::min<size_t>(size, f.size() - at - 8);
        if (!std::memcmp(&f[at], "fmt ", 4) && avail >= 16) {
            // Only format tag 1 (plain PCM) with 16 bits per sample is accepted.
            fmtOk = Le16(body) == 1 && Le16(body + 14) == 16;
            a.channels = static_cast<int16_t>(Le16(body + 2));
            a.rate = static_cast<int32_t>(Le32(body + 4));
        } else if (!std::memcmp(&f[at], "data", 4) && fmtOk) {
            a.values.resize(avail / 2);
            std::memcpy(a.values.data(), body, a.values.size() * 2);  // little-endian host
            return true;
        }
        // Chunks are padded to an even length and the pad byte is not in size: a 5-byte chunk
        // moves at by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return false;
}

// Pink-ish noise (Paul Kellet's filter on white noise), stereo.
Audio MakePinkNoise(double seconds) {
    Audio a;
    // The fixed seed gives the same noise on every run, so timings can be compared between runs.
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    double b[2][3] = {};
    a.values.resize(static_cast<size_t>(seconds * a.rate) * 2);
    for (size_t i = 0; i < a.values.size(); ++i) {
        // Even values are left and odd ones right, each with its own filter state, so the channels
        // do not mix.
        double* s = b[i & 1];
        const double w = white(gen);
        s[0] = 0.99765 * s[0] + w * 0.0990460;
        s[1] = 0.96300 * s[1] + w * 0.2965164;
        s[2] = 0.57000 * s[2] + w * 1.0526913;
        // Clamping comes before the cast because converting an out-of-range double to int16_t is
        // undefined.
        a.values[i] = static_cast<int16_t>(
            std::clamp((s[0] + s[1] + s[2] + w * 0.1848) * 5000.0, -32768.0, 32767.0));
    }
    return a;
}

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Seconds {
    // The huge start values let the first KeepBest always win. Wall and CPU minima are kept
    // separately and may come from different rounds.
    double wall = 1e30, cpu = 1e30;
    void KeepBest(const Seconds& o) {
        wall = std::min(wall, o.wall);
        cpu = std::min(cpu, o.cpu);
    }
};

// Wall time and this thread's CPU time: on a shared machine the CPU time is the steadier.
template <class F>
Seconds TimeBuffers(std::vector<int16_t>& v, F&& process) {
    const double c0 = ThreadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    // The last span may be shorter: 60 s of stereo noise is 5,292,000 values, which makes 1,033
    // full buffers and one of 3,040.
    for (size_t i = 0; i < v.size(); i += kBufferValues) {
        process(std::span<int16_t>(v.data() + i, std::min(kBufferValues, v.size() - i)));
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {wall, ThreadCpuSeconds() - c0};
}

// A new clsDSP for each run keeps echo or filter history from leaking into the next one. Setup and
// the copy of the input happen before the clock starts.
Seconds RunDsp(const Audio& a, int32_t effects, std::vector<int16_t>& out) {
    clsDSP dsp;
    dsp.samplerate(a.rate);
    dsp.Channels(a.channels);
    dsp.EffectsUsed(effects);
    out = a.values;
    return TimeBuffers(out, [&](std::span<int16_t> b) { dsp.ProcessSamples(b); });
}

}  // namespace

int main(int argc, char** argv) {
    Audio a;
    if (argc > 1) {
        if (!ReadWav(argv[1], a)) {
            std::fprintf(stderr, "%s: not a 16-bit PCM WAV file\n", argv[1]);
            return 2;
        }
    } else {
        a = MakePinkNoise(60.0);
    }
    const double audioSeconds = static_cast<double>(a.values.size()) / a.channels / a.rate;
    std::printf("input: %zu values, %d Hz, %d channel(s), %.1f s of audio\n", a.values.size(),
                a.rate, a.channels, audioSeconds);
    if (argc > 2 && std::strcmp(argv[2], "--quick") == 0) {
        std::vector<int16_t> out;
        const Seconds s = RunDsp(a, 15, out);
        std::printf("mivalto_seconds=%.6f\nmivalto_cpu_seconds=%.6f\n", s.wall, s.cpu);
        return 0;
    }

    std::vector<int16_t> out, outNone;
    Seconds best, bestNone;
    // The two settings alternate, so a slow spell on the machine tends to hit both. Each round
    // overwrites out and outNone, and the last round's output is what gets compared below.
    for (int round = 0; round < 3; ++round) {
        best.KeepBest(RunDsp(a, 15, out));
        bestNone.KeepBest(RunDsp(a, 0, outNone));
    }
    // The bits add up as flags: 1 + 2 + 4 + 8 is the 15 used above, and 10 is 2 + 8. These runs
    // are timed once, not best of three.
    const struct {
        int32_t bits;
        const char* name;
    } parts[] = {{4, "amplifier"},
                 {1, "echo"},
                 {2, "phase shifter"},
                 {8, "equalizer"},
                 {10, "phase shifter + equalizer"}};
    for (const auto& p : parts) {
        std::vector<int16_t> scratch;
        const Seconds s = RunDsp(a, p.bits, scratch);
        std::printf("  EffectsUsed %2d (%s): %.3f s wall, %.3f s CPU\n", p.bits, p.name, s.wall,
                    s.cpu);
    }

    {
        std::vector<int16_t> scratch;
        mivalto_fx::UseBaselineVectors(true);
        const Seconds s = RunDsp(a, 15, scratch);
        // The switch is set outside the clsDSP object, so it has to be turned back after the run.
        mivalto_fx::UseBaselineVectors(false);
        std::printf(
            "  EffectsUsed 15 on the baseline (non-AVX2) build: %.3f s wall, %.3f s CPU, "
            "identical: %s\n",
            s.wall, s.cpu, scratch == out ? "yes" : "NO");
    }

    ref::DSP model;
    model.rate = a.rate;
    model.channels = a.channels;
    model.effects = 15;
    model.RebuildAll();
    std::vector<int16_t> expected = a.values;
    // The model gets the same buffer cuts as ProcessSamples, so both see the same boundaries.
    const Seconds refSeconds =
        TimeBuffers(expected, [&](std::span<int16_t> b) { model.Process(b); });

    const bool identical = out == expected;
    const bool untouched = outNone == a.values;
    const double mvals = static_cast<double>(a.values.size()) / 1e6;
    // Rounds up so that a short last buffer counts: 5,292,000 values give 1,034.
    const size_t buffers = (a.values.size() + kBufferValues - 1) / kBufferValues;
    std::printf(
        "EffectsUsed 15: %.3f s wall, %.3f s CPU  (%.1f Mvalues/s, %.0fx real time, by CPU time)\n",
        best.wall, best.cpu, mvals / best.cpu, audioSeconds / best.cpu);
    std::printf("EffectsUsed 0:  %.6f s wall for %zu buffers (%.2f ns per %zu-value buffer)\n",
                bestNone.wall, buffers, bestNone.wall * 1e9 / buffers, kBufferValues);
    std::printf("sequential model: %.3f s CPU  -> ProcessSamples is %.2fx faster\n", refSeconds.cpu,
                refSeconds.cpu / best.cpu);
    std::printf(
        "output identical to the sequential model: %s; EffectsUsed 0 leaves it unchanged: %s\n",
        identical ? "yes" : "NO", untouched ? "yes" : "NO");
    std::printf("mivalto_seconds=%.6f\nmivalto_cpu_seconds=%.6f\n", best.wall, best.cpu);
    // The baseline comparison is only printed; the exit status depends on these two checks.
    return identical && untouched ? 0 : 1;
}
