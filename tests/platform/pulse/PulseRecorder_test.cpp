// WaveInRecorder on a real PulseAudio server (test.sh starts one with a null sink
// "test_sink" and a 1 kHz tone at half scale playing into it).
#include "capture/WaveInRecorder.h"
#include "platform/messageloop.h"
#include "platform/pulse/PulseBackend.h"
#include "pulse_support.h"
#include "support/Server.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

using namespace pulse_test;
using namespace std::chrono_literals;

namespace {

class PulseRecorder : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "PULSE_SERVER is not set: no test sound server";
        InstallPulseBackend();
        PumpMessages();
    }
    void TearDown() override { SetWinmmBackend(nullptr); }

    static int MonitorIndex(WaveInRecorder& r, const std::string& name = kMonitorName) {
        for (int32_t i = 0; i < r.DeviceCount(); ++i) {
            if (r.DeviceName(i) == name) return i;
        }
        return -1;
    }

    // Pumps as the UI loop would until pred() or the limit.
    template <class Pred>
    static bool PumpUntil(Pred pred, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            PumpMessages();
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
};

TEST_F(PulseRecorder, ListsDevicesAndTheMonitorLine) {
    WaveInRecorder r;
    ASSERT_GE(r.DeviceCount(), 1);
    for (int32_t i = 0; i < r.DeviceCount(); ++i) {
        EXPECT_FALSE(r.DeviceName(i).empty()) << i;
        EXPECT_LE(r.DeviceName(i).size(), 31u) << i;
    }
    const int id = MonitorIndex(r);
    ASSERT_GE(id, 0) << "test_sink.monitor is not listed";
    EXPECT_EQ(r.DeviceName(r.DeviceCount()), "");

    ASSERT_TRUE(r.SelectDevice(id));
    EXPECT_EQ(r.SelectedDevice(), id);
    // A source without ports: one line, named after the source, and it is the selected one.
    ASSERT_EQ(r.MixerLineCount(), 1);
    EXPECT_EQ(r.MixerLineName(0), kMonitorName);
    EXPECT_EQ(r.SelectedMixerLine(), 0);
    EXPECT_TRUE(r.SelectMixerLine(0));
    EXPECT_EQ(r.SelectedMixerLine(), 0);
    EXPECT_EQ(r.MixerLineType(-1), static_cast<int32_t>(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT));
}

TEST_F(PulseRecorder, VolumeWrittenReadsBack) {
    // A sink of its own: the level of test_sink.monitor stays as other tests expect it.
    ScopedNullSink sink("recorder_volume_sink", "RecorderVolumeSink");
    ASSERT_TRUE(sink.Loaded());
    WaveInRecorder r;
    const int id = MonitorIndex(r, "Monitor of RecorderVolumeSink");
    ASSERT_GE(id, 0);
    ASSERT_TRUE(r.SelectDevice(id));
    for (int32_t v : {0, 9999, 32768, 65535}) {
        r.MixerLineVolume(v);
        EXPECT_EQ(r.MixerLineVolume(), v);
    }
    // The server agrees: the same volume on every channel of the source, 65535 its 100 %.
    r.MixerLineVolume(16384);
    r.MixerLineVolume(65535);
    EXPECT_EQ(RunCommand("pactl get-source-volume recorder_volume_sink.monitor | grep -q "
                         "'front-left: 65536 / 100% .* front-right: 65536 / 100%'"),
              0);
}

// 2 s from the monitor through GotData: the tone arrives whole, at its frequency and level,
// with no gap and nothing lost.
class PulseRecorderFormats : public PulseRecorder,
                             public ::testing::WithParamInterface<std::pair<int32_t, int16_t>> {};

TEST_P(PulseRecorderFormats, GotDataDeliversTheToneWithoutGaps) {
    const auto [rate, channels] = GetParam();
    WaveInRecorder r;
    const int id = MonitorIndex(r);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(r.SelectDevice(id));
    std::vector<int16_t> recorded;
    std::vector<int32_t> lengths;
    r.GotData = [&](std::span<int16_t> buffer, int32_t& lngLen) {
        lengths.push_back(lngLen);
        EXPECT_EQ(buffer.size(), 10240u / 2);
        EXPECT_EQ(lngLen % (2 * channels), 0);
        recorded.insert(recorded.end(), buffer.begin(), buffer.begin() + lngLen / 2);
    };
    bool lost = false;
    r.DeviceLost = [&] { lost = true; };
    ASSERT_TRUE(r.StartRecord(rate, channels));
    ASSERT_TRUE(PumpUntil([&] { return recorded.size() >= static_cast<size_t>(2 * rate * channels); }, 10s));
    EXPECT_EQ(r.LostInputBytes(), 0);
    EXPECT_TRUE(r.StopRecord());
    EXPECT_FALSE(lost);

    // Every buffer but the stop's last was full: the reader never hands one back early while
    // running.
    ASSERT_GE(lengths.size(), 2u);
    const int32_t whole = 10240 / (2 * channels) * (2 * channels);
    EXPECT_TRUE(std::all_of(lengths.begin(), lengths.end() - 1, [&](int32_t n) { return n == whole; }));
    EXPECT_LE(lengths.back(), whole);
    const char* hz = std::getenv("MIVALTO_TONE_HZ");
    const double tone = hz ? std::atof(hz) : 1000.0;
    // PipeWire starts a new capture with about one graph cycle of silence, then the tone; and
    // now and then it skips its second cycle (seen with parec too): the first two cycles are
    // left out there.
    testsupport::DropLeadingSilence(recorded, channels);
    if (testsupport::TestServer() == testsupport::ServerKind::PipeWire)
        recorded.erase(recorded.begin(), recorded.begin() + std::min<size_t>(recorded.size(), 2048u * channels));
    // Half scale per channel; mono from the stereo tone is the servers' own mix (PulseAudio
    // averages, PipeWire sums at -3 dB).
    const double amplitude = 16384 * (channels == 1 ? testsupport::MonoOfEqualStereoGain() : 1.0);
    for (int ch = 0; ch < channels; ++ch) {
        const ToneCheck t = AnalyseTone(recorded, channels, ch, rate, tone);
        EXPECT_NEAR(t.frequency, tone, tone * 0.005) << "channel " << ch;
        // At 8 kHz the samples need not touch the crest, so the level is the RMS.
        EXPECT_LT(t.peak, amplitude * 1.03) << "channel " << ch;
        EXPECT_NEAR(t.rms, amplitude / std::sqrt(2.0), amplitude * 0.03) << "channel " << ch;
        // One lost frame at 44.1 kHz would jump by about 2,300, at 8 kHz by about 12,000.
        EXPECT_LT(t.worstJump, 400) << "channel " << ch << " at frame " << t.worstAt << " of " << t.frames;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PulseRecorderFormats,
                         ::testing::Values(std::make_pair(int32_t{44100}, int16_t{2}),
                                           std::make_pair(int32_t{8000}, int16_t{1})),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "Hz" + std::to_string(info.param.second) + "ch";
                         });

