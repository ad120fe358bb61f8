// What the test sound server is (scripts/pulse.sh or scripts/pipewire.sh set MIVALTO_SERVER),
// and the ways a capture from it legitimately differs between the two kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

// Runs a command line through /bin/sh and gives its exit status.
int RunCommand(const std::string& command);

// A null sink of our own on the test server, so that a test may play into it, change or
// remove it while other tests record from test_sink. Its monitor is "<name>.monitor", listed
// as "Monitor of <description>"; `options` go to module-null-sink as they stand.
class ScopedNullSink {
public:
    ScopedNullSink(const std::string& name, const std::string& description, const std::string& options = "");
    ~ScopedNullSink();
    ScopedNullSink(const ScopedNullSink&) = delete;
    ScopedNullSink& operator=(const ScopedNullSink&) = delete;
    bool Loaded() const { return !module_.empty(); }
    // Removes it now; true when the server did.
    bool Unload();

private:
    std::string module_;
};

// A private PulseAudio daemon with a null sink `doomed`, for tests that kill a server.
class PrivateServer {
public:
    PrivateServer();
    ~PrivateServer();
    bool Running() const { return pid_ > 0; }
    const std::string& Address() const { return address_; }
    void Kill();
    // Stops the daemon where it is (SIGSTOP), as a server that hangs; false lets it go on.
    void Freeze(bool frozen);

private:
    std::string dir_;
    std::string address_;
    int pid_ = -1;
};

}  // namespace testsupport
