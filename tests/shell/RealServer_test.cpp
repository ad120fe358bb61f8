// Takes through the window on the real sound server of test.sh (PulseAudio, then PipeWire),
// from every kind of source it carries: frame-counter pipe sources (every frame of a take is
// checked against the clicks), a sine source that hands over 2 s at once, a sink's monitor
// fed only by a player with 2 s buffers; sources that come and go; two windows at once.
#include "ShellFixture.h"

#include "effects/clsDSP.h"
#include "encoder/EncoderWAV.h"
#include "platform/pulse/PulseBackend.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseSources.h"
#include "shell/StatusNotice.h"
#include "support/CounterPlayer.h"
#include "support/FrameCounter.h"
#include "support/Readers.h"
#include "support/Server.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <spawn.h>
#include <sys/mount.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

extern char** environ;

using namespace shelltest;
using testsupport::MonotonicNs;

namespace {

bool OnPipeWire() {
    const char* s = std::getenv("MIVALTO_SERVER");
    return s && std::string(s) == "pipewire";
}

// Runs a program with its arguments (no shell); its exit status, its output in *out.
int RunProgram(std::vector<std::string> argv, std::string* out = nullptr) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The latency the server runs a source at now, in ms; -1 when it does not say (PipeWire
// lists none).
double SourceLatencyMs(const std::string& name) {
    const auto server = mivalto::pulse::PulseConnection::Connect(std::chrono::seconds(2));
    if (!server) return -1;
    const auto source = mivalto::pulse::GetSource(*server, name);
    return source && source->configuredLatency > 0 ? static_cast<double>(source->configuredLatency) / 1000.0 : -1;
}

// One take's clicks, on the pacers' clock.
struct Clicks {
    int64_t start = 0;
    int64_t stop = 0;
    double Seconds() const { return static_cast<double>(stop - start) / 1e9; }
};

class RealServerTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no private sound server (run through test.sh)";
        InstallPulseBackend();
    }

    // The device of a source by its server name, chosen as the user does.
    static bool Choose(Form1& f, const std::string& source) {
        const int i = f.cboDev->findData(QString::fromStdString(source), Form1::kDeviceKeyRole);
        if (i < 0) return false;
        f.cboDev->setCurrentIndex(i);
        f.cboDev_Click();
        return true;
    }

    // Rate and channels typed in, the file holding the input unchanged.
    static void Format(Form1& f, int rate, int channels) {
        f.chkStereo->setChecked(channels == 2);
        f.cboSamplerate->setEditText(QString::number(rate));
        f.clsEncoder->SetPCMFormat(rate, static_cast<int16_t>(channels), "", "");
    }

    // Records for `seconds` through the window: start click, the window running, stop click.
    static Clicks Take(Form1& f, double seconds) {
        Clicks c;
        c.start = MonotonicNs();
        QTest::mouseClick(f.cmdDo, Qt::LeftButton);
        EXPECT_TRUE(f.clsRecorder->IsRecording());
        Spin(static_cast<int>(seconds * 1000));
        c.stop = MonotonicNs();
        QTest::mouseClick(f.cmdDo, Qt::LeftButton);
        EXPECT_FALSE(f.clsRecorder->IsRecording());
        return c;
    }

    // Checks a frame-counter take against its clicks; the analysis for the figures.
    static testsupport::CounterTake CheckCounterTake(const std::string& path, const std::string& source,
                                                     int channels, const Clicks& clicks, double fragmentMs) {
        return CheckCounterTake(std::vector<std::string>{path}, source, channels, clicks, fragmentMs);
    }
    // The same for a take in several files, joined in order.
    static testsupport::CounterTake CheckCounterTake(const std::vector<std::string>& paths, const std::string& source,
                                                     int channels, const Clicks& clicks, double fragmentMs) {
        const auto state = testsupport::PacerStateOf(source);
        EXPECT_TRUE(state) << "no pacer state for " << source;
        std::vector<int16_t> samples;
        for (const auto& path : paths) {
            std::string error;
            const auto wav = testsupport::ReadWavPcm16(path, &error);
            EXPECT_TRUE(wav) << error;
            if (!wav) return {};
            EXPECT_EQ(wav->channels, channels);
            samples.insert(samples.end(), wav->samples.begin(), wav->samples.end());
        }
        if (!state) return {};
        const auto t = testsupport::AnalyseCounter(samples, channels, state->FrameAt(clicks.start));
        const double start = state->OffsetMs(t.first, clicks.start);
        const double end = state->OffsetMs(t.last, clicks.stop);
        // The server starts a new capture with some silence (PipeWire: a graph cycle of zeros).
        const double zerosMs = 1000.0 * static_cast<double>(t.leadingZeros) / state->rate;
        const double missingMs = 1000.0 * static_cast<double>(t.missing) / state->rate;
        std::printf("[figures] %s %s %.1f s: frames %zu, missing %lld, repeated %lld, zeros %.1f ms, start %+.1f ms, end %+.1f ms\n",
                    OnPipeWire() ? "pipewire" : "pulseaudio", source.c_str(), clicks.Seconds(), t.frames,
                    static_cast<long long>(t.missing), static_cast<long long>(t.repeated), zerosMs, start, end);
        if (!OnPipeWire()) {
            EXPECT_TRUE(t.Exact()) << "missing " << t.missing << ", repeated " << t.repeated << ", inserted "
                                   << t.inserted << ", breaks " << t.jumps.size();
            EXPECT_NEAR(start - zerosMs, 0.0, fragmentMs) << "first frame against the start click";
            EXPECT_NEAR(end, 0.0, fragmentMs) << "last frame against the stop click";
            return t;
        }
        // PipeWire's pipe source reads its FIFO a graph cycle at a time and keeps the pacer's
        // late writes as latency (a quarter to half a second behind the pacer here), and on two
        // busy cores the graph drops a cycle now and then for every reader. So the frames are
        // judged against each other: none repeated, few dropped by the server, none late at the
        // start, and the take spans exactly the time between the clicks.
        EXPECT_EQ(t.repeated, 0);
        EXPECT_EQ(t.inserted, 0);
        EXPECT_LE(t.missing, static_cast<int64_t>(t.frames / 50)) << "more than the graph's odd dropped cycle";
        // The capture begins with the graph's next cycle after the click (up to ~21 ms at a
        // quantum of 1,024 at 48 kHz, more on a loaded machine).
        EXPECT_LE(start - zerosMs, fragmentMs + 50.0) << "first frame later than the start click";
        // The take starts on the stream the window holds ready, at the click: its span is the
        // clicks' within a few ms (a stream opened at the click began 35-50 ms short).
        constexpr double kSpanMs = 30.0;
        EXPECT_NEAR(end - start - missingMs + zerosMs, 0.0, kSpanMs) << "the take against the time between the clicks";
        return t;
    }
};

