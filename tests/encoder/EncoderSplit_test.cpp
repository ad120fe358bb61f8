// A take longer than one file holds goes on in the next file: each file complete on its own,
// and the files together hold exactly what one file would have held.
#include "encoder/EncoderWAV.h"
#include "support/Readers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::ReadAll;
using testsupport::TempDir;

namespace {

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

std::vector<int16_t> tone(int frames, int channels, int rate) {
    std::vector<int16_t> s(static_cast<size_t>(frames) * channels);
    uint32_t noise = 777;
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double v = 9000 * std::sin(2 * M_PI * 440.0 * i / rate + c) + static_cast<int>(noise >> 27) - 16;
            s[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(std::lrint(v));
        }
    }
    return s;
}

// A WAV file as written: its header read back, checked against the file's length.
struct Written {
    uint32_t F = 0;
    std::vector<uint8_t> data;
};
Written ReadWritten(const std::string& path) {
    const auto b = ReadAll(path);
    Written w;
    EXPECT_GE(b.size(), 46u) << path;
    if (b.size() < 46) return w;
    EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    EXPECT_EQ(u32(b, 4), b.size() - 8) << path;
    w.F = u32(b, 16);
    EXPECT_EQ(std::memcmp(b.data() + 20 + w.F, "data", 4), 0) << path;
    EXPECT_EQ(u32(b, 24 + w.F), b.size() - 28 - w.F) << path;
    w.data.assign(b.begin() + 28 + w.F, b.end());
    return w;
}

struct SplitCase {
    const char* family;       // "" for 16-bit PCM
    const char* description;
    int rate, channels;
    int64_t splitBytes;
    const char* codec;        // ffprobe's name
};

