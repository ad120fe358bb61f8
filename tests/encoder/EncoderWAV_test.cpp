/*
 * Feeds synthetic PCM to EncoderWAV and checks the files it leaves on disk, whether closed
 * normally, still being recorded or cut off. The usual path is to set a format, open a file in a
 * temporary directory with EncoderInit, pass bytes to Encode in pieces and call EncoderClose. The
 * result is then compared as raw bytes, as header fields and as samples decoded by an outside
 * reader. The tests that cap the file size through the system or kill the recorder do so in a
 * forked child, and the parent inspects the file afterwards. The format chooser hook is set
 * outside the encoder object, so the test that installs it also removes it.
 */
#include "encoder/EncoderWAV.h"
#include "platform/VbError.h"
#include "platform/acm/AcmDriver.h"
#include "support/Readers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::DecodeWithSox;
using testsupport::ProbeWav;
using testsupport::ReadAll;
using testsupport::TempDir;

namespace {

// Reads a little-endian 32-bit value, the byte order of RIFF sizes. The top byte is cast before
// its shift because it would otherwise be promoted to int, and a value of 0x80 or more would be
// shifted into the sign bit.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A tone with a little noise, so every sample differs from its neighbours.
std::vector<int16_t> tone(int frames, int channels, int rate, double hz = 1000) {
    std::vector<int16_t> s(static_cast<size_t>(frames) * channels);
    uint32_t noise = 12345;
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            // The generator starts from a fixed seed, so each run gets the same samples and a
            // decoded file can be compared with a fresh copy of the input.
            noise = noise * 1664525u + 1013904223u;
            // The top four bits of the noise give 0 to 15, so the term adds -8 to 7 and the peak
            // stays near 12,008, well inside 16 bits. Adding c shifts each channel by one radian,
            // so swapped or duplicated channels would not compare equal.
            const double v = 12000 * std::sin(2 * M_PI * hz * i / rate + c) + static_cast<int>(noise >> 28) - 8;
            s[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(std::lrint(v));
        }
    }
    return s;
}

// Hands the samples to Encode in pieces of `piece` bytes; every call must succeed.
void encodeAll(EncoderWAV& e, const std::vector<int16_t>& s, int piece) {
    auto bytes = reinterpret_cast<const uint8_t*>(s.data());
    const int total = static_cast<int>(s.size() * 2);
    for (int at = 0; at < total; at += piece) {
        // Starts at a value no successful call may leave, so an Encode that returned 0 without
        // setting the count would be noticed.
        int32_t used = -1;
        const int n = std::min(piece, total - at);
        ASSERT_EQ(e.Encode(bytes + at, n, used), 0);
        ASSERT_EQ(used, n);
    }
}

TEST(EncoderWAV, FreshEncoderDefaults) {
    EncoderWAV e;
    EXPECT_EQ(e.FormatTag(), "PCM");
    EXPECT_EQ(e.FormatID(), "44.1 kHz 16 Bit Stereo");
    EXPECT_EQ(e.Description(), "Wave ACM Encoder");
    EXPECT_EQ(e.Extension(), "wav");
    EXPECT_TRUE(e.WriteHeader());
    // Metrics 0 and 1 read -1 as long as no recording runs; the same value is used further down to
    // show that a failed start left the encoder idle.
    EXPECT_EQ(e.EncoderMetrics(0), -1);
    EXPECT_EQ(e.EncoderMetrics(1), -1);
    EXPECT_EQ(e.EncoderMetrics(2), 0);
    EXPECT_EQ(e.OutputFormat().size(), 18u);
}

