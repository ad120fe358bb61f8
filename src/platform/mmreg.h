// The wave format record shared by wave input, conversion streams and the WAV writer.
#pragma once

#include "platform/windef.h"

#include <cstddef>

// Results shared by wave input and the conversion streams.
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;

inline constexpr WORD WAVE_FORMAT_PCM = 0x0001;
inline constexpr WORD WAVE_FORMAT_ADPCM = 0x0002;  // Microsoft ADPCM
inline constexpr WORD WAVE_FORMAT_ALAW = 0x0006;
inline constexpr WORD WAVE_FORMAT_MULAW = 0x0007;
inline constexpr WORD WAVE_FORMAT_IMA_ADPCM = 0x0011;
inline constexpr WORD WAVE_FORMAT_GSM610 = 0x0031;
inline constexpr WORD WAVE_FORMAT_MPEGLAYER3 = 0x0055;

// Little-endian and packed: exactly 18 bytes, written byte for byte into the "fmt " chunk.
// cbSize format-specific bytes follow the record in memory.
#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

// The 16-bit PCM record for a rate and channel count (cbSize 0).
inline WAVEFORMATEX MakePcm16Format(DWORD samplesPerSec, WORD channels) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = samplesPerSec;
    f.nBlockAlign = static_cast<WORD>(2 * channels);
    f.nAvgBytesPerSec = f.nBlockAlign * samplesPerSec;
    f.wBitsPerSample = 16;
    f.cbSize = 0;
    return f;
}
