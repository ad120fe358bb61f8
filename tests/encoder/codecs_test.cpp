// Compressed formats inside the WAV file: every family the chooser offers records a tone
// that real readers open and decode back to that tone.
#include "encoder/EncoderWAV.h"
#include "support/Readers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using testsupport::ProbeWav;
using testsupport::Run;
using testsupport::TempDir;

namespace {

std::vector<int16_t> tone(int frames, int channels, int rate, double hz) {
    std::vector<int16_t> s(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) s[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(std::lrint(12000 * std::sin(2 * M_PI * hz * i / rate)));
    }
    return s;
}

// Decodes with ffmpeg to 16-bit mono at the file's rate.
std::vector<int16_t> decodeMono(const std::string& path) {
    const auto r = Run({"ffmpeg", "-v", "error", "-i", path, "-ac", "1", "-f", "s16le", "-"});
    std::vector<int16_t> d(r.out.size() / 2);
    std::memcpy(d.data(), r.out.data(), d.size() * 2);
    return d;
}

const AcmFormatChoice* find(const std::vector<AcmFormatChoice>& all, const std::string& family, const std::string& desc) {
    for (const auto& c : all) {
        if (c.family == family && c.description == desc) return &c;
    }
    return nullptr;
}

struct CodecCase {
    const char* family;
    const char* description;
    int rate, channels;  // of the recording
    const char* codec;   // ffprobe's name
    bool soxReads;       // sox has no MP3-in-WAV reader
};

TEST(Codecs, EveryFamilyRecordsAToneReadersDecode) {
    const CodecCase cases[] = {
        {"CCITT A-Law", "8,000 Hz, 8 Bit, Mono", 8000, 1, "pcm_alaw", true},
        {"CCITT u-Law", "44,100 Hz, 8 Bit, Stereo", 44100, 2, "pcm_mulaw", true},
        {"IMA ADPCM", "22,050 Hz, 4 Bit, Stereo", 44100, 2, "adpcm_ima_wav", true},
        {"Microsoft ADPCM", "11,025 Hz, 4 Bit, Mono", 22050, 1, "adpcm_ms", true},
        {"GSM 6.10", "8,000 Hz, Mono", 8000, 1, "gsm_ms", true},
        {"MPEG Layer-3", "128 kBit/s, 44,100 Hz, Stereo", 44100, 2, "mp3", false},
        {"MPEG Layer-3", "32 kBit/s, 16,000 Hz, Mono", 44100, 1, "mp3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + c.description);
        const auto all = AcmEnumConvertibleFormats(MakePcm16Format(c.rate, c.channels));
        const AcmFormatChoice* choice = find(all, c.family, c.description);
        ASSERT_NE(choice, nullptr);
        TempDir dir;
        const auto path = dir / "codec.wav";
        EncoderWAV e;
        e.SetFormat(choice->record.data(), static_cast<int32_t>(choice->record.size()), choice->description, choice->family);
        ASSERT_EQ(e.EncoderInit(c.rate, static_cast<int16_t>(c.channels), path), 0);
        const auto s = tone(c.rate * 2, c.channels, c.rate, 400);
        // Pieces that end inside codec blocks: what a block leaves waits for the next call.
        const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
        const int total = static_cast<int>(s.size() * 2);
        for (int at = 0; at < total; at += 10238) {
            int32_t used = 0;
            const int n = std::min(10238, total - at);
            ASSERT_EQ(e.Encode(bytes + at, n, used), 0);
            ASSERT_EQ(used, n);
        }
        ASSERT_EQ(e.EncoderClose(), 0);

        const auto info = ProbeWav(path);
        if (c.soxReads) {
            ASSERT_TRUE(info);
            EXPECT_NEAR(info->duration, 2.0, 0.05);
        }
        const auto ff = testsupport::Run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels", "-of",
                             "csv=p=0", path});
        const WAVEFORMATEX& f = choice->format();
        EXPECT_EQ(ff.out, std::string(c.codec) + "," + std::to_string(f.nSamplesPerSec) + "," +
                              std::to_string(f.nChannels) + "\n");
        // Two seconds of a 400 Hz tone come back: length and rising zero crossings.
        const auto d = decodeMono(path);
        // MP3 adds the encoder's delay and a padded last frame.
        EXPECT_NEAR(static_cast<double>(d.size()) / f.nSamplesPerSec, 2.0, 0.1);
        // Rising crossings with hysteresis, so coding noise near zero does not count.
        int crossings = 0;
        bool low = false;
        for (int16_t v : d) {
            if (v < -3000) low = true;
            if (low && v > 3000) {
                ++crossings;
                low = false;
            }
        }
        EXPECT_NEAR(crossings, 800, 4);
    }
}

}  // namespace
