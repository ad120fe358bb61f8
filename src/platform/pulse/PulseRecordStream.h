// A record stream on one source that fills the caller's buffers in the order they are queued.
//
// Contract:
// - Open() connects the stream corked, at exactly the rate and channel count asked (the server
//   converts), 16-bit little-endian, and waits until the server has accepted it.
// - Queue, Start, Stop, Reset and the destructor are called on one thread (the UI thread) and
//   take the main loop lock. The listener is called with the lock held, on the loop thread
//   (a buffer filled, the device gone) or inside Stop/Reset/the gone report on the caller's
//   thread; it must not call back into the stream.
// - A queued buffer belongs to the stream until the listener hands it back; the stream writes
//   only into buffers it holds.
// - Audio that arrives while started and no buffer is queued goes to a reserve of
//   kReserveSeconds, from which the next queued buffers are filled first (only while
//   started); what does not fit there is lost and counted (LostBytes). Holes the server
//   reports in the stream count as lost too. Reset empties the reserve.
// - When the source disappears or the server dies, the stream hands back the partly filled
//   buffer (if it holds audio), reports DeviceGone once and accepts no more audio; the
//   buffers still queued come back with Reset.
#pragma once

#include "platform/pulse/PulseConnection.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mivalto::pulse {

class PulseRecordStream {
public:
    struct Buffer {
        void* token = nullptr;  // the caller's, handed back with the buffer
        char* data = nullptr;
        uint32_t length = 0;
    };

    class Listener {
    public:
        virtual ~Listener() = default;
        // The buffer is back with the caller: bytesRecorded valid bytes at its start.
        virtual void BufferDone(void* token, uint32_t bytesRecorded) = 0;
        // The source or the server is gone; called once, after the partial buffer's BufferDone.
        virtual void DeviceGone() = 0;
    };

    enum class OpenError { None, NoSource, BadFormat, Failed };

    // source empty: the server's default source, following it when the default changes.
    // A named source is never swapped for another: when it goes, the stream reports it gone.
    static std::unique_ptr<PulseRecordStream> Open(std::shared_ptr<PulseConnection> connection,
                                                   const std::string& source, uint32_t rate, uint8_t channels,
                                                   Listener* listener, OpenError* error);
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // False (nothing queued) once the device is gone.
    bool Queue(const Buffer& buffer);
    // Fits the record fragment to a buffer of this many bytes: at most kFragmentMs and never
    // longer than the buffer, preferably dividing it. The smallest buffer prepared decides.
    void FitFragmentTo(uint32_t bufferBytes);
    bool Start();
    // Ends input; hands back the buffer being filled if it holds audio. Others stay queued.
    void Stop();
    // Ends input; hands back every queued buffer in order and empties the reserve.
    void Reset();

    uint64_t LostBytes() const { return lost_.load(std::memory_order_relaxed); }
    bool Gone() const { return gone_.load(std::memory_order_acquire); }
    uint32_t FragmentBytes() const { return fragment_; }

    static constexpr uint32_t kFragmentMs = 50;
    static constexpr uint32_t kReserveSeconds = 1;
    // The fragment for a buffer of bufferFrames, at most maxFrames.
    static uint32_t FragmentFrames(uint32_t bufferFrames, uint32_t maxFrames);

private:
    PulseRecordStream() = default;
    static void ReadTrampoline(pa_stream* s, size_t nbytes, void* self);
    static void StateTrampoline(pa_stream* s, void* self);
    void OnRead();
    void OnState();
    void Take(const char* data, size_t n);
    void FillFromReserve();
    void HandBackPartial();
    void HandBackFront();
    void Cork(bool cork);

    // Buffers in queue order, a ring that grows only while more buffers are queued than ever
    // before, so a running capture does not allocate.
    bool QueueEmpty() const { return count_ == 0; }
    Buffer& Front() { return ring_[head_]; }
    void PushBack(const Buffer& b);
    void PopFront();

    std::shared_ptr<PulseConnection> connection_;
    StreamPtr stream_;
    Listener* listener_ = nullptr;
    uint32_t frameBytes_ = 0;
    uint32_t maxFragment_ = 0;  // kFragmentMs in bytes
    uint32_t fragment_ = 0;     // asked of the server now
    bool fitted_ = false;       // fitted to a buffer already

    std::vector<Buffer> ring_;
    size_t head_ = 0;
    size_t count_ = 0;
    uint32_t filled_ = 0;  // bytes written into Front()

    std::vector<char> reserve_;  // a ring of kReserveSeconds of audio
    size_t reserveHead_ = 0;
    size_t reserveUsed_ = 0;

    bool opened_ = false;   // set once the server accepted the stream
    bool running_ = false;
    std::atomic<bool> gone_{false};
    std::atomic<uint64_t> lost_{0};
};

}  // namespace mivalto::pulse