TEST(EncoderWAV, EmptyRecordingIs46BytesWithTheDefaultFormat) {
    TempDir dir;
    const auto path = dir / "empty.wav";
    EncoderWAV e;
    ASSERT_EQ(e.EncoderInit(44100, 2, path), 0);
    ASSERT_EQ(e.EncoderClose(), 0);
    const auto b = ReadAll(path);
    // 46 bytes are 12 for the RIFF and WAVE tags with the size, 8 for the fmt chunk header, 18 for
    // the format record and 8 for the data chunk header. The RIFF size leaves out its own first 8
    // bytes, hence 38.
    ASSERT_EQ(b.size(), 46u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(u32(b, 4), 38u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    // Little-endian fields in order: record length 18, tag 1 for PCM, 2 channels, 0xAC44 = 44,100
    // Hz, 0x2B110 = 176,400 bytes a second, 4 bytes a frame, 16 bits, and no extra bytes.
    const uint8_t fmt[] = {0x12, 0, 0, 0, 0x01, 0, 0x02, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1,
                           0x02, 0, 0x04, 0, 0x10, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 16, b.begin() + 38), std::vector<uint8_t>(std::begin(fmt), std::end(fmt)));
    EXPECT_EQ(std::string(b.begin() + 38, b.begin() + 42), "data");
    EXPECT_EQ(u32(b, 42), 0u);
    const auto info = ProbeWav(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->duration, 0.0);
}

TEST(EncoderWAV, RecordingDecodesToTheSamplesThatWentIn) {
    TempDir dir;
    const auto path = dir / "take.wav";
    const auto s = tone(44100, 2, 44100);
    EncoderWAV e;
    ASSERT_EQ(e.EncoderInit(44100, 2, path), 0);
    // While running, metric 0 matches the frame size, 2 channels * 2 bytes = 4, and metric 1 the
    // byte rate, 44,100 * 4 = 176,400.
    EXPECT_EQ(e.EncoderMetrics(0), 4);
    EXPECT_EQ(e.EncoderMetrics(1), 176400);
    encodeAll(e, s, 10240);
    ASSERT_EQ(e.EncoderClose(), 0);
    EXPECT_EQ(e.EncoderClose(), 2);  // a second close finds nothing running

    const auto b = ReadAll(path);
    ASSERT_EQ(b.size(), 46 + s.size() * 2);
    EXPECT_EQ(u32(b, 4), b.size() - 8);
    EXPECT_EQ(u32(b, 42), s.size() * 2);
    EXPECT_EQ(std::memcmp(b.data() + 46, s.data(), s.size() * 2), 0);
    const auto info = ProbeWav(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->codec, "pcm_s16le");
    EXPECT_EQ(info->sampleRate, 44100);
    EXPECT_EQ(info->channels, 2);
    EXPECT_DOUBLE_EQ(info->duration, 1.0);
    EXPECT_EQ(DecodeWithSox(path).value(), s);
}

// Bytes that do not make a whole frame wait for the next call instead of being lost.
TEST(EncoderWAV, PartialFramesAreKeptForTheNextCall) {
    TempDir dir;
    const auto path = dir / "odd.wav";
    const auto s = tone(20000, 2, 44100);
    EncoderWAV e;
    ASSERT_EQ(e.EncoderInit(44100, 2, path), 0);
    // 10,241 is 2,560 frames and one byte, so the remainder held back grows to 1, 2 and 3 bytes
    // and reaches a whole frame with the fourth piece. The helper also requires the full piece to
    // be reported as used, so held bytes count as taken and must not be sent again.
    encodeAll(e, s, 10241);  // every piece ends inside a frame
    ASSERT_EQ(e.EncoderClose(), 0);
    EXPECT_EQ(DecodeWithSox(path).value(), s);
    EXPECT_EQ(ReadAll(path).size(), 46 + s.size() * 2);
}

// One conversion: rate and channels describe the 16-bit input, out is the record the file must
// carry, and codec is the name ProbeWav should report for it.
struct FormatCase {
    const char* name;
    int32_t rate;
    int16_t channels;
    WAVEFORMATEX out;
    const char* codec;
};

// Conversions on the fly: the file's format is the output record, the audio keeps its tone.
TEST(EncoderWAV, ConvertsToOtherPcmFormats) {
    auto pcm8 = [](DWORD rate, WORD ch) {
        WAVEFORMATEX f = MakePcm16Format(rate, ch);
        f.wBitsPerSample = 8;
        // An 8-bit sample is one byte, so a frame has as many bytes as channels and the byte rate
        // is rate * channels, 16,000 for 8,000 Hz stereo. Both fields must be recomputed because
        // MakePcm16Format filled them in for two-byte samples.
        f.nBlockAlign = ch;
        f.nAvgBytesPerSec = rate * ch;
        return f;
    };
    const FormatCase cases[] = {
        {"rate 44100 to 22050", 44100, 2, MakePcm16Format(22050, 2), "pcm_s16le"},
        {"stereo to mono", 44100, 2, MakePcm16Format(44100, 1), "pcm_s16le"},
        {"mono to stereo 8 bit", 8000, 1, pcm8(8000, 2), "pcm_u8"},
        {"rate up and mono", 8000, 2, MakePcm16Format(48000, 1), "pcm_s16le"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "conv.wav";
        EncoderWAV e;
        e.SetFormat(&c.out, sizeof c.out, "x", "PCM");
        ASSERT_EQ(e.EncoderInit(c.rate, c.channels, path), 0);
        const auto s = tone(c.rate * 2, c.channels, c.rate, 440);
        encodeAll(e, s, 10240);
        ASSERT_EQ(e.EncoderClose(), 0);
        const auto info = ProbeWav(path);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->codec, c.codec);
        EXPECT_EQ(info->sampleRate, static_cast<int>(c.out.nSamplesPerSec));
        EXPECT_EQ(info->channels, c.out.nChannels);
        // Two seconds in, two seconds out: the resampler's delay is flushed at the close.
        EXPECT_NEAR(info->duration, 2.0, 0.002);
        // The 440 Hz tone survives: count rising zero crossings of channel 0.
        const auto d = DecodeWithSox(path).value();
        int crossings = 0;
        // Starts at the second frame and steps by whole frames, so each comparison is between
        // neighbouring samples of channel 0.
        for (size_t i = c.out.nChannels; i < d.size(); i += c.out.nChannels) {
            if (d[i - c.out.nChannels] < 0 && d[i] >= 0) ++crossings;
        }
        // 440 Hz over two seconds gives 880 rising crossings; the margin of 4 leaves room for the
        // edges of the take. A wrong rate in the conversion would miss by far more, for example
        // half as many crossings at half the pitch.
        EXPECT_NEAR(crossings, 880, 4);
    }
}

TEST(EncoderWAV, OddAndLongFormatRecordsAreWrittenUnpadded) {
    for (int extra : {1, 32}) {
        SCOPED_TRACE(extra);
        TempDir dir;
        const auto path = dir / "fmt.wav";
        // The bytes after the first 18 keep the 0xA5 fill, so the comparison with the file shows
        // that the extra part of the record is copied unchanged and not just the known fields.
        std::vector<uint8_t> rec(18 + extra, 0xA5);
        WAVEFORMATEX f = MakePcm16Format(44100, 2);
        f.cbSize = static_cast<WORD>(extra);
        std::memcpy(rec.data(), &f, 18);
        EncoderWAV e;
        e.SetFormat(rec.data(), static_cast<int32_t>(rec.size()), "id", "tag");
        ASSERT_EQ(e.EncoderInit(44100, 2, path), 0);
        const auto s = tone(1001, 2, 44100);
        encodeAll(e, s, 4004);
        ASSERT_EQ(e.EncoderClose(), 0);
        const auto b = ReadAll(path);
        const size_t F = rec.size();
        // 28 is the fixed part of the header: 12 bytes of RIFF and WAVE, 8 of fmt chunk header and
        // 8 of data chunk header. With a 19-byte record the data tag sits at offset 39; a pad byte
        // after the odd chunk would move it to 40 and make the file one byte longer.
        ASSERT_EQ(b.size(), 28 + F + s.size() * 2);
        EXPECT_EQ(u32(b, 16), F);
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.begin() + 20 + F), rec);
        EXPECT_EQ(std::string(b.begin() + 20 + F, b.begin() + 24 + F), "data");  // odd offset for F 19
        EXPECT_EQ(u32(b, 24 + F), s.size() * 2);
        EXPECT_EQ(u32(b, 4), b.size() - 8);
        if (extra == 32) {  // readers take the 50-byte record's audio as it went in
            ASSERT_TRUE(ProbeWav(path));
            EXPECT_EQ(DecodeWithSox(path).value(), s);
        }
    }
}

