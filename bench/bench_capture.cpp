// The capture path on a real PulseAudio server, against parecord recording the same source
// in the same run.
//
// Measures, for WaveInRecorder on the PulseAudio backend:
// - the time from a buffer filled (the reader posts MM_WIM_DATA) to its GotData, with a UI
//   thread that sleeps until the post wakes it, as the Qt event loop does;
// - the spacing of GotData calls (buffers must arrive one by one, not in clumps);
// - CPU time of the whole process (reader thread and UI thread) per second of capture, and the
//   same for parecord at the same format, once with the same 50 ms fragments and once with
//   its defaults; the ratio is printed;
// - input lost because no buffer was queued, the rate of delivery against the wall clock, and
//   breaks in the recorded tone (a continuing-sine check).
//
// Usage: bench_capture [--seconds N] [--rate HZ] [--channels N] [--device NAME] [--no-peer]
// Needs PULSE_SERVER (bench/bench_capture.sh starts a private server with a tone).
#include "capture/WaveInRecorder.h"
#include "platform/messageloop.h"
#include "platform/pulse/PulseBackend.h"
#include "platform/user32.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

// A peer recorder, started now, stopped with SIGINT; its CPU time comes from wait4.
struct Peer {
    std::string label;
    pid_t pid = -1;
    double cpu = 0;

