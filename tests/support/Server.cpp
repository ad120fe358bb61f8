/*
 * Helpers that let tests work with a sound server by running `pactl` through the shell and by
 * starting a daemon of their own. The server kind comes from the environment and decides the gain
 * a test expects. The two classes tie a server-side resource to an object: the constructor
 * acquires it and does not throw on a failed command, so callers check Loaded() or Running()
 * before use, and the destructor releases what is left.
 */
#include "support/Server.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

ServerKind TestServer() {
    const char* s = std::getenv("MIVALTO_SERVER");
    if (s && std::strcmp(s, "pulseaudio") == 0) return ServerKind::PulseAudio;
    if (s && std::strcmp(s, "pipewire") == 0) return ServerKind::PipeWire;
    return ServerKind::Unknown;
}

// An Unknown server gets 1.0, the same as PulseAudio.
double MonoOfEqualStereoGain() { return TestServer() == ServerKind::PipeWire ? 2 * std::sqrt(0.5) : 1.0; }

size_t DropLeadingSilence(std::vector<int16_t>& x, int channels) {
    size_t i = 0;
    while (i < x.size() && x[i] == 0) ++i;
    // Rounds down to whole frames so the channels stay aligned: 5 zero samples in stereo give 2
    // frames, and 4 samples go.
    const size_t frames = i / static_cast<size_t>(channels);
    x.erase(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(frames * channels));
    return frames;
}

int RunCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    // A command ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ScopedNullSink::ScopedNullSink(const std::string& name, const std::string& description, const std::string& options) {
    std::string command = "pactl load-module module-null-sink sink_name=" + name +
                          " sink_properties=device.description=" + description;
    if (!options.empty()) command += " " + options;
    if (FILE* p = popen(command.c_str(), "r")) {
        char line[64] = {};
        // `pactl` prints the index of the new module, which Unload() needs later.
        if (fgets(line, sizeof line, p)) module_ = std::to_string(std::atoi(line));
        if (pclose(p) != 0) module_.clear();
    }
}

bool ScopedNullSink::Unload() {
    if (module_.empty()) return false;
    const bool ok = RunCommand("pactl unload-module " + module_) == 0;
    // Forgotten even when the unload failed, so the destructor does not try again.
    module_.clear();
    return ok;
}

ScopedNullSink::~ScopedNullSink() { Unload(); }

PrivateServer::PrivateServer() {
    char tmpl[] = "/tmp/mivalto-pulse-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    address_ = "unix:" + dir_ + "/pulse.sock";
    const std::string socketArg = "module-native-protocol-unix socket=" + dir_ + "/pulse.sock auth-anonymous=1";
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        const std::string log = dir_ + "/pulseaudio.log";
        freopen(log.c_str(), "w", stdout);
        freopen(log.c_str(), "w", stderr);
        execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
               "--disable-shm=true", ("--load=" + socketArg).c_str(),
               "--load=module-null-sink sink_name=doomed rate=44100 channels=2", static_cast<char*>(nullptr));
        // Reached only when exec fails; _exit keeps the child from running the test program's exit
        // handlers.
        _exit(127);
    }
    if (pid < 0) return;
    pid_ = pid;
    // Up to 100 tries with 50 ms pauses, so at least 5 s before giving up.
    for (int i = 0; i < 100; ++i) {
        if (RunCommand("PULSE_SERVER=" + address_ + " pactl info >/dev/null 2>&1") == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Kill();
}

void PrivateServer::Kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // Reaps the child; clearing pid_ then makes a second Kill() do nothing. SIGKILL also ends
        // a daemon stopped by Freeze(true).
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

void PrivateServer::Freeze(bool frozen) {
    if (pid_ > 0) ::kill(pid_, frozen ? SIGSTOP : SIGCONT);
}

PrivateServer::~PrivateServer() {
    Kill();
    if (!dir_.empty()) RunCommand("rm -rf '" + dir_ + "'");
}

}  // namespace testsupport
