// modDraw: colour helpers shared by the level meters and the equalizer curve.
#pragma once

#include <cstdint>

// The colour (0x00BBGGRR) at `value` on a gradient from lowColor at 0 through midColor at
// range / 2 to highColor at range, interpolated per component in single precision and
// rounded to the nearest integer, ties to even. A component that falls outside 0 ... 255
// (value outside 0 ... range) is clamped; a component that is not a number (range 0) is 0.
int32_t GradientColor(float range, float value, int32_t lowColor, int32_t midColor,
                      int32_t highColor);