TEST(EncoderWAV, WithoutHeaderTheFileHoldsOnlyConvertedBytes) {
    TempDir dir;
    const auto path = dir / "raw.pcm";
    EncoderWAV e;
    e.WriteHeader(false);
    ASSERT_EQ(e.EncoderInit(44100, 2, path), 0);
    // The try block below reads number and text but would pass silently if nothing were thrown, so
    // this line is what proves that the setter refuses during a recording.
    EXPECT_THROW(e.WriteHeader(true), VbError);
    try {
        e.WriteHeader(true);
    } catch (const VbError& err) {
        EXPECT_EQ(err.number(), 90);
        EXPECT_STREQ(err.what(), "Encoder already running!");
    }
    EXPECT_FALSE(e.WriteHeader());
    const auto s = tone(5000, 2, 44100);
    encodeAll(e, s, 10240);
    ASSERT_EQ(e.EncoderClose(), 0);
    const auto b = ReadAll(path);
    ASSERT_EQ(b.size(), s.size() * 2);
    EXPECT_EQ(std::memcmp(b.data(), s.data(), b.size()), 0);
    // Closing lifts the refusal, and the same encoder object accepts the setting again.
    e.WriteHeader(true);  // allowed again while idle
    EXPECT_TRUE(e.WriteHeader());
}

