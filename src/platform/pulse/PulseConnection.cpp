#include "platform/pulse/PulseConnection.h"

#include <algorithm>

namespace mivalto::pulse {

std::shared_ptr<PulseConnection> PulseConnection::Connect(std::chrono::milliseconds timeout, LostHandler lost,
                                                          int* error) {
    int ignored = 0;
    int& code = error ? *error : ignored;
    code = PA_ERR_INTERNAL;
    std::shared_ptr<PulseConnection> c(new PulseConnection());
    c->loop_ = std::make_unique<PulseLoop>();
    c->lost_ = std::move(lost);

    ProplistPtr props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, "Mivalto");
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ID, "org.mivalto.Mivalto");
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ICON_NAME, "audio-input-microphone");
    c->context_.reset(pa_context_new_with_proplist(c->loop_->api(), "Mivalto", props.get()));
    if (!c->context_) return nullptr;
    pa_context_set_state_callback(c->context_.get(), &ContextStateTrampoline, c.get());

    // The loop thread starts only after the context exists, so the set-up above needs no lock.
    if (pa_context_connect(c->context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        code = pa_context_errno(c->context_.get());
        return nullptr;
    }
    if (!c->loop_->Start("mivalto-pulse")) return nullptr;

    Lock lock(*c);
    const bool ready = c->WaitUntil(lock, [&] {
        const pa_context_state_t s = pa_context_get_state(c->context_.get());
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    }, timeout);
    if (!ready || pa_context_get_state(c->context_.get()) != PA_CONTEXT_READY) {
        code = ready ? pa_context_errno(c->context_.get()) : PA_ERR_TIMEOUT;
        return nullptr;
    }
    // Under the lock: a loss from here on finds alive_ set and is told.
    c->alive_.store(true, std::memory_order_release);
    code = PA_OK;
    return c;
}

void PulseConnection::ForgetLostHandler() {
    Lock lock(*this);
    lost_ = nullptr;
}

PulseConnection::~PulseConnection() {
    // Stopped first, so the context can be released without racing the loop thread.
    if (loop_) loop_->Stop();
    // Before the loop goes, because releasing the context frees its events through the loop's api.
    context_.reset();
    loop_.reset();
}

void PulseConnection::ContextStateTrampoline(pa_context*, void* self) {
    static_cast<PulseConnection*>(self)->OnContextState();
}

void PulseConnection::OnContextState() {
    const pa_context_state_t s = pa_context_get_state(context_.get());
    // Only a connection that was made is lost; a failed Connect reports through its result.
    if (!PA_CONTEXT_IS_GOOD(s) && alive_.exchange(false, std::memory_order_acq_rel) && lost_)
        lost_(pa_context_errno(context_.get()));
    Signal();
}

bool PulseConnection::WaitUntil(const Lock&, const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
    // Fixed once, so early wakes do not extend the wait: woken after 300 ms of 2000, it sleeps at
    // most 1700 more.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get()))) {
        if (!loop_->WaitUntil(deadline)) break;
    }
    // Asked again, so a result that arrives right at the deadline or as the connection dies still
    // counts.
    return done();
}

bool PulseConnection::Await(const Lock& lock, pa_operation* op, std::chrono::milliseconds timeout) {
    OperationPtr owned(op);
    if (!owned) return false;
    WaitUntil(lock, [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeout);
    // Still running means the timeout passed or the connection died.
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        // Its callback must not run later into a result the caller has dropped.
        pa_operation_cancel(op);
        return false;
    }
    return pa_operation_get_state(op) == PA_OPERATION_DONE;
}

PulseReconnector::PulseReconnector(std::function<bool()> attempt)
    : attempt_(std::move(attempt)), thread_([this] { Run(); }) {}

PulseReconnector::~PulseReconnector() { Stop(); }

void PulseReconnector::Kick() {
    {
        std::lock_guard lock(mutex_);
        trying_ = true;
        ++kicks_;
    }
    wake_.notify_all();
}

void PulseReconnector::Halt() {
    {
        std::lock_guard lock(mutex_);
        trying_ = false;
    }
    wake_.notify_all();
}

void PulseReconnector::Stop() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::chrono::milliseconds PulseReconnector::NextDelay(std::chrono::milliseconds delay) {
    return std::min(delay * 2, kMostDelay);
}

void PulseReconnector::Run() {
    std::unique_lock lock(mutex_);
    // Never two attempts within kFirstDelay, so a server that takes us and drops us at once
    // is not hammered.
    auto lastAttempt = std::chrono::steady_clock::now() - kFirstDelay;
    while (!quit_) {
        wake_.wait(lock, [this] { return quit_ || trying_; });
        std::chrono::milliseconds delay = kFirstDelay;
        while (trying_ && !quit_) {
            if (wake_.wait_until(lock, lastAttempt + kFirstDelay, [this] { return quit_ || !trying_; })) break;
            const uint64_t kicks = kicks_;
            lastAttempt = std::chrono::steady_clock::now();
            lock.unlock();
            const bool connected = attempt_();
            lock.lock();
            if (connected) {
                // Kicked meanwhile: that connection may be lost already. The next attempt
                // finds it alive and ends, or makes a new one.
                if (kicks_ == kicks) trying_ = false;
                continue;
            }
            wake_.wait_for(lock, delay, [this] { return quit_ || !trying_; });
            delay = NextDelay(delay);
        }
    }
}

}  // namespace mivalto::pulse
