// A libpulse connection of a test helper's own: a threaded main loop and a context on the
// server of PULSE_SERVER, and the one stream the helper makes on it. Every call but Close is
// made holding the loop lock (Lock/Unlock); the state callbacks of the context and of the
// stream wake WaitLocked.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <pulse/pulseaudio.h>

namespace testsupport {

class PulseClient {
public:
    PulseClient() = default;
    ~PulseClient() { Close(); }
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    // Starts the loop and connects as `name`; on success the loop lock is held. False with
    // *error set (and everything released) when the server fails or does not answer in 5 s.
    bool ConnectLocked(const char* name, std::string* error);
    // The stream the caller made on context(), with its state watched; WaitStreamLocked
    // waits until it is ready or failed (5 s at most) and says whether it is ready.
    void Adopt(pa_stream* stream);
    bool WaitStreamLocked();
    // Disconnects the stream and the context and ends the loop; the stream's callbacks are
    // removed first. Nothing happens when not connected.
    void Close();

    bool Open() const { return loop_ != nullptr; }
    pa_context* context() const { return context_; }
    pa_stream* stream() const { return stream_; }
    void Lock() { pa_threaded_mainloop_lock(loop_.get()); }
    void Unlock() { pa_threaded_mainloop_unlock(loop_.get()); }
    void Signal() { pa_threaded_mainloop_signal(loop_.get(), 0); }

    // Waits (holding the loop lock) until done() or 5 s; false on timeout. The state
    // callbacks signal; a short sleep unlocked bounds the wait without them.
    template <class Done>
    bool WaitLocked(Done done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            Unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Lock();
        }
        return true;
    }

private:
    static void OnContextState(pa_context*, void* self) { static_cast<PulseClient*>(self)->Signal(); }
    static void OnStreamState(pa_stream*, void* self) { static_cast<PulseClient*>(self)->Signal(); }

    struct LoopDeleter {
        void operator()(pa_threaded_mainloop* m) const {
            pa_threaded_mainloop_stop(m);
            pa_threaded_mainloop_free(m);
        }
    };
    std::unique_ptr<pa_threaded_mainloop, LoopDeleter> loop_;
    pa_context* context_ = nullptr;  // owned; released in Close() under the loop lock
    pa_stream* stream_ = nullptr;    // likewise
};

}  // namespace testsupport
