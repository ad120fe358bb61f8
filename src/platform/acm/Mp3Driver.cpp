// MPEG Layer-3 through LAME, constant bit rate.
// Record (cbSize 12): wID 1, fdwFlags 0 (ISO padding), nBlockSize (bytes of a frame without
// padding), nFramesPerBlock 1, nCodecDelay 1393.
#include "platform/acm/AvCodecConverter.h"

#include <cstring>

namespace {

constexpr const char* kFamily = "MPEG Layer-3";

// Frame bytes without padding: 1152 samples a frame from 32 kHz up, 576 below.
DWORD frameBytes(DWORD kbps, DWORD rate) { return (rate >= 32000 ? 144000 : 72000) * kbps / rate; }

// Keep each list ascending: open takes the first and last entries as the limits for the rate.
std::vector<DWORD> bitRatesFor(DWORD rate) {
    if (rate >= 32000) return {64, 96, 128, 160, 192, 256, 320};
    if (rate >= 16000) return {16, 32, 48, 64, 96, 128};
    return {8, 16, 24, 32};
}

// Accepts 12,000 and 24,000 Hz as well, which enumerate does not offer.
bool rateOk(DWORD rate) {
    for (DWORD r : {8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u}) {
        if (r == rate) return true;
    }
    return false;
}

std::vector<BYTE> record(DWORD rate, WORD channels, DWORD kbps) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.nAvgBytesPerSec = kbps * 1000 / 8;
    f.nBlockAlign = 1;
    f.wBitsPerSample = 0;
    f.cbSize = 12;
    std::vector<BYTE> r(30);
    std::memcpy(r.data(), &f, 18);
    // At 128 kBit/s and 44,100 Hz this is 144000 * 128 / 44100 = 417, rounded down, and is stored
    // low byte first as 0xA1, 0x01.
    const WORD blockSize = static_cast<WORD>(frameBytes(kbps, rate));
    r[18] = 1;                   // wID: MPEG
    r[19] = 0;
    std::memset(&r[20], 0, 4);   // fdwFlags: ISO padding
    r[24] = static_cast<BYTE>(blockSize);
    r[25] = static_cast<BYTE>(blockSize >> 8);
    r[26] = 1;
    r[27] = 0;
    r[28] = static_cast<BYTE>(1393 & 0xFF);
    r[29] = static_cast<BYTE>(1393 >> 8);
    return r;
}

// The bit rates depend on the sample rate alone, so mono and stereo get the same ones; the result
// is 82 choices.
std::vector<AcmFormatChoice> enumerate(const WAVEFORMATEX&) {
    std::vector<AcmFormatChoice> out;
    for (DWORD rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u}) {
        for (WORD ch : {1, 2}) {
            for (DWORD kbps : bitRatesFor(rate)) {
                const auto r = record(rate, ch, kbps);
                out.push_back(MakeAcmChoice(kFamily,
                                            std::to_string(kbps) + " kBit/s, " + AcmRateText(rate) + ", " +
                                                (ch == 2 ? "Stereo" : "Mono"),
                                            *reinterpret_cast<const WAVEFORMATEX*>(r.data()), {r.data() + 18, 12}));
            }
        }
    }
    return out;
}

std::unique_ptr<AcmConverter> open(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) {
    if (dst.wFormatTag != WAVE_FORMAT_MPEGLAYER3 || dst.nChannels < 1 || dst.nChannels > 2 ||
        !rateOk(dst.nSamplesPerSec) || dst.nAvgBytesPerSec == 0) {
        return nullptr;
    }
    // Recovers the bit rate from the bytes per second, rounding down: 16,000 gives 128.
    const DWORD kbps = dst.nAvgBytesPerSec * 8 / 1000;
    const auto allowed = bitRatesFor(dst.nSamplesPerSec);
    // Only the limits are tested, so a rate between two listed ones, such as 112 at 44,100 Hz,
    // passes this check.
    if (kbps < allowed.front() || kbps > allowed.back()) return nullptr;
    AvCodecSetup setup{"libmp3lame"};
    setup.bitRate = static_cast<int64_t>(kbps) * 1000;
    // A padded frame is one byte longer than the computed size, so 417 becomes a bound of 418.
    setup.maxPacketBytes = frameBytes(kbps, dst.nSamplesPerSec) + 1;
    // DestinationSize adds these four frames to its estimate, leaving room for what the encoder
    // releases when drained.
    setup.delayFrames = 4;
    return OpenAvCodecConverter(src, dst, setup);
}

}  // namespace

extern const AcmDriverInfo kMp3Driver{WAVE_FORMAT_MPEGLAYER3, kFamily, enumerate, open};
