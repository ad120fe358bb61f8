// Helpers for the tests on a real PulseAudio server: a capture through the winmm functions
// with a hidden window, a check of the recorded tone, and a private throw-away server.
#pragma once

#include "platform/user32.h"
#include "platform/winmm.h"
#include "support/Server.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace pulse_test {

// The device id whose name is `name`, or -1.
int FindDevice(const std::string& name);

// What the null sink of the test server is called as a capture device.
inline constexpr const char* kMonitorName = "Monitor of Null Output";

// A capture through the winmm functions, answering MM_WIM_DATA on a hidden window as the
// recorder does: copy, then queue the same buffer again (unless `requeue` is off).
struct WinmmCapture {
    HWAVEIN device = 0;
    HWND window = 0;
    std::vector<WAVEHDR> headers;
    std::vector<std::vector<char>> memory;
    std::vector<int16_t> samples;      // everything delivered, in order
    std::vector<DWORD> deliveredBytes; // dwBytesRecorded of each MM_WIM_DATA, in order
    std::vector<size_t> deliveredIndex;
    std::vector<std::chrono::steady_clock::time_point> deliveredAt;  // when each was handled
    bool requeue = true;
    int deviceLost = 0;

    // Opens, prepares and queues count buffers of bytes each (the first of firstBytes when
    // given); false on any failure.
    bool Open(UINT id, DWORD rate, WORD channels, int count, DWORD bytes, DWORD firstBytes = 0);
    // Pumps messages until `frames` frames have arrived or `limit` has passed.
    bool PumpUntilFrames(size_t frames, WORD channels, std::chrono::milliseconds limit);
    void PumpFor(std::chrono::milliseconds span);
    // Stop, reset, pump what they handed back, unprepare and close; the close's result.
    MMRESULT Close();
    ~WinmmCapture();
};

// What a recording of the test tone looks like, per channel.
struct ToneCheck {
    double frequency = 0;    // from zero crossings, Hz
    double rms = 0;          // of the samples
    double peak = 0;
    double worstJump = 0;    // largest deviation from a continuing sine after the first 20 ms
    size_t worstAt = 0;      // the frame where it is
    size_t frames = 0;       // analysed (after the first 20 ms)
};
ToneCheck AnalyseTone(const std::vector<int16_t>& interleaved, int channels, int channel, double rate,
                      double toneHz);

// Shared with the other tests on the server.
using testsupport::PrivateServer;
using testsupport::RunCommand;
using testsupport::ScopedNullSink;

}  // namespace pulse_test
