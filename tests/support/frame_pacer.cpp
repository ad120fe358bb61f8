// mivalto_frame_pacer FIFO RATE CHANNELS STATEFILE [PPM]
//
// Feeds a pipe source with a frame counter in real time: frame n is due at t0 + n / RATE
// (CLOCK_MONOTONIC), or with a clock PPM parts per million fast (negative: slow) at
// t0 + n / (RATE * (1 + PPM / 1e6)), as a sound card whose crystal is off; and written at the first 5 ms step at or after that, so the stream never
// drifts however late a step wakes. Sample values (s16le): mono = n & 0xFFFF; stereo left =
// n & 0xFFFF, right = (n >> 16) & 0xFFFF. A take recorded from the source then shows every
// missing, repeated or late frame exactly (see FrameCounter.h).
//
// Once the first frame is due, STATEFILE holds "t0_ns rate channels ppm" (written to a temporary
// name, then renamed). The FIFO is created when missing and opened read-write and
// non-blocking: the pacer is a reader itself, so a server that closes and reopens the FIFO
// never causes SIGPIPE, and while nobody reads, frames that do not fit are dropped (counted on
// stderr at exit) instead of piling up as stale audio. Writes are whole frames of at most
// PIPE_BUF bytes, which a FIFO takes whole or not at all. Ends on SIGTERM or SIGINT.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnStop(int) { stopRequested = 1; }

constexpr int64_t kStepNs = 5'000'000;
constexpr int64_t kNsPerSecond = 1'000'000'000;

int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

timespec ToTimespec(int64_t ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
    ts.tv_nsec = static_cast<long>(ns % kNsPerSecond);
    return ts;
}

// Frames due by `elapsed` ns after t0: frames 0 .. floor(elapsed * rate * (1e6 + ppm) / 1e15),
// inclusive.
int64_t FramesDue(int64_t elapsedNs, int64_t rate, int64_t ppm) {
    if (elapsedNs < 0) return 0;
    const __int128 scaled = static_cast<__int128>(elapsedNs) * rate * (1'000'000 + ppm);
    return static_cast<int64_t>(scaled / (static_cast<__int128>(kNsPerSecond) * 1'000'000)) + 1;
}

bool WriteState(const std::string& path, int64_t t0, long rate, int channels, long ppm) {
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return false;
    const bool written =
        std::fprintf(f, "%lld %ld %d %ld\n", static_cast<long long>(t0), rate, channels, ppm) > 0;
    if (std::fclose(f) != 0 || !written) return false;
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool ParseLong(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long rate = 0, channels = 0, ppm = 0;
    if ((argc != 5 && argc != 6) || !ParseLong(argv[2], 1, 768000, rate) || !ParseLong(argv[3], 1, 2, channels) ||
        (argc == 6 && !ParseLong(argv[5], -100000, 100000, ppm))) {
        std::fprintf(stderr, "usage: %s FIFO RATE(1..768000) CHANNELS(1|2) STATEFILE [PPM(-100000..100000)]\n",
                     argv[0]);
        return 2;
    }
    const char* fifo = argv[1];
    const std::string stateFile = argv[4];

    struct stat st;
    if (stat(fifo, &st) != 0) {
        if (errno != ENOENT || mkfifo(fifo, 0600) != 0) {
            std::fprintf(stderr, "mivalto_frame_pacer: cannot create FIFO %s: %s\n", fifo, std::strerror(errno));
            return 1;
        }
    } else if (!S_ISFIFO(st.st_mode)) {
        std::fprintf(stderr, "mivalto_frame_pacer: %s exists and is not a FIFO\n", fifo);
        return 1;
    }
    const int fd = open(fifo, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "mivalto_frame_pacer: cannot open %s: %s\n", fifo, std::strerror(errno));
        return 1;
    }

    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const int frameBytes = static_cast<int>(channels) * 2;
    const int64_t chunkFrames = PIPE_BUF / frameBytes;
    std::vector<int16_t> chunk(static_cast<size_t>(chunkFrames * channels));

    const int64_t t0 = NowNs();
    if (!WriteState(stateFile, t0, rate, static_cast<int>(channels), ppm)) {
        std::fprintf(stderr, "mivalto_frame_pacer: cannot write %s: %s\n", stateFile.c_str(), std::strerror(errno));
        close(fd);
        return 1;
    }

    int64_t next = 0;  // the next frame to write
    int64_t dropped = 0;
    int64_t step = 0;
    while (!stopRequested) {
        const int64_t due = FramesDue(NowNs() - t0, rate, ppm);
        while (next < due && !stopRequested) {
            const int64_t n = std::min(chunkFrames, due - next);
            for (int64_t i = 0; i < n; ++i) {
                const uint32_t frame = static_cast<uint32_t>(next + i);
                if (channels == 1) {
                    chunk[i] = static_cast<int16_t>(frame & 0xFFFF);
                } else {
                    chunk[2 * i] = static_cast<int16_t>(frame & 0xFFFF);
                    chunk[2 * i + 1] = static_cast<int16_t>((frame >> 16) & 0xFFFF);
                }
            }
            const ssize_t w = write(fd, chunk.data(), static_cast<size_t>(n * frameBytes));
            if (w == n * frameBytes) {
                next += n;
            } else if (w < 0 && errno == EINTR) {
                continue;
            } else if (w < 0 && errno == EAGAIN) {
                // Nobody reads: drop what is due now rather than hand stale frames later.
                dropped += due - next;
                next = due;
            } else {
                std::fprintf(stderr, "mivalto_frame_pacer: write to %s failed: %s\n", fifo,
                             w < 0 ? std::strerror(errno) : "short write");
                close(fd);
                return 1;
            }
        }
        // The next step on the fixed 5 ms grid after now; a late wake-up skips missed steps.
        const int64_t now = NowNs() - t0;
        step = std::max(step + 1, now / kStepNs + 1);
        const timespec at = ToTimespec(t0 + step * kStepNs);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR && !stopRequested) {
        }
    }
    if (dropped > 0) {
        std::fprintf(stderr, "mivalto_frame_pacer: %lld frames dropped while %s was not read\n",
                     static_cast<long long>(dropped), fifo);
    }
    close(fd);
    return 0;
}
