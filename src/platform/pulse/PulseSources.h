// What the server says about its sources (capture devices, monitors of outputs included),
// and the two settings the mixer changes on them: the active port and the volume.
//
// Every function takes the connection's lock itself, waits at most kServerTimeout and
// reports failure (no server answer, unknown source) through its result.
#pragma once

#include "platform/pulse/PulseConnection.h"

#include <optional>
#include <string>
#include <vector>

namespace mivalto::pulse {

struct PulsePort {
    std::string name;
    std::string description;
    uint32_t type = PA_DEVICE_PORT_TYPE_UNKNOWN;  // pa_device_port_type
};

struct PulseSource {
    std::string name;         // the server's identifier, stable while the source exists
    std::string description;  // what a user is shown
    bool monitor = false;     // records what an output plays
    pa_cvolume volume{};
    std::vector<PulsePort> ports;
    int activePort = -1;      // index into ports, -1 when the source has none active
    pa_sample_spec spec{};    // the source's own format
    pa_usec_t configuredLatency = 0;  // how much audio the source may hand over at once
};

// Every source, in the server's index order; nullopt when the server did not answer.
std::optional<std::vector<PulseSource>> ListSources(PulseConnection& c);
// One source by name; nullopt when it is gone or the server did not answer.
std::optional<PulseSource> GetSource(PulseConnection& c, const std::string& name);
bool SetSourcePort(PulseConnection& c, const std::string& source, const std::string& port);
bool SetSourceVolume(PulseConnection& c, const std::string& source, const pa_cvolume& volume);

// The name cut to at most maxBytes bytes without splitting a UTF-8 character.
std::string CutUtf8(const std::string& text, size_t maxBytes);

}  // namespace mivalto::pulse
