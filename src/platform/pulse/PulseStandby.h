// The standby streams: for each open mixer, one corked record stream on its source, held open
// while no take runs so that a take starts on a stream the server accepted long before the
// click (on PipeWire a stream opened at the click is ready only some 35 ms later), and so that
// the source (a monitor: its sink) runs at our short latency ahead of the take.
//
// Contract:
// - Every call comes from the UI thread, as the backend's calls do.
// - The opener opens a corked stream in the format asked and returns once the server accepted
//   it, or nullptr. It may call Revive before it returns (a connection made anew inside it
//   revives the other mixers); every step below holds across that.
// - A standby is never started while it is one: only the take it is lent to starts it, once.
// - The backend tells every take: TakeOpened after its open, TakeRunning at its start and stop,
//   TakeClosed at its close, with its stream. The take's stream stays valid in between.
//
// One mixer's standby, and what moves it (the backend's call in brackets):
//
//   state    | the mixer holds                    | next, on
//   ---------+------------------------------------+-------------------------------------------
//   opening  | nothing yet: inside the opener     | waiting when the server accepts it;
//            |                                    | none when not (Expect: keeps the old one)
//   waiting  | a corked stream in format F, asking| lent: Lend in F (waveInOpen);
//            | kStandbyMs, or kFragmentMs while   | waiting in G: Expect(mixer, G) (waveInExpectFormat);
//            | any take runs on its source        | gone: its source or the server went;
//            |                                    | closed: Remove (mixerClose)
//   lent     | nothing: a take runs on the stream | waiting in the take's format: TakeClosed
//            |                                    | (waveInClose); none: the take's stream went
//   gone     | a stream whose source or server    | waiting in its format: Revive (a new
//            | went                               | connection); a take on the source closing
//   none     | nothing (the open failed)          | waiting: Revive, in the expected format, else
//            |                                    | the source's; a take on the source closing
//
// A take closing on a named source whose stream still runs leaves a standby in its own format:
// for the mixer it was lent from when that one holds none, else for the first mixer on the
// source whose standby is none, gone or of another format, so the next take in that format
// starts on a ready stream too. Revive leaves a mixer lent to a live take alone.
#pragma once

#include "platform/winmm.h"

#include <pulse/sample.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace mivalto::pulse {

// Stream: PulseRecordStream, or a test's stand-in with the same Gone, Rate, Channels, Carries,
// AskFragmentMs, kStandbyMs and kFragmentMs.
template <class Stream>
class PulseStandby {
public:
    struct Source {
        std::string name;     // the server's name of the source
        pa_usec_t burst = 0;  // its configured latency as listed
        uint32_t rate = 44100;
        uint8_t channels = 2;
    };
    struct Format {
        uint32_t rate;
        uint8_t channels;
    };
    enum class State { None, Waiting, Lent, Gone };
    using Opener = std::function<std::unique_ptr<Stream>(const Source&, Format)>;
    // A standby handed to a take: stream null when none fits.
    struct Loan {
        std::unique_ptr<Stream> stream;
        HMIXER lender = 0;
    };

    explicit PulseStandby(Opener open) : open_(std::move(open)) {}

    // A mixer opened on this source: its standby in the format takes were last expected in,
    // else the source's own.
    void Add(HMIXER mixer, const Source& source) {
        const Format f = expected_.value_or(Format{source.rate, source.channels});
        std::unique_ptr<Stream> stream = open_(source, f);
        mixers_.emplace(mixer, Slot{source, std::move(stream)});
        Pace();
    }

    // The mixer closed: its standby closes with it.
    void Remove(HMIXER mixer) { mixers_.erase(mixer); }

    // Takes are expected in this format from now on: mixers added later wait in it.
    void Expect(Format f) { expected_ = f; }

    // And this mixer's standby (the mixer was added) moves to it now, unless lent: the take's
    // close leaves one in the take's format. A failed open keeps the old one.
    void Expect(HMIXER mixer, Format f) {
        expected_ = f;
        Slot& m = mixers_.at(mixer);
        if (!m.stream || m.stream->Carries(f.rate, f.channels)) return;
        if (std::unique_ptr<Stream> stream = open_(m.source, f)) m.stream = std::move(stream);
        Pace();
    }

    // A take opening on a named source in this format gets the first waiting standby there.
    Loan Lend(const std::string& source, Format f) {
        if (source.empty()) return {};
        for (auto& [h, m] : mixers_) {
            if (m.stream && m.source.name == source && !m.stream->Gone() && m.stream->Carries(f.rate, f.channels)) {
                return {std::move(m.stream), h};
            }
        }
        return {};
    }