TEST(EncoderWAV, ResultCodes) {
    TempDir dir;
    EncoderWAV e;
    EXPECT_EQ(e.EncoderClose(), 2);
    EXPECT_EQ(e.EncoderInit(0, 2, dir / "a.wav"), 7);
    EXPECT_EQ(e.EncoderInit(44100, 0, dir / "a.wav"), 7);
    EXPECT_EQ(e.EncoderInit(44100, 3, dir / "a.wav"), 7);  // no driver converts 3 channels
    EXPECT_FALSE(testsupport::ProbeWav(dir / "a.wav"));
    EXPECT_EQ(e.EncoderInit(44100, 2, dir / "no/such/folder/a.wav"), 2);
    EXPECT_FALSE(e.Running());

    WAVEFORMATEX unknown = MakePcm16Format(44100, 2);
    unknown.wFormatTag = 0x7777;
    e.SetFormat(&unknown, sizeof unknown, "", "");
    EXPECT_EQ(e.EncoderInit(44100, 2, dir / "b.wav"), 7);
    EXPECT_FALSE(testsupport::ProbeWav(dir / "b.wav"));
    // Replaces the unknown tag, which would make the next EncoderInit return 7 as well. It also
    // sets the text that the last check of this test expects to find unchanged.
    e.SetPCMFormat(8000, 1, "", "");

    ASSERT_EQ(e.EncoderInit(8000, 1, dir / "c.wav"), 0);
    // One second at 8,000 Hz mono is 8,000 * 2 = 16,000 bytes. The buffer is one byte longer, so
    // the two calls below lie on either side of the largest accepted piece: 16,001 gives 8 and
    // 16,000 gives 0.
    std::vector<uint8_t> second(16001, 0);
    int32_t used = 1234;
    EXPECT_EQ(e.Encode(second.data(), 16001, used), 8);
    EXPECT_EQ(used, 1234);  // left as it was
    EXPECT_EQ(e.Encode(second.data(), 16000, used), 0);
    EXPECT_EQ(used, 16000);
    // Unlike the refusal for length, which leaves the count untouched, a null buffer sets it to 0.
    // Callers that read the count after an error have to tell the two apart by the result code.
    EXPECT_EQ(e.Encode(nullptr, 100, used), 9);
    EXPECT_EQ(used, 0);
    ASSERT_EQ(e.EncoderClose(), 0);
    EXPECT_EQ(e.Encode(second.data(), 100, used), 9);  // not running
    EXPECT_EQ(e.SelectFormat(44100, 2, 0, "title"), 11);  // no chooser installed
    EXPECT_EQ(e.FormatID(), "8 16 Bit mono");
}

