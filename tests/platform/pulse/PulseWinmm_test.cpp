// The PulseAudio backend of winmm on a real server (test.sh starts one with a null sink
// "test_sink" and a 1 kHz tone at half scale playing into it).
#include "platform/pulse/PulseBackend.h"
#include "platform/messageloop.h"
#include "platform/pulse/PulseSources.h"
#include "pulse_support.h"
#include "support/Server.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace pulse_test;
using namespace std::chrono_literals;

namespace {

class PulseWinmm : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "PULSE_SERVER is not set: no test sound server";
        // As under the program's event loop, which wakes for timed messages: the buffers the
        // wall clock or the pacing holds back are handed out by the pumping thread (these tests
        // pump every millisecond, so the hook itself has nothing to do). The recorder's tests
        // (PulseRecorder) run without one: the reader's loop hands them out itself.
        SetMessageTimerHook([](uint64_t) {});
        InstallPulseBackend();
        PumpMessages();
    }
    void TearDown() override {
        SetWinmmBackend(nullptr);
        SetMessageTimerHook(nullptr);
    }

    static double ToneHz() {
        const char* hz = std::getenv("MIVALTO_TONE_HZ");
        return hz ? std::atof(hz) : 1000.0;
    }

    // The mixer of a device and the control of a given type on the first line of a type.
    static DWORD Control(HMIXER m, DWORD lineId, DWORD type, MIXERCONTROLA* out) {
        MIXERLINECONTROLSA lc{};
        lc.cbStruct = sizeof lc;
        lc.dwLineID = lineId;
        lc.dwControlType = type;
        lc.cControls = 1;
        lc.cbmxctrl = sizeof(MIXERCONTROLA);
        lc.pamxctrl = out;
        return mixerGetLineControlsA(m, &lc, MIXER_GETLINECONTROLSF_ONEBYTYPE);
    }
};

