// The real winmm backend: wave input and mixers over the user's PulseAudio (or PipeWire)
// server through libpulse.
//
// - Devices are the server's sources, monitors of outputs included, in the server's order as
//   of the last waveInGetNumDevs / mixerGetNumDevs (which refresh the list); names are the
//   sources' descriptions cut to 31 bytes at a character boundary. Mixer id i belongs to
//   wave input id i. WAVE_MAPPER opens the server's default source.
// - The connection is made on first use. Once a window watches the device list
//   (waveInSetDeviceChangeWindow), the connection is kept up: when it ends (the server
//   stopped or crashed) or cannot be made, a thread of the backend connects again, at once,
//   then after 0.25 s, the wait doubling up to 5 s, and the window gets MM_WIM_DEVICESCHANGED
//   both when the server goes (no devices) and when it comes back; open mixers get their
//   standby again. No call on the UI thread waits for those attempts: without a server every
//   call answers at once (zero devices, MMSYSERR_NODRIVER), and waveInGetDriverStatus says
//   why in libpulse's words. Unwatched, a call connects itself, at most once per kRetryAfter.
// - A device's key (waveInGetDevKey) is its source's name, which stays while the source
//   exists. The server's source events (a source came or went) reach the window given to
//   waveInSetDeviceChangeWindow as MM_WIM_DEVICESCHANGED, once until the next listing.
// - An open mixer keeps a corked record stream on its source, the standby, in the format of
//   the last waveInExpectFormat (else the source's own): it asks the server for our short
//   latency ahead of a take, so a monitor whose sink a player runs at seconds of latency
//   delivers a take's first audio at once (the server applies the request within the sink's
//   old latency, so a take right after choosing can start late). A take opened in the
//   standby's format runs on it, a stream ready long before the click (on PipeWire a new one
//   is ready some 35 ms after it); at the close a new standby in the take's format follows.
//   PulseStandby.h holds the standby's states and what moves each; the backend only tells it
//   of mixers, takes and a new connection.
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
