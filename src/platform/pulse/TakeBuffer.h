// The take's audio between the source and the caller's buffers: the reserve, the due times,
// the pacing, the drift follower and the stop's cut.
//
// Contract:
// - Times are CLOCK_MONOTONIC microseconds passed in; positions are bytes of the take since
//   Start, whole frames. One thread at a time (the stream's lock); nothing here blocks.
// - Queue adds a caller's buffer at the back; buffers fill in queue order and go back through
//   Receiver::BufferFilled, the front one first. A buffer belongs to the take buffer from
//   Queue until BufferFilled; it writes only into buffers it holds. BufferFilled must not call
//   back into the take buffer.
// - Take(data, n, now) puts n bytes at the take's end (data null: silence). What is due and
//   fits goes straight into the queued buffers; the rest waits in the reserve, a ring that
//   grows (at least twice the source's burst plus a fragment, kReserveSeconds at least) up
//   to kReserveCapSeconds. What overflows the cap is returned, lost; what is kept stays whole.
// - Due at `now` (never past the cut): what the wall clock since Start reaches, plus
//   kAheadSlackMs, plus the lead of a source that stayed ahead of the wall clock for a whole
//   kDriftWindowMs (its clock runs fast: it is followed, so it is not held back ever longer).
//   A source that hands seconds over ahead of time is held back to the wall clock within the
//   slack.
// - The pacing: a buffer goes back no sooner than kPacePercent of its own duration after the
//   one before, while less than a fragment waits behind it; the buffers of one fragment are
//   spread over it, and a backlog drains at once.
// - ReleaseDue(now) hands out what is due and says when more will be (0: nothing held, or no
//   buffer queued to take it); the caller calls it again then, or at the next Queue.
// - The stop: StopAt(end) cuts the take at `end`: audio still arriving is taken (Received
//   counts it) but nothing past the end goes out; what went out before the cut stays out
//   (within the slack past a wall-clock end). EndWithHeld ends it at what is held. Drain
//   drops what lies past the end and hands out the rest without pacing, the last buffer
//   partly filled once nothing more is held; a buffer queued later takes more of it
//   (Drain again). HandBackAll returns every queued buffer, possibly empty, and forgets the
//   rest.
// No libpulse here: the record stream feeds it, tests drive it on a clock of their own.
#pragma once

#include "platform/ZeroedBytes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mivalto::pulse {

class TakeBuffer {
public:
    struct Buffer {
        void* token = nullptr;  // the caller's, handed back with the buffer
        char* data = nullptr;
        uint32_t length = 0;
    };

    class Receiver {
    public:
        virtual ~Receiver() = default;
        // The buffer is back: bytes valid bytes at its start.
        virtual void BufferFilled(void* token, uint32_t bytes) = 0;
    };

    // A buffer goes back no sooner than this share of its own duration after the one before,
    // while less than a fragment waits behind it: the buffers of one fragment are spread over
    // it instead of coming in a clump, and a backlog still drains. Below 100 so the pacing
    // never falls behind a source whose clock runs a little fast or a fragment that comes early.
    static constexpr uint32_t kPacePercent = 85;
    static constexpr uint32_t kReserveSeconds = 1;      // the smallest reserve
    static constexpr uint32_t kReserveCapSeconds = 30;  // the largest
    static constexpr uint32_t kAheadSlackMs = 50;
    // How long a source must stay ahead of the wall clock before it counts as running fast.
    static constexpr uint32_t kDriftWindowMs = 10000;

    // burstBytes: what the source hands over at once, as far as known (0: unknown);
    // maxFragmentBytes: the largest fragment the server is asked for, the fragment until
    // Fragment says otherwise. The reserve is made at the first Start, so a take buffer that
    // never starts costs nothing.
    TakeBuffer(Receiver* receiver, uint32_t byteRate, uint32_t frameBytes, uint64_t burstBytes,
               uint32_t maxFragmentBytes);

    // The fragment the server delivers now, bytes: a fragment waiting behind the front buffer
    // is a backlog, which the pacing lets drain at once.
    void Fragment(uint32_t bytes) { fragment_ = bytes; }

