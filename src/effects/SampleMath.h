#pragma once
// Conversions shared by the effects: float results back to 16-bit samples, and the
// rounding of configuration values to integers. Ties go to the even neighbour
// (the default rounding mode); out-of-range values saturate; NaN, which only an
// unstable configuration can produce, becomes silence.

#include <cmath>
#include <cstdint>

namespace mivalto_fx {

// 1.5 * 2^23: adding and subtracting it rounds any |v| < 2^22 to an integer, ties to even,
// in plain float arithmetic (exact in round-to-nearest; vectorises where nearbyint does not).
inline constexpr float kRoundMagic = 12582912.0f;

// v already scaled to the sample range: above 32767 -> 32767, below -32768 -> -32768,
// else v rounded. Returned as an integral float so chained stages need no int round trip.
inline float SaturateRoundFloat(float v) {
    float r = (v + kRoundMagic) - kRoundMagic;
    r = v > 32767.0f ? 32767.0f : r;
    r = v < -32768.0f ? -32768.0f : r;
    return v == v ? r : 0.0f;
}

inline int16_t SaturateRound16(float v) { return static_cast<int16_t>(SaturateRoundFloat(v)); }

// A double rounded to the nearest int32 (ties to even), saturating; NaN gives 0.
inline int32_t RoundToInt32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(std::nearbyint(v));
}

}  // namespace mivalto_fx