TEST_F(PulseWinmm, ListsSourcesWithMonitorsAndShortNames) {
    const UINT n = waveInGetNumDevs();
    ASSERT_GE(n, 1u);
    bool monitor = false;
    for (UINT i = 0; i < n; ++i) {
        WAVEINCAPSA caps;
        ASSERT_EQ(waveInGetDevCapsA(i, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_GT(std::strlen(caps.szPname), 0u);
        EXPECT_LT(std::strlen(caps.szPname), sizeof caps.szPname);
        monitor |= std::string(caps.szPname) == kMonitorName;
    }
    EXPECT_TRUE(monitor) << "test_sink.monitor is not listed";
    WAVEINCAPSA caps;
    EXPECT_EQ(waveInGetDevCapsA(n, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(mixerGetNumDevs(), n);
}

TEST(PulseNames, CutAtCharacterBoundary) {
    using mivalto::pulse::CutUtf8;
    const struct {
        const char* text;
        size_t max;
        const char* expected;
    } rows[] = {
        {"short", 31, "short"},
        {"0123456789012345678901234567890123", 31, "0123456789012345678901234567890"},
        // 30 ASCII bytes and a 3-byte character: it does not fit in 31 bytes and is left out.
        {"012345678901234567890123456789\xE5\xBD\x95", 31, "012345678901234567890123456789"},
        // 29 ASCII bytes, a 2-byte character ending exactly at byte 31.
        {"01234567890123456789012345678\xC3\xA9xyz", 31, "01234567890123456789012345678\xC3\xA9"},
        {"\xE5\xBD\x95\xE9\x9F\xB3", 4, "\xE5\xBD\x95"},
    };
    for (const auto& r : rows) EXPECT_EQ(CutUtf8(r.text, r.max), r.expected) << r.text;
}

TEST_F(PulseWinmm, RefusesWhatItCannotCaptureExactly) {
    const int id = FindDevice(kMonitorName);
    ASSERT_GE(id, 0);
    const HWND w = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    WAVEFORMATEX f = MakePcm16Format(44100, 2);
    f.wBitsPerSample = 8;
    f.nBlockAlign = 2;
    HWAVEIN h = 0;
    EXPECT_EQ(waveInOpen(&h, id, &f, w, 0, CALLBACK_WINDOW), WAVERR_BADFORMAT);
    f = MakePcm16Format(0, 2);
    EXPECT_EQ(waveInOpen(&h, id, &f, w, 0, CALLBACK_WINDOW), WAVERR_BADFORMAT);
    f = MakePcm16Format(44100, 2);
    EXPECT_EQ(waveInOpen(&h, waveInGetNumDevs(), &f, w, 0, CALLBACK_WINDOW), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(h, 0u);
    DestroyWindow(w);
}

TEST_F(PulseWinmm, PreferredDeviceOpens) {
    // The server's default source is the null sink's monitor (the only source).
    WinmmCapture c;
    ASSERT_TRUE(c.Open(WAVE_MAPPER, 22050, 2, 3, 4096));
    EXPECT_TRUE(c.PumpUntilFrames(11025, 2, 10s));
}

// Stop hands back the partly filled buffer only; reset the rest, in order; close refuses
// while buffers are queued.
TEST_F(PulseWinmm, StopAndResetHandBuffersBack) {
    const int id = FindDevice(kMonitorName);
    ASSERT_GE(id, 0);
    WinmmCapture c;
    c.requeue = false;
    // A short first buffer shows that audio flows (a null sink may take a while to start);
    // then two of 5 s each, of which only the first gets filled. The stop takes the audio up
    // to the click that is still on its way, and an idle null sink's first audio comes up to
    // its old latency (2 s) late: so a buffer longer than the take and that lateness.
    constexpr DWORD kLong = 44100 * 4 * 5;
    ASSERT_TRUE(c.Open(id, 44100, 2, 3, kLong, 4410 * 4));
    ASSERT_TRUE(c.PumpUntilFrames(4410, 2, 5s));
    ASSERT_EQ(c.deliveredBytes.size(), 1u);
    c.PumpFor(300ms);
    EXPECT_EQ(c.deliveredBytes.size(), 1u);
    c.deliveredBytes.clear();
    c.deliveredIndex.clear();
    EXPECT_EQ(waveInClose(c.device), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInUnprepareHeader(c.device, &c.headers[2], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);

    ASSERT_EQ(waveInStop(c.device), MMSYSERR_NOERROR);
    PumpMessages();
    ASSERT_EQ(c.deliveredBytes.size(), 1u);
    EXPECT_EQ(c.deliveredIndex[0], 1u);
    EXPECT_GT(c.deliveredBytes[0], 0u);
    EXPECT_LT(c.deliveredBytes[0], kLong);
    EXPECT_EQ(c.deliveredBytes[0] % 4, 0u);
    EXPECT_TRUE(c.headers[1].dwFlags & WHDR_DONE);
    EXPECT_TRUE(c.headers[2].dwFlags & WHDR_INQUEUE);

    c.PumpFor(200ms);  // stopped: nothing more arrives
    EXPECT_EQ(c.deliveredBytes.size(), 1u);

    ASSERT_EQ(waveInReset(c.device), MMSYSERR_NOERROR);
    PumpMessages();
    ASSERT_EQ(c.deliveredBytes.size(), 2u);
    EXPECT_EQ(c.deliveredIndex[1], 2u);
    EXPECT_EQ(c.deliveredBytes[1], 0u);
    EXPECT_EQ(c.Close(), MMSYSERR_NOERROR);
}

// With no buffer queued, the stream keeps what arrives (well beyond its first second of
// reserve) and hands it to the next buffers, continuing the tone exactly; nothing is lost.
TEST_F(PulseWinmm, InputWithoutBuffersIsKeptForTheNextBuffers) {
    const int id = FindDevice(kMonitorName);
    ASSERT_GE(id, 0);
    WinmmCapture c;
    c.requeue = false;
    ASSERT_TRUE(c.Open(id, 8000, 1, 2, 1600));  // two buffers of 100 ms
    ASSERT_TRUE(c.PumpUntilFrames(1600, 1, 5s));
    c.PumpFor(2500ms);  // 2.5 s with no buffer queued
    ASSERT_EQ(c.deliveredBytes.size(), 2u);

    c.requeue = true;
    for (auto& h : c.headers) waveInAddBuffer(c.device, &h, sizeof(WAVEHDR));
    ASSERT_TRUE(c.PumpUntilFrames(8000 * 3, 1, 5s));
    testsupport::DropLeadingSilence(c.samples, 1);  // PipeWire starts a capture with some
    const ToneCheck joined = AnalyseTone(c.samples, 1, 0, 8000, ToneHz());
    EXPECT_LT(joined.worstJump, 400);
    uint64_t lost = 99;
    waveInGetLostBytes(c.device, &lost);
    EXPECT_EQ(lost, 0u);
}

// The recorder's buffers (10,240 bytes, 58 ms at 44,100 Hz stereo) ask the server for
// fragments of two: the sink behind the monitor runs at 116 ms and wakes half as often as at
// one buffer. The two buffers of a fragment still go out one by one, not in a clump.
TEST_F(PulseWinmm, TwoBuffersPerFragmentGoOutEvenlySpaced) {
    const testsupport::ScopedNullSink sink("pace_sink", "Pace_Output");
    ASSERT_TRUE(sink.Loaded());
    const int id = FindDevice("Monitor of Pace_Output");
    ASSERT_GE(id, 0);
    WinmmCapture c;
    ASSERT_TRUE(c.Open(id, 44100, 2, 5, 10240));
    // Flowing (an idle sink starts late), and the silence before its first audio handed out.
    ASSERT_TRUE(c.PumpUntilFrames(44100 / 2, 2, 5s));
    c.PumpFor(500ms);
    const size_t from = c.deliveredAt.size();
    c.PumpFor(3s);

    // The source runs at our fragment now (PipeWire lists no configured latency).
    if (testsupport::TestServer() != testsupport::ServerKind::PipeWire) {
        const auto server = mivalto::pulse::PulseConnection::Connect(2s);
        ASSERT_TRUE(server);
        const auto source = mivalto::pulse::GetSource(*server, "pace_sink.monitor");
        ASSERT_TRUE(source);
        EXPECT_NEAR(source->configuredLatency / 1000.0, 116.1, 2.0);
    }

    std::vector<double> gaps;
    for (size_t i = from + 1; i < c.deliveredAt.size(); ++i) {
        gaps.push_back(std::chrono::duration<double, std::milli>(c.deliveredAt[i] - c.deliveredAt[i - 1]).count());
    }
    ASSERT_GE(gaps.size(), 40u);  // 3 s of 58 ms buffers: about 51
    // A clump shows as a gap near zero, every other buffer; a busy machine may delay one now
    // and then.
    const auto clumped = std::count_if(gaps.begin(), gaps.end(), [](double g) { return g < 20; });
    EXPECT_LE(clumped, static_cast<long>(gaps.size() / 10)) << "of " << gaps.size() << " gaps";
    for (DWORD b : c.deliveredBytes) EXPECT_EQ(b, 10240u);
}

// The sample specs ("s16le 2ch 44100Hz") of the record streams on a source, as the server
// lists them, once there are `count` of them (or after 3 s: the streams there are then).
std::vector<std::string> StreamsOn(const std::string& source, size_t count) {
    std::vector<std::string> specs;
    for (int tries = 0; tries < 60; ++tries) {
        specs.clear();
        std::string index;
        if (FILE* p = popen("pactl list short sources", "r")) {
            char line[512];
            while (fgets(line, sizeof line, p)) {
                char name[256];
                int i = -1;
                if (std::sscanf(line, "%d %255s", &i, name) == 2 && source == name) index = std::to_string(i);
            }
            pclose(p);
        }
        if (FILE* p = popen("pactl list short source-outputs", "r")) {
            char line[512];
            while (fgets(line, sizeof line, p)) {
                // index, source, client, driver, format channels rate
                char on[32], format[32], channels[32], rate[32];
                if (std::sscanf(line, "%*s %31s %*s %*s %31s %31s %31s", on, format, channels, rate) == 4 &&
                    on == index) {
                    specs.push_back(std::string(format) + " " + channels + " " + rate);
                }
            }
            pclose(p);
        }
        if (specs.size() == count) break;
        std::this_thread::sleep_for(50ms);
    }
    std::sort(specs.begin(), specs.end());
    return specs;
}

// A chosen device (its mixer open) keeps one corked stream on its source. A take in that
// stream's format starts on it, ready long before the click, and leaves it waiting at the
// close; a take in another format opens its own, which then waits in its place for the next
// take in that format. Audio flows in each take.
TEST_F(PulseWinmm, TakeStartsOnTheWaitingStreamAndLeavesItWaiting) {
    const ScopedNullSink sink("standby_sink", "Standby_Output");
    ASSERT_TRUE(sink.Loaded());
    const std::string source = "standby_sink.monitor";
    const int id = FindDevice("Monitor of Standby_Output");
    ASSERT_GE(id, 0);
    HMIXER m = 0;
    ASSERT_EQ(mixerOpen(&m, id, 0, 0, MIXER_OBJECTF_WAVEIN), MMSYSERR_NOERROR);
    const std::vector<std::string> waiting = StreamsOn(source, 1);
    ASSERT_EQ(waiting.size(), 1u);
    int rate = 0, channels = 0;
    ASSERT_EQ(std::sscanf(waiting[0].c_str(), "s16le %dch %dHz", &channels, &rate), 2) << waiting[0];
    const int otherRate = rate == 8000 ? 11025 : 8000;
    const std::string other = "s16le 1ch " + std::to_string(otherRate) + "Hz";

    struct Take {
        int rate, channels;
        std::vector<std::string> during, after;
    };
    const Take takes[] = {
        {rate, channels, waiting, waiting},                   // on the waiting stream
        {otherRate, 1, {other, waiting[0]}, {other}},         // its own; it waits after
        {otherRate, 1, {other}, {other}},                     // on the one that waits now
        {rate, channels, {other, waiting[0]}, {waiting[0]}},  // and back
    };
    for (const Take& t : takes) {
        SCOPED_TRACE(std::to_string(t.rate) + " Hz, " + std::to_string(t.channels) + " ch");
        std::vector<std::string> during = t.during;
        std::sort(during.begin(), during.end());
        WinmmCapture c;
        ASSERT_TRUE(c.Open(id, t.rate, t.channels, 3, 4096));
        EXPECT_EQ(StreamsOn(source, during.size()), during);
        EXPECT_TRUE(c.PumpUntilFrames(t.rate / 4, t.channels, 5s));
        EXPECT_EQ(c.Close(), MMSYSERR_NOERROR);
        EXPECT_EQ(StreamsOn(source, t.after.size()), t.after);
    }

    // Told what format to expect, the device waits in it, and so does one chosen later.
    const WAVEFORMATEX expected = MakePcm16Format(22050, 2);
    const std::vector<std::string> ready{"s16le 2ch 22050Hz"};
    ASSERT_EQ(waveInExpectFormat(m, &expected), MMSYSERR_NOERROR);
    EXPECT_EQ(StreamsOn(source, 1), ready);
    {
        WinmmCapture c;
        ASSERT_TRUE(c.Open(id, 22050, 2, 3, 4096));
        EXPECT_EQ(StreamsOn(source, 1), ready);
        EXPECT_TRUE(c.PumpUntilFrames(22050 / 4, 2, 5s));
        EXPECT_EQ(c.Close(), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(mixerClose(m), MMSYSERR_NOERROR);
    EXPECT_TRUE(StreamsOn(source, 0).empty());
    ASSERT_EQ(mixerOpen(&m, id, 0, 0, MIXER_OBJECTF_WAVEIN), MMSYSERR_NOERROR);
    EXPECT_EQ(StreamsOn(source, 1), ready);
    WAVEFORMATEX eightBit = expected;
    eightBit.wBitsPerSample = 8;
    eightBit.nBlockAlign = 2;
    EXPECT_EQ(waveInExpectFormat(m, &eightBit), WAVERR_BADFORMAT);
    EXPECT_EQ(waveInExpectFormat(m + 1, &expected), MMSYSERR_INVALHANDLE);

    // With no mixer named: for the mixers opened from now on, the open one as it is.
    const WAVEFORMATEX mono = MakePcm16Format(11025, 1);
    ASSERT_EQ(waveInExpectFormat(0, &mono), MMSYSERR_NOERROR);
    EXPECT_EQ(StreamsOn(source, 1), ready);
    EXPECT_EQ(mixerClose(m), MMSYSERR_NOERROR);
    ASSERT_EQ(mixerOpen(&m, id, 0, 0, MIXER_OBJECTF_WAVEIN), MMSYSERR_NOERROR);
    EXPECT_EQ(StreamsOn(source, 1), std::vector<std::string>{"s16le 1ch 11025Hz"});
    EXPECT_EQ(mixerClose(m), MMSYSERR_NOERROR);
    EXPECT_TRUE(StreamsOn(source, 0).empty());
}

// Takes one after another on the device's waiting stream: each runs the tone unbroken from
// its first frame. (A stream uncorked for a second take opened it with a block that did not
// join the rest: a monitor's last, PipeWire's graph cycle.)
TEST_F(PulseWinmm, EveryTakeOnTheWaitingStreamIsUnbroken) {
    const int id = FindDevice(kMonitorName);
    ASSERT_GE(id, 0);
    const WAVEFORMATEX format = MakePcm16Format(44100, 2);
    ASSERT_EQ(waveInExpectFormat(0, &format), MMSYSERR_NOERROR);
    HMIXER m = 0;
    ASSERT_EQ(mixerOpen(&m, id, 0, 0, MIXER_OBJECTF_WAVEIN), MMSYSERR_NOERROR);
    for (int take = 1; take <= 3; ++take) {
        SCOPED_TRACE("take " + std::to_string(take));
        WinmmCapture c;
        ASSERT_TRUE(c.Open(id, 44100, 2, 5, 10240));
        ASSERT_TRUE(c.PumpUntilFrames(44100, 2, 5s));
        EXPECT_EQ(c.Close(), MMSYSERR_NOERROR);
        testsupport::DropLeadingSilence(c.samples, 2);  // PipeWire starts a capture with some
        // PipeWire often skips the second graph cycle of a new capture (parecord's too): a
        // break at frame 1,024 of every take. There only what follows is judged.
        if (testsupport::TestServer() == testsupport::ServerKind::PipeWire) {
            c.samples.erase(c.samples.begin(), c.samples.begin() + std::min<size_t>(c.samples.size(), 2 * 2048));
        }
        const ToneCheck tone = AnalyseTone(c.samples, 2, 0, 44100, ToneHz());
        EXPECT_LT(tone.worstJump, 400) << "at frame " << tone.worstAt;
        std::this_thread::sleep_for(500ms);  // the user looks, then clicks again
    }
    EXPECT_EQ(mixerClose(m), MMSYSERR_NOERROR);
}

TEST_F(PulseWinmm, MixerOfMonitorHasOneLineNamedAfterIt) {
    const int id = FindDevice(kMonitorName);
    ASSERT_GE(id, 0);
    HMIXER m = 0;
    ASSERT_EQ(mixerOpen(&m, id, 0, 0, MIXER_OBJECTF_WAVEIN), MMSYSERR_NOERROR);
    ASSERT_NE(m, 0u);
    MIXERCAPSA caps;
    ASSERT_EQ(mixerGetDevCapsA(m, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.cDestinations, 1u);
    EXPECT_STREQ(caps.szPname, kMonitorName);

    MIXERLINEA dst{};
    dst.cbStruct = sizeof dst;
    dst.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    ASSERT_EQ(mixerGetLineInfoA(m, &dst, MIXER_GETLINEINFOF_COMPONENTTYPE), MMSYSERR_NOERROR);
    EXPECT_EQ(dst.cConnections, 1u);
    MIXERLINEA src{};
    src.cbStruct = sizeof src;
    src.dwDestination = dst.dwDestination;
    src.dwSource = 0;
    ASSERT_EQ(mixerGetLineInfoA(m, &src, MIXER_GETLINEINFOF_SOURCE), MMSYSERR_NOERROR);
    EXPECT_STREQ(src.szName, kMonitorName);
    EXPECT_EQ(src.dwComponentType, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT);
    EXPECT_EQ(src.cChannels, 2u);

    // The selector has one item, and it is on.
    MIXERCONTROLA mux;
    ASSERT_EQ(Control(m, dst.dwLineID, MIXERCONTROL_CONTROLTYPE_MUX, &mux), MMSYSERR_NOERROR);
    ASSERT_EQ(mux.cMultipleItems, 1u);
    MIXERCONTROLDETAILS_BOOLEAN item{0};
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = mux.dwControlID;
    d.cChannels = 1;
    d.cMultipleItems = 1;
    d.cbDetails = 4;
    d.paDetails = &item;
    ASSERT_EQ(mixerGetControlDetailsA(m, &d, MIXER_GETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
    EXPECT_EQ(item.fValue, 1);
    EXPECT_EQ(mixerSetControlDetails(m, &d, MIXER_SETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
    EXPECT_EQ(mixerClose(m), MMSYSERR_NOERROR);
    EXPECT_EQ(mixerClose(m), MMSYSERR_INVALHANDLE);
}

TEST_F(PulseWinmm, VolumeWrittenReadsBackOnEveryChannel) {
    // A sink of its own: the level of test_sink.monitor stays as other tests expect it.
    ScopedNullSink sink("volume_sink", "VolumeSink");
    ASSERT_TRUE(sink.Loaded());
    const int id = FindDevice("Monitor of VolumeSink");
    ASSERT_GE(id, 0);
    HMIXER m = 0;
    ASSERT_EQ(mixerOpen(&m, id, 0, 0, MIXER_OBJECTF_WAVEIN), MMSYSERR_NOERROR);
    MIXERCONTROLA vol;
    ASSERT_EQ(Control(m, 0, MIXERCONTROL_CONTROLTYPE_VOLUME, &vol), MMSYSERR_NOERROR);
    EXPECT_EQ(vol.Bounds.dwMaximum, 65535u);

    MIXERCONTROLDETAILS_UNSIGNED v[2];
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = vol.dwControlID;
    d.cChannels = 2;
    d.cbDetails = 4;
    d.paDetails = v;
    ASSERT_EQ(mixerGetControlDetailsA(m, &d, MIXER_GETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
    EXPECT_EQ(v[0].dwValue, 65535u);  // a new sink starts at the server's 100 %

    for (DWORD value : {0u, 1u, 12345u, 32768u, 65534u, 65535u}) {
        v[0].dwValue = v[1].dwValue = value;
        ASSERT_EQ(mixerSetControlDetails(m, &d, MIXER_SETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
        v[0].dwValue = v[1].dwValue = 7;
        ASSERT_EQ(mixerGetControlDetailsA(m, &d, MIXER_GETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
        EXPECT_EQ(v[0].dwValue, value);
        EXPECT_EQ(v[1].dwValue, value);
    }
    // Channels apart, and one value for all.
    v[0].dwValue = 20000;
    v[1].dwValue = 40000;
    ASSERT_EQ(mixerSetControlDetails(m, &d, MIXER_SETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
    ASSERT_EQ(mixerGetControlDetailsA(m, &d, MIXER_GETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
    EXPECT_EQ(v[0].dwValue, 20000u);
    EXPECT_EQ(v[1].dwValue, 40000u);
    d.cChannels = 1;
    v[0].dwValue = 50000;
    ASSERT_EQ(mixerSetControlDetails(m, &d, MIXER_SETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
    d.cChannels = 2;
    ASSERT_EQ(mixerGetControlDetailsA(m, &d, MIXER_GETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
    EXPECT_EQ(v[0].dwValue, 50000u);
    EXPECT_EQ(v[1].dwValue, 50000u);
    mixerClose(m);
}

// A source that disappears mid-capture: the partial buffer comes back, MM_WIM_DEVICELOST is
// posted once, queuing fails, and the usual close-down works.
TEST_F(PulseWinmm, SourceThatDisappearsIsReportedGone) {
    ScopedNullSink sink("gone_sink", "GoneSink");
    ASSERT_TRUE(sink.Loaded());
    const int id = FindDevice("Monitor of GoneSink");
    ASSERT_GE(id, 0);
    WinmmCapture c;
    c.requeue = false;
    ASSERT_TRUE(c.Open(id, 44100, 2, 8, 44100 * 2));  // 0.5 s buffers
    // A null sink renders in long blocks until a recorder lowers its latency: the first
    // audio may take a while, and the time before it comes as silence with it.
    ASSERT_TRUE(c.PumpUntilFrames(1, 2, 5s));
    c.PumpFor(200ms);  // the next buffer is partly filled now
    const size_t full = c.deliveredBytes.size();
    ASSERT_GE(full, 1u);
    ASSERT_LT(full, 8u);
    ASSERT_TRUE(sink.Unload());
    c.PumpFor(500ms);
    EXPECT_EQ(c.deviceLost, 1);
    ASSERT_EQ(c.deliveredBytes.size(), full + 1);
    EXPECT_GT(c.deliveredBytes[full], 0u);
    EXPECT_LT(c.deliveredBytes[full], 44100u * 2);
    EXPECT_EQ(waveInAddBuffer(c.device, &c.headers[0], sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveInStart(c.device), MMSYSERR_NODRIVER);
    EXPECT_EQ(c.Close(), MMSYSERR_NOERROR);
    EXPECT_EQ(c.deliveredBytes.size(), 8u);
    EXPECT_EQ(c.deviceLost, 1);
}

// A server that dies mid-capture: reported gone, nothing hangs; afterwards there are no
// devices and every call answers at once.
TEST_F(PulseWinmm, ServerThatDiesIsReportedGone) {
    PrivateServer server;
    ASSERT_TRUE(server.Running());
    const std::string saved = std::getenv("PULSE_SERVER");
    setenv("PULSE_SERVER", server.Address().c_str(), 1);
    InstallPulseBackend();  // a fresh backend connects to the private server
    const int id = FindDevice("Monitor of Null Output");
    ASSERT_GE(id, 0);
    HMIXER m = 0;
    ASSERT_EQ(mixerOpen(&m, id, 0, 0, MIXER_OBJECTF_WAVEIN), MMSYSERR_NOERROR);
    {
        WinmmCapture c;
        ASSERT_TRUE(c.Open(id, 44100, 2, 5, 10240));
        ASSERT_TRUE(c.PumpUntilFrames(1, 2, 5s));
        server.Kill();
        c.PumpFor(500ms);
        EXPECT_EQ(c.deviceLost, 1);
        EXPECT_EQ(c.Close(), MMSYSERR_NOERROR);
    }
    const auto start = std::chrono::steady_clock::now();
    MIXERLINEA line{};
    line.cbStruct = sizeof line;
    EXPECT_EQ(mixerGetLineInfoA(m, &line, MIXER_GETLINEINFOF_DESTINATION), MMSYSERR_NODRIVER);
    EXPECT_EQ(mixerClose(m), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    // A generous bound that only a hang would break.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    setenv("PULSE_SERVER", saved.c_str(), 1);
}

// The server freezes after a take has stopped and before its close: the close, a stop's last
// step, holds the caller no longer than the stop's shortest wait instead of the server's
// timeout for the standby it would leave; once the server answers, the next take records.
TEST_F(PulseWinmm, ServerFrozenBeforeTheCloseHoldsItBriefly) {
    PrivateServer server;
    ASSERT_TRUE(server.Running());
    const std::string saved = std::getenv("PULSE_SERVER");
    setenv("PULSE_SERVER", server.Address().c_str(), 1);
    InstallPulseBackend();
    const int id = FindDevice("Monitor of Null Output");
    ASSERT_GE(id, 0);
    HMIXER m = 0;
    ASSERT_EQ(mixerOpen(&m, id, 0, 0, MIXER_OBJECTF_WAVEIN), MMSYSERR_NOERROR);  // a standby waits for it
    {
        WinmmCapture c;
        ASSERT_TRUE(c.Open(id, 44100, 2, 5, 10240));
        ASSERT_TRUE(c.PumpUntilFrames(4410, 2, 5s));
        c.requeue = false;
        ASSERT_EQ(waveInStop(c.device), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInReset(c.device), MMSYSERR_NOERROR);
        c.PumpFor(100ms);
        for (auto& h : c.headers) waveInUnprepareHeader(c.device, &h, sizeof(WAVEHDR));
        server.Freeze(true);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(waveInClose(c.device), MMSYSERR_NOERROR);
        const double closeMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        c.device = 0;
        server.Freeze(false);
        std::printf("[figures] server frozen before the close: the close took %.1f ms\n", closeMs);
        // The server's own timeout is 2 s; the stop's shortest wait 0.3 s.
        EXPECT_LT(closeMs, 1000.0);
    }
    {
        WinmmCapture c;
        ASSERT_TRUE(c.Open(id, 44100, 2, 5, 10240));
        EXPECT_TRUE(c.PumpUntilFrames(4410, 2, 5s)) << "no take after the server came back";
        EXPECT_EQ(c.Close(), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(mixerClose(m), MMSYSERR_NOERROR);
    setenv("PULSE_SERVER", saved.c_str(), 1);
}

TEST_F(PulseWinmm, NoServerMeansNoDevicesAtOnce) {
    const std::string saved = std::getenv("PULSE_SERVER");
    setenv("PULSE_SERVER", "unix:/nonexistent/mivalto/pulse.sock", 1);
    InstallPulseBackend();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    EXPECT_EQ(mixerGetNumDevs(), 0u);
    WAVEINCAPSA caps;
    EXPECT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NODRIVER);
    HMIXER m = 0;
    EXPECT_NE(mixerOpen(&m, 0, 0, 0, MIXER_OBJECTF_WAVEIN), MMSYSERR_NOERROR);
    HWAVEIN h = 0;
    const WAVEFORMATEX f = MakePcm16Format(44100, 2);
    EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    setenv("PULSE_SERVER", saved.c_str(), 1);
}

// A server that accepts the connection and never answers: the connect gives up at its
// deadline, and later calls do not wait again for a while.
TEST_F(PulseWinmm, SilentServerDoesNotHang) {
    const std::string path = "/tmp/mivalto-silent-" + std::to_string(::getpid()) + ".sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ::unlink(path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);  // the kernel completes connects; nobody replies

    const std::string saved = std::getenv("PULSE_SERVER");
    setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);
    InstallPulseBackend();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    EXPECT_EQ(mixerGetNumDevs(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, mivalto::pulse::kConnectTimeout);
    setenv("PULSE_SERVER", saved.c_str(), 1);
    ::close(listener);
    ::unlink(path.c_str());
}

}  // namespace
