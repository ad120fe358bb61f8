// Conversion streams and the format chooser, over the drivers in acm/.
//
// Contract the callers rely on:
// - acmStreamOpen fails (ACMERR_NOTPOSSIBLE) for a pair no driver converts. Sources are
//   16-bit PCM; identical source and destination records copy bytes unchanged.
// - acmStreamSize(SOURCE) gives a destination capacity sufficient for that many source
//   bytes in one acmStreamConvert call, whatever the stream still holds from earlier calls.
// - acmStreamConvert with ACM_STREAMCONVERTF_BLOCKALIGN consumes whole source blocks only
//   and sets cbSrcLengthUsed and cbDstLengthUsed. With ACM_STREAMCONVERTF_END and no input
//   it returns what the stream still holds (resampler delay, a partial codec block).
// - A header must be prepared with the stream before it converts, and unprepared with the
//   cbSrcLength and cbDstLength it was prepared with.
// - acmFormatChooseA asks the chooser hook (the Qt dialog in the program, a test's answer in
//   tests); with no hook installed it reports ACMERR_CANCELED.
// Streams may be used from one thread at a time; nothing here blocks.
#pragma once

#include "platform/mmreg.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using HACMSTREAM = uintptr_t;  // 0 is no stream
using HACMDRIVER = uintptr_t;

inline constexpr MMRESULT ACMERR_NOTPOSSIBLE = 512;
inline constexpr MMRESULT ACMERR_BUSY = 513;
inline constexpr MMRESULT ACMERR_UNPREPARED = 514;
inline constexpr MMRESULT ACMERR_CANCELED = 515;

inline constexpr DWORD ACM_STREAMOPENF_QUERY = 0x1;
inline constexpr DWORD ACM_STREAMSIZEF_SOURCE = 0x0;
inline constexpr DWORD ACM_STREAMSIZEF_DESTINATION = 0x1;
inline constexpr DWORD ACM_STREAMCONVERTF_BLOCKALIGN = 0x4;
inline constexpr DWORD ACM_STREAMCONVERTF_START = 0x10;
inline constexpr DWORD ACM_STREAMCONVERTF_END = 0x20;

inline constexpr DWORD ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
inline constexpr DWORD ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;

inline constexpr DWORD ACM_FORMATENUMF_CONVERT = 0x00100000;

inline constexpr int ACMFORMATTAGDETAILS_FORMATTAG_CHARS = 48;
inline constexpr int ACMFORMATDETAILS_FORMAT_CHARS = 128;

// Largest format record a chooser may hand back.
inline constexpr DWORD ACM_MAX_FORMAT_BYTES = 131072;

struct ACMSTREAMHEADER {
    DWORD cbStruct;
    DWORD fdwStatus;
    DWORD_PTR dwUser;
    BYTE* pbSrc;
    DWORD cbSrcLength;
    DWORD cbSrcLengthUsed;
    DWORD_PTR dwSrcUser;
    BYTE* pbDst;
    DWORD cbDstLength;
    DWORD cbDstLengthUsed;
    DWORD_PTR dwDstUser;
    DWORD dwReservedDriver[10];
};

MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, const WAVEFORMATEX* pwfxSrc,
                       const WAVEFORMATEX* pwfxDst, const void* pwfltr, DWORD_PTR dwCallback,
                       DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT acmStreamSize(HACMSTREAM has, DWORD cbInput, DWORD* pdwOutputBytes, DWORD fdwSize);
MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwPrepare);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwUnprepare);
MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwConvert);
MMRESULT acmStreamClose(HACMSTREAM has, DWORD fdwClose);

// ---- Format chooser ----

struct ACMFORMATCHOOSEA {
    DWORD cbStruct;
    DWORD fdwStyle;
    HWND hwndOwner;
    WAVEFORMATEX* pwfx;  // receives the chosen record, cbwfx bytes of room
    DWORD cbwfx;
    const char* pszTitle;
    char szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS];
    char szFormat[ACMFORMATDETAILS_FORMAT_CHARS];
    char* pszName;
    DWORD cchName;
    DWORD fdwEnum;
    WAVEFORMATEX* pwfxEnum;  // with ACM_FORMATENUMF_CONVERT: the source to convert from
    uintptr_t hInstance;
    const char* pszTemplateName;
    LPARAM lCustData;
    void* pfnHook;
};

// One format the chooser can offer: its family's name (at most 47 bytes, so it fits
// szFormatTag with its NUL), its description (at most 127 bytes) and the complete record.
struct AcmFormatChoice {
    WORD formatTag = 0;
    std::string family;
    std::string description;
    std::vector<uint8_t> record;  // WAVEFORMATEX plus cbSize extra bytes

    const WAVEFORMATEX& format() const { return *reinterpret_cast<const WAVEFORMATEX*>(record.data()); }
};

// Every output format a 16-bit PCM source converts to, grouped by family in driver order.
std::vector<AcmFormatChoice> AcmEnumConvertibleFormats(const WAVEFORMATEX& source);

// The family name the chooser shows for a format tag ("IMA ADPCM"); empty for a tag no
// driver knows.
std::string AcmFamilyName(WORD formatTag);
// A rate as the chooser shows it: "44,100 Hz".
std::string AcmRateText(DWORD rate);

// Copies a choice into a chooser record: the record into pwfx (ACMERR_NOTPOSSIBLE when
// cbwfx is too small) and the two texts, NUL-terminated.
MMRESULT AcmFillChoice(ACMFORMATCHOOSEA& afc, const AcmFormatChoice& choice);

// The dialog. It returns MMSYSERR_NOERROR after filling afc (AcmFillChoice) or
// ACMERR_CANCELED. Installed once by the program; nullptr removes it.
using AcmChooserHook = std::function<MMRESULT(ACMFORMATCHOOSEA& afc)>;
void AcmSetChooserHook(AcmChooserHook hook);

MMRESULT acmFormatChooseA(ACMFORMATCHOOSEA* pafc);
