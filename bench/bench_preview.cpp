// The listen-back window's figures on a sound server: the time from a click on "试听" to the
// first sound on the sink's monitor, and the CPU per second of playback, each against a peer
// in the same run: paplay for 16-bit PCM, ffplay -nodisp for MP3 inside WAV. Our player is
// measured twice: the core alone (MediaPlayer, no Qt) and the whole window (the main window's
// button, the preview with its display refreshed while it plays). Peers run as child
// processes measured by their own rusage.
//
// Usage: bench_preview WORKDIR SINK [SECONDS] [RUNS]
// Everything plays into SINK (PULSE_SINK); its monitor is recorded for the first sound. The
// script bench/preview_vs_paplay.sh runs it on a private PulseAudio server.
#include "platform/player/MediaPlayer.h"
#include "platform/pulse/PulseBackend.h"
#include "platform/pulse/PulsePlaybackStream.h"
#include "platform/qt/MediaPlayerWidget.h"
#include "platform/qt/QtPlatformGlue.h"
#include "shell/Form1.h"
#include "shell/FrmST.h"
#include "support/MonitorRecorder.h"
#include "support/Tones.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using testsupport::MonotonicNs;

double Seconds(const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6; }

double CpuSelf() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

void Spin(int ms) {
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (t.elapsed() < ms);
}

