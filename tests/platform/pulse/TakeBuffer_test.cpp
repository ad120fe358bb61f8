// The take buffer on a clock of the test's own: bursty sources, a source ahead of the clock,
// one whose clock runs fast, a stop mid-burst, the 30 s cap and the pacing of the buffers.
#include "platform/pulse/TakeBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

using mivalto::pulse::TakeBuffer;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrame = 4;
constexpr uint32_t kByteRate = kRate * kFrame;
constexpr uint32_t kBufferBytes = 10240;      // 58 ms, as the window queues them
constexpr uint32_t kMaxFragment = 21168;      // 120 ms
constexpr uint64_t kSecond = 1000000;
constexpr uint64_t kT0 = 7000 * kSecond;      // the take's start on the test's clock
constexpr uint64_t kSlack = uint64_t{kByteRate} * TakeBuffer::kAheadSlackMs / 1000;

uint64_t At(double seconds) { return kT0 + static_cast<uint64_t>(seconds * kSecond + 0.5); }
uint64_t Bytes(double seconds) { return static_cast<uint64_t>(seconds * kRate + 0.5) * kFrame; }
uint64_t Elapsed(uint64_t at) { return at <= kT0 ? 0 : (at - kT0) * kRate / kSecond * kFrame; }
// The first time at which the wall clock plus the slack reaches `end`.
uint64_t ClockTime(uint64_t end) {
    if (end <= kSlack) return kT0;
    return kT0 + ((end - kSlack + kFrame - 1) / kFrame * kSecond + kRate - 1) / kRate;
}

// A take as the record stream runs one: audio delivered at moments of the test's choosing,
// the release timer fired when it is due, and an owner that queues every buffer again as soon
// as it is back (unless it is told to keep them). Each frame of the source carries its own
// number, so the recorded audio shows anything lost, doubled or reordered.
class Take : public TakeBuffer::Receiver {
public:
    struct Handed {
        uint64_t at;
        uint64_t end;  // the take's position after this buffer
        uint32_t bytes;
    };

    explicit Take(uint32_t fragment = 2 * kBufferBytes, uint64_t burst = 0, size_t buffers = 5)
        : take_(this, kByteRate, kFrame, burst, kMaxFragment), storage_(buffers, std::vector<char>(kBufferBytes)) {
        take_.Fragment(fragment);
    }

    void Start() {
        take_.Start(now_);
        for (size_t i = 0; i < storage_.size(); ++i) QueueBuffer(i);
    }

    // Runs the release timer up to `at`, then delivers n bytes of the source there.
    void DeliverAt(uint64_t at, uint64_t n) {
        AdvanceTo(at);
        std::vector<char> data(n);
        for (uint64_t i = 0; i < n; i += kFrame) {
            const uint32_t frame = nextFrame_++;
            std::memcpy(data.data() + i, &frame, kFrame);
        }
        delivered_ += n;
        arrivals_.push_back({at, take_.Received() + n});
        lost_ += take_.Take(data.data(), data.size(), now_);
        if (take_.Holding()) Arm(take_.ReleaseDue(now_));
        Settle();
    }

    void AdvanceTo(uint64_t at) {
        while (wakeAt_ != 0 && wakeAt_ <= at) {
            now_ = wakeAt_;
            wakeAt_ = 0;
            Arm(take_.ReleaseDue(now_));
            Settle();
        }
        now_ = std::max(now_, at);
    }

    // The stop at `end`: the cut first, then (after what still arrives) the drain.
    void Cut(uint64_t end) {
        take_.StopAt(end);
        releasedAtCut_ = take_.Released();
    }
    void Finish() {
        stopped_ = true;
        wakeAt_ = 0;
        take_.Drain();
        Settle();
    }

    void KeepBuffers(bool keep) {
        keep_ = keep;
        Settle();
    }

    void BufferFilled(void* token, uint32_t bytes) override {
        const auto i = reinterpret_cast<size_t>(token);
        recorded_.insert(recorded_.end(), storage_[i].begin(), storage_[i].begin() + bytes);
        handed_.push_back({now_, recorded_.size(), bytes});
        back_.push_back(i);
    }

    // The frame numbers recorded, in order.
    std::vector<uint32_t> Frames() const {
        std::vector<uint32_t> frames(recorded_.size() / kFrame);
        if (!frames.empty()) std::memcpy(frames.data(), recorded_.data(), frames.size() * kFrame);
        return frames;
    }
    // Where the frame numbers jump (lost audio): the frames skipped at each jump.
    std::vector<uint32_t> Skips() const {
        std::vector<uint32_t> skips;
        uint32_t expected = 0;
        for (const uint32_t f : Frames()) {
            if (f != expected) skips.push_back(f - expected);
            expected = f + 1;
        }
        return skips;
    }
    // When the source had delivered up to position `end`.
    uint64_t ArrivalOf(uint64_t end) const {
        for (const auto& a : arrivals_) {
            if (a.received >= end) return a.at;
        }
        return UINT64_MAX;
    }

