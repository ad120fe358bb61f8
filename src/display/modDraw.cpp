/*
 * Blends two of three colours, picked by the half of the range holding the value.
 */
#include "display/modDraw.h"

#include <cmath>
#include <initializer_list>

namespace {

int32_t Component(int32_t color, int shift) { return (color >> shift) & 0xFF; }

int32_t ToByte(float c) {
    // The negated comparison is true for NaN, which must not reach the integer conversion.
    if (!(c >= 0.0f)) return 0;  // also NaN
    if (c >= 255.0f) return 255;
    return int32_t(std::nearbyint(c));
}

}  // namespace

int32_t GradientColor(float range, float value, int32_t lowColor, int32_t midColor,
                      int32_t highColor) {
    const float half = range / 2.0f;
    int32_t from, to;
    float t;
    if (half > value) {
        from = lowColor;
        to = midColor;
        t = value;
    } else {
        from = midColor;
        to = highColor;
        // Measured from the midpoint: range 100, value 75 gives t = 25, halfway from midColor to
        // highColor.
        t = value - half;
    }
    int32_t result = 0;
    for (int shift : {0, 8, 16}) {
        const float f = float(Component(from, shift));
        const float d = float(Component(to, shift) - Component(from, shift));
        const float c = f + d / half * t;
        result |= ToByte(c) << shift;
    }
    return result;
}