pid_t Spawn(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs a player to its end; its CPU seconds, -1 when it failed.
double ChildCpu(const std::vector<std::string>& argv) {
    const pid_t pid = Spawn(argv);
    if (pid < 0) return -1;
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

// The first loud frame at or after `from`, waiting up to 5 s; its time, or -1.
int64_t FirstSound(testsupport::MonitorRecorder& rec, size_t from, const std::function<void()>& spin) {
    const int64_t deadline = MonotonicNs() + 5'000'000'000;
    size_t scanned = from;
    while (MonotonicNs() < deadline) {
        const std::vector<int16_t> s = rec.Samples();
        for (size_t f = scanned; f * 2 + 1 < s.size(); ++f) {
            if (std::abs(int{s[f * 2]}) >= 4000) return rec.FrameTimeNs(f);
        }
        scanned = std::max(scanned, s.size() / 2);
        spin();
    }
    return -1;
}

struct Stats {
    double median = -1, min = -1, max = -1;
};
Stats Summary(std::vector<double> v) {
    Stats s;
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.min = v.front();
    s.max = v.back();
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_preview WORKDIR SINK [SECONDS] [RUNS]\n");
        return 2;
    }
    const std::string work = argv[1];
    const std::string sink = argv[2];
    const double seconds = argc > 3 ? std::atof(argv[3]) : 20.0;
    const int runs = argc > 4 ? std::atoi(argv[4]) : 10;
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("MIVALTO_HOME", (work + "/bench_preview_home").c_str(), 1);
    setenv("PULSE_SINK", sink.c_str(), 1);
    InstallPulsePlayback();
    setenv("SDL_AUDIODRIVER", "pulseaudio", 0);

    const std::string pcm = work + "/preview_pcm.wav";
    const std::string mp3 = work + "/preview_mp3.wav";
    const std::vector<testsupport::ToneSegment> tone{{seconds, 1000, 0.5}};
    if (const auto e = testsupport::WriteToneFile(pcm, "", "", 44100, 2, tone); !e.empty()) {
        std::fprintf(stderr, "%s\n", e.c_str());
        return 1;
    }
    if (const auto e = testsupport::WriteToneFile(mp3, "MPEG Layer-3", "128 kBit/s, 44,100 Hz, Stereo", 44100, 2, tone);
        !e.empty()) {
        std::fprintf(stderr, "%s\n", e.c_str());
        return 1;
    }

    QApplication app(argc, argv);
    InstallPulseBackend();
    QtPlatformGlue glue;
    Form1 form;

    // ---- First sound: a click on 试听 against starting paplay / ffplay.
    {
        testsupport::MonitorRecorder rec;
        if (!rec.Start(sink + ".monitor", 44100, 2) || !rec.WaitForFrames(4410, 5000)) {
            std::fprintf(stderr, "cannot record %s.monitor: %s\n", sink.c_str(), rec.Error().c_str());
            return 1;
        }
        const auto spinQt = [] { Spin(1); };
        const auto sleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
        for (const auto& [file, peer] : {std::pair{pcm, std::string("paplay")}, std::pair{mp3, std::string("ffplay")}}) {
            std::vector<double> ours, theirs;
            for (int i = 0; i < runs; ++i) {
                form.strLastFile = file;
                const size_t mark = rec.Frames();
                const int64_t clicked = MonotonicNs();
                form.CmdST->click();
                const int64_t heard = FirstSound(rec, mark, spinQt);
                ours.push_back(heard < 0 ? -1 : double(heard - clicked) / 1e6);
                if (form.Preview()) form.Preview()->close();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                Spin(400);  // silence again

                const size_t peerMark = rec.Frames();
                const int64_t started = MonotonicNs();
                const pid_t pid = peer == "paplay" ? Spawn({"paplay", file})
                                                   : Spawn({"ffplay", "-nodisp", "-autoexit", "-loglevel", "quiet", file});
                const int64_t peerHeard = pid < 0 ? -1 : FirstSound(rec, peerMark, sleep);
                theirs.push_back(peerHeard < 0 ? -1 : double(peerHeard - started) / 1e6);
                if (pid > 0) {
                    kill(pid, SIGTERM);
                    waitpid(pid, nullptr, 0);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            }
            const Stats a = Summary(ours), b = Summary(theirs);
            std::printf("first sound, %s: 试听 %.0f ms (%.0f ... %.0f), %s %.0f ms (%.0f ... %.0f): ratio %.2f (median of %d)\n",
                        file == pcm ? "PCM" : "MP3", a.median, a.min, a.max, peer.c_str(), b.median, b.min, b.max,
                        a.median / b.median, runs);
        }
    }

    // ---- CPU per second of playback, to the end of the file.
    const auto perSecond = [&](double cpu) { return cpu / seconds * 1e3; };
    for (const auto& [file, peer] : {std::pair{pcm, std::string("paplay")}, std::pair{mp3, std::string("ffplay")}}) {
        double core = -1;
        {
            MediaPlayer p;
            const double c0 = CpuSelf();
            p.URL(file);
            while (p.playState() == MediaPlayer::PlayState::Playing) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (p.playState() == MediaPlayer::PlayState::MediaEnded) core = CpuSelf() - c0;
        }
        double window = -1;
        {
            form.strLastFile = file;
            const double c0 = CpuSelf();
            form.CmdST->click();
            FrmST* w = form.Preview();
            {
                // The program's own event loop, asked ten times a second whether it ended.
                QEventLoop loop;
                QTimer poll;
                QObject::connect(&poll, &QTimer::timeout, [&] {
                    if (!w || w->LST->Player().playState() != MediaPlayer::PlayState::Playing) loop.quit();
                });
                poll.start(100);
                loop.exec();
            }
            if (w && w->LST->Player().playState() == MediaPlayer::PlayState::MediaEnded) window = CpuSelf() - c0;
            if (w) w->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        const double other = peer == "paplay" ? ChildCpu({"paplay", file})
                                              : ChildCpu({"ffplay", "-nodisp", "-autoexit", "-loglevel", "quiet", file});
        std::printf("CPU per second of playback, %s (%.0f s): player core %.2f ms, preview window %.2f ms, %s %.2f ms:"
                    " ratio core %.2f, window %.2f\n",
                    file == pcm ? "PCM 16 Bit 44,100 Hz stereo" : "MP3 128 kBit/s 44,100 Hz stereo", seconds,
                    perSecond(core), perSecond(window), peer.c_str(), perSecond(other), core / other, window / other);
    }
    return 0;
}
