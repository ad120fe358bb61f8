// The main window's figures: start to window shown, one display tick, the whole program's CPU
// per second of audio while recording 44,100 Hz stereo with the displays running, and resident
// memory. The CPU figure is set against parecord and sox recording the same source in the
// same run (each a child process, measured by its own rusage).
//
// Usage: bench_shell [workdir] [source device name] [seconds]
// With MIVALTO_BENCH_SERVER_PID set to a display server's pid, that server's CPU over the same
// take is shown too (from /proc/PID/stat, clock ticks): what drawing costs on the other side.
// Recording needs a PulseAudio server whose sources include the named device (the private
// server of bench/shell_vs_parecord.sh plays a 1 kHz tone into "test_sink").
#include "capture/WaveInRecorder.h"
#include "platform/pulse/PulseBackend.h"
#include "platform/qt/QtPlatformGlue.h"
#include "shell/Form1.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double Seconds(const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6; }

double CpuSelf() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

// Seconds since the process was started by the kernel (clock-tick resolution).
double SinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = s.rfind(')');
    std::vector<std::string> f;
    std::string cur;
    for (size_t i = close + 2; i < s.size(); ++i) {
        if (s[i] == ' ') {
            f.push_back(cur);
            cur.clear();
        } else {
            cur += s[i];
        }
    }
    const double start = std::stod(f[19]) / double(sysconf(_SC_CLK_TCK));  // field 22
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9 - start;
}

long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

// Runs the event loop for a while without spinning.
void Spin(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs a recorder for `seconds`, ends it with SIGINT and returns its CPU seconds.
double ChildCpu(std::vector<std::string> argv, double seconds) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const int devnull = ::open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    kill(pid, SIGINT);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) && !WIFSIGNALED(status)) return -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return -1;
    return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

double WavSeconds(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const double bytes = double(in.tellg());
    return bytes > 44 ? (bytes - 44) / 176400.0 : 0;
}

}  // namespace

// CPU seconds a process has used (user and system, clock-tick resolution); -1 when unknown.
double CpuOfProcess(const char* pid) {
    std::ifstream stat(std::string("/proc/") + pid + "/stat");
    std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = s.rfind(')');
    if (close == std::string::npos) return -1;
    // Fields after the command: state is field 3, utime 14, stime 15.
    std::vector<std::string> f;
    std::string cur;
    for (size_t i = close + 2; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == ' ') {
            f.push_back(cur);
            cur.clear();
        } else {
            cur += s[i];
        }
    }
    if (f.size() < 13) return -1;
    return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / double(sysconf(_SC_CLK_TCK));
}

