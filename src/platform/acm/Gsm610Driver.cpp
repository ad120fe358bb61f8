// GSM 6.10 (the Microsoft framing: two 160-sample frames in a 65-byte block), through
// libgsm. The codec is defined for 8,000 Hz mono.
// Record: cbSize 2, the extra word is wSamplesPerBlock (320).
#include "platform/acm/AvCodecConverter.h"

#include <cstring>

namespace {

constexpr const char* kFamily = "GSM 6.10";

std::vector<BYTE> record() {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_GSM610;
    f.nChannels = 1;
    f.nSamplesPerSec = 8000;
    f.nAvgBytesPerSec = 1625;
    f.nBlockAlign = 65;
    f.wBitsPerSample = 0;
    f.cbSize = 2;
    std::vector<BYTE> r(20);
    std::memcpy(r.data(), &f, 18);
    r[18] = 320 & 0xFF;
    r[19] = 320 >> 8;
    return r;
}

std::vector<AcmFormatChoice> enumerate(const WAVEFORMATEX&) {
    const auto r = record();
    return {MakeAcmChoice(kFamily, "8,000 Hz, Mono", *reinterpret_cast<const WAVEFORMATEX*>(r.data()), {r.data() + 18, 2})};
}

std::unique_ptr<AcmConverter> open(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) {
    if (dst.wFormatTag != WAVE_FORMAT_GSM610 || dst.nChannels != 1 || dst.nSamplesPerSec != 8000 ||
        dst.nBlockAlign != 65) {
        return nullptr;
    }
    AvCodecSetup setup{"libgsm_ms"};
    setup.maxPacketBytes = 65;
    return OpenAvCodecConverter(src, dst, setup);
}

}  // namespace

extern const AcmDriverInfo kGsm610Driver{WAVE_FORMAT_GSM610, kFamily, enumerate, open};
