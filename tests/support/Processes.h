// Servers and tools that tests start (Xvfb, a tray, a session bus, xdotool): each started from
// an argument vector (no shell) in a process group of its own, stopped with its group when
// the object goes or Stop() is called, and killed by the kernel should the test process die
// first, so no run leaves one behind.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // argv[0] is looked up on PATH. Standard input and error go to /dev/null, standard output
    // too unless captureStdout, when StdoutFd() reads it; standard error goes to errFd when it
    // is >= 0. passFd (when >= 0) stays open in the child under the same number. False when the
    // program cannot be found or started.
    bool Start(const std::vector<std::string>& argv, bool captureStdout = false, int passFd = -1, int errFd = -1);

    pid_t Pid() const { return pid_; }
    int StdoutFd() const { return out_; }
    // Whether it still runs (reaps it when it has ended).
    bool Running();
    // Waits for the end: the exit status, -signal when killed, nullopt on time-out.
    std::optional<int> Wait(int timeoutMs);
    // SIGTERM to the group, SIGKILL after graceMs; returns what Wait returned.
    std::optional<int> Stop(int graceMs = 2000);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::optional<int> status_;
};

// One line (without its end) read from fd within timeoutMs; nullopt on time-out or end.
std::optional<std::string> ReadLine(int fd, int timeoutMs);

// The full path of a program on PATH, nullopt when there is none.
std::optional<std::string> FindProgram(const std::string& name);

}  // namespace testsupport