struct PipeTake {
    int rate;
    int channels;
    double seconds;
};

class RealServerPipe : public RealServerTest, public ::testing::WithParamInterface<PipeTake> {};

// Every frame between the clicks, none twice, from the first to the last fragment.
TEST_P(RealServerPipe, TakeHoldsEveryFrameBetweenTheClicks) {
    const PipeTake p = GetParam();
    // The second server runs one test at a time: there the long takes are one format's.
    if (OnPipeWire() && p.seconds > 10 && p.rate != 44100) GTEST_SKIP() << "long takes at 44,100 Hz only on PipeWire";
    const std::string source = "pipe_" + std::to_string(p.rate) + "_" + std::to_string(p.channels);
    Form1& f = Open();
    ASSERT_TRUE(Choose(f, source)) << source;
    Format(f, p.rate, p.channels);
    Spin(300);
    const Clicks c = Take(f, p.seconds);
    EXPECT_TRUE(messages_.empty()) << messages_.front().text;
    // The take is cut to the clicks by the clock, not by fragments: 50 ms is generous.
    CheckCounterTake(Auto(1), source, p.channels, c, 50.0);
}

INSTANTIATE_TEST_SUITE_P(Sources, RealServerPipe,
                         ::testing::Values(PipeTake{44100, 2, 0.5}, PipeTake{44100, 2, 3}, PipeTake{44100, 2, 30},
                                           PipeTake{8000, 1, 0.5}, PipeTake{8000, 1, 3}, PipeTake{8000, 1, 30},
                                           PipeTake{2000, 1, 0.5}, PipeTake{2000, 1, 3}, PipeTake{2000, 1, 30}),
                         [](const auto& info) {
                             return std::to_string(info.param.rate) + "Hz" + std::to_string(info.param.channels) +
                                    "ch_" + std::to_string(static_cast<int>(info.param.seconds * 10)) + "ds";
                         });

// A take hidden in the tray for most of its time (its reader's buffers then wait for the
// window's slow beat, its paced buffers for the next pump), stopped after the window is back
// or while it is still hidden: every frame between the clicks all the same.
TEST_F(RealServerTest, ATakeInTheTrayHoldsEveryFrameBetweenTheClicks) {
    const std::string source = "pipe_44100_2";
    Form1& f = Open();
    ASSERT_TRUE(Choose(f, source)) << source;
    Format(f, 44100, 2);
    Spin(300);
    for (const bool shownAtTheStop : {true, false}) {
        SCOPED_TRACE(shownAtTheStop ? "stopped on screen" : "stopped in the tray");
        const std::string file = f.txtFile->text().toStdString();
        Clicks c;
        c.start = MonotonicNs();
        QTest::mouseClick(f.cmdDo, Qt::LeftButton);
        ASSERT_TRUE(f.clsRecorder->IsRecording());
        Spin(300);
        QTest::mouseClick(f.Command4, Qt::LeftButton);
        ASSERT_TRUE(f.isHidden());
        Spin(3000);
        if (shownAtTheStop) {
            f.ShowFromTray();
            Spin(300);
        }
        c.stop = MonotonicNs();
        f.cmdDo->click();
        EXPECT_FALSE(f.clsRecorder->IsRecording());
        EXPECT_TRUE(messages_.empty()) << messages_.front().text;
        CheckCounterTake(file, source, 2, c, 50.0);
        if (!shownAtTheStop) f.ShowFromTray();
        Spin(300);
    }
}

// A source that hands over 2 s at once: the take is as long as the time between the clicks,
// and the tone runs through it without a break.
TEST_F(RealServerTest, BurstySourceKeepsTheTimeBetweenTheClicks) {
    // pipewire-pulse has no sine module: its sine_source is a continuous pipe, nothing bursty.
    if (OnPipeWire()) GTEST_SKIP() << "no bursty source on PipeWire";
    Form1& f = Open();
    if (!Choose(f, "sine_source")) GTEST_SKIP() << "this server has no sine source";
    Format(f, 44100, 1);
    Spin(300);
    const Clicks c = Take(f, 60);
    EXPECT_TRUE(messages_.empty()) << messages_.front().text;
    const auto wav = testsupport::ReadWavPcm16(Auto(1));
    ASSERT_TRUE(wav);
    const double seconds = static_cast<double>(wav->samples.size()) / 44100.0;
    std::printf("[figures] %s sine_source: take %.3f s between clicks %.3f s\n",
                OnPipeWire() ? "pipewire" : "pulseaudio", seconds, c.Seconds());
    EXPECT_NEAR(seconds, c.Seconds(), 0.1);
    // A 1 kHz sine moves at most 2 pi 1000 / 44100 of its peak from one sample to the next; a
    // gap or a repeat jumps further.
    int peak = 0;
    for (int16_t s : wav->samples) peak = std::max(peak, std::abs(int{s}));
    ASSERT_GT(peak, 1000);
    int worst = 0;
    size_t at = 0;
    for (size_t i = 1; i < wav->samples.size(); ++i) {
        const int jump = std::abs(wav->samples[i] - wav->samples[i - 1]);
        if (jump > worst) worst = jump, at = i;
    }
    EXPECT_LT(worst, peak * 0.16) << "a break in the tone at sample " << at;
}

// "What you hear" from a sink that only a player with 2 s buffers feeds: the take starts
// with what was heard at the click. A monitor hands over what the sink rendered ahead, a
// block at a time, and the take's first audio is the block after the click: the window keeps
// the sink's blocks short while it waits, and during the take lets them grow to the take's
// fragment (which spares the server).
TEST_F(RealServerTest, MonitorTakeStartsAtTheClick) {
    testsupport::CounterPlayer player;
    ASSERT_TRUE(player.Start("slow_sink", 44100, 2000)) << player.Error();
    Form1& f = Open();
    ASSERT_TRUE(Choose(f, "slow_sink.monitor"));
    Format(f, 44100, 2);
    Spin(2500);  // the player fills its buffer; the user picks the device, then clicks
    const double waiting = SourceLatencyMs("slow_sink.monitor");

    const int64_t heardAtClick = player.HeardFrame();
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_TRUE(f.clsRecorder->IsRecording());
    Spin(1000);
    const double taking = SourceLatencyMs("slow_sink.monitor");
    Spin(1000);
    const int64_t heardAtStop = player.HeardFrame();
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_GE(heardAtClick, 0);

    const auto wav = testsupport::ReadWavPcm16(Auto(1));
    ASSERT_TRUE(wav);
    const auto t = testsupport::AnalyseCounter(wav->samples, 2);
    // PipeWire now and then skips the second graph cycle of a new capture (parec too).
    const int64_t serverSkips = OnPipeWire() ? 2048 : 0;
    EXPECT_TRUE(t.first >= 0 && t.repeated == 0 && t.inserted == 0 && t.missing <= serverSkips)
        << "missing " << t.missing << ", repeated " << t.repeated << ", inserted " << t.inserted;
    const double startMs = 1000.0 * static_cast<double>(t.first - heardAtClick) / 44100.0;
    const double endMs = 1000.0 * static_cast<double>(t.last - heardAtStop) / 44100.0;
    std::printf("[figures] %s monitor of a 2 s player: zeros %zu frames, start %+.1f ms, end %+.1f ms, "
                "source latency %.1f ms waiting, %.1f ms during the take\n",
                OnPipeWire() ? "pipewire" : "pulseaudio", t.leadingZeros, startMs, endMs, waiting, taking);
    if (!OnPipeWire()) {
        EXPECT_NEAR(waiting, 60.0, 3.0) << "the sink's blocks while the window waits";
        EXPECT_NEAR(taking, 116.1, 3.0) << "the sink's blocks during the take";
    }
    EXPECT_NEAR(startMs, 0.0, 100.0) << "first frame against what was heard at the click";
    EXPECT_NEAR(endMs, 0.0, 100.0) << "last frame against what was heard at the stop";
}

