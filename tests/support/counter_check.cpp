// mivalto_counter_check WAV STATEFILE CLICK_NS STOP_NS
//
// Checks a take recorded from a frame-counter pipe source of the test server: WAV is the take
// (16-bit PCM, 1 or 2 channels), STATEFILE the source's pacer state ($MIVALTO_PACER_DIR/
// <source>.state), CLICK_NS and STOP_NS the CLOCK_MONOTONIC times of the start and stop (ns).
// Prints one "name value" line each: frames, leading_zeros, missing, repeated, inserted,
// first_frame, last_frame, start_offset_ms (first frame against the frame due at the click;
// positive = the take starts late), end_offset_ms (last frame against the frame due at the
// stop; negative = the take ends early), discontinuities, then up to 20 "jump" lines.
// Exit status: 0 when the take is exact (no missing, repeated or inserted frame), 1 when it is
// not, 2 when the input cannot be read.
#include "support/FrameCounter.h"

#include <cstdio>
#include <cstdlib>

using namespace testsupport;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s WAV STATEFILE CLICK_NS STOP_NS\n", argv[0]);
        return 2;
    }
    std::string error;
    const auto wav = ReadWavPcm16(argv[1], &error);
    if (!wav) {
        std::fprintf(stderr, "mivalto_counter_check: %s\n", error.c_str());
        return 2;
    }
    const auto state = ReadPacerState(argv[2]);
    if (!state) {
        std::fprintf(stderr, "mivalto_counter_check: %s is not a pacer state file\n", argv[2]);
        return 2;
    }
    char* end = nullptr;
    const long long click = std::strtoll(argv[3], &end, 10);
    if (*end != '\0') return 2;
    const long long stop = std::strtoll(argv[4], &end, 10);
    if (*end != '\0') return 2;
    if (wav->rate != state->rate || wav->channels != state->channels) {
        std::fprintf(stderr, "mivalto_counter_check: the take is %d Hz %d ch, the source %d Hz %d ch\n", wav->rate,
                     wav->channels, state->rate, state->channels);
        return 2;
    }

    const CounterTake t = AnalyseCounter(wav->samples, wav->channels, state->FrameAt(click));
    std::printf("frames %zu\nleading_zeros %zu\nmissing %lld\nrepeated %lld\ninserted %lld\n", t.frames,
                t.leadingZeros, static_cast<long long>(t.missing), static_cast<long long>(t.repeated),
                static_cast<long long>(t.inserted));
    std::printf("first_frame %lld\nlast_frame %lld\n", static_cast<long long>(t.first),
                static_cast<long long>(t.last));
    if (t.first >= 0) {
        std::printf("start_offset_ms %.1f\nend_offset_ms %.1f\n", state->OffsetMs(t.first, click),
                    state->OffsetMs(t.last, stop));
    }
    std::printf("discontinuities %zu\n", t.jumps.size());
    static const char* const kinds[] = {"gap", "repeat", "inserted"};
    for (size_t i = 0; i < t.jumps.size() && i < 20; ++i) {
        const CounterJump& j = t.jumps[i];
        std::printf("jump %s at %zu: %lld -> %lld (%lld frames)\n", kinds[j.kind], j.position,
                    static_cast<long long>(j.before), static_cast<long long>(j.after),
                    static_cast<long long>(j.frames));
    }
    if (t.first < 0) return 1;
    return t.Exact() ? 0 : 1;
}
