// The player's decoder on every format the chooser offers: the same audio as ffmpeg decodes
// from the file, positions that land where they should, and a clear refusal for every file
// that is not a playable WAV.
#include "platform/player/MediaDecoder.h"
#include "support/Readers.h"
#include "support/Tones.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

using testsupport::Run;
using testsupport::TempDir;
using testsupport::ToneSegment;

namespace {

struct FormatRow {
    const char* family;  // "" = 16-bit PCM at the capture format
    const char* description;
    int rate, channels;  // of the capture
    // Decoding can start at any block without changing the audio (PCM, G.711, ADPCM);
    // GSM and MP3 carry state from frame to frame.
    bool blockExact;
};

const FormatRow kFormats[] = {
    {"", "", 44100, 2, true},
    {"PCM", "8,000 Hz, 8 Bit, Mono", 8000, 1, true},
    {"CCITT A-Law", "8,000 Hz, 8 Bit, Mono", 8000, 1, true},
    {"CCITT u-Law", "44,100 Hz, 8 Bit, Stereo", 44100, 2, true},
    {"IMA ADPCM", "22,050 Hz, 4 Bit, Stereo", 44100, 2, true},
    {"Microsoft ADPCM", "11,025 Hz, 4 Bit, Mono", 22050, 1, true},
    {"GSM 6.10", "8,000 Hz, Mono", 8000, 1, false},
    {"MPEG Layer-3", "128 kBit/s, 44,100 Hz, Stereo", 44100, 2, false},
    {"MPEG Layer-3", "32 kBit/s, 16,000 Hz, Mono", 44100, 1, false},
};

std::string Name(const FormatRow& f) { return std::string(*f.family ? f.family : "PCM 16 bit") + " " + f.description; }

// The file as ffmpeg decodes it: 16-bit, the file's own rate and channels.
std::vector<int16_t> FfmpegDecode(const std::string& path) {
    const auto r = Run({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", "-"});
    std::vector<int16_t> d(r.out.size() / 2);
    std::memcpy(d.data(), r.out.data(), d.size() * 2);
    return d;
}

std::vector<int16_t> ReadAll(MediaDecoder& d, size_t piece) {
    std::vector<int16_t> all;
    std::vector<int16_t> buf(piece * d.Channels());
    for (;;) {
        const size_t n = d.Read(buf.data(), piece);
        all.insert(all.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n * d.Channels()));
        if (n < piece) break;
    }
    EXPECT_EQ(d.Read(buf.data(), piece), 0u) << "nothing after the end";
    return all;
}

std::unique_ptr<MediaDecoder> OpenOk(const std::string& path) {
    MediaDecoder::OpenError e = MediaDecoder::OpenError::None;
    std::string detail;
    auto d = MediaDecoder::Open(path, &e, &detail);
    EXPECT_TRUE(d) << "error " << static_cast<int>(e) << ": " << detail;
    return d;
}

}  // namespace

TEST(MediaDecoder, DecodesEveryFormatTheChooserOffersAsFfmpegDoes) {
    for (const FormatRow& f : kFormats) {
        SCOPED_TRACE(Name(f));
        TempDir dir;
        const std::string path = dir / "tone.wav";
        ASSERT_EQ(testsupport::WriteToneFile(path, f.family, f.description, f.rate, f.channels, {{1.0, 1000, 0.5}}), "");
        const auto d = OpenOk(path);
        ASSERT_TRUE(d);
        const auto info = testsupport::Run({"ffprobe", "-v", "error", "-show_entries", "stream=sample_rate,channels",
                                            "-of", "csv=p=0", path});
        EXPECT_EQ(info.out, std::to_string(d->FileRate()) + "," + std::to_string(d->FileChannels()) + "\n");
        // The server takes these as they are: no conversion of rate or channels.
        EXPECT_EQ(d->Rate(), d->FileRate());
        EXPECT_EQ(d->Channels(), d->FileChannels());
        EXPECT_FALSE(d->CodecName().empty());

        // Pieces that end inside codec frames.
        const std::vector<int16_t> ours = ReadAll(*d, 777);
        const std::vector<int16_t> theirs = FfmpegDecode(path);
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(ours.size(), theirs.size());
        EXPECT_TRUE(ours == theirs) << "decoded audio differs from ffmpeg's";
        EXPECT_EQ(d->Position(), static_cast<int64_t>(ours.size() / d->Channels()));
        // The length told before decoding is what decoding gives, within 10 ms (the partial
        // last block of ADPCM).
        EXPECT_NEAR(static_cast<double>(d->Frames()) / d->Rate(), static_cast<double>(ours.size() / d->Channels()) / d->Rate(), 0.01);
    }
}

TEST(MediaDecoder, SeekLandsOnTheFrame) {
    // 500 Hz for the first second, 1500 Hz for the second: where a seek lands shows in the audio.
    const std::vector<ToneSegment> halves{{1.0, 500, 0.5}, {1.0, 1500, 0.5}};
    for (const FormatRow& f : kFormats) {
        SCOPED_TRACE(Name(f));
        TempDir dir;
        const std::string path = dir / "halves.wav";
        ASSERT_EQ(testsupport::WriteToneFile(path, f.family, f.description, f.rate, f.channels, halves), "");
        auto whole = OpenOk(path);
        ASSERT_TRUE(whole);
        const std::vector<int16_t> all = ReadAll(*whole, 4096);
        const int ch = whole->Channels();
        const double rate = whole->Rate();

        for (double at : {1.5, 0.25, 1.0, 0.0}) {
            SCOPED_TRACE("seek to " + std::to_string(at) + " s");
            auto d = OpenOk(path);
            ASSERT_TRUE(d);
            // Read a little first, as a playing player has.
            std::vector<int16_t> scratch(1000 * ch);
            d->Read(scratch.data(), 1000);
            const auto target = static_cast<int64_t>(at * rate);
            ASSERT_TRUE(d->Seek(target));
            EXPECT_EQ(d->Position(), target);
            const std::vector<int16_t> rest = ReadAll(*d, 1024);
            const size_t restFrames = rest.size() / ch;
            const size_t expected = all.size() / ch - static_cast<size_t>(target);
            if (f.blockExact) {
                // Frame-exact: the rest of the file, sample for sample.
                ASSERT_EQ(restFrames, expected);
                EXPECT_TRUE(std::equal(rest.begin(), rest.end(), all.begin() + target * ch));
            } else {
                // Within a codec frame of the target (a 1,152-sample MP3 frame at most).
                EXPECT_NEAR(static_cast<double>(restFrames), static_cast<double>(expected), 1152);
                // Past the decoder's settling, the tone is the one the whole file has there
                // (away from the change of tone, which the codec's delay smears).
                const size_t from = static_cast<size_t>(0.05 * rate), to = static_cast<size_t>(0.15 * rate);
                if (at != 1.0) {
                    EXPECT_NEAR(testsupport::ToneFrequency(rest, ch, 0, from, to, rate),
                                testsupport::ToneFrequency(all, ch, 0, target + from, target + to, rate), 30);
                }
            }
        }
    }
}

TEST(MediaDecoder, RefusesWhatIsNotAPlayableWav) {
    TempDir dir;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    };
    // A RIFF/WAVE header with a format tag no decoder knows, and some "audio".
    std::string unknown("RIFF\0\0\0\0WAVEfmt \x12\0\0\0\x34\x12\x01\0\x40\x1f\0\0\x40\x1f\0\0\x01\0\x08\0\0\0data\x10\0\0\0", 46);
    unknown += std::string(16, '\x55');
    std::filesystem::create_directory(dir / "folder.wav");
    struct Row {
        const char* name;
        std::string path;
        MediaDecoder::OpenError expected;
    } rows[] = {
        {"missing", dir / "gone.wav", MediaDecoder::OpenError::NotFound},
        {"missing folder", dir / "nowhere/gone.wav", MediaDecoder::OpenError::NotFound},
        {"folder", dir / "folder.wav", MediaDecoder::OpenError::NotAFile},
        {"empty", write("empty.wav", ""), MediaDecoder::OpenError::Empty},
        {"text renamed .wav", write("notes.wav", "Shopping list:\n- milk\n- bread\n"), MediaDecoder::OpenError::NotAudio},
        {"playlist renamed .wav", write("list.wav", "#EXTM3U\n#EXTINF:1,x\nhttp://127.0.0.1:9/x.wav\n"),
         MediaDecoder::OpenError::NotAudio},
        {"cut inside the header", write("cut.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16)), MediaDecoder::OpenError::NotAudio},
        {"unknown codec", write("unknown.wav", unknown), MediaDecoder::OpenError::Unsupported},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        MediaDecoder::OpenError e = MediaDecoder::OpenError::None;
        std::string detail;
        EXPECT_EQ(MediaDecoder::Open(r.path, &e, &detail), nullptr);
        EXPECT_EQ(e, r.expected) << detail;
    }
}

TEST(MediaDecoder, HeaderOnlyRecordingHasNoAudio) {
    // What a recording stopped before its first buffer leaves: a header and no audio.
    TempDir dir;
    const std::string path = dir / "short.wav";
    EncoderWAV e;
    ASSERT_EQ(e.EncoderInit(44100, 2, path), 0);
    ASSERT_EQ(e.EncoderClose(), 0);
    const auto d = OpenOk(path);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Frames(), 0);
    int16_t buf[64];
    EXPECT_EQ(d->Read(buf, 32), 0u);
}

TEST(MediaDecoder, RatesAServerRefusesAreResampled) {
    // A typed rate of 2,000 Hz records that rate as it is; the player brings it to one a sound
    // server takes, the tone kept.
    TempDir dir;
    const std::string path = dir / "low.wav";
    ASSERT_EQ(testsupport::WriteToneFile(path, "", "", 2000, 1, {{1.0, 250, 0.5}}), "");
    const auto d = OpenOk(path);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->FileRate(), 2000u);
    EXPECT_EQ(d->Rate(), MediaDecoder::kFallbackRate);
    const std::vector<int16_t> out = ReadAll(*d, 1000);
    EXPECT_NEAR(static_cast<double>(out.size()), MediaDecoder::kFallbackRate * 1.0, 100);
    EXPECT_NEAR(testsupport::ToneFrequency(out, 1, 0, 4800, 43200, d->Rate()), 250, 2);
    EXPECT_NEAR(testsupport::ToneRms(out, 1, 0, 4800, 43200), 0.5 * 32767 / std::sqrt(2.0), 0.5 * 32767 * 0.03);
}
