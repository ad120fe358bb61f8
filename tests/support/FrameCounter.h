// Analysis of a take recorded from a frame-counter source (mivalto_frame_pacer feeding a pipe
// source): frame n carries n & 0xFFFF (mono), or left = n & 0xFFFF and right = (n >> 16) &
// 0xFFFF (stereo), as signed 16-bit samples. Every missing, repeated or inserted frame of the
// take is visible; the pacer's state file ("t0_ns rate channels") tells which frame was due at
// a CLOCK_MONOTONIC time, so a take's first and last frames give its start and end offsets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The PCM data of a WAV file: 16-bit linear, 1 or 2 channels (WAVE_FORMAT_PCM or EXTENSIBLE).
// A data chunk longer than the file (a header never completed) is cut to what is there.
struct WavPcm {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved
};
// nullopt with *error set when the file is missing, not RIFF/WAVE or not 16-bit PCM.
std::optional<WavPcm> ReadWavPcm16(const std::string& path, std::string* error = nullptr);

// One break in the counter: where the frame after `before` should have been `before + 1`.
struct CounterJump {
    enum Kind { Gap, Repeat, Inserted };
    Kind kind = Gap;
    size_t position = 0;  // index of the offending frame in the take (leading zeros included)
    int64_t before = 0;   // the last counter frame before the break
    int64_t after = 0;    // the counter frame found (for Inserted: the frame that resumed)
    int64_t frames = 0;   // missing, repeated or inserted frames
};

struct CounterTake {
    size_t leadingZeros = 0;  // all-zero frames skipped at the start (PipeWire starts with some)
    size_t frames = 0;        // frames after the leading zeros
    int64_t first = -1;       // frame numbers; -1 when the take holds no counter frame
    int64_t last = -1;
    int64_t missing = 0;   // frames skipped by forward jumps
    int64_t repeated = 0;  // frames that came again (backward jumps)
    int64_t inserted = 0;  // all-zero frames inside the take where the counter is not zero
    std::vector<CounterJump> jumps;  // every break, in order
    bool Exact() const { return first >= 0 && missing == 0 && repeated == 0 && inserted == 0; }
};

// Analyses interleaved samples of `channels` (1 or 2). Mono carries only 16 bits: the first
// frame is taken as the number nearest to `expectedFirst` with its low 16 bits (the raw value
// when expectedFirst < 0), each later one as the number nearest to the previous frame + 1.
CounterTake AnalyseCounter(const std::vector<int16_t>& interleaved, int channels, int64_t expectedFirst = -1);

// A pacer's state file.
struct PacerState {
    int64_t t0Ns = 0;  // CLOCK_MONOTONIC ns at which frame 0 was due
    int rate = 0;
    int channels = 0;
    int ppm = 0;  // how fast the pacer's clock runs, parts per million (negative: slow)
    // The frame due at CLOCK_MONOTONIC `ns` (negative before t0).
    int64_t FrameAt(int64_t ns) const;
    // ms between frame `frame` and the frame due at `ns`; positive when the frame is later.
    double OffsetMs(int64_t frame, int64_t ns) const;
};
std::optional<PacerState> ReadPacerState(const std::string& path);

// The state file of a pipe source of the test server: $MIVALTO_PACER_DIR/<source>.state.
std::optional<PacerState> PacerStateOf(const std::string& sourceName);

// CLOCK_MONOTONIC now, in ns (the pacer's clock).
int64_t MonotonicNs();

}  // namespace testsupport
