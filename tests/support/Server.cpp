#include "support/Server.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace testsupport {

ServerKind TestServer() {
    const char* s = std::getenv("MIVALTO_SERVER");
    if (s && std::strcmp(s, "pulseaudio") == 0) return ServerKind::PulseAudio;
    if (s && std::strcmp(s, "pipewire") == 0) return ServerKind::PipeWire;
    return ServerKind::Unknown;
}

double MonoOfEqualStereoGain() { return TestServer() == ServerKind::PipeWire ? 2 * std::sqrt(0.5) : 1.0; }

size_t DropLeadingSilence(std::vector<int16_t>& x, int channels) {
    size_t i = 0;
    while (i < x.size() && x[i] == 0) ++i;
    const size_t frames = i / static_cast<size_t>(channels);
    x.erase(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(frames * channels));
    return frames;
}

}  // namespace testsupport
