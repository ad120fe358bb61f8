// What the two ADPCM drivers share: block sizes and the formats offered.
#pragma once

#include "platform/acm/AcmDriver.h"

#include <algorithm>
#include <cstring>

namespace adpcm {

// Bytes of one block: 256 per channel up to 11,025 Hz, doubling with the rate.
inline WORD BlockBytes(DWORD rate, WORD channels) {
    const DWORD perChannel = 256 * std::max<DWORD>(1, rate / 11025);
    return static_cast<WORD>(std::min<DWORD>(perChannel * channels, 8192));
}

inline void Put16(BYTE* p, int v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}

// The record both families share: 4 bits a sample, blocks of BlockBytes, and cbSize extra
// bytes that start with wSamplesPerBlock; the rest are zero for the family to fill.
inline std::vector<BYTE> Record(WORD tag, DWORD rate, WORD channels, WORD cbSize,
                                WORD (*samplesPerBlock)(WORD block, WORD channels)) {
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.nBlockAlign = BlockBytes(rate, channels);
    const WORD spb = samplesPerBlock(f.nBlockAlign, channels);
    f.nAvgBytesPerSec = static_cast<DWORD>(static_cast<uint64_t>(rate) * f.nBlockAlign / spb);
    f.wBitsPerSample = 4;
    f.cbSize = cbSize;
    std::vector<BYTE> r(18 + cbSize, 0);
    std::memcpy(r.data(), &f, 18);
    Put16(&r[18], spb);
    return r;
}

// Every rate and channel count offered, 4 bits a sample, with the record `record` makes.
inline std::vector<AcmFormatChoice> Enumerate(const char* family, std::vector<BYTE> (*record)(DWORD, WORD)) {
    std::vector<AcmFormatChoice> out;
    for (DWORD rate : {8000u, 11025u, 22050u, 44100u}) {
        for (WORD ch : {1, 2}) {
            const auto r = record(rate, ch);
            out.push_back(MakeAcmChoice(family, AcmRateText(rate) + ", 4 Bit, " + (ch == 2 ? "Stereo" : "Mono"),
                                        *reinterpret_cast<const WAVEFORMATEX*>(r.data()), {r.data() + 18, r.size() - 18}));
        }
    }
    return out;
}

}  // namespace adpcm
