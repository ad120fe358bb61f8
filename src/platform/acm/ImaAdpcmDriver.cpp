// IMA ADPCM: 4 bits a sample in blocks that start with each channel's predictor and index.
// Record: cbSize 2, the extra word is wSamplesPerBlock.
#include "platform/acm/Adpcm.h"
#include "platform/acm/AvCodecConverter.h"

#include <cstring>

namespace {

constexpr const char* kFamily = "IMA ADPCM";

WORD samplesPerBlock(WORD block, WORD channels) { return static_cast<WORD>((block - 4 * channels) * 8 / (4 * channels) + 1); }

std::vector<BYTE> record(DWORD rate, WORD channels) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_IMA_ADPCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.nBlockAlign = adpcm::BlockBytes(rate, channels);
    const WORD spb = samplesPerBlock(f.nBlockAlign, channels);
    f.nAvgBytesPerSec = static_cast<DWORD>(static_cast<uint64_t>(rate) * f.nBlockAlign / spb);
    f.wBitsPerSample = 4;
    f.cbSize = 2;
    std::vector<BYTE> r(20);
    std::memcpy(r.data(), &f, 18);
    r[18] = static_cast<BYTE>(spb);
    r[19] = static_cast<BYTE>(spb >> 8);
    return r;
}

std::vector<AcmFormatChoice> enumerate(const WAVEFORMATEX&) { return adpcm::Enumerate(kFamily, record); }

std::unique_ptr<AcmConverter> open(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) {
    if (dst.wFormatTag != WAVE_FORMAT_IMA_ADPCM || dst.wBitsPerSample != 4 || dst.cbSize < 2 || dst.nChannels < 1 ||
        dst.nChannels > 2 || dst.nBlockAlign < 4 * dst.nChannels + 4) {
        return nullptr;
    }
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
