// Texts and measures of the main window's status bar and level meters.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Minutes, a colon and two-digit seconds; ms / 1000 is rounded to whole seconds, ties to
// even (59,500 ms and 60,500 ms both give "1:00"). Minutes have no upper limit.
std::string FormatTime(int32_t ms);

// A size with its unit: 0 ... 1023 as "<n> bytes", then KB ("###0"), MB and GB ("###0.0").
// `format` replaces the number format of the KB, MB and GB rows (digit placeholders 0 and #,
// an optional decimal point); numbers are rounded half away from zero and use the locale's
// decimal separator. A negative size or a fraction between two rows gives "".
std::string FormatFileSize(double size, const std::string& format = "");

// The largest |sample| (in 32 bits, so -32768 gives 32768) at first, first + step, ... up to
// the last index; 0 when first is past the end. step must be at least 1.
int32_t ChannelPeak(std::span<const int16_t> samples, int32_t first, int32_t step);
