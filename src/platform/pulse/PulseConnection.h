// One connection to the user's PulseAudio (or PipeWire) server: a main loop thread of our own
// (PulseLoop) and a context on it.
//
// Contract:
// - Connect() never starts a server and never blocks longer than its timeout: with no server
//   it fails at once (the socket is refused), with a server that does not answer it gives up
//   at the deadline.
// - Every use of the context, and every callback, happens with the main loop lock held (Lock).
//   Callbacks run on the loop thread; waits run on the caller's thread.
// - Once the server connection fails it stays dead (Alive() false); a new Connect() makes a
//   new one. Objects that use a connection (record streams) hold it by shared_ptr, so it
//   outlives them, and they must be destroyed on a thread other than the loop thread.
// - The loss of a connection that was made is told once, on the loop thread, to the handler
//   given to Connect (the server stopped, crashed or dropped us). Our own release of a
//   connection tells nothing.
// - PulseReconnector keeps trying to connect on a thread of its own, so no caller ever waits
//   for a server that is not there.
#pragma once

#include "platform/pulse/PulseHandles.h"
#include "platform/pulse/PulseLoop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace mivalto::pulse {

class PulseConnection {
public:
    // Called on the loop thread, with the lock held, when the connection fails once made;
    // the argument is libpulse's error code. It must not release the connection.
    using LostHandler = std::function<void(int error)>;

    // nullptr when no server answers within timeout; *error (when given) then holds
    // libpulse's error code (PA_ERR_CONNECTIONREFUSED with no server, PA_ERR_TIMEOUT...).
    static std::shared_ptr<PulseConnection> Connect(std::chrono::milliseconds timeout, LostHandler lost = {},
                                                    int* error = nullptr);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // False once the server connection has failed. Safe from any thread.
    bool Alive() const { return alive_.load(std::memory_order_acquire); }
    // No loss is told from now on. Not on the loop thread.
    void ForgetLostHandler();

    pa_context* context() const { return context_.get(); }
    pa_mainloop_api* api() const { return loop_->api(); }

    // Holds the main loop lock for its scope. Not for use on the loop thread (callbacks
    // already hold it).
    class Lock {
    public:
        explicit Lock(const PulseConnection& c) : loop_(*c.loop_) { loop_.Lock(); }
        ~Lock() { loop_.Unlock(); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        PulseLoop& loop_;
    };

    // The same lock taken and given back apart, for adapters that cannot hold a scope.
    void LockLoop() const { loop_->Lock(); }
    void UnlockLoop() const { loop_->Unlock(); }

    // With the lock held: waits until done() holds, the connection dies or timeout passes.
    // Returns done(). Whatever makes done() true must call Signal().
    bool WaitUntil(const Lock&, const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // With the lock held: waits for an operation (whose callback calls Signal()) to finish.
    // Takes ownership of op; false when op is null, cancelled, or not done in time.
    bool Await(const Lock&, pa_operation* op, std::chrono::milliseconds timeout);
    // Wakes every waiter. Lock held (callbacks hold it).
    void Signal() const { loop_->Signal(); }

private:
    PulseConnection() = default;
    static void ContextStateTrampoline(pa_context* c, void* self);
    void OnContextState();

    std::unique_ptr<PulseLoop> loop_;
    ContextPtr context_;
    std::atomic<bool> alive_{false};
    LostHandler lost_;  // used with the loop lock held
};

// Tries to connect in the background until it succeeds: the first attempt at once, then
// after kFirstDelay, the wait doubling up to kMostDelay. Attempts run one at a time on the
// reconnector's own thread; attempt() returns true when a connection is there (made now or
// found already made), and must return within a bounded time (a connect timeout).
class PulseReconnector {
public:
    static constexpr std::chrono::milliseconds kFirstDelay{250};
    static constexpr std::chrono::milliseconds kMostDelay{5000};

    explicit PulseReconnector(std::function<bool()> attempt);
    // Stop(), if not done yet.
    ~PulseReconnector();
    PulseReconnector(const PulseReconnector&) = delete;
    PulseReconnector& operator=(const PulseReconnector&) = delete;

    // Starts trying, unless it is trying already (the back-off then goes on). A kick during a
    // successful attempt makes one more attempt follow, so a loss right after a connect is
    // not missed. From any thread, the loop thread included; never blocks for long.
    void Kick();
    // Gives up trying after the attempt under way; a later Kick starts again.
    void Halt();
    // Ends the thread, waiting for the attempt under way. Kicks after it do nothing.
    void Stop();

    // The wait that follows `delay`: twice as long, at most kMostDelay.
    static std::chrono::milliseconds NextDelay(std::chrono::milliseconds delay);

private:
    void Run();

    std::function<bool()> attempt_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool trying_ = false;
    bool quit_ = false;
    uint64_t kicks_ = 0;
    std::thread thread_;
};

// How long a query or a stream set-up may wait for the server before it counts as gone.
inline constexpr std::chrono::milliseconds kServerTimeout{2000};

}  // namespace mivalto::pulse
