/*
 * Turns a recorded WAV take into counts of lost, repeated and inserted frames, and relates frame
 * numbers to the monotonic clock. ReadWavPcm16 yields interleaved samples whose channel count goes
 * with them into AnalyseCounter, which walks the take once, predicting each frame as the previous
 * one plus one. Separately, ReadPacerState loads a start time, rate and clock error, from which
 * PacerState converts between times and frames in integer arithmetic. Nothing is shared between
 * calls, and file problems come back as nullopt.
 */
#include "support/FrameCounter.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

namespace testsupport {

namespace {

// The top byte is widened to unsigned before the shift, since shifting a set high bit into an
// int's sign bit would make the value negative.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

std::optional<WavPcm> Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return std::nullopt;
}

constexpr int64_t kNsPerSecond = 1'000'000'000;

}  // namespace

std::optional<WavPcm> ReadWavPcm16(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, "cannot open " + path);
    const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        return Fail(error, path + " is not a RIFF/WAVE file");
    }
    WavPcm wav;
    bool haveFormat = false;
    size_t pos = 12;
    while (pos + 8 <= b.size()) {
        const uint8_t* h = b.data() + pos;
        const size_t size = Le32(h + 4);
        const size_t body = pos + 8;
        if (std::memcmp(h, "fmt ", 4) == 0) {
            if (size < 16 || body + 16 > b.size()) return Fail(error, path + ": short fmt chunk");
            const uint16_t tag = Le16(b.data() + body);
            wav.channels = Le16(b.data() + body + 2);
            wav.rate = static_cast<int>(Le32(b.data() + body + 4));
            const uint16_t bits = Le16(b.data() + body + 14);
            // WAVE_FORMAT_EXTENSIBLE: the sub-format GUID starts with the format tag.
            const bool pcm = tag == 1 || (tag == 0xFFFE && size >= 40 && body + 26 <= b.size() &&
                                          Le16(b.data() + body + 24) == 1);
            if (!pcm || bits != 16 || (wav.channels != 1 && wav.channels != 2)) {
                return Fail(error, path + ": format tag " + std::to_string(tag) + ", " + std::to_string(bits) +
                                       " bits, " + std::to_string(wav.channels) +
                                       " channels; expected 16-bit PCM, 1 or 2 channels");
            }
            haveFormat = true;
        } else if (std::memcmp(h, "data", 4) == 0) {
            // A format seen earlier also guarantees 1 or 2 channels, so the division by frameBytes
            // below cannot be by zero.
            if (!haveFormat) return Fail(error, path + ": data chunk before fmt chunk");
            // The loop condition keeps body within the file, so the subtraction cannot wrap.
            // Rounding down to whole frames then drops a torn tail: 10 stereo bytes give 8, which
            // is 4 samples.
            const size_t avail = std::min(size, b.size() - body);
            const size_t frameBytes = 2 * static_cast<size_t>(wav.channels);
            const size_t bytes = avail / frameBytes * frameBytes;
            wav.samples.resize(bytes / 2);
            for (size_t i = 0; i < wav.samples.size(); ++i) {
                wav.samples[i] = static_cast<int16_t>(Le16(b.data() + body + 2 * i));
            }
            return wav;
        }
        // RIFF chunks are padded to an even length, so a 5-byte chunk advances 6. A size reaching
        // past the end simply ends the loop.
        pos = body + size + (size & 1);
    }
    return Fail(error, path + ": no data chunk");
}

