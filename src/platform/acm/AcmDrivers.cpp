// The table of conversion drivers, one line each, in the order the chooser lists them.
#include "platform/acm/AcmDriver.h"

#include <array>
#include <cstdio>
#include <cstring>

// A const object at namespace scope is private to its file unless marked extern, so these
// declarations and the definitions in the driver files both carry the keyword.
extern const AcmDriverInfo kPcmDriver;
extern const AcmDriverInfo kAlawDriver;
extern const AcmDriverInfo kMulawDriver;
extern const AcmDriverInfo kImaAdpcmDriver;
extern const AcmDriverInfo kMsAdpcmDriver;
extern const AcmDriverInfo kGsm610Driver;
extern const AcmDriverInfo kMp3Driver;

namespace {

// The size is written out: removing an entry without lowering the 7 would leave a null pointer at
// the end of the list.
constexpr std::array<const AcmDriverInfo*, 7> kDrivers{
    &kPcmDriver,
    &kAlawDriver,
    &kMulawDriver,
    &kImaAdpcmDriver,
    &kMsAdpcmDriver,
    &kGsm610Driver,
    &kMp3Driver,
};

}  // namespace

std::span<const AcmDriverInfo* const> AcmDrivers() { return kDrivers; }

AcmFormatChoice MakeAcmChoice(const char* family, std::string description, const WAVEFORMATEX& record,
                              std::span<const BYTE> extra) {
    AcmFormatChoice c;
    c.formatTag = record.wFormatTag;
    c.family = family;
    c.description = std::move(description);
    // The extra bytes follow the fixed record directly, which is where the drivers' open functions
    // read them back.
    c.record.resize(sizeof(WAVEFORMATEX) + extra.size());
    std::memcpy(c.record.data(), &record, sizeof record);
    if (!extra.empty()) std::memcpy(c.record.data() + sizeof record, extra.data(), extra.size());
    return c;
}

// Groups thousands with commas, padding the lower groups with zeros: 8000 gives "8,000 Hz" and
// 11025 gives "11,025 Hz".
std::string AcmRateText(DWORD rate) {
    char text[32];
    if (rate >= 1000000) {
        std::snprintf(text, sizeof text, "%u,%03u,%03u Hz", rate / 1000000, rate / 1000 % 1000, rate % 1000);
    } else if (rate >= 1000) {
        std::snprintf(text, sizeof text, "%u,%03u Hz", rate / 1000, rate % 1000);
    } else {
        std::snprintf(text, sizeof text, "%u Hz", rate);
    }
    return text;
}
