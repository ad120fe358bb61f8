// What the two ADPCM drivers share: block sizes and the formats offered.
#pragma once

#include "platform/acm/AcmDriver.h"

#include <algorithm>

namespace adpcm {

// Bytes of one block: 256 per channel up to 11,025 Hz, doubling with the rate.
inline WORD BlockBytes(DWORD rate, WORD channels) {
    const DWORD perChannel = 256 * std::max<DWORD>(1, rate / 11025);
    return static_cast<WORD>(std::min<DWORD>(perChannel * channels, 8192));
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
