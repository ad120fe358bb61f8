#include "shell/modFormat.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

std::string DecimalSeparator() {
    const std::lconv* lc = std::localeconv();
    return (lc && lc->decimal_point && *lc->decimal_point) ? lc->decimal_point : ".";
}

// A number in a format of digit placeholders: '0' always shows a digit, '#' only a
// significant one; the places after the point set the precision.
std::string FormatNumber(double value, const std::string& format) {
    const std::size_t point = format.find('.');
    int minInt = 0;
    int fracZeros = 0;
    int fracHashes = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (point == std::string::npos || i < point) {
            if (c == '0') ++minInt;
        } else if (c == '0') {
            ++fracZeros;
        } else if (c == '#') {
            ++fracHashes;
        }
    }
    const int places = fracZeros + fracHashes;
    const double scale = std::pow(10.0, places);
    const double rounded = std::round(value * scale);  // half away from zero
    // The same digits as printf("%.*f"), without its cost at every display tick.
    char buf[400];
    const auto written = std::to_chars(buf, buf + sizeof buf, rounded / scale, std::chars_format::fixed, places);
    std::string s = written.ec == std::errc{} ? std::string(buf, written.ptr) : std::string("0");
    std::string intPart = s;
    std::string frac;
    // The digits end at the point; the locale's own separator goes in below.
    if (const std::size_t p = s.find_first_not_of("-0123456789"); p != std::string::npos) {
        intPart = s.substr(0, p);
        frac = s.substr(p + 1);
    }
    // Optional places drop trailing zeros.
    while (static_cast<int>(frac.size()) > fracZeros && !frac.empty() && frac.back() == '0')
        frac.pop_back();
    const bool negative = !intPart.empty() && intPart[0] == '-';
    if (negative) intPart.erase(0, 1);
    if (intPart == "0" && minInt == 0) intPart.clear();
    const std::size_t pad = intPart.size() < std::size_t(minInt) ? std::size_t(minInt) - intPart.size() : 0;
    std::string out;
    if (negative) out.push_back('-');
    out.append(pad, '0').append(intPart);
    if (!frac.empty()) out.append(DecimalSeparator()).append(frac);
    if (out.empty() || out == "-") out.assign(1, '0');
    return out;
}

// The general format: plain digits, at most 15 significant.
std::string General(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", value);
    // Already in the locale's decimal point, like the rest of the program's numbers.
    return buf;
}

}  // namespace

std::string FormatTime(int32_t ms) {
    const auto s = static_cast<int64_t>(std::nearbyint(static_cast<double>(ms) / 1000.0));
    const int64_t minutes = s / 60;
    const int64_t seconds = std::llabs(s % 60);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(minutes),
                  static_cast<long long>(seconds));
    return buf;
}

std::string FormatFileSize(double size, const std::string& format) {
    constexpr double KB = 1024.0;
    constexpr double MB = 1024.0 * 1024.0;
    constexpr double GB = 1024.0 * 1024.0 * 1024.0;
    if (size >= 0 && size <= KB - 1) return General(size) + " bytes";
    if (size >= KB && size <= MB - 1) return FormatNumber(size / KB, format.empty() ? "###0" : format) + " KB";
    if (size >= MB && size <= GB - 1)
        return FormatNumber(size / MB, format.empty() ? "###0.0" : format) + " MB";
    if (size > GB - 1) return FormatNumber(size / GB, format.empty() ? "###0.0" : format) + " GB";
    return "";
}

int32_t ChannelPeak(std::span<const int16_t> samples, int32_t first, int32_t step) {
    int32_t peak = 0;
    if (first < 0 || step < 1) return 0;
    const std::size_t n = samples.size();
    std::size_t i = static_cast<std::size_t>(first);
#ifdef __SSE2__
    // Mono or one channel of stereo (the display's two cases): the largest and the smallest
    // sample of every lane, eight at a time; lane j holds the indices j, j + 8, ..., so with
    // a step of 2 the lanes of the other channel are left out at the end.
    if ((step == 1 || step == 2) && first < step && n >= 8) {
        __m128i high = _mm_set1_epi16(INT16_MIN);
        __m128i low = _mm_set1_epi16(INT16_MAX);
        std::size_t k = 0;
        for (; k + 8 <= n; k += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples.data() + k));
            high = _mm_max_epi16(high, v);
            low = _mm_min_epi16(low, v);
        }
        alignas(16) int16_t highs[8];
        alignas(16) int16_t lows[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(highs), high);
        _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
        for (std::size_t lane = static_cast<std::size_t>(first); lane < 8; lane += static_cast<std::size_t>(step))
            peak = std::max({peak, static_cast<int32_t>(highs[lane]), -static_cast<int32_t>(lows[lane])});
        // The rest one by one, from the first index of the channel past the whole lanes.
        i = k + (static_cast<std::size_t>(first) + k) % static_cast<std::size_t>(step);
    }
#endif
    for (; i < n; i += static_cast<std::size_t>(step)) {
        const int32_t v = samples[i] < 0 ? -static_cast<int32_t>(samples[i]) : samples[i];
        if (v > peak) peak = v;
    }
    return peak;
}
