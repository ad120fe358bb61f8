/*
 * Drives stream conversion through its full order of calls: open, ask for the destination size,
 * prepare a header, convert, unprepare, close. Stream wraps that order, so the conversion tests
 * only fill the source, call convert and read the lengths used from the header. The header test
 * makes the calls by hand to reach the refusals in between. The last two tests cover the list of
 * formats a source converts to and the chooser, whose hook is global and is removed after use.
 */
#include "platform/msacm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace {

// The block size and byte rate depend on the sample size, so both are worked out again after bits
// replaces the 16 set by MakePcm16Format. For 44100 Hz stereo at 16 bits that is 4 bytes a frame
// and 176400 bytes a second.
WAVEFORMATEX pcm(DWORD rate, WORD channels, WORD bits = 16) {
    WAVEFORMATEX f = MakePcm16Format(rate, channels);
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    return f;
}

// One open stream with a prepared header over its own buffers.
struct Stream {
    HACMSTREAM h = 0;
    std::vector<BYTE> src, dst;
    ACMSTREAMHEADER hdr{};

    // The destination size is asked for before allocating, so dst has the room promised for
    // srcBytes. The header keeps raw pointers into both vectors; neither may be resized once it is
    // prepared.
    Stream(const WAVEFORMATEX& from, const WAVEFORMATEX& to, DWORD srcBytes) {
        EXPECT_EQ(acmStreamOpen(&h, 0, &from, &to, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
        DWORD d = 0;
        EXPECT_EQ(acmStreamSize(h, srcBytes, &d, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
        src.resize(srcBytes);
        dst.resize(d);
        hdr.cbStruct = sizeof hdr;
        hdr.pbSrc = src.data();
        hdr.cbSrcLength = srcBytes;
        hdr.pbDst = dst.data();
        hdr.cbDstLength = d;
        EXPECT_EQ(acmStreamPrepareHeader(h, &hdr, 0), MMSYSERR_NOERROR);
    }
    ~Stream() {
        // Unpreparing requires the source length the header was prepared with and refuses another,
        // so it is set back to the full buffer first.
        hdr.cbSrcLength = static_cast<DWORD>(src.size());
        EXPECT_EQ(acmStreamUnprepareHeader(h, &hdr, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(acmStreamClose(h, 0), MMSYSERR_NOERROR);
    }
    // Converts n bytes placed at the start of src.
    MMRESULT convert(DWORD n, DWORD flags) {
        // The length is lowered for this call only, then restored. Zero is valid and is used with
        // the end flag to collect what the converter still holds.
        hdr.cbSrcLength = n;
        const MMRESULT r = acmStreamConvert(h, &hdr, flags);
        hdr.cbSrcLength = static_cast<DWORD>(src.size());
        return r;
    }
};

TEST(Msacm, OpenRefusesPairsNoDriverConverts) {
    HACMSTREAM h = 123;
    const WAVEFORMATEX src = pcm(44100, 2);
    // Each entry has one fault: three channels, 24-bit samples, a zero rate and, set below, an
    // unknown format tag. The handle starts as 123, so the first refusal also shows that a failed
    // open clears it.
    WAVEFORMATEX bad[] = {pcm(44100, 3), pcm(44100, 2, 24), pcm(0, 2), src};
    bad[3].wFormatTag = 0x7777;
    for (const auto& dst : bad) {
        EXPECT_EQ(acmStreamOpen(&h, 0, &src, &dst, nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE);
        EXPECT_EQ(h, 0u);
    }
    const WAVEFORMATEX notPcm16 = pcm(44100, 2, 8);  // sources are 16-bit
    EXPECT_EQ(acmStreamOpen(&h, 0, &notPcm16, &src, nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE);
    // A query opens nothing, so it needs no place for a handle and leaves nothing to close.
    EXPECT_EQ(acmStreamOpen(nullptr, 0, &src, &src, nullptr, 0, 0, ACM_STREAMOPENF_QUERY), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamClose(999999, 0), MMSYSERR_INVALHANDLE);
}

TEST(Msacm, IdenticalFormatsCopyBytesAndConsumeWholeFramesOnly) {
    // 4099 bytes are 1024 frames of 4 bytes and 3 left over, which must stay unconsumed. The
    // source pattern changes from byte to byte, so shifted output would not compare equal.
    Stream s(pcm(44100, 2), pcm(44100, 2), 4099);
    for (size_t i = 0; i < s.src.size(); ++i) s.src[i] = static_cast<BYTE>(i * 7);
    ASSERT_EQ(s.convert(4099, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
    EXPECT_EQ(s.hdr.cbSrcLengthUsed, 4096u);
    EXPECT_EQ(s.hdr.cbDstLengthUsed, 4096u);
    EXPECT_EQ(std::memcmp(s.src.data(), s.dst.data(), 4096), 0);
    ASSERT_EQ(s.convert(0, ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
    EXPECT_EQ(s.hdr.cbDstLengthUsed, 0u);
}

TEST(Msacm, ChannelsAndSampleSize) {
    struct Case {
        WAVEFORMATEX from, to;
        std::vector<int16_t> in;
        std::vector<BYTE> out;
    };
    // Copies samples as they lie in memory, the same layout the converter writes to dst.
    auto bytes = [](std::vector<int16_t> v) {
        std::vector<BYTE> b(v.size() * 2);
        std::memcpy(b.data(), v.data(), b.size());
        return b;
    };
    // Expected values round down, for negatives too. Stereo to mono averages: 100 and 301 give
    // 200, -5 and -6 give -6, and two samples of 32767 stay 32767, so the sum must not wrap at 16
    // bits. Eight-bit output is the sample divided by 256 plus 128: 255 gives 128, -1 gives 127.
    // The last row does both: 512 and 1024 average 768, which gives 131.
    const Case cases[] = {
        {pcm(8000, 2), pcm(8000, 1), {100, 301, -5, -6, 32767, 32767}, bytes({200, -6, 32767})},
        {pcm(8000, 1), pcm(8000, 2), {7, -32768}, bytes({7, 7, -32768, -32768})},
        {pcm(8000, 1), pcm(8000, 1, 8), {0, 255, 256, -1, -32768, 32767}, {128, 128, 129, 127, 0, 255}},
        {pcm(8000, 2), pcm(8000, 1, 8), {512, 1024, -512, -1024}, {131, 125}},
    };
    for (const auto& c : cases) {
        Stream s(c.from, c.to, static_cast<DWORD>(c.in.size() * 2));
        std::memcpy(s.src.data(), c.in.data(), c.in.size() * 2);
        ASSERT_EQ(s.convert(static_cast<DWORD>(c.in.size() * 2), ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
        EXPECT_EQ(std::vector<BYTE>(s.dst.begin(), s.dst.begin() + s.hdr.cbDstLengthUsed), c.out);
    }
}

// The size promise holds call after call, and the end flag hands back the resampler's delay:
// in total, output frames match input frames scaled by the rates.
TEST(Msacm, RateConversionSizeAndFlush) {
    const struct {
        DWORD from, to;
        WORD channels;
    } cases[] = {{44100, 22050, 2}, {8000, 48000, 1}, {44100, 8000, 1}, {11025, 44100, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from * 1000 + c.to);
        // Rounds down to whole frames, so block-aligned calls can consume the entire chunk. 10240
        // divides evenly by both frame sizes used here, 2 and 4.
        const DWORD chunk = 10240 / (2 * c.channels) * (2 * c.channels);
        Stream s(pcm(c.from, c.channels), pcm(c.to, c.channels), chunk);
        uint64_t inFrames = 0, outFrames = 0;
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(s.convert(chunk, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
            EXPECT_EQ(s.hdr.cbSrcLengthUsed, chunk);
            // The size was asked once, when the stream was opened, yet has to cover all twenty
            // calls although a resampler's output may vary between them.
            EXPECT_LE(s.hdr.cbDstLengthUsed, s.dst.size());
            inFrames += chunk / (2 * c.channels);
            outFrames += s.hdr.cbDstLengthUsed / (2 * c.channels);
        }
        ASSERT_EQ(s.convert(0, ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
        outFrames += s.hdr.cbDstLengthUsed / (2 * c.channels);
        // For 44100 to 22050 Hz stereo, 20 chunks of 2560 frames are 51200 in and 25600 expected
        // out. Two frames of slack cover rounding; the flushed tail has to be counted.
        const double expected = static_cast<double>(inFrames) * c.to / c.from;
        EXPECT_NEAR(static_cast<double>(outFrames), expected, 2.0);
    }
}

TEST(Msacm, HeaderMustBePreparedAndUnpreparedWithItsLengths) {
    const WAVEFORMATEX f = pcm(44100, 2);
    HACMSTREAM h = 0;
    ASSERT_EQ(acmStreamOpen(&h, 0, &f, &f, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    std::vector<BYTE> a(64), b(64);
    ACMSTREAMHEADER hdr{};
    hdr.cbStruct = sizeof hdr;
    hdr.pbSrc = a.data();
    hdr.cbSrcLength = 64;
    hdr.pbDst = b.data();
    hdr.cbDstLength = 64;
    EXPECT_EQ(acmStreamConvert(h, &hdr, 0), ACMERR_UNPREPARED);
    ASSERT_EQ(acmStreamPrepareHeader(h, &hdr, 0), MMSYSERR_NOERROR);
    // One byte more than was prepared, and more than the buffer holds, so it must be refused.
    hdr.cbSrcLength = 65;
    EXPECT_EQ(acmStreamConvert(h, &hdr, 0), MMSYSERR_INVALPARAM);
    hdr.cbSrcLength = 0;
    // The refusal leaves the header prepared, which is why the second try with the right length
    // succeeds.
    EXPECT_EQ(acmStreamUnprepareHeader(h, &hdr, 0), MMSYSERR_INVALPARAM);
    hdr.cbSrcLength = 64;
    EXPECT_EQ(acmStreamUnprepareHeader(h, &hdr, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamClose(h, 0), MMSYSERR_NOERROR);
    // The header is unprepared by now as well, so this answer shows that the handle is checked
    // first.
    EXPECT_EQ(acmStreamConvert(h, &hdr, 0), MMSYSERR_INVALHANDLE);
}

TEST(Msacm, EnumerationOffersWhatOpens) {
    const WAVEFORMATEX src = pcm(44100, 2);
    const auto all = AcmEnumConvertibleFormats(src);
    ASSERT_FALSE(all.empty());
    std::set<std::string> families;
    bool hasSource = false;
    for (const auto& c : all) {
        families.insert(c.family);
        EXPECT_LE(c.family.size(), 47u);
        EXPECT_LE(c.description.size(), 127u);
        // A record is the 18-byte format structure followed by the cbSize extra bytes it declares.
        ASSERT_EQ(c.record.size(), 18u + c.format().cbSize);
        HACMSTREAM h = 0;
        EXPECT_EQ(acmStreamOpen(&h, 0, &src, &c.format(), nullptr, 0, 0, ACM_STREAMOPENF_QUERY), MMSYSERR_NOERROR)
            << c.description;
        hasSource |= std::memcmp(c.record.data(), &src, 18) == 0;
    }
    EXPECT_TRUE(families.count("PCM"));
    EXPECT_TRUE(hasSource);
    const auto it = std::find_if(all.begin(), all.end(), [](const AcmFormatChoice& c) {
        return c.description == "44,100 Hz, 16 Bit, Stereo";
    });
    EXPECT_NE(it, all.end());
    // An unusual source rate is offered as it is.
    const auto odd = AcmEnumConvertibleFormats(pcm(12345, 1));
    EXPECT_TRUE(std::any_of(odd.begin(), odd.end(), [](const AcmFormatChoice& c) {
        return c.format().nSamplesPerSec == 12345 && c.description == "12,345 Hz, 16 Bit, Mono";
    }));
}

TEST(Msacm, ChooserHookAndFill) {
    std::vector<BYTE> room(131072);
    const WAVEFORMATEX src = pcm(8000, 1);
    ACMFORMATCHOOSEA afc{};
    afc.cbStruct = sizeof afc;
    afc.pwfx = reinterpret_cast<WAVEFORMATEX*>(room.data());
    afc.cbwfx = static_cast<DWORD>(room.size());
    afc.fdwEnum = ACM_FORMATENUMF_CONVERT;
    afc.pwfxEnum = const_cast<WAVEFORMATEX*>(&src);
    EXPECT_EQ(acmFormatChooseA(&afc), ACMERR_CANCELED);

    AcmFormatChoice longText;
    longText.family = std::string(60, 'F');
    longText.description = std::string(200, 'D');
    longText.record.assign(18, 0);
    // The hook holds longText by reference, so it has to be removed before longText goes out of
    // scope.
    AcmSetChooserHook([&](ACMFORMATCHOOSEA& a) { return AcmFillChoice(a, longText); });
    EXPECT_EQ(acmFormatChooseA(&afc), MMSYSERR_NOERROR);
    AcmSetChooserHook(nullptr);
    // Both texts are cut to fit with their terminator: 60 characters to 47, and 200 to 127.
    EXPECT_EQ(std::strlen(afc.szFormatTag), 47u);
    EXPECT_EQ(std::strlen(afc.szFormat), 127u);
    // One byte less than the 18-byte record: the choice is refused rather than cut short.
    afc.cbwfx = 17;
    EXPECT_EQ(AcmFillChoice(afc, longText), ACMERR_NOTPOSSIBLE);
}

}  // namespace