    // source empty: the default source. lender: the mixer from Lend, 0 for none.
    void TakeOpened(HWAVEIN take, const std::string& source, const Stream* stream, HMIXER lender) {
        takes_.insert_or_assign(take, Take{source, stream, lender, false});
    }

    // Between the take's start and its stop or reset.
    void TakeRunning(HWAVEIN take, bool running) {
        if (auto it = takes_.find(take); it != takes_.end()) it->second.running = running;
        Pace();
    }

    // The take closes: its stream closes here, before a standby in its format is opened in its
    // place (see the header).
    void TakeClosed(HWAVEIN take, std::unique_ptr<Stream> stream) {
        std::optional<Take> t;
        if (auto it = takes_.find(take); it != takes_.end()) {
            t = it->second;
            takes_.erase(it);
        }
        if (Slot* to = t && !t->source.empty() && stream && !stream->Gone() ? PlaceFor(*t, *stream) : nullptr) {
            const Format f{stream->Rate(), stream->Channels()};
            stream.reset();
            to->stream = open_(to->source, f);
        }
        stream.reset();
        Pace();
    }

    // After the server came back: the standbys died with the old connection (or with a take
    // they were lent to). Each is opened again, in the format it had, so the device waits
    // ready as before; a source that did not come back gets none.
    void Revive() {
        for (auto& [h, m] : mixers_) {
            if (m.stream && !m.stream->Gone()) continue;
            if (LentToLiveTake(h)) continue;
            Format f = expected_.value_or(Format{m.source.rate, m.source.channels});
            if (m.stream) f = {m.stream->Rate(), m.stream->Channels()};
            m.stream.reset();
            m.stream = open_(m.source, f);
        }
        Pace();
    }

    // Closes every standby and forgets the takes (the backend's end: the takes closed first).
    void Clear() {
        takes_.clear();
        mixers_.clear();
    }

    State StateOf(HMIXER mixer) const {
        auto it = mixers_.find(mixer);
        if (it == mixers_.end()) return State::None;
        if (const Stream* s = it->second.stream.get()) return s->Gone() ? State::Gone : State::Waiting;
        const bool lent = std::any_of(takes_.begin(), takes_.end(), [mixer](const auto& t) {
            return t.second.lender == mixer;
        });
        return lent ? State::Lent : State::None;
    }

    // The mixer's standby, null when it holds none.
    const Stream* StandbyOf(HMIXER mixer) const {
        auto it = mixers_.find(mixer);
        return it == mixers_.end() ? nullptr : it->second.stream.get();
    }

private:
    struct Slot {
        Source source;
        std::unique_ptr<Stream> stream;  // the standby; null: none, or lent
    };
    struct Take {
        std::string source;  // empty: the default source
        const Stream* stream;
        HMIXER lender;
        bool running;
    };

    // Where a closing take's stream leaves a standby in its format, if anywhere.
    Slot* PlaceFor(const Take& t, const Stream& stream) {
        if (auto it = mixers_.find(t.lender); t.lender != 0 && it != mixers_.end() && !it->second.stream) {
            return &it->second;
        }
        for (auto& [h, m] : mixers_) {
            if (m.source.name == t.source &&
                (!m.stream || m.stream->Gone() || !m.stream->Carries(stream.Rate(), stream.Channels()))) {
                return &m;
            }
        }
        return nullptr;
    }

    bool LentToLiveTake(HMIXER mixer) const {
        return std::any_of(takes_.begin(), takes_.end(), [mixer](const auto& t) {
            return t.second.lender == mixer && t.second.stream && !t.second.stream->Gone();
        });
    }

    // A monitor hands over what its sink rendered ahead, a block at a time: a take misses what
    // was heard between the click and the sink's next block. So while no take runs on its
    // source a standby asks the short kStandbyMs, keeping that block short; during a take it
    // asks the take's own fragment, so the source then runs (and wakes the server) at that.
    void Pace() {
        for (auto& [h, m] : mixers_) {
            if (!m.stream) continue;
            const bool taking = std::any_of(takes_.begin(), takes_.end(), [&m](const auto& t) {
                return t.second.running && t.second.source == m.source.name;
            });
            m.stream->AskFragmentMs(taking ? Stream::kFragmentMs : Stream::kStandbyMs);
        }
    }

    Opener open_;
    std::map<HMIXER, Slot> mixers_;
    std::map<HWAVEIN, Take> takes_;
    std::optional<Format> expected_;  // the format of the last Expect
};

}  // namespace mivalto::pulse
