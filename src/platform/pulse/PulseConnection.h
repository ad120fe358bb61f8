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
#pragma once

#include "platform/pulse/PulseHandles.h"
#include "platform/pulse/PulseLoop.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace mivalto::pulse {

class PulseConnection {
public:
    // nullptr when no server answers within timeout.
    static std::shared_ptr<PulseConnection> Connect(std::chrono::milliseconds timeout);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // False once the server connection has failed. Safe from any thread.
    bool Alive() const { return alive_.load(std::memory_order_acquire); }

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
};

// How long a query or a stream set-up may wait for the server before it counts as gone.
inline constexpr std::chrono::milliseconds kServerTimeout{2000};

}  // namespace mivalto::pulse