// Records `s` in pieces of `piece` bytes; with splitBytes > 0 into numbered files. The paths.
std::vector<std::string> Record(const SplitCase& c, const std::vector<int16_t>& s, int piece, int64_t splitBytes,
                                const TempDir& dir, const std::string& stem) {
    EncoderWAV e;
    if (*c.family) {
        const auto all = AcmEnumConvertibleFormats(MakePcm16Format(c.rate, c.channels));
        const auto it = std::find_if(all.begin(), all.end(), [&](const AcmFormatChoice& a) {
            return a.family == c.family && a.description == c.description;
        });
        EXPECT_NE(it, all.end());
        if (it == all.end()) return {};
        e.SetFormat(it->record.data(), static_cast<int32_t>(it->record.size()), it->description, it->family);
    } else {
        e.SetPCMFormat(c.rate, static_cast<int16_t>(c.channels), "", "");
    }
    std::vector<std::string> paths{dir / (stem + "1.wav")};
    if (splitBytes > 0) {
        e.SplitFileBytes(splitBytes);
        e.NextFile = [&] {
            paths.push_back(dir / (stem + std::to_string(paths.size() + 1) + ".wav"));
            return paths.back();
        };
    }
    EXPECT_EQ(e.EncoderInit(c.rate, static_cast<int16_t>(c.channels), paths[0]), 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const int total = static_cast<int>(s.size() * 2);
    for (int at = 0; at < total; at += piece) {
        int32_t used = 0;
        const int n = std::min(piece, total - at);
        EXPECT_EQ(e.Encode(bytes + at, n, used), 0);
        EXPECT_EQ(used, n);
    }
    EXPECT_EQ(e.FilePath(), paths.back());
    EXPECT_EQ(e.EncoderClose(), 0);
    return paths;
}

// The same take in one file and split at a low limit: the files' audio, joined, is the one
// file's byte for byte (the conversion runs on across the switch, nothing lost, nothing twice),
// each file ends below the limit on a whole block, and readers open each on its own.
TEST(EncoderSplit, FilesTogetherHoldTheTakeOfOneFile) {
    const SplitCase cases[] = {
        {"", "", 44100, 2, 100000, "pcm_s16le"},
        {"", "", 8000, 1, 30000, "pcm_s16le"},
        {"IMA ADPCM", "44,100 Hz, 4 Bit, Stereo", 44100, 2, 40000, "adpcm_ima_wav"},
        {"MPEG Layer-3", "128 kBit/s, 44,100 Hz, Stereo", 44100, 2, 20000, "mp3"},
        {"GSM 6.10", "8,000 Hz, Mono", 8000, 1, 2500, "gsm_ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + c.description + " " + std::to_string(c.rate));
        TempDir dir;
        const auto s = tone(c.rate * 5, c.channels, c.rate);
        // Pieces that end inside a frame and inside codec blocks: the rest waits across a switch.
        const int piece = 10238;
        const auto whole = Record(c, s, piece, 0, dir, "whole");
        const auto parts = Record(c, s, piece, c.splitBytes, dir, "part");
        ASSERT_EQ(whole.size(), 1u);
        ASSERT_GE(parts.size(), 3u);
        const Written one = ReadWritten(whole[0]);
        std::vector<uint8_t> joined;
        for (const auto& p : parts) {
            SCOPED_TRACE(p);
            const Written w = ReadWritten(p);
            EXPECT_EQ(w.F, one.F);
            EXPECT_LE(static_cast<int64_t>(28 + w.F + w.data.size()), c.splitBytes);
            EXPECT_GT(w.data.size(), 0u);
            joined.insert(joined.end(), w.data.begin(), w.data.end());
            const auto probe = testsupport::Run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", p});
            EXPECT_EQ(probe.out, std::string(c.codec) + "\n");
            const auto decoded = testsupport::Run({"ffmpeg", "-v", "error", "-i", p, "-f", "s16le", "-"});
            EXPECT_EQ(decoded.status, 0);
            EXPECT_GT(decoded.out.size(), 0u);
        }
        EXPECT_TRUE(joined == one.data) << "joined " << joined.size() << " bytes, one file " << one.data.size();
        std::printf("[figures] %s %s: %zu files at %lld bytes, audio bytes joined %zu = one file %zu\n",
                    *c.family ? c.family : "PCM", c.description, parts.size(), static_cast<long long>(c.splitBytes),
                    joined.size(), one.data.size());
    }
}

// No next file: the take ends at the limit with 10, the file complete; a next file that
// cannot be made: 10 with the reason, the full file still the one being written.
TEST(EncoderSplit, WithoutANextFileTheTakeEndsAtTheLimit) {
    TempDir dir;
    const auto s = tone(44100, 2, 44100);
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    struct Row {
        const char* name;
        std::string next;
        DWORD error;
    };
    for (const Row& row : {Row{"none given", "", 0}, Row{"cannot be made", dir / "missing/next.wav", ENOENT}}) {
        SCOPED_TRACE(row.name);
        const auto path = dir / "full.wav";
        EncoderWAV e;
        e.SplitFileBytes(46 + 3 * 10240 + 100);
        int asked = 0;
        e.NextFile = [&] {
            ++asked;
            return row.next;
        };
        ASSERT_EQ(e.EncoderInit(44100, 2, path), 0);
        int32_t used = 0;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(e.Encode(bytes + i * 10240, 10240, used), 0);
        EXPECT_EQ(e.Encode(bytes + 3 * 10240, 10240, used), 10);
        EXPECT_EQ(used, 0);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(e.WriteErrorCode(), row.error);
        EXPECT_EQ(e.FilePath(), path);
        ASSERT_EQ(e.EncoderClose(), 0);
        const Written w = ReadWritten(path);
        ASSERT_EQ(w.data.size(), 3u * 10240);
        EXPECT_EQ(std::memcmp(w.data.data(), bytes, w.data.size()), 0);
    }
}

// A file size limit cuts an MP3 write short: the file ends on a whole frame (MP3 frames vary
// by a padding byte, so no fixed block marks them) and the reason is kept.
TEST(EncoderSplit, AShortWriteEndsMp3OnAWholeFrame) {
    TempDir dir;
    const auto path = dir / "short.wav";
    const auto all = AcmEnumConvertibleFormats(MakePcm16Format(44100, 2));
    const auto mp3 = std::find_if(all.begin(), all.end(), [](const AcmFormatChoice& a) {
        return a.family == "MPEG Layer-3" && a.description == "128 kBit/s, 44,100 Hz, Stereo";
    });
    ASSERT_NE(mp3, all.end());
    const auto s = tone(44100 * 2, 2, 44100);
    constexpr rlim_t kLimit = 30000;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{kLimit, kLimit};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        EncoderWAV e;
        e.SetFormat(mp3->record.data(), static_cast<int32_t>(mp3->record.size()), mp3->description, mp3->family);
        if (e.EncoderInit(44100, 2, path) != 0) ::_exit(3);
        const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
        int result = 0;
        int32_t used = 0;
        for (size_t at = 0; at + 10240 <= s.size() * 2 && result == 0; at += 10240) result = e.Encode(bytes + at, 10240, used);
        const bool efbig = e.WriteErrorCode() == EFBIG;
        e.EncoderClose();
        ::_exit(result != 10 ? 4 : efbig ? 0 : 5);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const Written w = ReadWritten(path);
    // 128 kBit/s at 44,100 Hz: 417 bytes a frame, 418 with the padding bit.
    size_t at = 0;
    while (at + 4 <= w.data.size() && w.data[at] == 0xFF && (w.data[at + 1] & 0xE0) == 0xE0)
        at += 417 + ((w.data[at + 2] >> 1) & 1);
    EXPECT_EQ(at, w.data.size()) << "the data does not end on a frame";
    EXPECT_GT(28 + w.F + w.data.size(), kLimit - 418);
}

}  // namespace
