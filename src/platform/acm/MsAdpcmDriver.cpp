// Microsoft ADPCM: 4 bits a sample with seven predictor coefficient pairs.
// Record: cbSize 32: wSamplesPerBlock, wNumCoef (7), then the seven pairs.
#include "platform/acm/Adpcm.h"
#include "platform/acm/AvCodecConverter.h"

#include <cstring>

namespace {

constexpr const char* kFamily = "Microsoft ADPCM";
constexpr int16_t kCoefficients[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};

// Each channel's 7-byte header holds two samples, hence the + 2, and every further byte holds two
// more. A mono block of 256 gives 249 * 2 + 2 = 500.
WORD samplesPerBlock(WORD block, WORD channels) { return static_cast<WORD>((block - 7 * channels) * 2 / channels + 2); }

std::vector<BYTE> record(DWORD rate, WORD channels) {
    auto r = adpcm::Record(WAVE_FORMAT_ADPCM, rate, channels, 32, samplesPerBlock);
    adpcm::Put16(&r[20], 7);
    // Pairs start at offset 22, 4 bytes each, so the seventh ends at byte 50, exactly 18 + 32.
    for (int i = 0; i < 7; ++i) {
        adpcm::Put16(&r[22 + 4 * i], kCoefficients[i][0]);
        adpcm::Put16(&r[24 + 4 * i], kCoefficients[i][1]);
    }
    return r;
}

std::vector<AcmFormatChoice> enumerate(const WAVEFORMATEX&) { return adpcm::Enumerate(kFamily, record); }

std::unique_ptr<AcmConverter> open(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) {
    // cbSize of at least 32 is required before the comparison below reads that many bytes behind
    // the fixed record.
    if (dst.wFormatTag != WAVE_FORMAT_ADPCM || dst.wBitsPerSample != 4 || dst.cbSize < 32 || dst.nChannels < 1 ||
        dst.nChannels > 2 || dst.nBlockAlign < 7 * dst.nChannels + 2) {
        return nullptr;
    }
    // The encoder writes the standard coefficients: the record must carry exactly those.
    auto expected = record(dst.nSamplesPerSec, dst.nChannels);
    // record() assumes the block size from BlockBytes; replacing its sample count lets a
    // destination with another block size match, provided its own count is consistent.
    adpcm::Put16(&expected[18], samplesPerBlock(dst.nBlockAlign, dst.nChannels));
    if (std::memcmp(reinterpret_cast<const BYTE*>(&dst) + 18, expected.data() + 18, 32) != 0) return nullptr;
    AvCodecSetup setup{"adpcm_ms"};
    setup.blockSize = dst.nBlockAlign;
    setup.maxPacketBytes = dst.nBlockAlign;
    return OpenAvCodecConverter(src, dst, setup);
}

}  // namespace

extern const AcmDriverInfo kMsAdpcmDriver{WAVE_FORMAT_ADPCM, kFamily, enumerate, open};
