/*
 * Brings up a server context on its own loop thread and lets other threads block on it until a
 * condition holds. State changes arrive on the loop thread, which updates the alive flag and
 * signals; waiters then test their condition again under the same lock. Await builds on WaitUntil
 * to turn one asynchronous operation into a yes or no.
 */
#include "platform/pulse/PulseConnection.h"

namespace mivalto::pulse {

std::shared_ptr<PulseConnection> PulseConnection::Connect(std::chrono::milliseconds timeout) {
    std::shared_ptr<PulseConnection> c(new PulseConnection());
    c->loop_ = std::make_unique<PulseLoop>();

    ProplistPtr props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, "Mivalto");
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ID, "org.mivalto.Mivalto");
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ICON_NAME, "audio-input-microphone");
    c->context_.reset(pa_context_new_with_proplist(c->loop_->api(), "Mivalto", props.get()));
    if (!c->context_) return nullptr;
    pa_context_set_state_callback(c->context_.get(), &ContextStateTrampoline, c.get());

    // The loop thread starts only after the context exists, so the set-up above needs no lock.
    if (pa_context_connect(c->context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
    if (!c->loop_->Start("mivalto-pulse")) return nullptr;

    // Declared after c, so a failed return unlocks before the destructor joins the loop thread,
    // which needs this lock to finish.
    Lock lock(*c);
    const bool ready = c->WaitUntil(lock, [&] {
        const pa_context_state_t s = pa_context_get_state(c->context_.get());
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    }, timeout);
    if (!ready || pa_context_get_state(c->context_.get()) != PA_CONTEXT_READY) return nullptr;
    // Still under the lock, so a failure callback cannot slip in between the check and this store
    // and be overwritten.
    c->alive_.store(true, std::memory_order_release);
    return c;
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
    if (!PA_CONTEXT_IS_GOOD(s)) alive_.store(false, std::memory_order_release);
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

}  // namespace mivalto::pulse
