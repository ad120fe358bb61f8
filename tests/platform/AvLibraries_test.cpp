// FFmpeg's libraries come into the process only with the first format that needs them, and a
// missing one fails only what needs it, naming the file.
#include "platform/AvLibraries.h"
#include "platform/msacm.h"
#include "platform/player/MediaDecoder.h"
#include "support/Readers.h"
#include "support/Tones.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using testsupport::TempDir;

namespace {

struct Loaded {
    bool util, swresample, codec, format;
    bool operator==(const Loaded&) const = default;
};

Loaded Now() {
    return {AvLibraryLoaded(AvLib::Util), AvLibraryLoaded(AvLib::Swresample), AvLibraryLoaded(AvLib::Codec),
            AvLibraryLoaded(AvLib::Format)};
}

void PrintTo(const Loaded& l, std::ostream* os) {
    *os << "{util " << l.util << ", swresample " << l.swresample << ", codec " << l.codec << ", format " << l.format
        << "}";
}

// Each test needs a process no earlier test loaded them into: ctest runs every test alone.
bool AlreadyLoaded() { return AvLibraryLoaded(AvLib::Util) || AvLibraryLoaded(AvLib::Codec); }

const std::vector<testsupport::ToneSegment> kTone = {{0.5, 1000, 0.5}};

// Whether a conversion from 16-bit PCM at 44,100 Hz mono to `rate` opens (and closes again).
// Not through the chooser's list: that tries every format, so it loads every library.
bool PcmConversionOpens(DWORD rate) {
    const WAVEFORMATEX from = MakePcm16Format(44100, 1);
    const WAVEFORMATEX to = MakePcm16Format(rate, 1);
    HACMSTREAM h = 0;
    if (acmStreamOpen(&h, 0, &from, &to, nullptr, 0, 0, 0) != MMSYSERR_NOERROR) return false;
    return acmStreamClose(h, 0) == MMSYSERR_NOERROR;
}

}  // namespace

TEST(AvLibraries, LoadedOnlyWhenAFormatNeedsThem) {
    if (AlreadyLoaded()) GTEST_SKIP() << "FFmpeg is loaded already: run this test in a process of its own";
    TempDir dir;
    // A take at the capture format: plain copies.
    ASSERT_EQ(testsupport::WriteToneFile(dir / "pcm.wav", "", "", 44100, 2, kTone), "");
    EXPECT_EQ(Now(), (Loaded{false, false, false, false}));
    ASSERT_TRUE(PcmConversionOpens(44100));
    EXPECT_EQ(Now(), (Loaded{false, false, false, false}));
    // Another rate: the resampler only.
    ASSERT_TRUE(PcmConversionOpens(22050));
    EXPECT_EQ(Now(), (Loaded{true, true, false, false}));
    // A codec: libavcodec, not the demuxers.
    ASSERT_EQ(testsupport::WriteToneFile(dir / "ima.wav", "IMA ADPCM", "22,050 Hz, 4 Bit, Stereo", 44100, 2, kTone), "");
    EXPECT_EQ(Now(), (Loaded{true, true, true, false}));
    // Listening back: all of them, and the file plays.
    MediaDecoder::OpenError error = MediaDecoder::OpenError::None;
    std::string detail;
    auto d = MediaDecoder::Open(dir / "ima.wav", &error, &detail);
    ASSERT_TRUE(d) << detail;
    std::vector<int16_t> buf(4096 * 2);
    EXPECT_GT(d->Read(buf.data(), 4096), 0u);
    EXPECT_EQ(Now(), (Loaded{true, true, true, true}));
    // The demuxers go with the file; what the conversions loaded stays for the next take.
    d.reset();
    EXPECT_EQ(Now(), (Loaded{true, true, true, false}));
}

TEST(AvLibraries, ThePlayersLibrariesGoWithItsLastFile) {
    if (AlreadyLoaded()) GTEST_SKIP() << "FFmpeg is loaded already: run this test in a process of its own";
    TempDir dir;
    const std::string pcm = dir / "pcm.wav";
    ASSERT_EQ(testsupport::WriteToneFile(pcm, "", "", 44100, 2, kTone), "");
    const auto open = [&] {
        MediaDecoder::OpenError error = MediaDecoder::OpenError::None;
        std::string detail;
        auto d = MediaDecoder::Open(pcm, &error, &detail);
        EXPECT_TRUE(d) << detail;
        return d;
    };
    std::vector<int16_t> buf(4096 * 2);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto first = open();
        auto second = open();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(Now(), (Loaded{true, true, true, true}));
        first.reset();
        // The other file still plays.
        EXPECT_EQ(Now(), (Loaded{true, true, true, true}));
        EXPECT_EQ(second->Read(buf.data(), 4096), 4096u);
        second.reset();
        EXPECT_EQ(Now(), (Loaded{false, false, false, false}));
    }
}

TEST(AvLibraries, AMissingLibraryFailsOnlyWhatNeedsItAndSaysWhich) {
    if (AlreadyLoaded()) GTEST_SKIP() << "FFmpeg is loaded already: run this test in a process of its own";
    TempDir dir;
    const std::string pcm = dir / "pcm.wav";
    ASSERT_EQ(testsupport::WriteToneFile(pcm, "", "", 44100, 2, kTone), "");
    // In a child: a library that cannot be loaded stays so for the rest of the process.
    const auto child = [&] {
        AvLibraryFileForTest(AvLib::Codec, "libmivalto-no-such-codec.so.59");
        int faults = 0;
        const auto expect = [&](bool ok, const char* what) {
            if (!ok) std::fprintf(stderr, "FAILED: %s\n", what), ++faults;
        };
        expect(testsupport::WriteToneFile(dir / "a.wav", "", "", 44100, 2, kTone).empty(), "PCM take");
        expect(PcmConversionOpens(22050), "PCM at another rate");
        expect(!testsupport::WriteToneFile(dir / "c.wav", "IMA ADPCM", "22,050 Hz, 4 Bit, Stereo", 44100, 2, kTone).empty(),
               "IMA ADPCM take refused");
        MediaDecoder::OpenError error = MediaDecoder::OpenError::None;
        std::string detail;
        expect(!MediaDecoder::Open(pcm, &error, &detail), "player refuses");
        expect(error == MediaDecoder::OpenError::NoLibraries, "player says the libraries are missing");
        expect(detail.find("libmivalto-no-such-codec.so.59") != std::string::npos, "player names the file");
        // A second try does not load it either, nor says it twice.
        expect(!AvLoad(AvLib::Format), "stays unloaded");
        std::fflush(stderr);
        std::_Exit(faults == 0 ? 0 : 1);
    };
    // Said once on standard error, with the file's name.
    EXPECT_EXIT(child(), testing::ExitedWithCode(0),
                "^mivalto: cannot load libmivalto-no-such-codec\\.so\\.59 \\([^\n]*\\): [^\n]*\n$");
}
