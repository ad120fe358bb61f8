// The capture engine on the simulated device: start order, the buffer ring, GotData, the
// stop from inside the handler and every failure path with its undo order.
#include "capture/WaveInRecorder.h"
#include "platform/messageloop.h"
#include "sim_support.h"

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>

using mivalto::sim::SimDevice;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

class Capture : public sim_test::SimCapture {
protected:
    void SetUp() override {
        SimCapture::SetUp();
        sim->AddDevice({"Mic A", std::nullopt});
        sim->AddDevice({"Mic B", std::nullopt});
        rec = std::make_unique<WaveInRecorder>();
        rec->GotData = [this](std::span<int16_t> intBuffer, int32_t& lngLen) {
            sizes.push_back(intBuffer.size());
            lengths.push_back(lngLen);
            firsts.push_back(intBuffer.empty() ? 0 : intBuffer[0]);
            if (onData) onData(intBuffer, lngLen);
        };
    }
    void TearDown() override {
        rec.reset();
        SimCapture::TearDown();
    }
    // A ramp of n samples starting at from.
    static std::vector<int16_t> Ramp(size_t n, int16_t from) {
        std::vector<int16_t> v(n);
        std::iota(v.begin(), v.end(), from);
        return v;
    }

    std::unique_ptr<WaveInRecorder> rec;
    std::vector<size_t> sizes;
    std::vector<int32_t> lengths;
    std::vector<int16_t> firsts;
    std::function<void(std::span<int16_t>, int32_t&)> onData;
};

TEST_F(Capture, StartOpensThePreferredDeviceThenStartsBeforeQueueing) {
    sim->preferredDevice = 1;
    EXPECT_EQ(rec->SelectedDevice(), -1);
    ASSERT_TRUE(rec->StartRecord(44100, 2));
    EXPECT_TRUE(rec->IsRecording());
    EXPECT_EQ(sim->OpenedDevice(), 1u);
    const WAVEFORMATEX f = sim->OpenedFormat();
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.cbSize, 0);
    EXPECT_THAT(sim->Log(),
                ElementsAre("waveInOpen -1 44100x2", "waveInPrepareHeader 0", "waveInPrepareHeader 1",
                            "waveInPrepareHeader 2", "waveInPrepareHeader 3", "waveInPrepareHeader 4",
                            "waveInStart", "waveInAddBuffer 0", "waveInAddBuffer 1", "waveInAddBuffer 2",
                            "waveInAddBuffer 3", "waveInAddBuffer 4"));
    EXPECT_TRUE(IsWindow(rec->MessageWindow()));
    EXPECT_EQ(sim->NotifyWindow(), rec->MessageWindow());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Capture, BuffersCycleThroughGotDataInOrderAndAreQueuedAgain) {
    ASSERT_TRUE(rec->StartRecord(8000, 1));
    PumpMessages();  // MM_WIM_OPEN
    std::vector<int16_t> seen;
    onData = [&](std::span<int16_t> b, int32_t& len) {
        seen.insert(seen.end(), b.begin(), b.begin() + len / 2);
        len = 0;  // a copy: must not matter
        b[0] = -1;  // writing into the buffer has no effect on capture
    };
    const auto audio = Ramp(5120 * 7, 1);  // more than the ring holds, delivered as we go
    for (size_t off = 0; off < audio.size(); off += 5120) {
        EXPECT_EQ(sim->Fill(std::span(audio).subspan(off, 5120)), 1);
        EXPECT_EQ(PumpMessages(), 1);
    }
    EXPECT_EQ(seen, audio);
    EXPECT_THAT(sizes, ::testing::Each(5120u));
    EXPECT_THAT(lengths, ::testing::Each(10240));
    // The ring turned over: buffers 0 and 1 were handed out twice and are queued again last.
    EXPECT_THAT(sim->QueuedUsers(), ElementsAre(2, 3, 4, 0, 1));
    EXPECT_EQ(rec->LostInputBytes(), 0);
}

struct FailCase {
    const char* name;
    int failPrepareAt;
    bool failStart;
    bool failOpen;
    std::vector<std::string> undo;  // the log after the failing call
};

class CaptureFailures : public Capture, public ::testing::WithParamInterface<FailCase> {};

