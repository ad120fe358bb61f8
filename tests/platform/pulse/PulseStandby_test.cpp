// The standby streams' states, with streams of the test's own in place of the server's: which
// mixer waits in which format, when a take gets the waiting stream, what its close leaves, the
// latency each asks, and what comes back with the server.
#include "platform/pulse/PulseStandby.h"
#include "platform/pulse/PulseRecordStream.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// A corked stream as the standby sees one; its opening and closing go into the log.
class FakeStream {
public:
    static constexpr uint32_t kFragmentMs = mivalto::pulse::PulseRecordStream::kFragmentMs;
    static constexpr uint32_t kStandbyMs = mivalto::pulse::PulseRecordStream::kStandbyMs;

    FakeStream(std::string source, uint32_t rate, uint8_t channels, Log* log, std::set<FakeStream*>* live)
        : source(std::move(source)), rate_(rate), channels_(channels), log_(log), live_(live) {
        live_->insert(this);
    }
    ~FakeStream() {
        live_->erase(this);
        log_->push_back("close " + Name());
    }
    FakeStream(const FakeStream&) = delete;
    FakeStream& operator=(const FakeStream&) = delete;

    std::string Name() const { return source + " " + std::to_string(rate_) + "/" + std::to_string(channels_); }
    bool Gone() const { return gone; }
    uint32_t Rate() const { return rate_; }
    uint8_t Channels() const { return channels_; }
    bool Carries(uint32_t rate, uint8_t channels) const { return rate == rate_ && channels == channels_; }
    void AskFragmentMs(uint32_t ms) { askedMs = ms; }

    const std::string source;
    bool gone = false;
    uint32_t askedMs = 0;  // 0: never asked

private:
    uint32_t rate_;
    uint8_t channels_;
    Log* log_;
    std::set<FakeStream*>* live_;
};

using Standby = mivalto::pulse::PulseStandby<FakeStream>;
using State = Standby::State;
using Format = Standby::Format;

Standby::Source SourceNamed(const std::string& name, uint32_t rate = 44100, uint8_t channels = 2) {
    return {name, 0, rate, channels};
}

class PulseStandbyTable : public ::testing::Test {
protected:
    // A take opens as the backend opens one: on the waiting standby when one fits, else on a
    // stream of its own.
    void OpenTake(HWAVEIN take, const std::string& source, Format f) {
        Standby::Loan loan = standby.Lend(source, f);
        std::unique_ptr<FakeStream> stream = std::move(loan.stream);
        if (!stream) {
            log.push_back("take " + source + " " + std::to_string(f.rate) + "/" + std::to_string(f.channels));
            stream = std::make_unique<FakeStream>(source, f.rate, f.channels, &log, &live);
        }
        standby.TakeOpened(take, source, stream.get(), loan.lender);
        takes[take] = std::move(stream);
    }

    void CloseTake(HWAVEIN take) {
        standby.TakeClosed(take, std::move(takes.at(take)));
        takes.erase(take);
    }

    // The source (or, with an empty name, the server) goes: its streams report it gone.
    void LoseSource(const std::string& source) {
        for (FakeStream* s : live) {
            if (source.empty() || s->source == source) s->gone = true;
        }
    }

    // What the mixer waits in: "" for no stream.
    std::string Waiting(HMIXER mixer) const {
        const FakeStream* s = standby.StandbyOf(mixer);
        return s ? s->Name() : std::string();
    }

    uint32_t AskedMs(HMIXER mixer) const {
        const FakeStream* s = standby.StandbyOf(mixer);
        return s ? s->askedMs : 0;
    }

    // The log since the last look.
    Log Taken() {
        Log out;
        out.swap(log);
        return out;
    }