// A source removed and added again while the window is open: the list follows, the gone one
// is refused, and once back it is recorded (not another source in its place).
TEST_F(RealServerTest, SourceRemovedAndAddedAgain) {
    std::string module;
    const auto load = [&] {
        return RunProgram({"pactl", "load-module", "module-null-sink", "sink_name=gone_sink",
                    "sink_properties=device.description=Gone"},
                   &module);
    };
    ASSERT_EQ(load(), 0);
    Form1& f = Open();
    const auto waitFor = [&](const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 5000) Spin(20);
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return f.cboDev->findData("gone_sink.monitor", Form1::kDeviceKeyRole) >= 0; }));
    ASSERT_TRUE(Choose(f, "gone_sink.monitor"));
    const QString name = f.cboDev->currentText();

    // By its index: unloading by name would take every null sink.
    ASSERT_EQ(RunProgram({"pactl", "unload-module", module.substr(0, module.find_first_of("\r\n"))}), 0);
    ASSERT_TRUE(waitFor([&] { return f.cboDev->currentData(Form1::kDeviceGoneRole).toBool(); }))
        << "the list still shows " << f.cboDev->currentText().toStdString();
    EXPECT_EQ(f.cboDev->currentText(), name + QString::fromUtf8("（已移除）"));
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    EXPECT_FALSE(f.clsRecorder->IsRecording());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].caption, "提示");

    ASSERT_EQ(load(), 0);
    ASSERT_TRUE(waitFor([&] { return f.cboDev->findData("gone_sink.monitor", Form1::kDeviceKeyRole) >= 0 &&
                                     !f.cboDev->currentData(Form1::kDeviceGoneRole).toBool(); }));
    ASSERT_TRUE(Choose(f, "gone_sink.monitor"));
    Format(f, 44100, 2);
    Spin(2500);  // a new sink renders 2 s at a time until the chosen device's request applies
    Take(f, 1.0);
    EXPECT_EQ(messages_.size(), 1u);
    EXPECT_GT(FileLength(Auto(1)), 46);
    RunProgram({"pactl", "unload-module", module.substr(0, module.find_first_of("\r\n"))});
}

// Two windows on one folder recording at the same time: each take whole, in its own file.
TEST_F(RealServerTest, TwoWindowsRecordAtOnce) {
    Form1& a = Open();
    auto b = std::make_unique<Form1>();
    ASSERT_TRUE(Choose(a, "pipe_44100_2"));
    ASSERT_TRUE(Choose(*b, "pipe_8000_1"));
    Format(a, 44100, 2);
    Format(*b, 8000, 1);
    Spin(300);
    Clicks ca, cb;
    ca.start = MonotonicNs();
    QTest::mouseClick(a.cmdDo, Qt::LeftButton);
    cb.start = MonotonicNs();
    QTest::mouseClick(b->cmdDo, Qt::LeftButton);
    ASSERT_TRUE(a.clsRecorder->IsRecording());
    ASSERT_TRUE(b->clsRecorder->IsRecording());
    EXPECT_EQ(a.txtFile->text().toStdString(), Auto(1));
    EXPECT_EQ(b->txtFile->text().toStdString(), Auto(2));
    Spin(2000);
    ca.stop = MonotonicNs();
    QTest::mouseClick(a.cmdDo, Qt::LeftButton);
    Spin(500);
    cb.stop = MonotonicNs();
    QTest::mouseClick(b->cmdDo, Qt::LeftButton);
    EXPECT_TRUE(messages_.empty()) << messages_.front().text;
    CheckCounterTake(Auto(1), "pipe_44100_2", 2, ca, 50.0);
    CheckCounterTake(Auto(2), "pipe_8000_1", 1, cb, 50.0);
    EXPECT_EQ(CounterText(), "3\r\n");
    b.reset();
}

