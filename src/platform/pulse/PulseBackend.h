// The real winmm backend: wave input and mixers over the user's PulseAudio (or PipeWire)
// server through libpulse.
//
// - Devices are the server's sources, monitors of outputs included, in the server's order as
//   of the last waveInGetNumDevs / mixerGetNumDevs (which refresh the list); names are the
//   sources' descriptions cut to 31 bytes at a character boundary. Mixer id i belongs to
//   wave input id i. WAVE_MAPPER opens the server's default source.
// - The connection is made on first use and again after the server went away; a failed
//   connection is not retried for kRetryAfter, so without a server every call answers at
//   once (zero devices).
// - Mixers are described in PulseMixer.h.
#pragma once

#include "platform/winmm.h"

#include <chrono>

// Installs the PulseAudio backend for every waveIn* and mixer* call. Called once at start.
void InstallPulseBackend();

namespace mivalto::pulse {

inline constexpr std::chrono::milliseconds kConnectTimeout{1500};
inline constexpr std::chrono::milliseconds kRetryAfter{2000};

}  // namespace mivalto::pulse
