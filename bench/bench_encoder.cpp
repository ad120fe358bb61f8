// Encoder throughput against its peers, in one run:
//  1. Encode of PCM 44,100 Hz stereo in 10,240-byte buffers against plain write() of the
//     same bytes to the same file system.
//  2. Rate conversion 44,100 -> 22,050 Hz through the encoder (file in, file out) against
//     sox doing the same conversion on the same file.
// Prints each time and the ratio (ours / peer throughput; above 1 is faster).
// Usage: bench_encoder [folder]  (default: the current folder)
#include "encoder/EncoderWAV.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::vector<int16_t> signal(size_t frames) {
    std::vector<int16_t> s(frames * 2);
    uint32_t noise = 1;
    for (size_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double v = 9000 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / 44100) + ((noise >> 20) & 1023) - 512;
        s[2 * i] = static_cast<int16_t>(v);
        s[2 * i + 1] = static_cast<int16_t>(-v);
    }
    return s;
}

double timePlainWrite(const std::string& path, const uint8_t* data, size_t bytes) {
    const auto t0 = Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (size_t at = 0; at < bytes; at += 10240) {
        if (::write(fd, data + at, std::min<size_t>(10240, bytes - at)) < 0) std::perror("write");
    }
    ::fdatasync(fd);
    ::close(fd);
    return seconds(t0, Clock::now());
}

double timeEncode(const std::string& path, const uint8_t* data, size_t bytes) {
    const auto t0 = Clock::now();
    EncoderWAV e;
    e.EncoderInit(44100, 2, path);
    int32_t used = 0;
    for (size_t at = 0; at < bytes; at += 10240) {
        e.Encode(data + at, static_cast<int32_t>(std::min<size_t>(10240, bytes - at)), used);
    }
    e.EncoderClose();  // syncs the file, as the plain write does
    return seconds(t0, Clock::now());
}

int run(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double timeResample(const std::string& in, const std::string& out) {
    const auto t0 = Clock::now();
    EncoderWAV e;
    e.SetPCMFormat(22050, 2, "", "");
    e.EncoderInit(44100, 2, out);
    const int fd = ::open(in.c_str(), O_RDONLY);
    std::vector<uint8_t> buf(10240);
    ::lseek(fd, 46, SEEK_SET);
    int32_t used = 0;
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) e.Encode(buf.data(), static_cast<int32_t>(n), used);
    ::close(fd);
    e.EncoderClose();
    return seconds(t0, Clock::now());
}

double timeSox(const std::string& in, const std::string& out) {
    const auto t0 = Clock::now();
    if (run({"sox", in, "-r", "22050", out}) != 0) std::fprintf(stderr, "sox failed\n");
    return seconds(t0, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : ".";
    const size_t frames = 44100 * 300;  // five minutes
    const auto s = signal(frames);
    const auto* data = reinterpret_cast<const uint8_t*>(s.data());
    const size_t bytes = s.size() * 2;
    const std::string a = dir + "/bench_plain.raw", b = dir + "/bench_encode.wav";

    double plain = 1e9, enc = 1e9;
    for (int rep = 0; rep < 5; ++rep) {  // alternate, keep the best of each
        plain = std::min(plain, timePlainWrite(a, data, bytes));
        enc = std::min(enc, timeEncode(b, data, bytes));
    }
    const double mb = bytes / 1e6;
    std::printf("Encode PCM 44100 stereo, 10240-byte buffers, %.0f MB\n", mb);
    std::printf("  plain write(): %.3f s (%.0f MB/s)\n", plain, mb / plain);
    std::printf("  Encode:        %.3f s (%.0f MB/s)\n", enc, mb / enc);
    std::printf("  ratio Encode / write() throughput: %.2f (target >= 0.80)\n", plain / enc);

    // The input for the rate conversion is the file the encoder just wrote.
    const std::string ours = dir + "/bench_ours_22050.wav", theirs = dir + "/bench_sox_22050.wav";
    double rs = 1e9, sx = 1e9;
    for (int rep = 0; rep < 3; ++rep) {
        rs = std::min(rs, timeResample(b, ours));
        sx = std::min(sx, timeSox(b, theirs));
    }
    std::printf("Rate conversion 44100 -> 22050 Hz stereo, %.0f s of audio, file to file\n", frames / 44100.0);
    std::printf("  sox:  %.3f s\n", sx);
    std::printf("  ours: %.3f s\n", rs);
    std::printf("  ratio ours / sox throughput: %.2f (target >= 1.00)\n", sx / rs);
    for (const auto& f : {a, b, ours, theirs}) ::unlink(f.c_str());
    return 0;
}
