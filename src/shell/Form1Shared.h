// What the main window's source files share, and no other file: its fixed sizes, limits and
// colours. Form1.cpp lays the window out and runs its start-up and shutdown; Form1Input.cpp
// the input controls; Form1Recording.cpp the recording command and the path of each buffer;
// Form1Displays.cpp the displays; Form1Windows.cpp the tray, the output file and the about
// window.
#pragma once

#include <QString>

#include <cstdint>

namespace form1 {

inline constexpr int kWindowWidth = 359;
inline constexpr int kWindowHeight = 375;
inline constexpr int kStatusBarHeight = 19;
inline constexpr int kStatusPanel1Width = 160;
inline constexpr int kTickMs = 25;
// The longest a stop click runs the window while the device hands out the take's last audio
// (the device's own wait ends within 2 s); then the stop completes at once.
inline constexpr int kStopLimitMs = 5000;
inline constexpr int kMeterSmoothing = 3;  // each meter averages its last three peaks
inline constexpr int kVolumeMax = 65535;
inline constexpr int32_t kMaxRate = 96000;  // the effects processor's limit
// Below this a "rate" is a typing slip (a lone "1"), not audio: refused before the chooser
// or a start takes it as a format.
inline constexpr int32_t kMinRate = 1000;
// How long the rate and channels stay unchanged before the device is readied in them.
inline constexpr int kFormatSettleMs = 150;
inline constexpr float kFullScale = 32768.0f;

// Meter gradient: green at 0, amber at 0.5, red at 1.
inline constexpr int32_t kMeterLow = 0x0000FF00;   // (0, 255, 0)
inline constexpr int32_t kMeterMid = 0x0022A8E1;   // (225, 168, 34)
inline constexpr int32_t kMeterHigh = 0x000000FF;  // (255, 0, 0)

inline QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

inline constexpr const char* kGoneMark = "（已移除）";

}  // namespace form1