CounterTake AnalyseCounter(const std::vector<int16_t>& x, int channels, int64_t expectedFirst) {
    CounterTake r;
    if (channels != 1 && channels != 2) return r;
    const size_t n = x.size() / static_cast<size_t>(channels);
    auto zero = [&](size_t i) { return x[i * channels] == 0 && (channels == 1 || x[i * channels + 1] == 0); };
    auto low = [&](size_t i) { return static_cast<uint16_t>(x[i * channels]); };
    // The frame number nearest to `near` whose encoding is that of frame i.
    auto decode = [&](size_t i, int64_t near) -> int64_t {
        if (channels == 2) return low(i) | (static_cast<int64_t>(static_cast<uint16_t>(x[i * 2 + 1])) << 16);
        // The 16-bit wrapped difference, read as signed, picks the nearest candidate: near 65536
        // with sample 2 gives 65538, and near 65536 with sample 65535 gives 65535. Mono jumps are
        // therefore only told apart within about 32768 frames either way.
        const int16_t d = static_cast<int16_t>(static_cast<uint16_t>(low(i) - static_cast<uint16_t>(near & 0xFFFF)));
        return near + d;
    };
    // Whether frame number f is encoded as all zeros.
    auto encodedZero = [&](int64_t f) { return channels == 1 ? (f & 0xFFFF) == 0 : (f & 0xFFFFFFFF) == 0; };

    size_t i = 0;
    while (i < n && zero(i)) ++i;
    r.leadingZeros = i;
    r.frames = n - i;
    if (i == n) return r;
    int64_t prev = (channels == 1 && expectedFirst < 0) ? low(i) : decode(i, expectedFirst);
    // A mono guess near zero can decode below it: expectedFirst 10 with sample 65530 gives -6,
    // which becomes 65530.
    if (prev < 0) prev += 65536;
    r.first = prev;
    for (++i; i < n; ++i) {
        const int64_t expected = prev + 1;
        // A zero frame is legitimate where the counter itself wraps to zero, such as mono frame
        // 65536, so only other zeros count as inserted.
        if (zero(i) && !encodedZero(expected)) {
            size_t j = i;
            while (j < n && zero(j)) ++j;
            CounterJump jump{CounterJump::Inserted, i, prev, j < n ? decode(j, expected) : -1,
                             static_cast<int64_t>(j - i)};
            r.inserted += jump.frames;
            r.jumps.push_back(jump);
            // The loop's increment then lands on j, the resuming frame. As prev is unchanged, 7,
            // 0, 0, 8 reports two inserted frames and no gap, while 7, 0, 0, 10 also reports a gap
            // of 2.
            i = j - 1;
            continue;
        }
        const int64_t f = decode(i, expected);
        if (f > expected) {
            r.missing += f - expected;
            r.jumps.push_back({CounterJump::Gap, i, prev, f, f - expected});
        } else if (f < expected) {
            r.repeated += expected - f;
            r.jumps.push_back({CounterJump::Repeat, i, prev, f, expected - f});
        }
        // Continuing from the frame found makes each break count once: after 7, finding 5 adds 3
        // repeated frames, and a following 6 is in sequence.
        prev = f;
    }
    r.last = prev;
    return r;
}

int64_t PacerState::FrameAt(int64_t ns) const {
    // Frames per ns: rate * (1e6 + ppm) / 1e15, floored (also before t0).
    const __int128 scaled = static_cast<__int128>(ns - t0Ns) * rate * (1'000'000 + ppm);
    // One second at 48000 Hz already scales to 4.8e19, beyond 64 bits, hence the 128-bit type.
    const __int128 unit = static_cast<__int128>(kNsPerSecond) * 1'000'000;
    __int128 f = scaled / unit;
    // Integer division truncates toward zero, so 1 ns before t0 would give frame 0 instead of -1.
    if (scaled < 0 && scaled % unit != 0) --f;
    return static_cast<int64_t>(f);
}

double PacerState::OffsetMs(int64_t frame, int64_t ns) const {
    const __int128 unit = static_cast<__int128>(kNsPerSecond) * 1'000'000;
    // Inverse of FrameAt: at 48000 Hz and 0 ppm, frame 480 is due 10 ms after t0. The rate must be
    // nonzero and ppm above -1000000, or the divisor is zero or negative; ReadPacerState rejects
    // such files.
    const int64_t dueNs = t0Ns + static_cast<int64_t>(frame * unit / (static_cast<__int128>(rate) * (1'000'000 + ppm)));
    return static_cast<double>(dueNs - ns) / 1e6;
}

std::optional<PacerState> ReadPacerState(const std::string& path) {
    std::ifstream in(path);
    PacerState s;
    long long t0 = 0;
    if (!(in >> t0 >> s.rate >> s.channels) || s.rate <= 0 || (s.channels != 1 && s.channels != 2)) {
        return std::nullopt;
    }
    s.t0Ns = t0;
    // A fourth field, the pacer's clock error, is there when it was started with one.
    if (!(in >> s.ppm)) s.ppm = 0;
    if (s.ppm <= -1'000'000) return std::nullopt;
    return s;
}

std::optional<PacerState> PacerStateOf(const std::string& sourceName) {
    const char* dir = std::getenv("MIVALTO_PACER_DIR");
    if (!dir) return std::nullopt;
    return ReadPacerState(std::string(dir) + "/" + sourceName + ".state");
}

int64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

}  // namespace testsupport
