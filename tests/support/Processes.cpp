/*
 * Starts helper programs in process groups of their own, follows them to their end and reads their
 * output by lines. Start resolves the program, forks and records pid_. Running is the one place
 * that reaps; Wait and Stop poll through it, so the result stays in status_ after the process is
 * gone. Start overwrites pid_ and out_, so a second Start must come after a Stop.
 */
#include "support/Processes.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

std::optional<std::string> FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? std::optional(name) : std::nullopt;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        // With no further colon, end becomes dirs.size(); the last folder is tried and start then
        // passes the size, which ends the loop.
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

Child::~Child() { Stop(); }

bool Child::Start(const std::vector<std::string>& argv, bool captureStdout, int passFd, int errFd) {
    if (argv.empty()) return false;
    const auto program = FindProgram(argv[0]);
    if (!program) return false;
    // Everything the child needs is made before the fork: after it only async-signal-safe
    // calls are allowed (the test process has threads).
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipefd[2] = {-1, -1};
    // Both pipe ends close at exec; the copy dup2 makes on descriptor 1 does not carry the flag
    // and stays open.
    if (captureStdout && ::pipe2(pipefd, O_CLOEXEC) != 0) return false;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, in which case no death signal would
        // come.
        if (::getppid() != parent) ::_exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(captureStdout ? pipefd[1] : null, 1);
        ::dup2(errFd >= 0 ? errFd : null, 2);
        if (passFd >= 0) ::fcntl(passFd, F_SETFD, 0);
        ::execve(program->c_str(), args.data(), environ);
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also here, so a Stop right away finds the group
    pid_ = pid;
    status_.reset();
    if (captureStdout) {
        ::close(pipefd[1]);
        out_ = pipefd[0];
    }
    return true;
}

bool Child::Running() {
    // Once reaped, the pid may be given to another process, so waitpid is not called again.
    if (pid_ < 0 || status_) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    // Exit code 3 gives 3, a death by SIGKILL gives -9, and a failed waitpid gives -1.
    status_ = r == pid_ ? (WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status)) : -1;
    return false;
}

std::optional<int> Child::Wait(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Running()) {
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

std::optional<int> Child::Stop(int graceMs) {
    // After a Stop pid_ is -1, and kill(-pid_) would address process 1; a repeated call just
    // returns the stored status.
    if (pid_ < 0) return status_;
    if (Running()) {
        ::kill(-pid_, SIGTERM);
        if (!Wait(graceMs)) {
            ::kill(-pid_, SIGKILL);
            Wait(5000);
        }
    }
    // Whatever the group started and left (a tray's helper) goes too.
    ::kill(-pid_, SIGKILL);
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    pid_ = -1;
    return status_;
}

std::optional<std::string> ReadLine(int fd, int timeoutMs) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        // An interrupted poll starts over with the time left computed afresh, so signals do not
        // extend the deadline.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        char c;
        // One byte at a time, so that whatever follows the newline stays in the descriptor for the
        // next call.
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

}  // namespace testsupport