TEST(EncoderWAV, InitOnARunningEncoderCompletesTheOldFile) {
    TempDir dir;
    EncoderWAV e;
    const auto s = tone(4410, 2, 44100);
    ASSERT_EQ(e.EncoderInit(44100, 2, dir / "first.wav"), 0);
    encodeAll(e, s, 10240);
    // The new start is invalid because of its zero channels, yet the running take is still closed
    // first. A caller therefore loses the running recording even when the new one is refused, but
    // its file stays complete.
    EXPECT_EQ(e.EncoderInit(44100, 0, dir / "second.wav"), 7);
    EXPECT_FALSE(e.Running());
    EXPECT_FALSE(testsupport::ProbeWav(dir / "second.wav"));
    EXPECT_EQ(DecodeWithSox(dir / "first.wav").value(), s);
}

TEST(EncoderWAV, DestructionCompletesTheFile) {
    TempDir dir;
    const auto s = tone(3000, 1, 22050);
    {
        EncoderWAV e;
        e.SetPCMFormat(22050, 1, "", "");
        ASSERT_EQ(e.EncoderInit(22050, 1, dir / "d.wav"), 0);
        encodeAll(e, s, 10240);
    }
    EXPECT_EQ(DecodeWithSox(dir / "d.wav").value(), s);
    EXPECT_EQ(u32(ReadAll(dir / "d.wav"), 42), s.size() * 2);
}

// A call that brings no whole frame in the middle of a take changes nothing: the resampler
// keeps its state (no flush), so the file is the one a take without that call gives.
TEST(EncoderWAV, AnEmptyCallMidTakeLeavesNoSeamInTheResampling) {
    TempDir dir;
    const auto s = tone(8820, 2, 44100);
    const auto bytes = reinterpret_cast<const uint8_t*>(s.data());
    for (const bool withEmptyCall : {false, true}) {
        EncoderWAV e;
        e.SetPCMFormat(22050, 2, "", "");
        ASSERT_EQ(e.EncoderInit(44100, 2, dir / (withEmptyCall ? "b.wav" : "a.wav")), 0);
        int32_t used = 0;
        // 17,640 bytes are 4,410 frames, a tenth of a second. Both rounds split the take at the
        // same place, so the zero-length call is the only difference between the two files.
        ASSERT_EQ(e.Encode(bytes, 17640, used), 0);
        if (withEmptyCall) {
            ASSERT_EQ(e.Encode(bytes + 17640, 0, used), 0);
        }
        ASSERT_EQ(e.Encode(bytes + 17640, 17640, used), 0);
        ASSERT_EQ(e.EncoderClose(), 0);
    }
    EXPECT_EQ(ReadAll(dir / "b.wav"), ReadAll(dir / "a.wav"));
}

// A full device: not even the header fits, so there is no output file (2), nothing stays
// open, and the encoder is idle.
TEST(EncoderWAV, FullDeviceRefusesTheStart) {
    EncoderWAV e;
    EXPECT_EQ(e.EncoderInit(44100, 2, "/dev/full"), 2);
    // Must be read directly after the failed start, before another call can replace the stored
    // error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOSPC));
    EXPECT_EQ(e.EncoderMetrics(0), -1);
    std::vector<uint8_t> buf(10240, 1);
    int32_t used = 0;
    EXPECT_EQ(e.Encode(buf.data(), 10240, used), 9);
    EXPECT_EQ(e.EncoderClose(), 2);
}