    Log log;
    std::set<FakeStream*> live;
    std::set<std::string> refused;  // sources whose opens fail
    bool reviveInsideNextOpen = false;
    std::map<HWAVEIN, std::unique_ptr<FakeStream>> takes;
    Standby standby{[this](const Standby::Source& s, Format f) -> std::unique_ptr<FakeStream> {
        if (reviveInsideNextOpen) {  // a connection made anew inside the open
            reviveInsideNextOpen = false;
            standby.Revive();
        }
        const std::string name = s.name + " " + std::to_string(f.rate) + "/" + std::to_string(f.channels);
        if (refused.count(s.name)) {
            log.push_back("refused " + name);
            return nullptr;
        }
        log.push_back("open " + name);
        return std::make_unique<FakeStream>(s.name, f.rate, f.channels, &log, &live);
    }};
};

// A mixer waits in the format last expected, else its source's; told another format it moves
// to it, opening the new stream before the old closes, and keeps the old when the new fails.
TEST_F(PulseStandbyTable, WaitsInTheExpectedFormatElseTheSources) {
    standby.Add(1, SourceNamed("a", 48000, 2));
    EXPECT_EQ(Taken(), Log{"open a 48000/2"});
    EXPECT_EQ(standby.StateOf(1), State::Waiting);
    EXPECT_EQ(AskedMs(1), FakeStream::kStandbyMs);

    standby.Expect(Format{22050, 1});  // for mixers opened from now on only
    EXPECT_EQ(Waiting(1), "a 48000/2");
    standby.Add(2, SourceNamed("b"));
    EXPECT_EQ(Waiting(2), "b 22050/1");

    standby.Expect(1, Format{22050, 1});
    EXPECT_EQ(Taken(), (Log{"open b 22050/1", "open a 22050/1", "close a 48000/2"}));
    EXPECT_EQ(AskedMs(1), FakeStream::kStandbyMs);
    standby.Expect(1, Format{22050, 1});
    EXPECT_TRUE(Taken().empty());

    refused.insert("a");
    standby.Expect(1, Format{8000, 1});
    EXPECT_EQ(Taken(), Log{"refused a 8000/1"});
    EXPECT_EQ(Waiting(1), "a 22050/1");
    standby.Add(3, SourceNamed("a"));
    EXPECT_EQ(standby.StateOf(3), State::None);

    standby.Remove(1);
    EXPECT_EQ(Taken(), (Log{"refused a 8000/1", "close a 22050/1"}));
    EXPECT_EQ(standby.StateOf(1), State::None);
}