int main(int argc, char** argv) {
    const double mainEntry = Now();
    const double startedBefore = SinceProcessStart();
    const std::string work = argc > 1 ? argv[1] : "/tmp";
    const std::string device = argc > 2 ? argv[2] : "Monitor of Null Output";
    const double seconds = argc > 3 ? std::atof(argv[3]) : 10.0;
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("MIVALTO_HOME", (work + "/bench_shell_home").c_str(), 1);
    std::signal(SIGXFSZ, SIG_IGN);

    QtPlatformGlue::PrepareEnvironment();  // as the program does
    QApplication app(argc, argv);
    InstallPulseBackend();
    QtPlatformGlue glue;
    Form1 form;
    while (!(form.windowHandle() && form.windowHandle()->isExposed()) && Now() - mainEntry < 10)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    const double shown = Now();
    std::printf("start to window shown: %.1f ms from main (%.0f ms from process start, 10 ms ticks)\n",
                (shown - mainEntry) * 1e3, (startedBefore + shown - mainEntry) * 1e3);
    std::printf("resident memory idle: %ld KiB\n", StatusKb("VmRSS:"));

    const int index = form.cboDev->findText(QString::fromStdString(device));
    if (index < 0) {
        std::printf("no device \"%s\": recording figures skipped (run bench/shell_vs_parecord.sh)\n",
                    device.c_str());
    } else {
        form.cboDev->setCurrentIndex(index);
        form.cboDev_Click();
        // As a user takes a moment between choosing and clicking: the sink behind a monitor
        // takes the chosen device's latency, so the first audio comes at once (a late one is
        // said in a box after the stop, which nobody here would close).
        Spin(2.5);
        form.cmdDo->click();
        if (!form.clsRecorder->IsRecording()) {
            std::printf("recording did not start\n");
            return 1;
        }
        Spin(0.5);  // let the stream settle
        const int32_t ms0 = form.lngRecordedMs;
        const char* serverPid = std::getenv("MIVALTO_BENCH_SERVER_PID");
        const double server0 = serverPid ? CpuOfProcess(serverPid) : -1;
        const double cpu0 = CpuSelf();
        const double wall0 = Now();
        {
            // The program's own event loop, checked ten times a second.
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (form.lngRecordedMs - ms0 >= int32_t(seconds * 1000) || Now() - wall0 > seconds * 3) loop.quit();
            });
            poll.start(100);
            loop.exec();
        }
        const double cpu = CpuSelf() - cpu0;
        const double server1 = serverPid ? CpuOfProcess(serverPid) : -1;
        const double audio = double(form.lngRecordedMs - ms0) / 1000.0;
        const double wall = Now() - wall0;
        std::printf("mivalto: %.3f CPU s for %.2f s of audio (%.2f s wall): %.2f%% of one core per second of audio\n",
                    cpu, audio, wall, 100.0 * cpu / audio);
        if (server0 >= 0 && server1 >= 0)
            std::printf("display server (%s): %.3f CPU s over the take: %.2f%% of one core per second of audio\n",
                        QGuiApplication::platformName().toUtf8().constData(), server1 - server0,
                        100.0 * (server1 - server0) / audio);
        std::printf("resident memory recording: %ld KiB (peak %ld KiB), input lost: %lld bytes\n",
                    StatusKb("VmRSS:"), StatusKb("VmHWM:"), (long long)form.clsRecorder->LostInputBytes());

        // One tick on buffers of this recording, each tick on a different one as while
        // recording (a tick on an unchanged picture skips its repaint), alone and with the
        // repaint it causes.
        const std::vector<int16_t> real = form.intVisBuffer;
        std::vector<std::vector<int16_t>> buffers;
        for (int k = 0; k < 8; ++k) {
            std::vector<int16_t> b(real.size());
            for (size_t i = 0; i < b.size(); ++i) b[i] = real[(i + size_t(k) * 37 * 2) % real.size()];
            buffers.push_back(std::move(b));
        }
        const int n = 2000;
        double t = Now();
        for (int i = 0; i < n; ++i) {
            form.intVisBuffer = buffers[size_t(i) % buffers.size()];
            form.tmrVis_Timer();
        }
        const double tick = (Now() - t) / n;
        t = Now();
        for (int i = 0; i < n / 4; ++i) {
            form.intVisBuffer = buffers[size_t(i) % buffers.size()];
            form.tmrVis_Timer();
            QCoreApplication::processEvents();
        }
        const double tickPaint = (Now() - t) / (n / 4);
        std::printf("one timer tick: %.1f us (with its repaint: %.1f us); 40 ticks/s = %.2f%% of one core\n",
                    tick * 1e6, tickPaint * 1e6, tickPaint * 40 * 100);
        form.cmdDo->click();

        // MIVALTO_BENCH_TAKE_ONLY: the take's figures alone (a script comparing takes of its own).
        if (std::getenv("MIVALTO_BENCH_TAKE_ONLY")) {
            form.close();
            return 0;
        }
        const std::string source = "test_sink.monitor";
        const double pa = ChildCpu({"parecord", "-d", source, "--rate=44100", "--channels=2",
                                    "--format=s16le", "--file-format=wav", work + "/parecord.wav"},
                                   seconds);
        const double paAudio = WavSeconds(work + "/parecord.wav");
        const double sx = ChildCpu({"sox", "-q", "-t", "pulseaudio", source, "-r", "44100", "-c", "2",
                                    "-b", "16", work + "/sox.wav"},
                                   seconds);
        const double sxAudio = WavSeconds(work + "/sox.wav");
        if (pa >= 0 && paAudio > 0)
            std::printf("parecord: %.3f CPU s for %.2f s of audio: %.2f%% per second of audio; mivalto/parecord = %.1f\n",
                        pa, paAudio, 100.0 * pa / paAudio, (cpu / audio) / (pa / paAudio));
        if (sx >= 0 && sxAudio > 0)
            std::printf("sox:      %.3f CPU s for %.2f s of audio: %.2f%% per second of audio; mivalto/sox = %.1f\n",
                        sx, sxAudio, 100.0 * sx / sxAudio, (cpu / audio) / (sx / sxAudio));
    }
    form.close();
    return 0;
}