// A file size limit cuts a write short: 10, and the file closed afterwards is valid and
// holds every whole frame that reached it (never half a frame at the end).
TEST(EncoderWAV, ShortWriteAtFileSizeLimit) {
    TempDir dir;
    const auto path = dir / "limit.wav";
    const auto s = tone(44100, 2, 44100);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The default action of SIGXFSZ ends the process. Ignored, it lets the write at the limit
        // come back short or fail with an error, which is the case under test. Limit and signal
        // setting apply to the whole process, hence the child.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        EncoderWAV e;
        // The child reports through its exit code because a failed assertion in it would not reach
        // the parent: 3 means the start failed, 4 that the loop ended with something other than
        // 10. Leaving by _exit skips the exit handlers and stream buffers inherited from the test
        // runner.
        if (e.EncoderInit(44100, 2, path) != 0) ::_exit(3);
        auto bytes = reinterpret_cast<const uint8_t*>(s.data());
        int result = 0;
        int32_t used = 0;
        // Nine pieces make 92,160 bytes and fit below the limit; the tenth crosses it, so the loop
        // stops there and not by running out of samples.
        for (int at = 0; at + 10240 <= 176400 && result == 0; at += 10240) result = e.Encode(bytes + at, 10240, used);
        e.EncoderClose();
        ::_exit(result == 10 ? 0 : 4);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const auto b = ReadAll(path);
    // 100,000 - 46 = 99,954 bytes are left for audio; rounded down to frames of 4 bytes that is
    // 99,952, so the finished file has 99,998 bytes and the two bytes of a broken frame are gone.
    const uint32_t data = (100000u - 46) / 4 * 4;  // whole frames
    EXPECT_EQ(b.size(), 46u + data);
    EXPECT_EQ(u32(b, 42), data);
    const auto d = DecodeWithSox(path).value();
    ASSERT_EQ(d.size(), data / 2);
    EXPECT_TRUE(std::equal(d.begin(), d.end(), s.begin()));
}

// The 32-bit sizes: the write that would pass the limit is refused whole, the file stays
// valid. The limit is lowered so the test need not write 4 GiB.
TEST(EncoderWAV, RefusesToGrowPastTheSizeLimit) {
    TempDir dir;
    const auto path = dir / "big.wav";
    const auto s = tone(44100, 2, 44100);
    EncoderWAV e;
    // The limit is 30,866 bytes. Three pieces bring the file to 30,766; the fourth would need
    // 41,006. The 100 bytes to spare could hold 25 frames, so the exact size checked at the end
    // shows that no part of the refused piece was written.
    e.MaxFileBytes(46 + 3 * 10240 + 100);
    ASSERT_EQ(e.EncoderInit(44100, 2, path), 0);
    auto bytes = reinterpret_cast<const uint8_t*>(s.data());
    int32_t used = 0;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(e.Encode(bytes + i * 10240, 10240, used), 0);
    used = 77;
    EXPECT_EQ(e.Encode(bytes + 3 * 10240, 10240, used), 10);
    EXPECT_EQ(used, 0);
    ASSERT_EQ(e.EncoderClose(), 0);
    const auto b = ReadAll(path);
    EXPECT_EQ(b.size(), 46u + 3 * 10240);
    const auto d = DecodeWithSox(path).value();
    EXPECT_TRUE(std::equal(d.begin(), d.end(), s.begin()));
}

// While recording, the header on disk describes the audio written so far.
TEST(EncoderWAV, HeaderSizesFollowTheRecording) {
    TempDir dir;
    const auto path = dir / "live.wav";
    const auto s = tone(44100, 2, 44100);
    EncoderWAV e;
    ASSERT_EQ(e.EncoderInit(44100, 2, path), 0);
    auto b = ReadAll(path);
    ASSERT_EQ(b.size(), 46u);
    EXPECT_EQ(u32(b, 4), 38u);
    EXPECT_TRUE(ProbeWav(path));
    auto bytes = reinterpret_cast<const uint8_t*>(s.data());
    int32_t used = 0;
    uint32_t lag = 0;
    for (int at = 0; at + 10240 <= 176400; at += 10240) {
        ASSERT_EQ(e.Encode(bytes + at, 10240, used), 0);
        b = ReadAll(path);
        ASSERT_EQ(u32(b, 4), 38 + u32(b, 42));
        // The lag is the audio already in the file but not yet counted in the data size; the
        // largest value over the take is kept.
        lag = std::max<uint32_t>(lag, static_cast<uint32_t>(b.size() - 46 - u32(b, 42)));
    }
    EXPECT_GT(u32(b, 42), 0u);
    EXPECT_LE(lag, 176400u / 4);  // never more than 250 ms behind
    EXPECT_EQ(e.EncoderClose(), 0);
}