    void Start(const std::vector<std::string>& argv) {
        pid = fork();
        if (pid == 0) {
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            freopen("/dev/null", "w", stdout);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    bool Stop() {
        if (pid <= 0) return false;
        kill(pid, SIGINT);
        int status = 0;
        rusage ru{};
        wait4(pid, &status, 0, &ru);
        cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
        return WIFEXITED(status) || WIFSIGNALED(status);
    }
};

struct Args {
    double seconds = 20;
    int rate = 44100;
    int channels = 2;
    std::string device = "Monitor of Null Output";
    std::string source = "test_sink.monitor";
    bool peer = true;
    double toneHz = 1000;
};

Args Parse(int argc, char** argv) {
    Args a;
    if (const char* hz = std::getenv("MIVALTO_TONE_HZ")) a.toneHz = std::atof(hz);
    for (int i = 1; i < argc; ++i) {
        const std::string k = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (k == "--seconds") a.seconds = std::atof(next().c_str());
        else if (k == "--rate") a.rate = std::atoi(next().c_str());
        else if (k == "--channels") a.channels = std::atoi(next().c_str());
        else if (k == "--device") a.device = next();
        else if (k == "--source") a.source = next();
        else if (k == "--no-peer") a.peer = false;
        else {
            std::fprintf(stderr, "unknown argument %s\n", k.c_str());
            std::exit(2);
        }
    }
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    const Args args = Parse(argc, argv);
    if (!std::getenv("PULSE_SERVER")) {
        std::fprintf(stderr, "PULSE_SERVER is not set (run bench/bench_capture.sh)\n");
        return 2;
    }
    InstallPulseBackend();

    // The UI thread sleeps until a post wakes it, as an event loop would; each post's time is
    // kept so that GotData can tell how long its buffer waited.
    std::mutex mutex;
    std::condition_variable woken;
    std::deque<Clock::time_point> posts;
    SetMessageWakeHook([&] {
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        posts.push_back(now);
        woken.notify_one();
    });

    WaveInRecorder r;
    int device = -1;
    for (int i = 0; i < r.DeviceCount(); ++i) {
        if (r.DeviceName(i) == args.device) device = i;
    }
    if (device < 0 || !r.SelectDevice(device)) {
        std::fprintf(stderr, "no device named \"%s\"\n", args.device.c_str());
        return 2;
    }

    std::vector<double> waits;      // post to GotData, ms
    std::vector<double> spacing;    // GotData to GotData, ms
    waits.reserve(1 << 16);
    spacing.reserve(1 << 16);
    Clock::time_point lastCall{}, firstCall{};
    uint64_t frames = 0;
    uint64_t framesAfterFirst = 0;  // the rate of delivery is measured from the first buffer on
    uint64_t breaks = 0;
    std::vector<double> breakAt;  // seconds into the recording, the first few
    double prev1 = 0, prev2 = 0;
    uint64_t seen = 0;
    const double c = 2 * std::cos(2 * M_PI * args.toneHz / args.rate);
    r.GotData = [&](std::span<int16_t> buffer, int32_t& lngLen) {
        const auto now = Clock::now();
        {
            std::lock_guard lock(mutex);
            if (!posts.empty()) {
                waits.push_back(std::chrono::duration<double, std::milli>(now - posts.front()).count());
                posts.pop_front();
            }
        }
        if (lastCall != Clock::time_point{}) {
            spacing.push_back(std::chrono::duration<double, std::milli>(now - lastCall).count());
        }
        lastCall = now;
        const size_t n = static_cast<size_t>(lngLen) / 2 / args.channels;
        if (frames == 0) {
            firstCall = now;
        } else {
            framesAfterFirst += n;
        }
        frames += n;
        // First channel only: a continuing sine satisfies x[n] = c x[n-1] - x[n-2].
        for (size_t i = 0; i < n; ++i) {
            const double v = buffer[i * args.channels];
            // The first 20 ms are left out: a resampling server starts its filter from silence.
            if (seen >= static_cast<uint64_t>(args.rate / 50) && std::fabs(v - c * prev1 + prev2) > 400) {
                if (breaks++ < 5) breakAt.push_back(static_cast<double>(seen) / args.rate);
            }
            prev2 = prev1;
            prev1 = v;
            ++seen;
        }
    };
    bool gone = false;
    r.DeviceLost = [&] { gone = true; };

    Peer matched{"parecord --latency-msec=50"}, defaults{"parecord (default fragments)"};
    const std::string rate = "--rate=" + std::to_string(args.rate);
    const std::string channels = "--channels=" + std::to_string(args.channels);
    const std::string device2 = "--device=" + args.source;
    if (args.peer) {
        matched.Start({"parecord", "--raw", "--format=s16le", rate, channels, device2, "--latency-msec=50", "/dev/null"});
        defaults.Start({"parecord", "--raw", "--format=s16le", rate, channels, device2, "/dev/null"});
    }

    const double cpu0 = ProcessCpuSeconds();
    if (!r.StartRecord(args.rate, static_cast<int16_t>(args.channels))) {
        std::fprintf(stderr, "StartRecord failed\n");
        return 1;
    }
    {
        // MM_WIM_OPEN is the first post. A bursty source may have filled buffers already
        // during the start: their posts stay, so the loop below takes them at once.
        std::lock_guard lock(mutex);
        if (!posts.empty()) posts.pop_front();
    }
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(args.seconds));
    while (Clock::now() < end && !gone) {
        {
            std::unique_lock lock(mutex);
            woken.wait_until(lock, end, [&] { return !posts.empty(); });
        }
        PumpMessages();
    }
    const int64_t lost = r.LostInputBytes();
    r.StopRecord();
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double wall = Seconds(Clock::now() - start);
    PumpMessages();
    if (args.peer) {
        matched.Stop();
        defaults.Stop();
    }

    const double audio = static_cast<double>(frames) / args.rate;
    const double delivering = Seconds(lastCall - firstCall);
    std::printf("capture %d Hz, %d ch, %.0f s wall, %s\n", args.rate, args.channels, wall,
                gone ? "DEVICE LOST" : "device kept");
    std::printf("  buffers delivered          %zu (%.1f s of audio)\n", spacing.size() + 1, audio);
    std::printf("  first buffer after         %.0f ms\n", Seconds(firstCall - start) * 1000);
    std::printf("  delivery rate              %.1f frames/s from the first buffer on (nominal %d)\n",
                delivering > 0 ? framesAfterFirst / delivering : 0, args.rate);
    std::printf("  lost input                 %lld bytes\n", static_cast<long long>(lost));
    std::printf("  breaks in the tone         %llu", static_cast<unsigned long long>(breaks));
    for (double t : breakAt) std::printf("%s%.3f s", t == breakAt.front() ? " at " : ", ", t);
    std::printf("\n");
    std::printf("  filled -> GotData          median %.3f ms, p99 %.3f ms, max %.3f ms\n", Percentile(waits, 0.5),
                Percentile(waits, 0.99), Percentile(waits, 1.0));
    std::printf("  GotData spacing            median %.1f ms, p1 %.1f ms, p99 %.1f ms (buffer %.1f ms)\n",
                Percentile(spacing, 0.5), Percentile(spacing, 0.01), Percentile(spacing, 0.99),
                1000.0 * r.BufferSize() / 2 / args.channels / args.rate);
    // Per second of capture (wall time): the peers ran over the same span.
    std::printf("  CPU, ours                  %.3f ms per s of capture\n", 1000 * cpu / wall);
    if (args.peer) {
        for (const Peer* p : {&matched, &defaults}) {
            std::printf("  CPU, %-28s %.3f ms per s of capture, ours/peer %.2f\n", p->label.c_str(),
                        1000 * p->cpu / wall, p->cpu > 0 ? cpu / p->cpu : 0);
        }
    }
    SetWinmmBackend(nullptr);
    return 0;
}
