// The winmm layer's own checks and notifications, and the backend contract as the simulated
// device keeps it (the PulseAudio backend is held to the same contract by its own tests).
#include "platform/sim/SimWinmm.h"
#include "platform/messageloop.h"
#include "platform/user32.h"
#include "platform/winmm.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives the waveIn and mixer calls against a simulated device and checks return codes, header
// flags and the window messages that result. The fixture installs a fresh backend and a window
// whose procedure appends to the shared g_got, so a test makes its calls, pumps messages and then
// reads the record in arrival order. Buffers follow the order prepare, add, start, stop or reset,
// unprepare, close.
std::vector<std::pair<UINT, LPARAM>> g_got;
LRESULT Collect(HWND, UINT m, WPARAM, LPARAM l) {
    g_got.emplace_back(m, l);
    return 0;
}

class Winmm : public ::testing::Test {
protected:
    void SetUp() override {
        // Drains the queue before clearing the record, so messages left by an earlier test are not
        // counted in this one.
        PumpMessages();
        g_got.clear();
        sim = std::make_shared<mivalto::sim::SimWinmm>();
        sim->AddDevice({"Mic", std::nullopt});
        SetWinmmBackend(sim);
        window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
        // Collect is installed after creation, so messages sent while the window is being created
        // do not reach the record.
        SetWindowLongA(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&Collect));
        for (size_t i = 0; i < 3; ++i) {
            // Eight 16-bit samples make the 16 bytes given as dwBufferLength. The header keeps a
            // raw pointer into this vector, so it must not be resized while a test runs.
            memory[i].assign(8, 0);
            hdr[i] = WAVEHDR{};
            hdr[i].lpData = reinterpret_cast<char*>(memory[i].data());
            hdr[i].dwBufferLength = 16;
            hdr[i].dwUser = i;
        }
    }
    void TearDown() override {
        DestroyWindow(window);
        SetWinmmBackend(nullptr);
    }
    // Returns an open device that has not been started, with headers 0, 1 and 2 queued in that
    // order.
    HWAVEIN OpenAndQueue() {
        const WAVEFORMATEX f = MakePcm16Format(8000, 1);
        HWAVEIN h = 0;
        EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &f, window, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
        for (auto& x : hdr) {
            EXPECT_EQ(waveInPrepareHeader(h, &x, sizeof x), MMSYSERR_NOERROR);
            EXPECT_EQ(waveInAddBuffer(h, &x, sizeof x), MMSYSERR_NOERROR);
        }
        return h;
    }

    std::shared_ptr<mivalto::sim::SimWinmm> sim;
    HWND window = 0;
    WAVEHDR hdr[3];
    std::vector<int16_t> memory[3];
};

TEST_F(Winmm, NoBackendAndBadArguments) {
    const WAVEFORMATEX f = MakePcm16Format(8000, 1);
    // A nonzero start value shows that the failed open itself clears the handle.
    HWAVEIN h = 123;
    EXPECT_EQ(waveInOpen(&h, 0, &f, window + 999, 0, CALLBACK_WINDOW), MMSYSERR_INVALPARAM);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(waveInOpen(&h, 0, &f, window, 0, 0x30000), MMSYSERR_INVALFLAG);
    WAVEINCAPSA caps;
    // A size one byte short of the structure is refused, here and for the header below.
    EXPECT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps - 1), MMSYSERR_INVALPARAM);
    ASSERT_EQ(waveInOpen(&h, 0, &f, window, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInPrepareHeader(h, &hdr[0], sizeof(WAVEHDR) - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);

    SetWinmmBackend(nullptr);
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    EXPECT_EQ(mixerGetNumDevs(), 0u);
    EXPECT_EQ(waveInOpen(&h, 0, &f, window, 0, CALLBACK_WINDOW), MMSYSERR_NODRIVER);
    HMIXER m = 5;
    EXPECT_EQ(mixerOpen(&m, 0, 0, 0, MIXER_OBJECTF_WAVEIN), MMSYSERR_NODRIVER);
    EXPECT_EQ(m, 0u);
}

TEST_F(Winmm, OpenAndCloseAreAnnounced) {
    const HWAVEIN h = OpenAndQueue();
    EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    for (auto& x : hdr) waveInUnprepareHeader(h, &x, sizeof x);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    PumpMessages();
    // One open, three buffers that the reset hands back unfilled, and one close make five.
    ASSERT_EQ(g_got.size(), 5u);
    EXPECT_EQ(g_got.front().first, MM_WIM_OPEN);
    EXPECT_EQ(g_got.back().first, MM_WIM_CLOSE);
}

TEST_F(Winmm, StopHandsBackThePartialBufferResetTheRestInOrder) {
    const HWAVEIN h = OpenAndQueue();
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    const int16_t s[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // Eight of the 11 samples complete buffer 0, the one buffer counted in the result; the other
    // three take 6 bytes of buffer 1.
    EXPECT_EQ(sim->Fill(s), 1);  // buffer 0 full, buffer 1 holds 3 samples
    EXPECT_EQ(waveInUnprepareHeader(h, &hdr[1], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInClose(h), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInStop(h), MMSYSERR_NOERROR);
    EXPECT_EQ(hdr[1].dwBytesRecorded, 6u);
    EXPECT_TRUE(hdr[1].dwFlags & WHDR_DONE);
    EXPECT_TRUE(hdr[2].dwFlags & WHDR_INQUEUE);  // empty: stays queued after a stop
    EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(hdr[2].dwBytesRecorded, 0u);
    EXPECT_FALSE(hdr[2].dwFlags & WHDR_INQUEUE);
    PumpMessages();
    std::vector<LPARAM> data;
    for (auto& [m, l] : g_got)
        if (m == MM_WIM_DATA) data.push_back(l);
    EXPECT_EQ(data, (std::vector<LPARAM>{reinterpret_cast<LPARAM>(&hdr[0]), reinterpret_cast<LPARAM>(&hdr[1]),
                                         reinterpret_cast<LPARAM>(&hdr[2])}));
    // Sample index 10 lands at 10 - 8 = 2 in the second buffer.
    EXPECT_EQ(memory[1][2], 11);
    for (auto& x : hdr) EXPECT_EQ(waveInUnprepareHeader(h, &x, sizeof x), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

TEST_F(Winmm, LostDeviceStillClosesDown) {
    const HWAVEIN h = OpenAndQueue();
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    sim->LoseDevice();
    EXPECT_EQ(waveInStart(h), MMSYSERR_NODRIVER);
    PumpMessages();
    // Stops the test here if nothing arrived, since back() on an empty vector is undefined.
    ASSERT_FALSE(g_got.empty());
    EXPECT_EQ(g_got.back().first, MM_WIM_DEVICELOST);
    // After the loss a start fails, yet stop, reset, unprepare and close must still succeed so the
    // caller can release its buffers and handle.
    EXPECT_EQ(waveInStop(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    for (auto& x : hdr) EXPECT_EQ(waveInUnprepareHeader(h, &x, sizeof x), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

}  // namespace