TEST_P(CaptureFailures, UndoInOrderAndLeaveNothingOpen) {
    const FailCase& c = GetParam();
    sim->failPrepareAt = c.failPrepareAt;
    if (c.failStart) sim->failStart = MMSYSERR_ERROR;
    if (c.failOpen) sim->failOpen = MMSYSERR_ALLOCATED;
    EXPECT_FALSE(rec->StartRecord(44100, 2));
    EXPECT_FALSE(rec->IsRecording());
    EXPECT_EQ(rec->MessageWindow(), 0u);
    EXPECT_EQ(sim->OpenHandle(), 0u);
    const auto log = sim->Log();
    size_t failing = 0;
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i] == (c.failOpen ? "waveInOpen -1 44100x2"
                       : c.failStart ? "waveInStart"
                                     : "waveInPrepareHeader " + std::to_string(c.failPrepareAt)))
            failing = i;
    EXPECT_THAT(std::vector<std::string>(log.begin() + static_cast<long>(failing) + 1, log.end()),
                ElementsAreArray(c.undo));
    EXPECT_TRUE(Calls("waveInAddBuffer").empty());
    EXPECT_TRUE(boxes.empty());
    // Nothing stays behind: the next start works.
    sim->failPrepareAt = -1;
    sim->failStart = sim->failOpen = MMSYSERR_NOERROR;
    EXPECT_TRUE(rec->StartRecord(44100, 2));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, CaptureFailures,
    ::testing::Values(
        FailCase{"OpenFails", -1, false, true, {}},
        FailCase{"ThirdPrepareFails", 2, false, false,
                 {"waveInUnprepareHeader 1", "waveInUnprepareHeader 0", "waveInClose"}},
        FailCase{"FirstPrepareFails", 0, false, false, {"waveInClose"}},
        FailCase{"StartFails", -1, true, false,
                 {"waveInUnprepareHeader 0", "waveInUnprepareHeader 1", "waveInUnprepareHeader 2",
                  "waveInUnprepareHeader 3", "waveInUnprepareHeader 4", "waveInClose"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Capture, ShortBufferComesWithItsOwnLength) {
    ASSERT_TRUE(rec->StartRecord(22050, 1));
    PumpMessages();  // MM_WIM_OPEN
    sim->Fill(Ramp(1000, 5));
    ASSERT_TRUE(sim->ReturnPartial());
    EXPECT_EQ(PumpMessages(), 1);
    ASSERT_EQ(lengths.size(), 1u);
    EXPECT_EQ(lengths[0], 2000);
    EXPECT_EQ(sizes[0], 5120u);  // the whole array, only its first lngLen bytes valid
    EXPECT_EQ(firsts[0], 5);
}

TEST_F(Capture, StopInsideGotDataEndsDeliveryAtOnce) {
    ASSERT_TRUE(rec->StartRecord(44100, 2));
    bool recordingAfterStop = true;
    onData = [&](std::span<int16_t>, int32_t&) {
        EXPECT_TRUE(rec->StopRecord());
        recordingAfterStop = rec->IsRecording();
    };
    sim->Fill(Ramp(5120 * 2 + 100, 0));  // two full buffers waiting, a third partly filled
    const size_t logBefore = sim->Log().size();
    PumpMessages();
    PumpMessages();  // the buffers handed back by the stop: no GotData for them
    EXPECT_EQ(lengths.size(), 1u);
    EXPECT_FALSE(recordingAfterStop);
    EXPECT_TRUE(Calls("waveInAddBuffer", logBefore).empty());  // the handler's buffer stays out
    EXPECT_EQ(Calls("waveInClose", logBefore).size(), 1u);
    EXPECT_EQ(sim->OpenHandle(), 0u);
    EXPECT_TRUE(boxes.empty());  // the router's teardown inside its own dispatch is clean
}

// The stop hands out what was recorded before it, in order, before it returns: buffers whose
// notices still wait in the queue and the partly filled one. Nothing arrives afterwards.
TEST_F(Capture, TheStopDeliversWhatWasRecordedAndNothingAfter) {
    ASSERT_TRUE(rec->StartRecord(44100, 2));
    PumpMessages();  // MM_WIM_OPEN
    const auto audio = Ramp(5120 * 2 + 3000, 0);
    sim->Fill(audio);  // two full buffers whose notices are queued, a third partly filled
    std::vector<int16_t> seen;
    onData = [&](std::span<int16_t> b, int32_t& len) { seen.insert(seen.end(), b.begin(), b.begin() + len / 2); };
    EXPECT_TRUE(rec->StopRecord());
    EXPECT_THAT(Calls("waveIn"),
                ::testing::IsSupersetOf({"waveInStop", "waveInReset", "waveInUnprepareHeader 4",
                                         "waveInClose"}));
    EXPECT_EQ(lengths, (std::vector<int32_t>{10240, 10240, 6000}));
    EXPECT_EQ(seen, audio);
    PumpMessages();
    EXPECT_EQ(lengths.size(), 3u);
    EXPECT_TRUE(rec->StopRecord());  // idle: still true, nothing to do
    EXPECT_EQ(lengths.size(), 3u);
}

// A stop that arrives while the last audio is handed out (a write error in the handler) ends
// that delivery: the handler's buffer is the last one.
TEST_F(Capture, AStopDuringTheStopsDeliveryEndsIt) {
    ASSERT_TRUE(rec->StartRecord(44100, 2));
    PumpMessages();
    sim->Fill(Ramp(5120 * 2 + 3000, 0));
    onData = [&](std::span<int16_t>, int32_t&) { EXPECT_TRUE(rec->StopRecord()); };
    EXPECT_TRUE(rec->StopRecord());
    EXPECT_EQ(lengths.size(), 1u);
    EXPECT_EQ(sim->OpenHandle(), 0u);
    PumpMessages();
    EXPECT_EQ(lengths.size(), 1u);
}

// A stop begun without waiting: what the device still hands out comes through GotData while
// the owner's loop runs (more than the ring holds included), then the device closes and
// Stopped is raised once, whatever completes it.
enum class EndsBy { TheDevice, StopRecord, DeviceGone, Destruction };

class CaptureEnding : public Capture, public ::testing::WithParamInterface<EndsBy> {};

TEST_P(CaptureEnding, WhatComesBeforeTheEndIsDeliveredThenStoppedOnce) {
    const EndsBy by = GetParam();
    sim->offersBeginStop = true;
    sim->reserveBytes = 1 << 20;  // what finds no buffer is held for the next ones
    ASSERT_TRUE(rec->StartRecord(44100, 2));
    PumpMessages();
    int stopped = 0;
    int lost = 0;
    bool closedAtStopped = false;
    rec->Stopped = [&] {
        ++stopped;
        closedAtStopped = !rec->IsRecording() && sim->OpenHandle() == 0;
    };
    rec->DeviceLost = [&] { ++lost; };
    std::vector<int16_t> seen;
    onData = [&](std::span<int16_t> b, int32_t& len) { seen.insert(seen.end(), b.begin(), b.begin() + len / 2); };
    const auto before = Ramp(5120 + 100, 0);
    sim->Fill(before);
    ASSERT_TRUE(rec->BeginStop());
    EXPECT_TRUE(rec->BeginStop());  // already under way: nothing more
    EXPECT_EQ(Calls("waveInBeginStop").size(), 1u);
    EXPECT_TRUE(rec->IsStopping());
    EXPECT_TRUE(rec->IsRecording());
    PumpMessages();
    // Audio heard before the stop, on its way: more than the five buffers hold at once.
    const auto late = Ramp(5120 * 6 + 300, 100);
    sim->Fill(late);
    for (int i = 0; i < 10; ++i) PumpMessages();
    EXPECT_EQ(stopped, 0);
    std::vector<int16_t> all = before;
    all.insert(all.end(), late.begin(), late.end());
    switch (by) {
        case EndsBy::TheDevice: sim->EndStop(); break;
        case EndsBy::StopRecord: EXPECT_TRUE(rec->StopRecord()); break;
        case EndsBy::DeviceGone: sim->LoseDevice(); break;
        case EndsBy::Destruction: rec.reset(); break;
    }
    for (int i = 0; i < 10; ++i) PumpMessages();
    EXPECT_EQ(lost, 0) << "a take that ends needs no word of the loss";
    if (by == EndsBy::Destruction) {
        EXPECT_EQ(stopped, 0) << "an event after the owner went";
        EXPECT_EQ(sim->OpenHandle(), 0u);
        return;
    }
    EXPECT_EQ(stopped, 1);
    EXPECT_TRUE(closedAtStopped);
    EXPECT_FALSE(rec->IsStopping());
    EXPECT_EQ(rec->MessageWindow(), 0u);
    // Lost with the device: what it held beyond the buffers. Otherwise everything, in order.
    if (by == EndsBy::DeviceGone) {
        ASSERT_LE(seen.size(), all.size());
        EXPECT_TRUE(std::equal(seen.begin(), seen.end(), all.begin()));
    } else {
        EXPECT_EQ(seen, all);
    }
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, CaptureEnding,
                         ::testing::Values(EndsBy::TheDevice, EndsBy::StopRecord, EndsBy::DeviceGone,
                                           EndsBy::Destruction),
                         [](const auto& info) {
                             switch (info.param) {
                                 case EndsBy::TheDevice: return "TheDevice";
                                 case EndsBy::StopRecord: return "StopRecord";
                                 case EndsBy::DeviceGone: return "DeviceGone";
                                 case EndsBy::Destruction: return "Destruction";
                             }
                             return "";
                         });

// Where the stop cannot be begun it is done at once, as StopRecord, and no Stopped follows:
// a device that offers no such stop, a call from inside GotData, nothing running.
TEST_F(Capture, AStopThatCannotWaitIsCompleteWhenBeginStopReturns) {
    int stopped = 0;
    rec->Stopped = [&] { ++stopped; };
    EXPECT_FALSE(rec->BeginStop());  // nothing running

    ASSERT_TRUE(rec->StartRecord(44100, 2));
    sim->Fill(Ramp(5120 + 100, 0));
    EXPECT_FALSE(rec->BeginStop());  // not offered
    EXPECT_FALSE(rec->IsRecording());
    EXPECT_EQ(lengths, (std::vector<int32_t>{10240, 200}));
    EXPECT_EQ(Calls("waveInStop").size(), 1u);

    sim->offersBeginStop = true;
    lengths.clear();
    ASSERT_TRUE(rec->StartRecord(44100, 2));
    bool begun = true;
    onData = [&](std::span<int16_t>, int32_t&) { begun = rec->BeginStop(); };
    sim->Fill(Ramp(5120 * 2, 0));
    for (int i = 0; i < 5; ++i) PumpMessages();
    EXPECT_FALSE(begun);
    EXPECT_FALSE(rec->IsRecording());
    EXPECT_EQ(lengths.size(), 1u) << "GotData after a stop from its handler";
    EXPECT_EQ(stopped, 0);
}

TEST_F(Capture, EachCaptureHasItsOwnWindowAndBufferSizes) {
    ASSERT_TRUE(rec->StartRecord(44100, 2));
    const HWND first = rec->MessageWindow();
    rec->BufferCount(3);
    rec->BufferSize(4096);
    sim->Fill(Ramp(5120, 0));
    PumpMessages();
    EXPECT_EQ(sizes.back(), 5120u);  // the running capture keeps its buffers
    const size_t mark = sim->Log().size();
    rec->StopRecord();
    EXPECT_EQ(Calls("waveInUnprepareHeader", mark).size(), 5u);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_EQ(rec->MessageWindow(), 0u);

    ASSERT_TRUE(rec->StartRecord(44100, 2));
    EXPECT_NE(rec->MessageWindow(), first);
    EXPECT_THAT(sim->QueuedUsers(), ElementsAre(0, 1, 2));
    sim->Fill(Ramp(2048, 0));
    PumpMessages();
    EXPECT_EQ(sizes.back(), 2048u);
    EXPECT_EQ(lengths.back(), 4096);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Capture, LostDeviceDeliversWhatArrivedThenTellsTheOwnerOnce) {
    ASSERT_TRUE(rec->StartRecord(44100, 2));
    int lost = 0;
    rec->DeviceLost = [&] {
        ++lost;
        rec->StopRecord();  // the owner completes its recording
    };
    sim->Fill(Ramp(700, 0));
    sim->LoseDevice();
    sim->LoseDevice();
    PumpMessages();
    EXPECT_THAT(lengths, ElementsAre(1400));
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(rec->IsRecording());
    EXPECT_EQ(sim->OpenHandle(), 0u);  // closed cleanly although the device is gone
}

TEST_F(Capture, LostDeviceWithoutOwnerHandlerStillStopsCleanly) {
    ASSERT_TRUE(rec->StartRecord(8000, 1));
    sim->LoseDevice();
    PumpMessages();
    EXPECT_TRUE(rec->IsRecording());  // it is the owner's call to stop
    EXPECT_TRUE(rec->StopRecord());
    EXPECT_EQ(sim->OpenHandle(), 0u);
}

TEST_F(Capture, InputWithNoQueuedBufferIsCountedAsLost) {
    ASSERT_TRUE(rec->StartRecord(44100, 2));
    PumpMessages();  // MM_WIM_OPEN
    // Nothing is pumped: all five buffers fill and 300 samples find no buffer.
    EXPECT_EQ(sim->Fill(Ramp(5 * 5120 + 300, 0)), 5);
    EXPECT_EQ(rec->LostInputBytes(), 600);
    EXPECT_EQ(PumpMessages(), 5);
    EXPECT_EQ(lengths.size(), 5u);
    sim->Fill(Ramp(5120, 0));
    EXPECT_EQ(rec->LostInputBytes(), 600);
    rec->StopRecord();
    EXPECT_EQ(rec->LostInputBytes(), 600);  // readable after the stop
    ASSERT_TRUE(rec->StartRecord(44100, 2));
    EXPECT_EQ(rec->LostInputBytes(), 0);   // per capture
}

TEST_F(Capture, NotificationForAHeaderThatIsNotOursIsIgnored) {
    ASSERT_TRUE(rec->StartRecord(44100, 2));
    WAVEHDR foreign{};
    foreign.dwUser = 0;
    foreign.dwBytesRecorded = 10240;
    const size_t mark = sim->Log().size();
    PostMessageA(rec->MessageWindow(), MM_WIM_DATA, 0, reinterpret_cast<LPARAM>(&foreign));
    PostMessageA(rec->MessageWindow(), MM_WIM_DATA, 0, 0);
    PumpMessages();
    EXPECT_TRUE(lengths.empty());
    EXPECT_TRUE(Calls("waveInAddBuffer", mark).empty());
}

TEST_F(Capture, DestructionStopsARunningCapture) {
    ASSERT_TRUE(rec->StartRecord(44100, 2));
    const HWND w = rec->MessageWindow();
    sim->Fill(Ramp(5120, 0));
    rec.reset();
    EXPECT_EQ(sim->OpenHandle(), 0u);
    EXPECT_FALSE(IsWindow(w));
    PumpMessages();  // the handed-back buffer's message finds no window
    EXPECT_TRUE(lengths.empty());
}

TEST_F(Capture, NoDevicesMeansStartFailsCleanly) {
    auto empty = std::make_shared<mivalto::sim::SimWinmm>();
    SetWinmmBackend(empty);
    EXPECT_EQ(rec->DeviceCount(), 0);
    EXPECT_FALSE(rec->StartRecord(44100, 2));
    EXPECT_EQ(rec->MessageWindow(), 0u);
    SetWinmmBackend(nullptr);
    EXPECT_FALSE(rec->StartRecord(44100, 2));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Capture, StartWhileCapturingLeavesTheRunningCaptureAlone) {
    ASSERT_TRUE(rec->StartRecord(44100, 2));
    const HWND w = rec->MessageWindow();
    EXPECT_FALSE(rec->StartRecord(8000, 1));
    EXPECT_EQ(rec->MessageWindow(), w);
    EXPECT_EQ(sim->OpenedFormat().nSamplesPerSec, 44100u);
    sim->Fill(Ramp(5120, 0));
    PumpMessages();
    EXPECT_EQ(lengths.size(), 1u);
}

// The device's thread fills buffers while this thread pumps, as with a real sound server:
// every sample arrives once, in order, and nothing is lost while the handler keeps up.
TEST_F(Capture, DeviceThreadAndUiThreadTogether) {
    ASSERT_TRUE(rec->StartRecord(44100, 2));
    std::vector<int16_t> seen;
    onData = [&](std::span<int16_t> b, int32_t& len) { seen.insert(seen.end(), b.begin(), b.begin() + len / 2); };
    constexpr int kBuffers = 400;
    const auto audio = Ramp(5120 * kBuffers + 1000, -30000);
    std::atomic<bool> done{false};
    std::thread device([&] {
        size_t off = 0;
        while (off < audio.size()) {
            // A piece may run past the buffer being filled: wait for one more behind it.
            if (sim->QueuedUsers().size() < 2) {
                std::this_thread::yield();
                continue;
            }
            // Odd-sized pieces, so buffers fill across calls.
            const size_t n = std::min<size_t>(1777, audio.size() - off);
            sim->Fill(std::span(audio).subspan(off, n));
            off += n;
        }
        done = true;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((!done || seen.size() < 5120u * kBuffers) && rec->LostInputBytes() == 0 &&
           std::chrono::steady_clock::now() < limit) {
        WaitForMessage(50);
        PumpMessages();
    }
    device.join();
    rec->StopRecord();  // hands out the last, partly filled buffer
    PumpMessages();
    ASSERT_EQ(seen.size(), audio.size());
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), audio.begin()));
    EXPECT_EQ(rec->LostInputBytes(), 0);
}

}  // namespace