// A take cut short right after its first audio reached the file (a crash, a kill) says how
// much audio it holds, in every family of formats: the first write refreshes the sizes.
TEST(EncoderWAV, FirstAudioIsCountedInTheHeaderAtOnce) {
    std::vector<AcmFormatChoice> choices;
    // Keeps the first format listed for each family, so every kind of converter is tried once
    // without going through all rates and bit rates.
    for (const AcmFormatChoice& c : AcmEnumConvertibleFormats(MakePcm16Format(44100, 2)))
        if (std::none_of(choices.begin(), choices.end(), [&](const AcmFormatChoice& o) { return o.family == c.family; }))
            choices.push_back(c);
    ASSERT_GE(choices.size(), 3u);
    const auto s = tone(44100, 2, 44100);
    for (const AcmFormatChoice& c : choices) {
        SCOPED_TRACE(c.family + " " + c.description);
        TempDir dir;
        const auto path = dir / "first.wav";
        EncoderWAV e;
        e.SetFormat(c.record.data(), static_cast<int32_t>(c.record.size()), c.description, c.family);
        ASSERT_EQ(e.EncoderInit(44100, 2, path), 0);
        const size_t head = 28 + c.record.size();
        auto bytes = reinterpret_cast<const uint8_t*>(s.data());
        int32_t used = 0;
        std::vector<uint8_t> b;
        // Capture buffers of 10,240 bytes (58 ms) until the converter hands out its first bytes.
        for (int at = 0; at + 10240 <= 176400 && b.size() <= head; at += 10240) {
            ASSERT_EQ(e.Encode(bytes + at, 10240, used), 0);
            b = ReadAll(path);
        }
        ASSERT_GT(b.size(), head) << "no audio within a second";
        EXPECT_EQ(u32(b, 24 + c.record.size()), b.size() - head);
        EXPECT_EQ(u32(b, 4), b.size() - 8);
        EXPECT_EQ(e.EncoderClose(), 0);
    }
}

// A recording process killed at random moments leaves a file every reader opens, holding
// all audio up to the last header refresh.
TEST(EncoderWAV, KilledRecordingStillPlays) {
    TempDir dir;
    // The child records at about four times real time and is killed after at most some 760 ms,
    // which is roughly three seconds of audio. Four seconds of tone therefore cover the take, and
    // the decoded samples can be compared with the start of s.
    const auto s = tone(44100 * 4, 2, 44100);
    uint32_t seed = 4242;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const auto path = dir / ("killed" + std::to_string(round) + ".wav");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            EncoderWAV e;
            if (e.EncoderInit(44100, 2, path) != 0) ::_exit(3);
            auto bytes = reinterpret_cast<const uint8_t*>(s.data());
            int32_t used = 0;
            // Four times real time; the last buffer repeats once the tone is used up.
            for (int at = 0;; at = std::min(at + 10240, 176400 * 4 - 10240)) {
                e.Encode(bytes + at, 10240, used);
                ::usleep(14500);
            }
        }
        // The fixed seed gives the same series of delays in each run, between 60 and 760 ms. The
        // lower bound gives the child time to create the file and write its header.
        seed = seed * 1103515245u + 12345u;
        ::usleep(60000 + (seed >> 8) % 700000);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child whose EncoderInit failed would have ended with code 3 and not by a signal, so it
        // is caught here before its file is examined.
        ASSERT_TRUE(WIFSIGNALED(status));

        const auto b = ReadAll(path);
        ASSERT_GE(b.size(), 46u);
        const uint32_t n = u32(b, 42);
        EXPECT_EQ(u32(b, 4), 38 + n);
        // The header may lag behind the audio but must never run ahead of it: a size larger than
        // the file would promise samples that are not there. The decoder is then expected to
        // return exactly the n counted bytes as n / 2 samples.
        ASSERT_LE(46 + n, b.size());
        EXPECT_LE(b.size() - 46 - n, 176400u / 4);  // at most 250 ms after the last refresh
        ASSERT_TRUE(ProbeWav(path));
        const auto d = DecodeWithSox(path).value();
        ASSERT_EQ(d.size(), n / 2);
        EXPECT_TRUE(std::equal(d.begin(), d.end(), s.begin()));
    }
}

