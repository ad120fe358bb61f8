// The take's clock on a clock of the test's own: sources slow and fast, one that renders ahead,
// a burst at the stop, a reader stalled for 30 s, a suspended source.
#include "platform/pulse/TakeClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using mivalto::pulse::TakeClock;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrame = 4;
constexpr uint32_t kByteRate = kRate * kFrame;
constexpr uint64_t kSecond = 1000000;
constexpr uint64_t kT0 = 5000 * kSecond;  // the take's start on the test's clock
constexpr uint64_t kFragmentUs = 116000;

double Seconds(uint64_t bytes) { return static_cast<double>(bytes) / kByteRate; }
int64_t Bytes(double seconds) { return static_cast<int64_t>(std::llround(seconds * kRate)) * kFrame; }

// A source as the server describes it: the stream position it captures at each moment of the
// take (seconds of audio at t seconds into the take), delivered `latency` seconds later.
struct Source {
    std::function<double(double)> heard = [](double t) { return t; };
    double latency = 0.0;
};

// Feeds the clock the server's samples as libpulse's automatic timing updates come (10 ms,
// doubling to 1.5 s) up to `until` seconds, on top of `jitter` (alternating sign, seconds);
// the silence it asks for goes into the take at once. The fills, in bytes.
uint64_t Feed(TakeClock& c, const Source& s, double from, double until, double jitter = 0.0) {
    uint64_t fills = 0;
    double interval = 0.01;
    int n = 0;
    for (double t = from; t < until; t += interval, interval = std::min(interval * 2, 1.5)) {
        const double j = (n++ % 2 ? 1 : -1) * jitter;
        const int64_t heard = Bytes(std::max(0.0, s.heard(t) + j));
        const int64_t received = Bytes(std::max(0.0, s.heard(t) - s.latency)) + static_cast<int64_t>(c.FilledBytes());
        fills += c.Sample(kT0 + static_cast<uint64_t>(t * kSecond), heard, static_cast<uint64_t>(received));
    }
    return fills;
}

uint64_t At(double seconds) { return kT0 + static_cast<uint64_t>(seconds * kSecond); }

// The wall clock's end as the stream reckons it (elapsed time, no lead).
uint64_t Wall(double seconds) { return static_cast<uint64_t>(Bytes(seconds)); }

}  // namespace

// A source whose clock runs slow or fast ends at what it captured at the click: the slow one
// a second and more short of the wall clock after two minutes, none of it filled with
// silence, and the stop waits no longer than the server's latency for it.
TEST(TakeClockTest, ADriftingSourceEndsAtWhatItCapturedAtTheClick) {
    struct Row {
        const char* name;
        double speed;
    };
    for (const Row row : {Row{"exact", 1.0}, Row{"1 % slow", 0.99}, Row{"0.2 % slow", 0.998},
                          Row{"0.2 % fast", 1.002}, Row{"1 % fast", 1.01}}) {
        SCOPED_TRACE(row.name);
        TakeClock c(kByteRate, kFrame);
        c.Start(kT0, false);
        Source s;
        s.heard = [speed = row.speed](double t) { return t * speed; };
        s.latency = 0.116;
        EXPECT_EQ(Feed(c, s, 0.0, 120.0, 0.04), 0u) << "no drift is a shortfall";
        EXPECT_EQ(c.Stop(At(120.0)), 0u);
        // The stream follows a fast source ahead of the wall clock (its lead so far as bound).
        const uint64_t lead = row.speed > 1 ? static_cast<uint64_t>(Bytes(120.0 * (row.speed - 1) - 0.05)) : 0;
        const uint64_t end = c.EndAt(At(120.0), Wall(120.0) + lead, static_cast<uint64_t>(Bytes(0.05)));
        EXPECT_NEAR(Seconds(end), 120.0 * row.speed, 0.05);
        EXPECT_EQ(c.FilledBytes(), 0u);
        EXPECT_LE(c.StopWaitUs(kFragmentUs), TakeClock::kStopWaitMinMs * 1000) << "the latency, a fragment or two";
    }
}

// A source that renders seconds ahead (a sine generator's 2 s blocks): the server says it is
// far ahead of the click, so the wall clock ends the take; before any sample, too.
TEST(TakeClockTest, ASourceAheadOfTheClockEndsAtTheWallClock) {
    TakeClock c(kByteRate, kFrame);
    EXPECT_EQ(c.EndAt(At(3.0), Wall(3.0), 0), Wall(3.0)) << "no sample: the wall clock";
    c.Start(kT0, false);
    Source s;
    s.heard = [](double t) { return 2.0 * std::floor(t / 2.0) + 2.0; };
    s.latency = -0.5;
    EXPECT_EQ(Feed(c, s, 0.0, 30.0), 0u);
    EXPECT_EQ(c.EndAt(At(30.0), Wall(30.0), static_cast<uint64_t>(Bytes(0.05))), Wall(30.0));
}