// The sound server dies mid-recording: what arrived is delivered, DeviceLost is raised once,
// StopRecord completes, and nothing hangs.
TEST_F(PulseRecorder, ServerDeathEndsTheRecordingCleanly) {
    PrivateServer server;
    ASSERT_TRUE(server.Running());
    const std::string saved = std::getenv("PULSE_SERVER");
    setenv("PULSE_SERVER", server.Address().c_str(), 1);
    InstallPulseBackend();
    {
        WaveInRecorder r;
        const int id = MonitorIndex(r);
        ASSERT_GE(id, 0);
        ASSERT_TRUE(r.SelectDevice(id));
        int calls = 0, lost = 0;
        r.GotData = [&](std::span<int16_t>, int32_t&) { ++calls; };
        r.DeviceLost = [&] {
            ++lost;
            r.StopRecord();
        };
        ASSERT_TRUE(r.StartRecord(44100, 2));
        ASSERT_TRUE(PumpUntil([&] { return calls > 0; }, 5s));
        server.Kill();
        EXPECT_TRUE(PumpUntil([&] { return lost > 0; }, 5s));
        EXPECT_FALSE(r.IsRecording());
        PumpMessages();
        EXPECT_EQ(lost, 1);
        // The dead server: no devices, and a new start fails rather than hangs.
        EXPECT_EQ(r.DeviceCount(), 0);
        EXPECT_FALSE(r.StartRecord(44100, 2));
    }
    setenv("PULSE_SERVER", saved.c_str(), 1);
}

// The server freezes a second before the stop: the take keeps its time, the second the
// server never delivered as silence counted lost, and a new null sink's late first audio as
// silence counted apart. (The stop's own wait gives up within its
// bound; the stop as a whole also closes the device on the frozen server, which has its own
// timeouts: its time is a figure, not asserted.)
TEST_F(PulseRecorder, ServerFrozenAtTheStopKeepsTheTimeAsLost) {
    PrivateServer server;
    ASSERT_TRUE(server.Running());
    const std::string saved = std::getenv("PULSE_SERVER");
    setenv("PULSE_SERVER", server.Address().c_str(), 1);
    InstallPulseBackend();
    {
        WaveInRecorder r;
        const int id = MonitorIndex(r);
        ASSERT_GE(id, 0);
        ASSERT_TRUE(r.SelectDevice(id));
        size_t bytes = 0;
        r.GotData = [&](std::span<int16_t>, int32_t& n) { bytes += static_cast<size_t>(n); };
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(r.StartRecord(44100, 2));
        // A new null sink's monitor delivers its first audio a second or two late.
        ASSERT_TRUE(PumpUntil([&] { return bytes > 0; }, 5s));
        PumpUntil([] { return false; }, 2s);
        server.Freeze(true);
        PumpUntil([] { return false; }, 1s);
        const auto click = std::chrono::steady_clock::now();
        EXPECT_TRUE(r.StopRecord());
        const auto stopped = std::chrono::steady_clock::now();
        server.Freeze(false);
        const double takeS = static_cast<double>(bytes) / 176400.0;
        const double clicksS = std::chrono::duration<double>(click - start).count();
        const double lostS = static_cast<double>(r.LostInputBytes()) / 176400.0;
        const double lateS = static_cast<double>(r.LateStartInputBytes()) / 176400.0;
        const double stallMs = std::chrono::duration<double, std::milli>(stopped - click).count();
        std::printf("[figures] server frozen 1 s before the stop: take %.3f s between the clicks %.3f s, lost %.3f s, "
                    "late start %.3f s, the stop took %.1f ms\n", takeS, clicksS, lostS, lateS, stallMs);
        EXPECT_NEAR(takeS, clicksS, 0.3) << "the take against the time between the clicks";
        EXPECT_LT(lateS, clicksS - 2.9) << "the late start is the time before the first audio";
        EXPECT_NEAR(lostS, 1.0, 0.3) << "the second the server never delivered";
    }
    setenv("PULSE_SERVER", saved.c_str(), 1);
}

}  // namespace