    // A new take starting at `now`; the buffers still queued stay queued.
    void Start(uint64_t now);
    void Queue(const Buffer& buffer);
    // The bytes lost (the reserve full at its cap).
    uint64_t Take(const char* data, size_t n, uint64_t now);
    // The time at which more is due (0: nothing held for the queued buffers).
    uint64_t ReleaseDue(uint64_t now);

    // The wall clock's end of a take stopped at `now`: its time, plus a fast source's lead.
    uint64_t WallEnd(uint64_t now) const { return ElapsedBytes(now) + static_cast<uint64_t>(ahead_); }
    uint64_t SlackBytes() const;  // kAheadSlackMs in whole frames
    void StopAt(uint64_t end);
    void EndWithHeld() { endAt_ = released_ + reserveUsed_; }
    void Drain();
    void HandBackPartial();
    void HandBackAll();

    uint64_t StartedAt() const { return startedAt_; }
    uint64_t Received() const { return received_; }
    uint64_t Released() const { return released_; }
    uint64_t EndAt() const { return endAt_; }
    bool Holding() const { return reserveUsed_ > 0; }
    size_t HeldBytes() const { return reserveUsed_; }
    size_t ReserveBytes() const { return reserve_.size(); }

private:
    char* Reserve() { return reinterpret_cast<char*>(reserve_.data()); }
    // Stream position that may be handed out at `now`.
    uint64_t DueEnd(uint64_t now) const;
    uint64_t ElapsedBytes(uint64_t now) const;
    // The first time at which DueEnd reaches `end` (the cut aside).
    uint64_t ClockReaching(uint64_t end) const;
    // Position up to which the front buffer may be filled at `now` under the pacing: all but
    // its last frame while it may not go back yet, otherwise no bound.
    uint64_t PacedEnd(uint64_t now) const;
    // Moves held audio into queued buffers up to `limit`: paced, while the take runs; or not,
    // once it has ended.
    void FillPaced(uint64_t limit, uint64_t now);
    void FillTo(uint64_t limit);
    // Moves held audio into the front buffer up to `bound`; false when there was nothing to move.
    bool MoveHeld(uint64_t bound);
    // Copies k bytes (data null: silence) into the front buffer.
    void Write(const char* data, size_t k);
    bool FrontFull() const { return filled_ == ring_[head_].length; }
    bool GrowReserve();
    void HandBackFront();
    // Hands the front buffer back and sets when the next may follow.
    void HandBackPaced(uint64_t now);
    void FollowDrift(uint64_t now);

    // Buffers in queue order, a ring that grows only while more buffers are queued than ever
    // before, so a running capture does not allocate.
    bool QueueEmpty() const { return count_ == 0; }
    Buffer& Front() { return ring_[head_]; }
    void PushBack(const Buffer& b);
    void PopFront();

    Receiver* receiver_;
    uint32_t byteRate_;
    uint32_t frameBytes_;
    uint32_t fragment_;

    std::vector<Buffer> ring_;
    size_t head_ = 0;
    size_t count_ = 0;
    uint32_t filled_ = 0;  // bytes written into Front()

    // The reserve: a ring of audio in take order, positions released_ .. released_ + used.
    ZeroedBytes reserve_;  // resident only as far as audio was held
    size_t reserveInitial_ = 0;
    size_t reserveCap_ = 0;
    size_t reserveHead_ = 0;
    size_t reserveUsed_ = 0;

    uint64_t startedAt_ = 0;
    uint64_t received_ = 0;        // positions taken (silence included)
    uint64_t released_ = 0;        // positions written into buffers
    uint64_t endAt_ = 0;           // after the stop: the take's last position
    uint64_t cutAt_ = UINT64_MAX;  // from the stop on: nothing past it is released
    int64_t ahead_ = 0;            // how far the source runs steadily ahead, bytes
    int64_t windowMin_ = 0;        // the least it was ahead in this drift window
    uint64_t windowStart_ = 0;
    uint64_t nextHandBack_ = 0;    // the pacing: the next buffer goes back no sooner
};

}  // namespace mivalto::pulse