// The disk fills during a take from the frame counter (a 2 MB tmpfs as the program's folder,
// about 11 s of 44,100 Hz stereo): the status bar warns before the end, the take ends with
// the reason, and the file holds every frame up to the full disk.
TEST_F(RealServerTest, AFullDiskEndsTheTakeWithItsReason) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string mnt = (home_ / "small").string();
    std::filesystem::create_directories(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mnt};
    setenv("MIVALTO_HOME", mnt.c_str(), 1);
    Form1& f = Open();
    ASSERT_TRUE(Choose(f, "pipe_44100_2"));
    Format(f, 44100, 2);
    // When the write that found the disk full was handed its buffer, and when the message came.
    int depth = 0;
    int64_t bufferAt = 0;
    const auto inner = f.clsRecorder->GotData;
    f.clsRecorder->GotData = [&, inner](std::span<int16_t> buffer, int32_t& len) {
        if (depth++ == 0) bufferAt = MonotonicNs();
        inner(buffer, len);
        --depth;
    };
    int64_t failedAt = 0;
    int64_t messageAt = 0;
    SetMessageBoxHook([&](HWND, const std::string& text, const std::string& caption, UINT) {
        messageAt = MonotonicNs();
        failedAt = bufferAt;
        messages_.push_back({text, caption, 0, f.clsRecorder->IsRecording()});
        return IDOK;
    });
    Spin(300);
    const std::string file = f.txtFile->text().toStdString();
    Clicks c;
    c.start = MonotonicNs();
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_TRUE(f.clsRecorder->IsRecording());
    std::vector<std::string> warnings;
    QElapsedTimer t;
    t.start();
    while (f.clsRecorder->IsRecording() && t.elapsed() < 30000) {
        Spin(50);
        const std::string text = f.sbarNotice->isHidden() ? "" : f.sbarNotice->text().toStdString();
        if (f.clsRecorder->IsRecording() && text.rfind("磁盘空间不足", 0) == 0 &&
            (warnings.empty() || warnings.back() != text))
            warnings.push_back(text);
    }
    c.stop = failedAt;
    ASSERT_FALSE(f.clsRecorder->IsRecording()) << "the disk never filled";
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "写入错误：磁盘已满（No space left on device）。录音已停止，已录下的内容已保存。");
    EXPECT_FALSE(messages_[0].recording);
    ASSERT_GE(warnings.size(), 2u) << "no warning while the disk filled";
    EXPECT_EQ(warnings.front().rfind("磁盘空间不足，剩余约 1", 0), 0u) << warnings.front();  // 10 to 11 s at the start
    std::printf("[figures] %s full disk: %zu warnings (%s ... %s), from the failing buffer to the message %.1f ms, "
                "take %.1f s\n",
                OnPipeWire() ? "pipewire" : "pulseaudio", warnings.size(), warnings.front().c_str(),
                warnings.back().c_str(), static_cast<double>(messageAt - failedAt) / 1e6,
                static_cast<double>(failedAt - c.start) / 1e9);
    EXPECT_TRUE(testsupport::ProbeWav(file));
    const auto wav = testsupport::ReadWavPcm16(file);
    ASSERT_TRUE(wav);
    EXPECT_GT(wav->samples.size() * 2, 2000000u - 100000u) << "the take ended before the disk was full";
    const auto state = testsupport::PacerStateOf("pipe_44100_2");
    ASSERT_TRUE(state);
    const auto take = testsupport::AnalyseCounter(wav->samples, 2, state->FrameAt(c.start));
    std::string breaks;
    for (const auto& j : take.jumps)
        breaks += " " + std::to_string(j.kind) + "@" + std::to_string(j.position) + "x" + std::to_string(j.frames);
    EXPECT_EQ(take.repeated, 0) << breaks;
    EXPECT_EQ(take.inserted, 0) << breaks << " of " << take.frames;
    if (!OnPipeWire()) {
        EXPECT_TRUE(take.Exact()) << "missing " << take.missing;
    }
    form_.reset();
}

struct SplitTake {
    const char* name;
    const char* family;  // "" for 16-bit PCM
    const char* description;
    int64_t splitBytes;  // each file holds about 5 s
};

class RealServerSplit : public RealServerTest, public ::testing::WithParamInterface<SplitTake> {};

// A take from the frame counter that fills its file goes on in the next numbered one while a
// second window records into the same folder: the files hold every frame once (PCM: by the
// counter; compressed: the decoded length against the audio handed over), each opens on its
// own, the numbering skips the second window's file and ends after the last one.
TEST_P(RealServerSplit, TakeGoesOnInTheNextFileFrameForFrame) {
    const SplitTake p = GetParam();
    Form1& a = Open();
    auto b = std::make_unique<Form1>();
    ASSERT_TRUE(Choose(a, "pipe_44100_2"));
    ASSERT_TRUE(Choose(*b, "pipe_8000_1"));
    Format(a, 44100, 2);
    Format(*b, 8000, 1);
    int blockFrames = 1;  // frames a block of the output holds
    if (*p.family) {
        const auto all = AcmEnumConvertibleFormats(MakePcm16Format(44100, 2));
        const auto c = std::find_if(all.begin(), all.end(), [&](const AcmFormatChoice& x) {
            return x.family == p.family && x.description == p.description;
        });
        ASSERT_NE(c, all.end()) << p.family << " " << p.description;
        a.clsEncoder->SetFormat(c->record.data(), static_cast<int32_t>(c->record.size()), c->description, c->family);
        blockFrames = c->format().wFormatTag == WAVE_FORMAT_MPEGLAYER3 ? 1152 : c->record[18] | c->record[19] << 8;
    }
    a.clsEncoder->SplitFileBytes(p.splitBytes);
    int64_t handedOver = 0;  // bytes of audio the window got
    const auto inner = a.clsRecorder->GotData;
    a.clsRecorder->GotData = [&, inner](std::span<int16_t> buffer, int32_t& len) {
        handedOver += len;
        inner(buffer, len);
    };
    Spin(300);

    Clicks ca, cb;
    ca.start = MonotonicNs();
    QTest::mouseClick(a.cmdDo, Qt::LeftButton);
    ASSERT_TRUE(a.clsRecorder->IsRecording());
    Spin(500);
    cb.start = MonotonicNs();
    QTest::mouseClick(b->cmdDo, Qt::LeftButton);
    ASSERT_TRUE(b->clsRecorder->IsRecording());
    EXPECT_EQ(b->txtFile->text().toStdString(), Auto(2));
    // What the status bar says, as the window shows it through the take.
    std::vector<std::string> notices;
    const auto watch = [&](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            Spin(50);
            const std::string text = a.sbarNotice->isHidden() ? "" : a.sbarNotice->text().toStdString();
            if (!text.empty() && (notices.empty() || notices.back() != text)) notices.push_back(text);
        }
    };
    watch(3000);
    cb.stop = MonotonicNs();
    QTest::mouseClick(b->cmdDo, Qt::LeftButton);
    watch(10000);
    ca.stop = MonotonicNs();
    const std::string writing = a.txtFile->text().toStdString();
    QTest::mouseClick(a.cmdDo, Qt::LeftButton);
    ASSERT_FALSE(a.clsRecorder->IsRecording());
    EXPECT_TRUE(messages_.empty()) << messages_.front().text;

    // a: 录音1, then the numbers b did not take.
    std::vector<std::string> files{Auto(1)};
    for (int n = 3; FileLength(Auto(n)) > 0; ++n) files.push_back(Auto(n));
    ASSERT_GE(files.size(), 3u) << "the take did not fill two files";
    std::vector<std::string> expected;
    for (size_t i = 1; i < files.size(); ++i)
        expected.push_back("已续录到 " + files[i].substr(files[i].find_last_of('/') + 1));
    EXPECT_EQ(notices, expected);
    EXPECT_EQ(writing, files.back()) << "txtFile names the file being written";
    EXPECT_EQ(a.strLastFile, files.back());
    const int next = 3 + static_cast<int>(files.size()) - 1;
    EXPECT_EQ(CounterText(), std::to_string(next) + "\r\n");
    EXPECT_EQ(a.txtFile->text().toStdString(), Auto(next));
    EXPECT_EQ(FileLength(Auto(next)), 0);
    CheckCounterTake(Auto(2), "pipe_8000_1", 1, cb, 50.0);

    const int64_t takeFrames = handedOver / 4;
    std::string perFile;
    int64_t decodedFrames = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file);
        EXPECT_LE(FileLength(file), p.splitBytes);
        const auto probe = testsupport::Run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", file});
        EXPECT_EQ(probe.status, 0);
        if (blockFrames != 1152) {  // sox reads no MP3 in WAV
            EXPECT_TRUE(testsupport::ProbeWav(file)) << "sox";
        }
        const auto decoded = testsupport::Run({"ffmpeg", "-v", "error", "-i", file, "-f", "s16le", "-ac", "2", "-"});
        EXPECT_EQ(decoded.status, 0);
        const int64_t frames = static_cast<int64_t>(decoded.out.size() / 4);
        EXPECT_GT(frames, 0);
        decodedFrames += frames;
        perFile += " " + std::to_string(frames);
    }
    std::printf("[figures] %s split %s: %zu files at %lld bytes, decoded frames%s = %lld, handed over %lld (%+lld)\n",
                OnPipeWire() ? "pipewire" : "pulseaudio", p.name, files.size(), static_cast<long long>(p.splitBytes),
                perFile.c_str(), static_cast<long long>(decodedFrames), static_cast<long long>(takeFrames),
                static_cast<long long>(decodedFrames - takeFrames));
    if (!*p.family) {
        EXPECT_EQ(decodedFrames, takeFrames);
        CheckCounterTake(files, "pipe_44100_2", 2, ca, 50.0);
    } else {
        // The last block is padded out; MP3 adds the encoder's delay (about a frame) as well.
        EXPECT_GE(decodedFrames, takeFrames);
        EXPECT_LT(decodedFrames, takeFrames + (blockFrames == 1152 ? 3 * 1152 : blockFrames));
    }
    b.reset();
}