// A source that delivers a second at a time: at the click most of what was captured before it
// is still on its way. The end is the click's position and the stop may wait for the burst,
// bounded.
TEST(TakeClockTest, ABurstAtTheStopIsWaitedForUpToTheClick) {
    TakeClock c(kByteRate, kFrame);
    c.Start(kT0, false);
    Source s;
    s.latency = 1.0;
    EXPECT_EQ(Feed(c, s, 0.0, 20.0), 0u);
    EXPECT_NEAR(Seconds(c.EndAt(At(20.0), Wall(20.0), 0)), 20.0, 0.001);
    EXPECT_GE(c.StopWaitUs(kFragmentUs), kSecond);
    EXPECT_LE(c.StopWaitUs(kFragmentUs), TakeClock::kStopWaitMaxMs * 1000);
}

// The reader stalled 30 s: the server kept what its queue held and dropped the rest. The
// first sample after the stall shows the stream 6 s behind: that much silence goes in, and
// the take keeps the time between the clicks.
TEST(TakeClockTest, AStallWhoseAudioTheServerDroppedIsFilled) {
    TakeClock c(kByteRate, kFrame);
    c.Start(kT0, false);
    EXPECT_EQ(Feed(c, Source{}, 0.0, 10.0), 0u);
    // Stalled from 10 s to 40 s; 6.2 s of it dropped.
    Source after;
    after.heard = [](double t) { return t - 6.2; };
    const uint64_t fill = Feed(c, after, 40.0, 50.0);
    EXPECT_NEAR(Seconds(fill), 6.2, 0.01);
    EXPECT_EQ(c.GapBytes(), fill);
    EXPECT_EQ(c.SuspendedBytes(), 0u);
    EXPECT_NEAR(Seconds(c.EndAt(At(50.0), Wall(50.0), 0)), 50.0, 0.01);
}

// A sink suspended from 2 s to 5 s: its monitor's position stands meanwhile. The three seconds
// go in as silence at the resume, counted as suspended; the take ends at the click.
TEST(TakeClockTest, ASuspendedSourceIsFilledAtTheResume) {
    TakeClock c(kByteRate, kFrame);
    c.Start(kT0, false);
    EXPECT_EQ(Feed(c, Source{}, 0.0, 2.0), 0u);
    EXPECT_EQ(c.Suspended(At(2.0), true), 0u);
    EXPECT_TRUE(c.IsSuspended());
    Source frozen;
    frozen.heard = [](double) { return 2.0; };
    EXPECT_EQ(Feed(c, frozen, 2.1, 5.0), 0u);
    EXPECT_NEAR(Seconds(c.Suspended(At(5.0), false)), 3.0, 0.001);
    Source resumed;
    resumed.heard = [](double t) { return t - 3.0 - 0.13; };  // a monitor's slow first block
    resumed.latency = 0.1;
    EXPECT_EQ(Feed(c, resumed, 5.01, 8.0), 0u);
    EXPECT_NEAR(Seconds(c.SuspendedBytes()), 3.0, 0.001);
    EXPECT_EQ(c.GapBytes(), 0u);
    EXPECT_NEAR(Seconds(c.EndAt(At(8.0), Wall(8.0), 0)), 8.0 - 0.13, 0.02);
}

// Suspended at the start and at the stop: the take is the suspension's silence, all of it
// said to be so; a source suspended at the stop ends at the click too.
TEST(TakeClockTest, ATakeOnASuspendedSourceIsItsSilence) {
    TakeClock c(kByteRate, kFrame);
    c.Start(kT0, true);
    Source frozen;
    frozen.heard = [](double) { return 0.0; };
    EXPECT_EQ(Feed(c, frozen, 0.0, 4.0), 0u);
    EXPECT_NEAR(Seconds(c.Stop(At(4.0))), 4.0, 0.001);
    EXPECT_NEAR(Seconds(c.EndAt(At(4.0), Wall(4.0), 0)), 4.0, 0.001);
    EXPECT_EQ(c.SuspendedBytes(), c.FilledBytes());

    c.Start(kT0, false);
    EXPECT_EQ(Feed(c, Source{}, 0.0, 3.0), 0u);
    c.Suspended(At(3.0), true);
    EXPECT_NEAR(Seconds(c.Stop(At(4.5))), 1.5, 0.001);
    EXPECT_NEAR(Seconds(c.EndAt(At(4.5), Wall(4.5), 0)), 4.5, 0.01);
}

