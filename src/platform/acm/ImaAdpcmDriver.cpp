// IMA ADPCM: 4 bits a sample in blocks that start with each channel's predictor and index.
// Record: cbSize 2, the extra word is wSamplesPerBlock.
#include "platform/acm/Adpcm.h"
#include "platform/acm/AvCodecConverter.h"

namespace {

constexpr const char* kFamily = "IMA ADPCM";

// Each channel's 4-byte header already holds one sample, hence the + 1; the rest is two samples a
// byte. A mono block of 256 gives 252 * 8 / 4 + 1 = 505.
WORD samplesPerBlock(WORD block, WORD channels) { return static_cast<WORD>((block - 4 * channels) * 8 / (4 * channels) + 1); }

std::vector<BYTE> record(DWORD rate, WORD channels) {
    return adpcm::Record(WAVE_FORMAT_IMA_ADPCM, rate, channels, 2, samplesPerBlock);
}

std::vector<AcmFormatChoice> enumerate(const WAVEFORMATEX&) { return adpcm::Enumerate(kFamily, record); }

std::unique_ptr<AcmConverter> open(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) {
    // cbSize is checked before the extra word is read. The smallest block accepted has the headers
    // plus 4 bytes.
    if (dst.wFormatTag != WAVE_FORMAT_IMA_ADPCM || dst.wBitsPerSample != 4 || dst.cbSize < 2 || dst.nChannels < 1 ||
        dst.nChannels > 2 || dst.nBlockAlign < 4 * dst.nChannels + 4) {
        return nullptr;
    }
    // Reads past the fixed 18 bytes, so dst must refer to the whole record in memory, not to a
    // copied WAVEFORMATEX.
    const BYTE* extra = reinterpret_cast<const BYTE*>(&dst) + 18;
    const WORD spb = static_cast<WORD>(extra[0] | extra[1] << 8);
    if (spb != samplesPerBlock(dst.nBlockAlign, dst.nChannels)) return nullptr;
    AvCodecSetup setup{"adpcm_ima_wav"};
    setup.blockSize = dst.nBlockAlign;
    setup.maxPacketBytes = dst.nBlockAlign;
    return OpenAvCodecConverter(src, dst, setup);
}

}  // namespace

extern const AcmDriverInfo kImaAdpcmDriver{WAVE_FORMAT_IMA_ADPCM, kFamily, enumerate, open};
