// The table of conversion drivers, one line each, in the order the chooser lists them.
#include "platform/acm/AcmDriver.h"

#include <array>
#include <cstring>

extern const AcmDriverInfo kPcmDriver;

namespace {

constexpr std::array<const AcmDriverInfo*, 1> kDrivers{
    &kPcmDriver,
};

}  // namespace

std::span<const AcmDriverInfo* const> AcmDrivers() { return kDrivers; }

AcmFormatChoice MakeAcmChoice(const char* family, std::string description, const WAVEFORMATEX& record,
                              std::span<const BYTE> extra) {
    AcmFormatChoice c;
    c.formatTag = record.wFormatTag;
    c.family = family;
    c.description = std::move(description);
    c.record.resize(sizeof(WAVEFORMATEX) + extra.size());
    std::memcpy(c.record.data(), &record, sizeof record);
    if (!extra.empty()) std::memcpy(c.record.data() + sizeof record, extra.data(), extra.size());
    return c;
}
