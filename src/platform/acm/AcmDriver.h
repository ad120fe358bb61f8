// What a conversion driver provides. Each driver is one file filling one AcmDriverInfo;
// AcmDrivers() lists them in the order the chooser shows the families.
//
// A converter is made for one source/destination pair and keeps the state between calls
// (resampler delay, a partial codec block). The stream layer checks headers and flags.
#pragma once

#include "platform/msacm.h"

#include <memory>
#include <span>
#include <vector>

class AcmConverter {
public:
    virtual ~AcmConverter() = default;

    // Destination bytes sufficient for one Convert of srcBytes, whatever the converter
    // still holds from earlier calls.
    virtual DWORD DestinationSize(DWORD srcBytes) const = 0;
    // Source bytes that make dstBytes of output (whole source blocks, rounded up).
    virtual DWORD SourceSize(DWORD dstBytes) const = 0;
    // Converts whole source blocks from src; with end, all of src (a partial block padded)
    // and then everything still held. Never writes more than dstCapacity bytes; output that
    // does not fit stays held for the next call. False when the data cannot be converted.
    virtual bool Convert(const BYTE* src, DWORD srcLength, BYTE* dst, DWORD dstCapacity, bool end,
                         DWORD& used, DWORD& produced) = 0;
};

struct AcmDriverInfo {
    WORD formatTag;
    const char* family;  // at most 47 bytes
    // Every format this driver offers for a 16-bit PCM source.
    std::vector<AcmFormatChoice> (*enumerate)(const WAVEFORMATEX& source);
    // A converter for the pair, or nullptr when the driver cannot convert it.
    std::unique_ptr<AcmConverter> (*open)(const WAVEFORMATEX& source, const WAVEFORMATEX& destination);
};

std::span<const AcmDriverInfo* const> AcmDrivers();

// The PCM converter (16-bit source to PCM of any rate, 1 or 2 channels, 8 or 16 bits), for
// codec drivers that first bring the source to their rate and channel count.
std::unique_ptr<AcmConverter> OpenPcmConverter(const WAVEFORMATEX& source, const WAVEFORMATEX& destination);


// Builds a choice from a record (18 + cbSize bytes).
AcmFormatChoice MakeAcmChoice(const char* family, std::string description, const WAVEFORMATEX& record,
                              std::span<const BYTE> extra = {});