// A source whose first audio comes late (a monitor's first block once its sink takes the
// stream's latency, a device waking up): the time before it is silence, counted as a late
// start, and the take keeps the time between the clicks. A first block in the usual time (or
// late by less than a gap) is no shortfall; after a suspension at the start the resume has
// filled the time already.
TEST(TakeClockTest, ALateFirstAudioGetsTheTimeBeforeItAsSilence) {
    struct Row {
        const char* name;
        double capturesFrom;  // seconds into the take at which the source's audio begins
        bool suspendedAtStart;
        double filled;  // the late start's silence
    };
    constexpr double kBlock = 0.116;  // the first block, arriving 10 ms after its last frame
    for (const Row row : {Row{"in time", 0.0, false, 0.0}, Row{"150 ms late", 0.15, false, 0.0},
                          Row{"0.5 s late", 0.5, false, 0.51}, Row{"2 s late", 2.0, false, 2.01},
                          Row{"suspended for 1 s at the start", 1.0, true, 0.0}}) {
        SCOPED_TRACE(row.name);
        TakeClock c(kByteRate, kFrame);
        c.Start(kT0, row.suspendedAtStart);
        uint64_t received = 0;
        if (row.suspendedAtStart) received += c.Suspended(At(row.capturesFrom), false);
        const double arrival = row.capturesFrom + kBlock + 0.01;
        received += c.FirstAudio(At(arrival), static_cast<uint64_t>(Bytes(kBlock)), received);
        EXPECT_NEAR(Seconds(c.LateStartBytes()), row.filled, 0.002);
        EXPECT_EQ(c.FirstAudio(At(arrival + 1.0), static_cast<uint64_t>(Bytes(kBlock)), received), 0u)
            << "once a take";
        Source s;
        s.heard = [from = row.capturesFrom](double t) { return std::max(0.0, t - from); };
        s.latency = kBlock;
        EXPECT_EQ(Feed(c, s, arrival, 10.0), 0u) << "no later shortfall";
        EXPECT_EQ(c.GapBytes(), 0u);
        const double kept = row.suspendedAtStart || row.filled > 0 ? 10.0 : 10.0 - row.capturesFrom;
        EXPECT_NEAR(Seconds(c.EndAt(At(10.0), Wall(10.0), static_cast<uint64_t>(Bytes(0.05)))), kept, 0.015);
    }
}

// The reader stalled 30 s on a server that counts on what it dropped (PipeWire): its position
// runs on with the wall clock while the audio handed over lags 29.5 s behind, at the real
// rate. Still so at the next sample, it is filled; a backlog that drains (PulseAudio's queue
// handed over after the stall) is not.
TEST(TakeClockTest, AudioTheServerCountedButDroppedIsFilled) {
    TakeClock c(kByteRate, kFrame);
    c.Start(kT0, false);
    EXPECT_EQ(Feed(c, Source{.latency = 0.116}, 0.0, 3.0), 0u);
    // Samples resume at 33 s: the server says it heard 33 s, 3.5 s came.
    const auto sample = [&](double t, double got) {
        return c.Sample(At(t), Bytes(t), static_cast<uint64_t>(Bytes(got)) + c.FilledBytes());
    };
    EXPECT_EQ(sample(33.0, 3.5), 0u) << "a backlog still on its way, maybe";
    const uint64_t fill = sample(34.5, 5.0);
    EXPECT_NEAR(Seconds(fill), 29.5, 0.15);
    EXPECT_EQ(c.GapBytes(), fill);
    EXPECT_EQ(sample(36.0, 6.5 + 0.0), 0u);
    EXPECT_NEAR(Seconds(c.EndAt(At(36.0), Wall(36.0), 0)), 36.0, 0.01);
    EXPECT_LE(c.StopWaitUs(kFragmentUs), TakeClock::kStopWaitMinMs * 1000);

    // The same stall where the server delivers its backlog at once.
    c.Start(kT0, false);
    EXPECT_EQ(Feed(c, Source{.latency = 0.116}, 0.0, 3.0), 0u);
    EXPECT_EQ(c.Sample(At(33.0), Bytes(33.0), static_cast<uint64_t>(Bytes(10.0))), 0u);
    EXPECT_EQ(c.Sample(At(34.5), Bytes(34.5), static_cast<uint64_t>(Bytes(34.4))), 0u);
    EXPECT_EQ(c.GapBytes(), 0u);
}