    TakeBuffer& buffer() { return take_; }
    const std::vector<Handed>& handed() const { return handed_; }
    uint64_t now() const { return now_; }
    uint64_t lost() const { return lost_; }
    uint64_t delivered() const { return delivered_; }
    uint64_t releasedAtCut() const { return releasedAtCut_; }
    size_t RecordedBytes() const { return recorded_.size(); }

private:
    struct Arrival {
        uint64_t at;
        uint64_t received;
    };

    void QueueBuffer(size_t i) {
        take_.Queue({reinterpret_cast<void*>(i), storage_[i].data(), kBufferBytes});
        if (stopped_) {
            take_.Drain();
        } else if (take_.Holding()) {
            Arm(take_.ReleaseDue(now_));
        }
    }
    // The owner queues what came back, which may bring more back at once.
    void Settle() {
        while (!keep_ && !back_.empty()) {
            const std::vector<size_t> back = std::move(back_);
            back_.clear();
            for (const size_t i : back) QueueBuffer(i);
        }
    }
    // One timer: a later time never moves an earlier one.
    void Arm(uint64_t at) {
        if (at != 0 && !stopped_ && (wakeAt_ == 0 || at < wakeAt_)) wakeAt_ = at;
    }

    TakeBuffer take_;
    std::vector<std::vector<char>> storage_;
    uint64_t now_ = kT0;
    uint64_t wakeAt_ = 0;
    bool keep_ = false;
    bool stopped_ = false;
    uint32_t nextFrame_ = 0;
    uint64_t delivered_ = 0;
    uint64_t lost_ = 0;
    uint64_t releasedAtCut_ = 0;
    std::vector<Arrival> arrivals_;
    std::vector<char> recorded_;
    std::vector<Handed> handed_;
    std::vector<size_t> back_;
};

// A source as blocks of `block` seconds, each delivered `delay` seconds after its start
// (negative: ahead of its time), from 0 up to `until` seconds of audio.
void Blocks(Take& t, double block, double delay, double until) {
    for (double s = 0; s < until - 1e-9; s += block) t.DeliverAt(At(std::max(0.0, s + delay)), Bytes(s + block) - Bytes(s));
}

}  // namespace

// Whatever the source's rhythm, every frame goes out once and in order, and each buffer
// goes out once both its audio has come and the wall clock (plus the slack) has reached it,
// never before the clock, and within a pacing step after both.
TEST(TakeBufferTest, BurstsAreKeptWholeAndReleasedToTheWallClock) {
    struct Row {
        const char* name;
        double block;       // seconds handed over at once
        double delay;       // after the block's start
        double lateMs;      // the most a buffer may go out after its audio and its time
    };
    // A backlog's last fragment (two buffers) is paced.
    const double pace = 1000.0 * kBufferBytes / kByteRate * TakeBuffer::kPacePercent / 100;
    for (const Row row : {Row{"2 s blocks rendered ahead (a sine source)", 2.0, 0.0, 1.1},
                          Row{"2 s blocks at their end (a monitor at 2 s latency)", 2.0, 2.0, 2 * pace + 0.1},
                          Row{"0.5 s blocks 0.3 s before their end", 0.5, 0.2, 1.1},
                          Row{"10 ms packets on time", 0.01, 0.01, 1.1}}) {
        SCOPED_TRACE(row.name);
        Take t;
        t.Start();
        Blocks(t, row.block, row.delay, 20.0);
        t.AdvanceTo(At(20.0 + row.delay + 1.0));

        EXPECT_EQ(t.lost(), 0u);
        EXPECT_TRUE(t.Skips().empty()) << "every frame once, in order";
        EXPECT_EQ(t.buffer().Released(), t.delivered()) << "all of it out by the end";
        EXPECT_GT(t.handed().size(), 300u);
        for (const auto& h : t.handed()) {
            ASSERT_GE(h.at, ClockTime(h.end)) << "ahead of the wall clock at " << h.end;
            const uint64_t ready = std::max(ClockTime(h.end), t.ArrivalOf(h.end));
            ASSERT_LE(h.at, ready + static_cast<uint64_t>(row.lateMs * 1000)) << "late at " << h.end;
        }
        // Its lead comes and goes with each block: a burst is not a fast clock.
        EXPECT_EQ(t.buffer().WallEnd(t.now()), Elapsed(t.now()));
    }
}

