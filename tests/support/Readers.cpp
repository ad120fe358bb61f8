/*
 * Runs external audio tools and turns their output into values a test can compare, with helpers
 * for scratch folders and raw file bytes. ProbeWav and DecodeWithSox both go through Run and treat
 * a status other than 0 as a refusal.
 */
#include "support/Readers.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

CommandResult Run(const std::vector<std::string>& argv) {
    CommandResult r;
    int pipefd[2];
    if (::pipe(pipefd) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0x1 /*O_WRONLY*/, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // args[0] is the program, so argv must not be empty. When the spawn fails, status stays -1 and
    // out stays empty.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    if (rc == 0) {
        // The output is drained before waitpid: a child blocked on a full pipe would never exit.
        // End of file can arrive only because the parent has closed its own write end.
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(pipefd[0]);
    return r;
}

std::optional<WavInfo> ProbeWav(const std::string& path) {
    // Each wanted value comes as a key=value line, such as channels=2, in whatever order; lines
    // without an equals sign are skipped below.
    const auto ff = Run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                         "stream=codec_name,sample_rate,channels", "-of", "default=nw=1", path});
    if (ff.status != 0 || ff.out.empty()) return std::nullopt;
    WavInfo info;
    std::istringstream lines(ff.out);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_name") info.codec = value;
        if (key == "sample_rate") info.sampleRate = std::atoi(value.c_str());
        if (key == "channels") info.channels = std::atoi(value.c_str());
    }
    const auto sx = Run({"sox", "--i", "-D", path});
    if (sx.status != 0 || sx.out.empty()) return std::nullopt;
    info.duration = std::atof(sx.out.c_str());
    return info;
}

std::optional<std::vector<int16_t>> DecodeWithSox(const std::string& path) {
    const auto r = Run({"sox", path, "-t", "raw", "-e", "signed-integer", "-b", "16", "-"});
    if (r.status != 0) return std::nullopt;
    // An odd last byte is dropped: 5 bytes make 2 samples.
    std::vector<int16_t> samples(r.out.size() / 2);
    std::memcpy(samples.data(), r.out.data(), samples.size() * 2);
    return samples;
}

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array; path_ keeps a
    // copy.
    char tmpl[] = "/tmp/mivalto-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
}

TempDir::~TempDir() {
    // With an error_code, remove_all reports a failed removal there and does not throw it out of
    // the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace testsupport
