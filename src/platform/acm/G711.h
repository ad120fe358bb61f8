// What the A-law and mu-law drivers share: 8-bit companded samples, one byte per sample.
#pragma once

#include "platform/acm/AvCodecConverter.h"

namespace g711 {

// One byte per sample makes a block as many bytes as there are channels: 44,100 Hz stereo gives
// blocks of 2 and 88,200 bytes a second.
inline WAVEFORMATEX Record(WORD tag, DWORD rate, WORD channels) {
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.nBlockAlign = channels;
    f.nAvgBytesPerSec = rate * channels;
    f.wBitsPerSample = 8;
    return f;
}

inline std::vector<AcmFormatChoice> Enumerate(WORD tag, const char* family) {
    std::vector<AcmFormatChoice> out;
    for (DWORD rate : {8000u, 11025u, 22050u, 44100u}) {
        for (WORD ch : {1, 2}) {
            out.push_back(MakeAcmChoice(family, AcmRateText(rate) + ", 8 Bit, " + (ch == 2 ? "Stereo" : "Mono"),
                                        Record(tag, rate, ch)));
        }
    }
    return out;
}

inline std::unique_ptr<AcmConverter> Open(WORD tag, const char* encoder, const WAVEFORMATEX& src,
                                          const WAVEFORMATEX& dst) {
    // The sizes must agree with rate and channels, as Record fills them. The rate itself is not
    // compared with the offered list, so others can be opened too.
    if (dst.wFormatTag != tag || dst.wBitsPerSample != 8 || dst.nChannels < 1 || dst.nChannels > 2 ||
        dst.nBlockAlign != dst.nChannels || dst.nAvgBytesPerSec != dst.nSamplesPerSec * dst.nChannels) {
        return nullptr;
    }
    AvCodecSetup setup{encoder};
    // The encoder sets no frame size of its own, so 1024 is used; at one byte per sample a stereo
    // packet is at most 2048 bytes.
    setup.frameSamples = 1024;
    setup.maxPacketBytes = 1024 * dst.nChannels;
    return OpenAvCodecConverter(src, dst, setup);
}

}  // namespace g711
