#include "support/Server.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>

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

int RunCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ScopedNullSink::ScopedNullSink(const std::string& name, const std::string& description, const std::string& options) {
    std::string command = "pactl load-module module-null-sink sink_name=" + name +
                          " sink_properties=device.description=" + description;
    if (!options.empty()) command += " " + options;
    if (FILE* p = popen(command.c_str(), "r")) {
        char line[64] = {};
        if (fgets(line, sizeof line, p)) module_ = std::to_string(std::atoi(line));
        if (pclose(p) != 0) module_.clear();
    }
}

bool ScopedNullSink::Unload() {
    if (module_.empty()) return false;
    const bool ok = RunCommand("pactl unload-module " + module_) == 0;
    module_.clear();
    return ok;
}

ScopedNullSink::~ScopedNullSink() { Unload(); }

}  // namespace testsupport