struct PcmTextCase {
    int32_t rate;
    int16_t channels;
    const char* text;
};

TEST(EncoderWAV, SetPCMFormatTexts) {
    // The rate is shown in kHz with at most one decimal, and ties go to the even digit: 44,150 and
    // 44,250 both give 44.2, and 22,050 gives 22 with the zero dropped. Three channels read as
    // mono, so only a count of two gives stereo here.
    const PcmTextCase cases[] = {
        {44100, 2, "44.1 16 Bit stereo"}, {8000, 1, "8 16 Bit mono"},    {22050, 2, "22 16 Bit stereo"},
        {11025, 1, "11 16 Bit mono"},     {44150, 2, "44.2 16 Bit stereo"}, {44250, 1, "44.2 16 Bit mono"},
        {96000, 3, "96 16 Bit mono"},     {999, 1, "1 16 Bit mono"},
    };
    for (const auto& c : cases) {
        EncoderWAV e;
        e.SetPCMFormat(c.rate, c.channels, "", "");
        EXPECT_EQ(e.FormatID(), c.text) << c.rate;
        EXPECT_EQ(e.FormatTag(), "PCM");
    }
    EncoderWAV e;
    e.SetPCMFormat(8000, 1, "mine", "tag");
    EXPECT_EQ(e.FormatID(), "mine");
    EXPECT_EQ(e.FormatTag(), "tag");
    const auto rec = e.OutputFormat();
    ASSERT_EQ(rec.size(), 18u);
    WAVEFORMATEX f;
    std::memcpy(&f, rec.data(), 18);
    EXPECT_EQ(f.nChannels, 1);
    EXPECT_EQ(f.nSamplesPerSec, 8000u);
    EXPECT_EQ(f.nBlockAlign, 2);
    EXPECT_EQ(f.nAvgBytesPerSec, 16000u);
}

TEST(EncoderWAV, SelectFormatTakesTheChoice) {
    EncoderWAV e;
    AcmSetChooserHook([](ACMFORMATCHOOSEA& afc) {
        EXPECT_STREQ(afc.pszTitle, "选择声音输出格式");
        EXPECT_EQ(afc.fdwEnum, ACM_FORMATENUMF_CONVERT);
        EXPECT_EQ(afc.pwfxEnum->nSamplesPerSec, 22050u);
        EXPECT_EQ(afc.cbwfx, 131072u);
        WAVEFORMATEX f = MakePcm16Format(22050, 1);
        // Announces the two extra bytes, so the record taken over must be 18 + 2 = 20 bytes long
        // with 7 and 9 at offsets 18 and 19.
        f.cbSize = 2;
        const BYTE extra[2] = {7, 9};
        return AcmFillChoice(afc, MakeAcmChoice("Family", "Some format", f, extra));
    });
    EXPECT_EQ(e.SelectFormat(22050, 2, 0, "选择声音输出格式"), 0);
    // The hook lies outside the encoder and would stay installed for later tests, one of which
    // expects 11 because there is no chooser.
    AcmSetChooserHook(nullptr);
    EXPECT_EQ(e.FormatTag(), "Family");
    EXPECT_EQ(e.FormatID(), "Some format");
    const auto rec = e.OutputFormat();
    ASSERT_EQ(rec.size(), 20u);
    EXPECT_EQ(rec[18], 7);
    EXPECT_EQ(rec[19], 9);

    AcmSetChooserHook([](ACMFORMATCHOOSEA&) { return ACMERR_CANCELED; });
    // Cancelling gives the same code as a missing chooser, and the earlier choice stays in place
    // with both its text and its 20-byte record.
    EXPECT_EQ(e.SelectFormat(44100, 2, 0, "t"), 11);
    AcmSetChooserHook(nullptr);
    EXPECT_EQ(e.FormatID(), "Some format");
    EXPECT_EQ(e.OutputFormat().size(), 20u);
}

}  // namespace