// Takes one after another on a source whose mixer waits in 44100/2: one in that format runs on
// the waiting stream and leaves a new one at its close; one in another format opens its own,
// which then waits in its place for the next take in that format.
TEST_F(PulseStandbyTable, TakesOnTheWaitingStreamAndWhatTheyLeave) {
    standby.Add(1, SourceNamed("a"));
    Taken();
    struct Row {
        const char* name;
        Format format;
        State during;
        Log opened;  // by the open
        Log closed;  // by the close
        std::string after;
    };
    const Row rows[] = {
        {"on the waiting stream", {44100, 2}, State::Lent, {}, {"close a 44100/2", "open a 44100/2"}, "a 44100/2"},
        {"another format", {8000, 1}, State::Waiting, {"take a 8000/1"},
         {"close a 8000/1", "open a 8000/1", "close a 44100/2"}, "a 8000/1"},
        {"on the one waiting now", {8000, 1}, State::Lent, {}, {"close a 8000/1", "open a 8000/1"}, "a 8000/1"},
        {"and back", {44100, 2}, State::Waiting, {"take a 44100/2"},
         {"close a 44100/2", "open a 44100/2", "close a 8000/1"}, "a 44100/2"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        OpenTake(10, "a", r.format);
        EXPECT_EQ(Taken(), r.opened);
        EXPECT_EQ(standby.StateOf(1), r.during);
        CloseTake(10);
        EXPECT_EQ(Taken(), r.closed);
        EXPECT_EQ(standby.StateOf(1), State::Waiting);
        EXPECT_EQ(Waiting(1), r.after);
    }

    // Told another format while lent: the close still leaves the take's.
    OpenTake(11, "a", {44100, 2});
    standby.Expect(1, Format{22050, 2});
    CloseTake(11);
    EXPECT_EQ(Waiting(1), "a 44100/2");

    // The default source is never lent, and its takes leave nothing.
    Taken();
    OpenTake(12, "", {44100, 2});
    EXPECT_EQ(standby.StateOf(1), State::Waiting);
    CloseTake(12);
    EXPECT_EQ(Taken(), (Log{"take  44100/2", "close  44100/2"}));
}

// Where a closing take leaves its format: with the lender closed meanwhile, on another mixer
// of the source that waits in another format, holds none or lost its stream; nowhere when
// every mixer there waits in it, or when the take's own stream went with its source.
TEST_F(PulseStandbyTable, AClosingTakeFillsOnlyAPlaceThatLacksItsFormat) {
    standby.Add(1, SourceNamed("a"));
    standby.Add(2, SourceNamed("a", 8000, 1));
    standby.Add(3, SourceNamed("b"));
    OpenTake(10, "a", {44100, 2});
    standby.Remove(1);
    Taken();
    CloseTake(10);
    EXPECT_EQ(Taken(), (Log{"close a 44100/2", "open a 44100/2", "close a 8000/1"}));
    EXPECT_EQ(Waiting(2), "a 44100/2");

    standby.Remove(2);
    OpenTake(11, "a", {44100, 2});  // no mixer on the source: its own
    standby.Add(4, SourceNamed("a"));
    Taken();
    CloseTake(11);
    EXPECT_EQ(Taken(), Log{"close a 44100/2"});
    EXPECT_EQ(Waiting(4), "a 44100/2");

    // Two takes in one format on one mixer: the second's close fills it, the first's leaves it.
    OpenTake(12, "a", {44100, 2});
    OpenTake(13, "a", {44100, 2});
    EXPECT_EQ(standby.StateOf(4), State::Lent);
    Taken();
    CloseTake(13);
    EXPECT_EQ(Taken(), (Log{"close a 44100/2", "open a 44100/2"}));
    CloseTake(12);
    EXPECT_EQ(Taken(), Log{"close a 44100/2"});
    EXPECT_EQ(Waiting(4), "a 44100/2");

    // A source that went and came back: its gone standby is not lent, and the take's close
    // puts a live one in its place.
    LoseSource("a");
    OpenTake(14, "a", {44100, 2});
    EXPECT_EQ(Taken(), Log{"take a 44100/2"});
    EXPECT_EQ(standby.StateOf(4), State::Gone);
    CloseTake(14);
    EXPECT_EQ(Taken(), (Log{"close a 44100/2", "open a 44100/2", "close a 44100/2"}));
    EXPECT_EQ(standby.StateOf(4), State::Waiting);

    OpenTake(12, "a", {44100, 2});
    EXPECT_EQ(standby.StateOf(4), State::Lent);
    LoseSource("a");
    CloseTake(12);
    EXPECT_EQ(Taken(), Log{"close a 44100/2"});
    EXPECT_EQ(standby.StateOf(4), State::None);
    EXPECT_EQ(Waiting(3), "b 44100/2");
}

// While a take runs on a source its standbys ask the take's fragment, so the source runs at
// that; otherwise the short standby latency. Takes on other sources change nothing.
TEST_F(PulseStandbyTable, TheLatencyAskedFollowsTheTakesOnTheSource) {
    standby.Add(1, SourceNamed("a", 8000, 1));
    standby.Add(2, SourceNamed("b"));
    struct Row {
        const char* name;
        HWAVEIN take;
        const char* source;
        bool running;
        uint32_t a, b;
    };
    const Row rows[] = {
        {"a take on a starts", 10, "a", true, FakeStream::kFragmentMs, FakeStream::kStandbyMs},
        {"one on the default source starts", 11, "", true, FakeStream::kFragmentMs, FakeStream::kStandbyMs},
        {"the take on a stops", 10, "a", false, FakeStream::kStandbyMs, FakeStream::kStandbyMs},
        {"a take on b starts", 12, "b", true, FakeStream::kStandbyMs, FakeStream::kFragmentMs},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (!takes.count(r.take)) OpenTake(r.take, r.source, {22050, 1});  // never lent: its own
        standby.TakeRunning(r.take, r.running);
        EXPECT_EQ(AskedMs(1), r.a);
        EXPECT_EQ(AskedMs(2), r.b);
    }
    // A standby opened while a take runs on its source asks the take's fragment at once.
    standby.Add(3, SourceNamed("b"));
    EXPECT_EQ(AskedMs(3), FakeStream::kFragmentMs);
    CloseTake(12);
    EXPECT_EQ(AskedMs(2), FakeStream::kStandbyMs);
    EXPECT_EQ(AskedMs(3), FakeStream::kStandbyMs);
}

// With the server back, every standby that died is opened again: a gone one in its own
// format, a missing one in the expected format; one lent to a take that still runs is left to
// the take's close, and a source that is not back gets none.
TEST_F(PulseStandbyTable, ReviveReopensWhatTheServerTook) {
    standby.Add(1, SourceNamed("a"));
    standby.Expect(1, Format{22050, 1});
    standby.Add(2, SourceNamed("b"));  // lent to a take that lives on
    standby.Add(3, SourceNamed("c"));  // lent to a take that loses its stream
    refused.insert("d");
    standby.Add(4, SourceNamed("d"));
    refused.clear();
    standby.Add(5, SourceNamed("e"));  // a source that does not come back
    standby.Expect(Format{11025, 1});
    OpenTake(10, "b", {22050, 1});
    OpenTake(11, "c", {22050, 1});
    LoseSource("a");
    LoseSource("c");
    LoseSource("e");
    refused.insert("e");
    EXPECT_EQ(standby.StateOf(1), State::Gone);
    EXPECT_EQ(standby.StateOf(2), State::Lent);
    EXPECT_EQ(standby.StateOf(4), State::None);
    Taken();

    standby.Revive();
    EXPECT_EQ(Taken(), (Log{"close a 22050/1", "open a 22050/1", "open c 11025/1", "open d 11025/1",
                            "close e 22050/1", "refused e 22050/1"}));
    EXPECT_EQ(standby.StateOf(1), State::Waiting);
    EXPECT_EQ(standby.StateOf(2), State::Lent);
    EXPECT_EQ(Waiting(3), "c 11025/1");
    EXPECT_EQ(Waiting(4), "d 11025/1");
    EXPECT_EQ(standby.StateOf(5), State::None);
    EXPECT_EQ(AskedMs(1), FakeStream::kStandbyMs);

    CloseTake(11);  // gone: it leaves nothing, the revived standby stays
    EXPECT_EQ(Taken(), Log{"close c 22050/1"});
    CloseTake(10);
    EXPECT_EQ(Taken(), (Log{"close b 22050/1", "open b 22050/1"}));
}

// An open that makes the connection anew revives the others inside it; the mixer still ends
// waiting in the format it was told.
TEST_F(PulseStandbyTable, AReviveInsideAnOpenEndsInTheFormatAsked) {
    standby.Add(1, SourceNamed("a"));
    LoseSource("");
    Taken();
    reviveInsideNextOpen = true;
    standby.Expect(1, Format{22050, 2});
    EXPECT_EQ(Taken(), (Log{"close a 44100/2", "open a 44100/2", "open a 22050/2", "close a 44100/2"}));
    EXPECT_EQ(Waiting(1), "a 22050/2");
    EXPECT_EQ(standby.StateOf(1), State::Waiting);
}

}  // namespace
