/*
 * Sets up and takes down a libpulse connection with one stream. After ConnectLocked the caller
 * still holds the lock, makes a stream on the context, passes it to Adopt, waits with
 * WaitStreamLocked and then calls Unlock. Close leaves the object ready to connect again.
 */
#include "support/PulseClient.h"

namespace testsupport {

bool PulseClient::ConnectLocked(const char* name, std::string* error) {
    if (loop_) {
        *error = "already started";
        return false;
    }
    loop_.reset(pa_threaded_mainloop_new());
    if (!loop_) {
        *error = "pa_threaded_mainloop_new failed";
        return false;
    }
    Lock();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_.get()), name);
    bool ok = context_ != nullptr;
    if (ok) {
        pa_context_set_state_callback(context_, &OnContextState, this);
        ok = pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    }
    Unlock();
    // pa_context_connect only begins the connection; it needs the running loop to make progress,
    // so the wait comes after this.
    if (!ok || pa_threaded_mainloop_start(loop_.get()) < 0) {
        *error = "cannot connect to the sound server";
        Close();
        return false;
    }
    Lock();
    ok = WaitLocked([&] {
        const pa_context_state_t s = pa_context_get_state(context_);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (!ok || pa_context_get_state(context_) != PA_CONTEXT_READY) {
        *error = std::string("sound server: ") + pa_strerror(pa_context_errno(context_));
        // Close takes the lock itself, so it is released first, after the error text has been read
        // from the context.
        Unlock();
        Close();
        return false;
    }
    return true;
}

void PulseClient::Adopt(pa_stream* stream) {
    stream_ = stream;
    if (stream_) pa_stream_set_state_callback(stream_, &OnStreamState, this);
}

bool PulseClient::WaitStreamLocked() {
    return stream_ && WaitLocked([&] {
               const pa_stream_state_t s = pa_stream_get_state(stream_);
               return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
           }) &&
           pa_stream_get_state(stream_) == PA_STREAM_READY;
}

void PulseClient::Close() {
    if (!loop_) return;
    Lock();
    if (stream_) {
        // Disconnecting changes the stream's state, which would otherwise call back into this
        // object during the teardown.
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    Unlock();
    // The deleter waits for the loop's thread to end, and that thread needs the lock, so resetting
    // before Unlock would hang.
    loop_.reset();
}

}  // namespace testsupport