// A source whose clock runs 1 % fast stays ahead of the wall clock: within the first drift
// window it is held back within the slack, after a whole window its lead is followed, so what
// is held back stops growing and the stop's wall-clock end takes the lead in.
TEST(TakeBufferTest, ASteadilyFastSourceIsFollowedAfterTheDriftWindow) {
    Take t;
    t.Start();
    const double window = TakeBuffer::kDriftWindowMs / 1000.0;
    uint64_t heldInFirstWindow = 0;
    for (double s = 0.02; s <= 60.0 + 1e-9; s += 0.02) {
        t.DeliverAt(At(s), Bytes(s * 1.01) - Bytes((s - 0.02) * 1.01));
        if (s < window) {
            EXPECT_LE(t.buffer().Released(), Elapsed(t.now()) + kSlack);
            EXPECT_EQ(t.buffer().WallEnd(t.now()), Elapsed(t.now()));
            heldInFirstWindow = std::max<uint64_t>(heldInFirstWindow, t.buffer().HeldBytes());
        }
    }
    EXPECT_GE(heldInFirstWindow, Bytes(window * 0.01 - 0.05 - 0.01)) << "held back at first";
    const uint64_t lead = t.buffer().WallEnd(t.now()) - Elapsed(t.now());
    EXPECT_GE(lead, Bytes(0.01 * (60.0 - 2 * window) - 0.05)) << "followed";
    EXPECT_LE(lead, Bytes(0.01 * 60.0)) << "never beyond what it is ahead";
    EXPECT_LE(t.buffer().HeldBytes(), Bytes(0.01 * 2 * window) + kBufferBytes) << "what is held stops growing";
    EXPECT_EQ(t.lost(), 0u);
    EXPECT_TRUE(t.Skips().empty());
}

// The stop cuts the take at its end while a burst is under way: what arrives after the cut is
// taken but never goes out, the held audio before the end does (also into buffers the owner
// queues only later), and the last buffer goes back partly filled. Audio already out at the
// cut (a source ahead of the clock, within the slack) stays out; nothing else past the end.
TEST(TakeBufferTest, AStopMidBurstReleasesNothingPastTheEnd) {
    struct Row {
        const char* name;
        double delay;     // the source's 2 s blocks arrive this long after their start
        double click;     // seconds
        double late;      // a block still arriving after the cut, at this time
        double busyFrom;  // the owner keeps its buffers from then until the drain; < 0: never
        bool partial;     // the last buffer partly filled
    };
    // 3.0226 s: the end lies 704 bytes into a buffer the clock has not reached with the slack.
    for (const Row row : {Row{"a monitor's burst still on its way", 2.0, 3.03, 4.0, -1, true},
                          Row{"a monitor's burst, the owner busy since before it", 2.0, 3.03, 4.0, 1.0, true},
                          Row{"a source rendering ahead, the end in a buffer not due", 0.0, 3.0226, 4.0, -1, true},
                          Row{"a source rendering ahead, its slack already out", 0.0, 3.03, 4.0, -1, false},
                          Row{"before the first buffer filled", 0.0, 0.005, 2.0, -1, true}}) {
        SCOPED_TRACE(row.name);
        Take t;
        t.Start();
        if (row.busyFrom >= 0) {
            t.AdvanceTo(At(row.busyFrom));
            t.KeepBuffers(true);
        }
        for (double s = 0; s + row.delay <= row.click; s += 2.0) t.DeliverAt(At(s + row.delay), Bytes(2.0));
        t.AdvanceTo(At(row.click));
        const uint64_t end = t.buffer().WallEnd(At(row.click));
        t.Cut(end);
        t.DeliverAt(At(row.late), Bytes(2.0));
        t.AdvanceTo(At(row.late + 1.0));
        const uint64_t kept = std::max(end, t.releasedAtCut());
        EXPECT_LE(t.buffer().Released(), kept) << "nothing more past the end";
        EXPECT_GT(t.buffer().Received(), end) << "the late audio was taken";
        if (row.busyFrom < 0) {
            EXPECT_EQ(t.buffer().ReleaseDue(At(row.late + 1.0)), 0u) << "what lies past the end waits for the drain, no wake";
        }
        t.Finish();
        t.KeepBuffers(false);

        EXPECT_EQ(t.RecordedBytes(), kept);
        EXPECT_LE(t.RecordedBytes(), end + kSlack);
        EXPECT_TRUE(t.Skips().empty());
        ASSERT_FALSE(t.handed().empty());
        EXPECT_EQ(t.RecordedBytes() % kBufferBytes != 0, row.partial);
        if (row.partial) {
            EXPECT_EQ(t.handed().back().bytes, t.RecordedBytes() % kBufferBytes);
        }
        EXPECT_FALSE(t.buffer().Holding());
        // A buffer queued after all that stays with the take buffer, empty.
        const size_t handed = t.handed().size();
        t.buffer().Drain();
        EXPECT_EQ(t.handed().size(), handed);
    }
}

