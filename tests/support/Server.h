// What the test sound server is (scripts/pulse.sh or scripts/pipewire.sh set MIVALTO_SERVER),
// and the ways a capture from it legitimately differs between the two kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

enum class ServerKind { Unknown, PulseAudio, PipeWire };
ServerKind TestServer();

// A mono capture of a stereo source whose channels are equal, against one channel:
// PulseAudio averages, (L+R) / 2 = 1; PipeWire sums at -3 dB, (L+R) * 0.707 = 1.414.
double MonoOfEqualStereoGain();

// Removes the all-zero frames at the start of an interleaved capture and says how many there
// were. PipeWire starts each new capture with about one graph cycle of silence (43 ms at a
// quantum of 1,024); PulseAudio starts with the audio.
size_t DropLeadingSilence(std::vector<int16_t>& interleaved, int channels);

}  // namespace testsupport
