/*
 * Records from a winmm input device for the tests and measures the tone in the recording. Open
 * ties a window to the WinmmCapture, and MM_WIM_DATA messages then reach CaptureProc, which copies
 * each buffer into samples and queues it again. That happens only while the test's own thread
 * pumps messages, so a test calls PumpUntilFrames or PumpFor, then Close, and passes samples to
 * AnalyseTone.
 */
#include "pulse_support.h"
#include "platform/messageloop.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pulse_test {

namespace {

LRESULT CaptureProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* c = reinterpret_cast<WinmmCapture*>(GetWindowLongA(hwnd, GWLP_USERDATA));
    if (c && msg == MM_WIM_DATA) {
        auto* hdr = reinterpret_cast<WAVEHDR*>(lParam);
        c->deliveredBytes.push_back(hdr->dwBytesRecorded);
        c->deliveredIndex.push_back(hdr->dwUser);
        c->deliveredAt.push_back(std::chrono::steady_clock::now());
        const auto* s = reinterpret_cast<const int16_t*>(hdr->lpData);
        c->samples.insert(c->samples.end(), s, s + hdr->dwBytesRecorded / 2);
        // The samples are already copied, so the driver may overwrite the buffer. With device at 0
        // there is nothing to queue to.
        if (c->requeue && c->device != 0) waveInAddBuffer(c->device, hdr, sizeof(WAVEHDR));
        return 0;
    }
    if (c && msg == MM_WIM_DEVICELOST) {
        ++c->deviceLost;
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

// szPname is a fixed-size field, so a longer device name arrives cut short and won't equal its
// full form. The first match wins.
int FindDevice(const std::string& name) {
    const UINT n = waveInGetNumDevs();
    for (UINT i = 0; i < n; ++i) {
        WAVEINCAPSA caps;
        if (waveInGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// On failure, whatever was already opened stays in the members, and the destructor releases it.
bool WinmmCapture::Open(UINT id, DWORD rate, WORD channels, int count, DWORD bytes, DWORD firstBytes) {
    window = CreateWindowExA(0, "STATIC", "pulse test", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    if (window == 0) return false;
    // Set before the window procedure is swapped, so CaptureProc finds its capture from its first
    // message.
    SetWindowLongA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongA(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&CaptureProc));
    const WAVEFORMATEX f = MakePcm16Format(rate, channels);
    if (waveInOpen(&device, id, &f, window, 0, CALLBACK_WINDOW) != MMSYSERR_NOERROR) return false;
    headers.assign(count, WAVEHDR{});
    memory.assign(count, std::vector<char>(bytes));
    // Resized before the loop takes data(), since resizing may move the bytes. A non-zero
    // firstBytes needs count to be at least 1.
    if (firstBytes != 0) memory[0].resize(firstBytes);
    for (int i = 0; i < count; ++i) {
        headers[i].lpData = memory[i].data();
        headers[i].dwBufferLength = static_cast<DWORD>(memory[i].size());
        headers[i].dwUser = i;
        if (waveInPrepareHeader(device, &headers[i], sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return false;
    }
    if (waveInStart(device) != MMSYSERR_NOERROR) return false;
    for (auto& h : headers) {
        if (waveInAddBuffer(device, &h, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return false;
    }
    return true;
}

bool WinmmCapture::PumpUntilFrames(size_t frames, WORD channels, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // samples holds all channels and grows from Open onwards: 9600 samples in stereo are 4800
    // frames, counted in total and not per call.
    while (samples.size() / channels < frames) {
        if (std::chrono::steady_clock::now() > end) return false;
        PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void WinmmCapture::PumpFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    PumpMessages();
}

MMRESULT WinmmCapture::Close() {
    if (device == 0) return MMSYSERR_NOERROR;
    // The reset hands the queued buffers back as MM_WIM_DATA. If the pump below queued them again,
    // they could be neither unprepared nor closed over.
    requeue = false;
    waveInStop(device);
    waveInReset(device);
    PumpMessages();
    for (auto& h : headers) waveInUnprepareHeader(device, &h, sizeof(WAVEHDR));
    const MMRESULT r = waveInClose(device);
    // A failed close keeps the handle, so a later Close or the destructor tries again.
    if (r == MMSYSERR_NOERROR) device = 0;
    PumpMessages();
    return r;
}

WinmmCapture::~WinmmCapture() {
    Close();
    if (window != 0) DestroyWindow(window);
}

ToneCheck AnalyseTone(const std::vector<int16_t>& x, int channels, int channel, double rate, double toneHz) {
    ToneCheck r;
    // The first 20 ms are left out: a resampling server starts its filter from silence.
    const size_t warmUp = std::max<size_t>(2, static_cast<size_t>(rate / 50));
    const size_t total = x.size() / channels;
    // Too short a recording gives an all-zero result.
    if (total < warmUp + 3) return r;
    r.frames = total - warmUp;
    auto at = [&](size_t n) { return static_cast<double>(x[n * channels + channel]); };
    const double c = 2 * std::cos(2 * M_PI * toneHz / rate);
    double sum2 = 0;
    size_t crossings = 0;
    size_t first = 0, last = 0;
    for (size_t n = warmUp; n < total; ++n) {
        const double v = at(n);
        sum2 += v * v;
        r.peak = std::max(r.peak, std::fabs(v));
        // Zero counts as positive, so a sample exactly on zero isn't counted as two crossings.
        if ((at(n - 1) < 0) != (v < 0)) {
            if (crossings == 0) first = n;
            last = n;
            ++crossings;
        }
        // A continuing sine satisfies x[n] = c x[n-1] - x[n-2]; a lost stretch breaks it.
        const double jump = std::fabs(v - c * at(n - 1) + at(n - 2));
        if (jump > r.worstJump) {
            r.worstJump = jump;
            r.worstAt = n;
        }
    }
    r.rms = std::sqrt(sum2 / r.frames);
    // Neighbouring crossings are half a period apart. At 48000 Hz, 3 crossings spanning 48 frames
    // are 2 half periods, so 1.0 * 48000 / 48 = 1000 Hz.
    if (crossings > 1) r.frequency = (crossings - 1) / 2.0 * rate / static_cast<double>(last - first);
    return r;
}

}  // namespace pulse_test