INSTANTIATE_TEST_SUITE_P(Formats, RealServerSplit,
                         ::testing::Values(SplitTake{"PCM", "", "", 1000000},
                                           SplitTake{"IMA", "IMA ADPCM", "44,100 Hz, 4 Bit, Stereo", 250000},
                                           SplitTake{"MP3", "MPEG Layer-3", "128 kBit/s, 44,100 Hz, Stereo", 90000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop click and how long the window was busy with it (the click's handler returning).
double StopStallMs(Form1& f, Clicks* c) {
    c->stop = MonotonicNs();
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    return static_cast<double>(MonotonicNs() - c->stop) / 1e6;
}

// Sources whose clock is exact, 0.2 % slow or fast: the take ends with what the source delivered
// at the stop click, nothing heard after it, and the window does not wait for the wall
// clock's count of audio the source never made.
TEST_F(RealServerTest, ADriftingSourceEndsAtTheStopClick) {
    for (const char* source : {"pipe_44100_2", "pipe_44100_2_slow", "pipe_44100_2_fast"}) {
        SCOPED_TRACE(source);
        Form1& f = Open();
        ASSERT_TRUE(Choose(f, source)) << source;
        Format(f, 44100, 2);
        Spin(300);
        Clicks c;
        c.start = MonotonicNs();
        QTest::mouseClick(f.cmdDo, Qt::LeftButton);
        ASSERT_TRUE(f.clsRecorder->IsRecording());
        Spin(12000);
        const double stall = StopStallMs(f, &c);
        EXPECT_FALSE(f.clsRecorder->IsRecording());
        EXPECT_TRUE(messages_.empty()) << messages_.front().text;
        const auto state = testsupport::PacerStateOf(source);
        ASSERT_TRUE(state);
        if (!OnPipeWire()) {
            // PulseAudio hands a pipe's audio over as the pacer writes it: every frame, none
            // of them due after the click (the pacer writes in 5 ms steps).
            const auto t = CheckCounterTake(Auto(1), source, 2, c, 50.0);
            const double end = state->OffsetMs(t.last, c.stop);
            std::printf("[figures] pulseaudio %s: end %+.1f ms against the stop click, the stop kept the window "
                        "%.1f ms\n", source, end, stall);
            EXPECT_LE(end, 10.0) << "a frame due after the stop click";
        } else {
            // The graph's driver clocks a pipe source: a slow pacer's short reads come as a
            // cycle of zeros, a fast one's surplus waits in the FIFO. Judged against each
            // other, the frames span the time between the clicks.
            const auto wav = testsupport::ReadWavPcm16(Auto(1));
            ASSERT_TRUE(wav);
            const auto t = testsupport::AnalyseCounter(wav->samples, 2, state->FrameAt(c.start));
            const double start = state->OffsetMs(t.first, c.start);
            const double end = state->OffsetMs(t.last, c.stop);
            std::printf("[figures] pipewire %s %.1f s: inserted %lld, start %+.1f ms, end %+.1f ms, the stop kept "
                        "the window %.1f ms\n", source, c.Seconds(), static_cast<long long>(t.inserted), start, end,
                        stall);
            EXPECT_EQ(t.repeated, 0);
            EXPECT_LE(t.inserted, static_cast<int64_t>(t.frames / 300)) << "more than the slow pacer's shortfall";
            EXPECT_NEAR(end - start, 0.0, 60.0) << "the take against the time between the clicks";
        }
        form_.reset();
        std::filesystem::remove_all(home_ / "file");
        std::filesystem::remove(home_ / "nu.ini");
        messages_.clear();
    }
}

// A sink suspended during a take from its monitor: the take keeps the time between the clicks,
// the suspension as silence of its length at its place, and ends at what was heard at the stop.
TEST_F(RealServerTest, ASuspendedSinkIsSilenceOfItsLength) {
    if (OnPipeWire()) GTEST_SKIP() << "pipewire-pulse does not suspend a null sink on request";
    testsupport::ScopedNullSink sink("suspend_sink", "Suspended");
    ASSERT_TRUE(sink.Loaded());
    testsupport::CounterPlayer player;
    ASSERT_TRUE(player.Start("suspend_sink", 44100, 200)) << player.Error();
    Form1& f = Open();
    QElapsedTimer wait;
    wait.start();
    while (f.cboDev->findData("suspend_sink.monitor", Form1::kDeviceKeyRole) < 0 && wait.elapsed() < 5000) Spin(20);
    ASSERT_TRUE(Choose(f, "suspend_sink.monitor"));
    Format(f, 44100, 2);
    Spin(2500);
    Clicks c;
    c.start = MonotonicNs();
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_TRUE(f.clsRecorder->IsRecording());
    Spin(1500);
    const int64_t suspendedAt = MonotonicNs();
    ASSERT_EQ(RunProgram({"pactl", "suspend-sink", "suspend_sink", "1"}), 0);
    Spin(2000);
    ASSERT_EQ(RunProgram({"pactl", "suspend-sink", "suspend_sink", "0"}), 0);
    const double suspendedMs = static_cast<double>(MonotonicNs() - suspendedAt) / 1e6;
    Spin(1500);
    const int64_t heardAtStop = player.HeardFrame();
    const double stall = StopStallMs(f, &c);
    const auto wav = testsupport::ReadWavPcm16(Auto(1));
    ASSERT_TRUE(wav);
    const size_t frames = wav->samples.size() / 2;
    // The longest run of silence: the suspension.
    size_t run = 0, longest = 0, lastFrame = 0;
    for (size_t i = 0; i < frames; ++i) {
        const bool zero = wav->samples[2 * i] == 0 && wav->samples[2 * i + 1] == 0;
        run = zero ? run + 1 : 0;
        longest = std::max(longest, run);
        if (!zero) lastFrame = i;
    }
    const int64_t last = static_cast<int64_t>(static_cast<uint16_t>(wav->samples[2 * lastFrame])) |
                         static_cast<int64_t>(static_cast<uint16_t>(wav->samples[2 * lastFrame + 1])) << 16;
    const double takeMs = 1000.0 * static_cast<double>(frames) / 44100.0;
    const double silenceMs = 1000.0 * static_cast<double>(longest) / 44100.0;
    const double endMs = 1000.0 * static_cast<double>(last - heardAtStop) / 44100.0;
    std::printf("[figures] %s suspended %.0f ms: take %.1f ms between clicks %.1f ms, silence %.1f ms, "
                "end %+.1f ms against what was heard at the stop, the stop kept the window %.1f ms\n",
                OnPipeWire() ? "pipewire" : "pulseaudio", suspendedMs, takeMs, c.Seconds() * 1000, silenceMs, endMs,
                stall);
    EXPECT_NEAR(silenceMs, suspendedMs, 150.0) << "the suspension as silence";
    EXPECT_NEAR(takeMs, c.Seconds() * 1000, 300.0) << "the take against the time between the clicks";
    EXPECT_NEAR(endMs, 0.0, 100.0) << "last frame against what was heard at the stop";
    // And it is said, with its length.
    const auto said = std::find_if(messages_.begin(), messages_.end(),
                                   [](const auto& m) { return m.text.find("挂起了 ") != std::string::npos; });
    ASSERT_NE(said, messages_.end()) << "no word of the suspension";
    const double saidSeconds = std::atof(said->text.c_str() + said->text.find("挂起了 ") + std::strlen("挂起了 "));
    EXPECT_NEAR(saidSeconds * 1000, suspendedMs, 150.0) << said->text;
}

// A take started at once on a sink's monitor that renders in long blocks (a player with 2 s
// buffers, nothing else asking for less): its first audio comes when the sink next wakes and
// takes the stream's latency, up to two seconds after the click. The take keeps the time
// between the clicks, the time before that audio as silence, shown and said with its length.
TEST_F(RealServerTest, ALateFirstAudioIsSilenceSaidWithItsLength) {
    testsupport::ScopedNullSink sink("late_sink", "LateStart");
    ASSERT_TRUE(sink.Loaded());
    testsupport::CounterPlayer player;
    ASSERT_TRUE(player.Start("late_sink", 44100, 2000)) << player.Error();
    Form1& f = Open();
    QElapsedTimer wait;
    wait.start();
    while (f.cboDev->findData("late_sink.monitor", Form1::kDeviceKeyRole) < 0 && wait.elapsed() < 5000) Spin(20);
    Spin(2500);  // the sink runs in the player's long blocks
    ASSERT_TRUE(Choose(f, "late_sink.monitor"));
    Format(f, 44100, 2);
    Clicks c;
    c.start = MonotonicNs();
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_TRUE(f.clsRecorder->IsRecording());
    Spin(3500);
    const QString shown = f.sbarPanel2->text();
    StopStallMs(f, &c);
    const auto wav = testsupport::ReadWavPcm16(Auto(1));
    ASSERT_TRUE(wav);
    const size_t frames = wav->samples.size() / 2;
    size_t zeros = 0;
    while (zeros < frames && wav->samples[2 * zeros] == 0 && wav->samples[2 * zeros + 1] == 0) ++zeros;
    const double takeS = static_cast<double>(frames) / 44100.0;
    const double zerosS = static_cast<double>(zeros) / 44100.0;
    const auto said = std::find_if(messages_.begin(), messages_.end(),
                                   [](const auto& m) { return m.text.find("才送来第一段声音") != std::string::npos; });
    std::printf("[figures] %s late first audio: take %.3f s between clicks %.3f s, leading silence %.3f s, "
                "said: %s\n",
                OnPipeWire() ? "pipewire" : "pulseaudio", takeS, c.Seconds(), zerosS,
                said == messages_.end() ? "-" : said->text.c_str());
    EXPECT_NEAR(takeS, c.Seconds(), 0.25) << "the take against the time between the clicks";
    // Late by less than a gap is the usual start; beyond it, said with its length.
    if (zerosS > 0.3) {
        ASSERT_NE(said, messages_.end()) << "no word of the late start";
        const double saidS = std::atof(said->text.c_str() + said->text.find("录音开始 ") + std::strlen("录音开始 "));
        EXPECT_NEAR(saidS, zerosS, 0.15) << said->text;
        EXPECT_TRUE(shown.contains(QString::fromUtf8("开头静音 "))) << shown.toStdString();
    } else if (said == messages_.end()) {
        EXPECT_FALSE(shown.contains(QString::fromUtf8("开头静音"))) << shown.toStdString();
    }
}

// The program stopped for 30 s (as by kill -STOP) in a take: the server keeps what its queue
// holds and drops the rest. The take keeps the time between the clicks, the dropped audio as
// silence of its length, and says it was lost.
TEST_F(RealServerTest, AStalledProgramKeepsTheTimeAndSaysTheLoss) {
    const char* source = "pipe_44100_2";
    Form1& f = Open();
    ASSERT_TRUE(Choose(f, source));
    Format(f, 44100, 2);
    Spin(300);
    Clicks c;
    c.start = MonotonicNs();
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_TRUE(f.clsRecorder->IsRecording());
    Spin(1000);
    // Stops this process, lets it go on 30 s later.
    ASSERT_EQ(RunProgram({"sh", "-c", "kill -STOP $1; sleep 30; kill -CONT $1", "sh", std::to_string(getpid())}), 0);
    Spin(3000);
    const double stall = StopStallMs(f, &c);
    const auto wav = testsupport::ReadWavPcm16(Auto(1));
    ASSERT_TRUE(wav);
    const size_t frames = wav->samples.size() / 2;
    size_t zeros = 0;
    int64_t first = -1, last = -1, counted = 0;
    for (size_t i = 0; i < frames; ++i) {
        const int64_t n = static_cast<int64_t>(static_cast<uint16_t>(wav->samples[2 * i])) |
                          static_cast<int64_t>(static_cast<uint16_t>(wav->samples[2 * i + 1])) << 16;
        if (n == 0) {
            ++zeros;
            continue;
        }
        if (first < 0) first = n;
        last = n;
        ++counted;
    }
    const double missingMs = 1000.0 * static_cast<double>(last - first + 1 - counted) / 44100.0;
    const double silenceMs = 1000.0 * static_cast<double>(zeros) / 44100.0;
    const double takeMs = 1000.0 * static_cast<double>(frames) / 44100.0;
    std::string said;
    for (const auto& m : messages_) said += m.text + " ";
    std::printf("[figures] %s program stopped 30 s: take %.1f ms between clicks %.1f ms, missing %.1f ms, silence "
                "%.1f ms, the stop kept the window %.1f ms; said: %s\n",
                OnPipeWire() ? "pipewire" : "pulseaudio", takeMs, c.Seconds() * 1000, missingMs, silenceMs, stall,
                said.c_str());
    EXPECT_NEAR(takeMs, c.Seconds() * 1000, 300.0) << "the take against the time between the clicks";
    if (missingMs > 100.0) {
        EXPECT_NEAR(silenceMs, missingMs, 300.0) << "the dropped audio as silence";
        const size_t at = said.find("丢失了 ");
        ASSERT_NE(at, std::string::npos) << "no word of the loss";
        EXPECT_NEAR(std::atof(said.c_str() + at + std::strlen("丢失了 ")) * 1000, missingMs, 300.0) << said;
    }
}

// An environment variable set for a scope, as it was afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// What the UI loop did around a stop click: its longest stall (the largest gap of a 5 ms
// heartbeat) and how long an event posted just before the click waited to run.
struct StopResponse {
    double stallMs = 0;
    double answeredMs = -1;
};

// A server frozen this long before the stop click has not delivered what it captured
// meanwhile: the stop waits for it, in vain.
constexpr int kFreezeLeadMs = 150;

// A take stopped while the source or the server is in some state at the click.
struct StopCase {
    const char* name;
    // A pipe source; nullptr: the monitor of a sink of the test's own, played into by a
    // frame counter with a short buffer.
    const char* source;
    // Frozen: the server (a PulseAudio daemon of the test's own, so that no other test stalls
    // with it) stands still from just before the click for 3 s.
    enum class At { Running, Suspended, Frozen } at;
    double spanMs;  // how far the take's length may be from the time between the clicks
};

// Named by its row, in test names and failures.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class RealServerStop : public RealServerTest, public ::testing::WithParamInterface<StopCase> {
protected:
    // Clicks stop (c->stop is the click) and runs the loop until the take is complete;
    // *heard: the frame the player had the server play at the click.
    static StopResponse ClickStop(Form1& f, Clicks* c, testsupport::CounterPlayer* player, int64_t* heard) {
        StopResponse r;
        int64_t last = MonotonicNs();
        QTimer beat;
        beat.setTimerType(Qt::PreciseTimer);
        beat.setInterval(5);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            const int64_t now = MonotonicNs();
            r.stallMs = std::max(r.stallMs, static_cast<double>(now - last) / 1e6);
            last = now;
        });
        beat.start();
        Spin(100);
        r.stallMs = 0;
        *heard = player->HeardFrame();
        c->stop = MonotonicNs();
        QTimer::singleShot(0, [&] { r.answeredMs = static_cast<double>(MonotonicNs() - c->stop) / 1e6; });
        QTest::mouseClick(f.cmdDo, Qt::LeftButton);
        QElapsedTimer wait;
        wait.start();
        while (f.clsRecorder && f.clsRecorder->IsRecording() && wait.elapsed() < 5000) Spin(5);
        Spin(100);
        return r;
    }
};

// The window answers at once at the stop, whatever the server does meanwhile, and the take
// still ends at the click: what was heard before it kept, nothing after it, what never came
// kept as silence.
TEST_P(RealServerStop, TheWindowAnswersWhileTheTakeEnds) {
    const StopCase p = GetParam();
    using At = StopCase::At;
    if (OnPipeWire() && p.at == At::Suspended) GTEST_SKIP() << "pipewire-pulse does not suspend a null sink on request";
    std::optional<testsupport::PrivateServer> own;
    std::optional<ScopedEnv> server;
    if (p.at == At::Frozen) {
        own.emplace();
        ASSERT_TRUE(own->Running());
        server.emplace("PULSE_SERVER", own->Address());
    }
    const std::string sinkName = own ? "doomed" : std::string("stop_") + p.name;
    std::optional<testsupport::ScopedNullSink> sink;
    testsupport::CounterPlayer player;
    if (!p.source) {
        if (!own) {
            sink.emplace(sinkName, "Stop");
            ASSERT_TRUE(sink->Loaded());
        }
        ASSERT_TRUE(player.Start(sinkName, 44100, 200)) << player.Error();
    }
    const std::string source = p.source ? p.source : sinkName + ".monitor";
    Form1& f = Open();
    QElapsedTimer listed;
    listed.start();
    while (f.cboDev->findData(QString::fromStdString(source), Form1::kDeviceKeyRole) < 0 && listed.elapsed() < 5000)
        Spin(20);
    ASSERT_TRUE(Choose(f, source)) << source;
    Format(f, 44100, 2);
    Spin(p.source ? 300 : 2500);
    Clicks c;
    c.start = MonotonicNs();
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_TRUE(f.clsRecorder->IsRecording());
    Spin(2000);
    if (p.at == At::Suspended) {
        ASSERT_EQ(RunProgram({"pactl", "suspend-sink", sinkName, "1"}), 0);
        Spin(1000);
    }
    bool thawed = true;
    if (own) {
        own->Freeze(true);
        thawed = false;
        QTimer::singleShot(3000, [&] {
            own->Freeze(false);
            thawed = true;
        });
        Spin(kFreezeLeadMs);
    }
    int64_t heard = -1;
    const StopResponse r = ClickStop(f, &c, &player, &heard);
    while (!thawed) Spin(20);
    if (p.at == At::Suspended) RunProgram({"pactl", "suspend-sink", sinkName, "0"});
    EXPECT_FALSE(f.clsRecorder->IsRecording());
    EXPECT_EQ(f.cmdDo->text(), QString::fromUtf8("开始录音"));

    const auto wav = testsupport::ReadWavPcm16(Auto(1));
    ASSERT_TRUE(wav) << "the file is not complete";
    const double takeMs = 1000.0 * static_cast<double>(wav->samples.size() / 2) / 44100.0;
    double endMs = 0;
    if (p.source) {
        const auto state = testsupport::PacerStateOf(source);
        ASSERT_TRUE(state);
        const auto t = testsupport::AnalyseCounter(wav->samples, 2, state->FrameAt(c.start));
        endMs = state->OffsetMs(t.last, c.stop);
        EXPECT_EQ(t.repeated, 0);
        // Nothing heard after the click (the pacer writes in 5 ms steps).
        EXPECT_LE(endMs, 10.0) << "a frame due after the stop click";
        if (!OnPipeWire()) {
            EXPECT_NEAR(endMs, 0.0, 50.0) << "the last frame against the click";
        }
    } else {
        // The counter the player played, against what the server played at the click.
        const auto t = testsupport::AnalyseCounter(wav->samples, 2);
        ASSERT_GE(t.last, 0) << "nothing of the player in the take";
        endMs = 1000.0 * static_cast<double>(t.last - heard) / 44100.0;
        EXPECT_EQ(t.repeated, 0);
        // A suspended sink plays nothing, and the player's count stands somewhere in its
        // buffer meanwhile: the take's end is the suspension's start, nothing to place.
        // A monitor hands over what its sink rendered ahead of the player's count, a block at
        // a time (as in ASuspendedSinkIsSilenceOfItsLength).
        if (p.at != At::Suspended) {
            EXPECT_LE(endMs, 100.0) << "a frame played after the stop click";
            // A frozen server never delivered what it captured in its last fragment before the
            // freeze and since.
            EXPECT_GE(endMs, p.at == At::Frozen ? -kFreezeLeadMs - 250.0 : -100.0) << "the take's end is missing";
        }
    }
    std::string said;
    for (const auto& m : messages_) said += m.text + " ";
    std::printf("[figures] %s %s: the stop stalled the window %.1f ms, answered after %.1f ms; take %.1f ms between "
                "clicks %.1f ms, last frame %+.1f ms against the click; said: %s\n",
                OnPipeWire() ? "pipewire" : "pulseaudio", p.name, r.stallMs, r.answeredMs, takeMs,
                c.Seconds() * 1000, endMs, said.c_str());
    EXPECT_LT(r.stallMs, 100.0) << "the window froze at the stop";
    EXPECT_GE(r.answeredMs, 0.0);
    EXPECT_LT(r.answeredMs, 100.0) << "an event posted at the click waited";
    // The take spans the clicks: what never came is silence of its length.
    EXPECT_NEAR(takeMs, c.Seconds() * 1000, p.spanMs) << "the take against the clicks";
    if (p.at == At::Frozen) {
        EXPECT_NE(said.find("丢失了"), std::string::npos) << "no word of what never came";
    }
    form_.reset();  // before the server of its own goes
}

INSTANTIATE_TEST_SUITE_P(Stops, RealServerStop,
                         // A monitor's take starts with the sink's next block (up to 60 ms).
                         ::testing::Values(StopCase{"exact", "pipe_44100_2", StopCase::At::Running, 60},
                                           StopCase{"slow", "pipe_44100_2_slow", StopCase::At::Running, 60},
                                           StopCase{"fast", "pipe_44100_2_fast", StopCase::At::Running, 60},
                                           StopCase{"monitor", nullptr, StopCase::At::Running, 100},
                                           StopCase{"suspended", nullptr, StopCase::At::Suspended, 300},
                                           StopCase{"frozen", nullptr, StopCase::At::Frozen, 300}),
                         [](const auto& info) { return std::string(info.param.name); });


// What comes while a take ends on a frozen server, 0.1 s after the stop click.
struct StopMeanwhile {
    const char* name;
    enum class Then { ClickAgain, Close, EndSession } then;
};

void PrintTo(const StopMeanwhile& c, std::ostream* os) { *os << c.name; }

class RealServerStopMeanwhile : public RealServerTest, public ::testing::WithParamInterface<StopMeanwhile> {};

// A second click, the window's end or the session's while the take ends: the take is still
// complete and ends at the click, and a take after it starts on the next file.
TEST_P(RealServerStopMeanwhile, TheTakeIsCompleteWhateverComes) {
    using Then = StopMeanwhile::Then;
    const StopMeanwhile p = GetParam();
    testsupport::PrivateServer own;
    ASSERT_TRUE(own.Running());
    const ScopedEnv server("PULSE_SERVER", own.Address());
    testsupport::CounterPlayer player;
    ASSERT_TRUE(player.Start("doomed", 44100, 200)) << player.Error();
    Form1& f = Open();
    ASSERT_TRUE(Choose(f, "doomed.monitor"));
    Format(f, 44100, 2);
    Spin(2500);
    Clicks c;
    c.start = MonotonicNs();
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_TRUE(f.clsRecorder->IsRecording());
    Spin(1500);
    own.Freeze(true);
    bool thawed = false;
    QTimer::singleShot(3000, [&] {
        own.Freeze(false);
        thawed = true;
    });
    Spin(kFreezeLeadMs);
    bool ending = false;
    bool acted = false;
    QTimer::singleShot(100, [&] {
        ending = f.clsRecorder && f.clsRecorder->IsStopping();
        acted = true;
        switch (p.then) {
            case Then::ClickAgain: QTest::mouseClick(f.cmdDo, Qt::LeftButton); break;
            case Then::Close: f.close(); break;
            case Then::EndSession: f.EndSession(); break;
        }
    });
    c.stop = MonotonicNs();
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    while (!acted || !thawed) Spin(20);
    EXPECT_TRUE(ending) << "the take had ended before";
    EXPECT_TRUE(!f.clsRecorder || !f.clsRecorder->IsRecording());
    EXPECT_EQ(f.clsRecorder == nullptr, p.then == Then::Close);

    const auto wav = testsupport::ReadWavPcm16(Auto(1));
    ASSERT_TRUE(wav) << "the file is not complete";
    const double takeMs = 1000.0 * static_cast<double>(wav->samples.size() / 2) / 44100.0;
    std::printf("[figures] %s frozen server, %s meanwhile: take %.1f ms between clicks %.1f ms\n",
                OnPipeWire() ? "pipewire" : "pulseaudio", p.name, takeMs, c.Seconds() * 1000);
    EXPECT_NEAR(takeMs, c.Seconds() * 1000, 300.0) << "the take against the clicks";
    if (p.then == Then::ClickAgain) {
        // The second click did not start a take: the next file waits empty, and takes it now.
        EXPECT_EQ(std::filesystem::file_size(Auto(2)), 0u);
        QTest::mouseClick(f.cmdDo, Qt::LeftButton);
        ASSERT_TRUE(f.clsRecorder->IsRecording());
        Spin(1000);
        QTest::mouseClick(f.cmdDo, Qt::LeftButton);
        EXPECT_FALSE(f.clsRecorder->IsRecording());
        const auto next = testsupport::ReadWavPcm16(Auto(2));
        ASSERT_TRUE(next);
        EXPECT_NEAR(static_cast<double>(next->samples.size() / 2) / 44.1, 1000.0, 300.0);
    }
    form_.reset();  // before the server of its own goes
}

INSTANTIATE_TEST_SUITE_P(Stops, RealServerStopMeanwhile,
                         ::testing::Values(StopMeanwhile{"click_again", StopMeanwhile::Then::ClickAgain},
                                           StopMeanwhile{"close", StopMeanwhile::Then::Close},
                                           StopMeanwhile{"end_session", StopMeanwhile::Then::EndSession}),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
