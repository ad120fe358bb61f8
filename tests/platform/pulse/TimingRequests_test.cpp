// The take's timing asks: libpulse's schedule while a take runs, none while halted, and once
// settled at the reads that come anyway, the timer left for when no audio comes.
#include "platform/pulse/TimingRequests.h"

#include <gtest/gtest.h>

#include <vector>

using mivalto::pulse::TimingRequests;

namespace {

// Runs the schedule from a start at 0 to `until`: reads every `readEveryUs` (0: none) of
// `fragmentUs`, the timer firing at its time, every ask answered at once. The asks' times.
std::vector<uint64_t> Schedule(uint64_t until, uint64_t readEveryUs, uint64_t fragmentUs) {
    TimingRequests t;
    t.Restart(0);
    std::vector<uint64_t> asks;
    uint64_t nextRead = readEveryUs ? readEveryUs : TimingRequests::kNever;
    while (true) {
        const uint64_t at = std::min(t.NextAt(), nextRead);
        if (at > until) break;
        const bool ask = at == nextRead ? t.Read(at, fragmentUs) : t.TimerFired(at);
        if (at == nextRead) nextRead += readEveryUs;
        if (ask) {
            asks.push_back(at);
            t.Answered();
        }
    }
    return asks;
}

}  // namespace

TEST(TimingRequests, DoublingGapsUpToTheSettledOneAsLibpulseAsks) {
    const std::vector<uint64_t> asks = Schedule(7'000'000, 0, 0);
    EXPECT_EQ(asks, (std::vector<uint64_t>{10'000, 30'000, 70'000, 150'000, 310'000, 630'000, 1'270'000, 2'550'000,
                                           4'050'000, 5'550'000}));
}

TEST(TimingRequests, SettledAsksRideOnReadsAndNeverLeaveAGapLongerThanSettled) {
    // Reads every 116 ms: after the start-up asks, every ask is at a read and the timer never
    // fires; the gaps stay within the settled one and at least a fragment short of it.
    const std::vector<uint64_t> asks = Schedule(20'000'000, 116'000, 116'000);
    ASSERT_GT(asks.size(), 10u);
    int atReads = 0;
    for (size_t i = 1; i < asks.size(); ++i) {
        EXPECT_LE(asks[i] - asks[i - 1], TimingRequests::kSettledUs) << "ask " << i;
        if (asks[i] % 116'000 == 0 && asks[i] > 2'550'000) {
            ++atReads;
            EXPECT_GE(asks[i] - asks[i - 1], TimingRequests::kSettledUs - 116'000) << "asked more often than settled";
        }
    }
    EXPECT_GE(atReads, 10);
    for (uint64_t a : asks)
        if (a > 2'550'000) EXPECT_EQ(a % 116'000, 0u) << "the timer fired while reads came, at " << a;
}

TEST(TimingRequests, HaltedOrUnansweredAsksNothing) {
    TimingRequests t;
    EXPECT_EQ(t.NextAt(), TimingRequests::kNever) << "no take: no timer";
    EXPECT_FALSE(t.TimerFired(5'000'000));
    t.Restart(1'000'000);
    EXPECT_EQ(t.NextAt(), 1'010'000u);
    EXPECT_TRUE(t.TimerFired(1'010'000));
    // Not answered: the schedule goes on, nothing is asked again meanwhile.
    EXPECT_FALSE(t.TimerFired(1'030'000));
    EXPECT_EQ(t.NextAt(), 1'070'000u);
    t.Answered();
    EXPECT_TRUE(t.TimerFired(1'070'000));
    t.Answered();
    // Suspended or stopped: no timer, no ask at a read.
    t.Halt();
    EXPECT_EQ(t.NextAt(), TimingRequests::kNever);
    EXPECT_FALSE(t.Read(9'000'000, 116'000));
    // A resume starts the schedule again from its first gap, an unanswered ask forgotten.
    EXPECT_FALSE(t.TimerFired(9'500'000));
    t.Restart(10'000'000);
    EXPECT_EQ(t.NextAt(), 10'010'000u);
}