// The owner stalls 35 s (a frozen window): the reserve grows to its cap and keeps the first
// 30 s whole; what overflows is counted lost, the audio after it joins on at its place, and
// the backlog drains as soon as the buffers come back.
TEST(TakeBufferTest, TheReserveKeepsThirtySecondsAndCountsTheRestLost) {
    Take t(2 * kBufferBytes, Bytes(0.05));
    EXPECT_EQ(t.buffer().ReserveBytes(), 0u) << "a take buffer never started holds no reserve";
    t.Start();
    EXPECT_EQ(t.buffer().ReserveBytes(), Bytes(TakeBuffer::kReserveSeconds));
    double s = 0.0;
    auto run = [&](double until) {
        for (; s < until - 1e-9; s += 0.01) t.DeliverAt(At(s + 0.01), Bytes(s + 0.01) - Bytes(s));
    };
    run(1.0);
    t.KeepBuffers(true);
    const uint64_t releasedAtStall = t.buffer().Released();
    run(36.0);
    const uint64_t cap = uint64_t{kByteRate} * TakeBuffer::kReserveCapSeconds;
    EXPECT_EQ(t.buffer().ReserveBytes(), cap);
    EXPECT_EQ(t.buffer().HeldBytes(), cap);
    EXPECT_EQ(t.lost(), t.delivered() - t.buffer().Received());
    const uint64_t lost = t.lost();
    // 35 s came while the owner kept its buffers: the five queued took 0.29 s, the reserve 30 s.
    const double queued = 5.0 * kBufferBytes / kByteRate;
    EXPECT_NEAR(static_cast<double>(lost) / kByteRate, 35.0 - 30.0 - queued, 0.02);
    EXPECT_EQ(t.buffer().Released(), releasedAtStall + 5 * kBufferBytes - releasedAtStall % kBufferBytes);

    t.KeepBuffers(false);
    EXPECT_LT(t.buffer().HeldBytes(), 2 * kBufferBytes + kFrame) << "the backlog drains at once, its last fragment paced";
    run(40.0);
    t.AdvanceTo(At(41.0));
    EXPECT_EQ(t.lost(), lost) << "nothing more lost once the buffers are back";
    EXPECT_EQ(t.buffer().Released(), t.buffer().Received());
    // One hole where the overflow was, of exactly what was counted lost.
    EXPECT_EQ(t.Skips(), std::vector<uint32_t>{static_cast<uint32_t>(lost / kFrame)});
}

// The buffers one fragment fills go back spread over it (at least kPacePercent of a buffer
// apart) and the take keeps up with the source; a backlog of more than a fragment goes out at
// once, only its last fragment paced.
TEST(TakeBufferTest, ThePacingSpreadsAFragmentAndDrainsABacklog) {
    const uint64_t paceUs = uint64_t{kBufferBytes} * kSecond / kByteRate * TakeBuffer::kPacePercent / 100;
    for (const uint32_t buffers : {1u, 2u, 4u}) {
        SCOPED_TRACE(testing::Message() << buffers << " buffers a fragment");
        const uint32_t fragment = buffers * kBufferBytes;
        Take t(fragment);
        t.Start();
        uint64_t sent = 0;
        for (int i = 1; i <= 100; ++i) {
            sent += fragment;
            t.DeliverAt(ClockTime(sent + kSlack), fragment);  // each fragment as its last frame is captured
        }
        t.AdvanceTo(t.now() + kSecond);
        const auto& h = t.handed();
        ASSERT_EQ(h.size(), 100u * buffers);
        for (size_t i = 1; i < h.size(); ++i) ASSERT_GE(h[i].at - h[i - 1].at, paceUs) << "buffer " << i;
        EXPECT_GE(t.buffer().Released() + fragment, t.buffer().Received()) << "kept up";
        EXPECT_TRUE(t.Skips().empty());
    }

    // Stalled for a second, then the second at once.
    Take t(2 * kBufferBytes);
    t.Start();
    t.DeliverAt(At(1.0), Bytes(1.0));
    const auto& h = t.handed();
    const size_t atOnce = static_cast<size_t>(std::count_if(h.begin(), h.end(), [](const auto& b) { return b.at == At(1.0); }));
    EXPECT_GE(atOnce, (Bytes(1.0) - 2 * kBufferBytes) / kBufferBytes) << "the backlog is not paced";
    t.AdvanceTo(At(1.2));
    EXPECT_EQ(h.size(), Bytes(1.0) / kBufferBytes) << "the rest paced out";
    EXPECT_GE(h.back().at - h[h.size() - 2].at, paceUs);
}
