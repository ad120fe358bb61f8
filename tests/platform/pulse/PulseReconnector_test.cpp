// The background reconnection of the PulseAudio backend, with attempts of the test's own in
// place of connects: how often it tries, when it rests, and that nothing waits for it.
#include "platform/pulse/PulseConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using mivalto::pulse::PulseReconnector;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Attempts as the reconnector makes them: when each began, what each answers.
class Attempts {
public:
    // answer(n): what attempt n (from 0) returns.
    explicit Attempts(std::function<bool(int)> answer) : answer_(std::move(answer)) {}

    bool operator()() {
        int n;
        {
            std::lock_guard lock(mutex_);
            n = static_cast<int>(times_.size());
            times_.push_back(Clock::now());
        }
        changed_.notify_all();
        return answer_(n);
    }

    // Waits until `count` attempts began, at most `limit`; how many there are.
    int WaitFor(int count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return static_cast<int>(times_.size()) >= count; });
        return static_cast<int>(times_.size());
    }

    int Count() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(times_.size());
    }

    std::chrono::milliseconds Gap(int n) {  // between attempt n - 1 and n
        std::lock_guard lock(mutex_);
        return std::chrono::duration_cast<std::chrono::milliseconds>(times_.at(n) - times_.at(n - 1));
    }

private:
    std::function<bool(int)> answer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Clock::time_point> times_;
};

TEST(PulseReconnector, WaitDoublesUpToFiveSeconds) {
    std::vector<long> waits;
    for (auto d = PulseReconnector::kFirstDelay; waits.size() < 8; d = PulseReconnector::NextDelay(d))
        waits.push_back(static_cast<long>(d.count()));
    EXPECT_EQ(waits, (std::vector<long>{250, 500, 1000, 2000, 4000, 5000, 5000, 5000}));
}

// Failed attempts are followed by growing waits; the first success ends the trying, and
// nothing is tried again until the next kick, which tries at once.
TEST(PulseReconnector, TriesUntilConnectedThenRests) {
    Attempts attempts([](int n) { return n == 2 || n == 3; });
    PulseReconnector r([&] { return attempts(); });
    EXPECT_EQ(attempts.WaitFor(1, 300ms), 0) << "nothing before a kick";

    r.Kick();
    ASSERT_EQ(attempts.WaitFor(3, 5s), 3);
    // Waits may only come out longer on a busy machine, never shorter.
    EXPECT_GE(attempts.Gap(1), 240ms);
    EXPECT_GE(attempts.Gap(2), 490ms);
    EXPECT_EQ(attempts.WaitFor(4, 1500ms), 3) << "connected: no attempt follows";

    const auto kicked = Clock::now();
    r.Kick();
    ASSERT_EQ(attempts.WaitFor(4, 2s), 4);
    EXPECT_LT(Clock::now() - kicked, 1s) << "a new loss is tried at once, not after the last wait";
}

// A loss told while an attempt is connecting must not be swallowed by that attempt's
// success: one more attempt follows (which finds the connection there or makes another).
TEST(PulseReconnector, KickDuringASuccessfulAttemptTriesAgain) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    Attempts attempts([&](int n) {
        if (n == 0) {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return release; });
        }
        return true;
    });
    PulseReconnector r([&] { return attempts(); });
    r.Kick();
    ASSERT_EQ(attempts.WaitFor(1, 2s), 1);
    r.Kick();  // while attempt 0 runs
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    EXPECT_EQ(attempts.WaitFor(2, 3s), 2);
    EXPECT_EQ(attempts.WaitFor(3, 1s), 2) << "the second success ends it";
}

// Halt gives up the trying; Stop ends the thread without sitting out the current wait.
TEST(PulseReconnector, HaltAndStopEndTheTrying) {
    Attempts attempts([](int) { return false; });
    auto r = std::make_unique<PulseReconnector>([&] { return attempts(); });
    r->Kick();
    ASSERT_EQ(attempts.WaitFor(2, 3s), 2);
    r->Halt();
    const int halted = attempts.Count();
    EXPECT_EQ(attempts.WaitFor(halted + 1, 1500ms), halted) << "halted, yet it went on trying";

    r->Kick();
    ASSERT_EQ(attempts.WaitFor(halted + 4, 6s), halted + 4);  // the wait is 2 s now
    const auto stopping = Clock::now();
    r.reset();
    EXPECT_LT(Clock::now() - stopping, 1s) << "the stop sat out the back-off";
    const int stopped = attempts.Count();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(attempts.Count(), stopped);
}

}  // namespace
