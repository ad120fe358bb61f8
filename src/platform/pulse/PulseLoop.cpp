#include "platform/pulse/PulseLoop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace mivalto::pulse {

struct PulseLoop::IoEvent {
    PulseLoop* loop;
    int fd;
    pa_io_event_flags_t events;
    pa_io_event_cb_t cb;
    void* userdata;
    pa_io_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

struct PulseLoop::TimeEvent {
    PulseLoop* loop;
    pa_usec_t at;      // monotonic; PA_USEC_INVALID: disabled
    struct timeval tv;  // as given, handed back to the callback
    pa_time_event_cb_t cb;
    void* userdata;
    pa_time_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

struct PulseLoop::DeferEvent {
    PulseLoop* loop;
    bool enabled;
    pa_defer_event_cb_t cb;
    void* userdata;
    pa_defer_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

namespace {

using IoEvent = PulseLoop::IoEvent;
using TimeEvent = PulseLoop::TimeEvent;
using DeferEvent = PulseLoop::DeferEvent;

// libpulse's handles are opaque: ours stand behind them.
IoEvent* Of(pa_io_event* e) { return reinterpret_cast<IoEvent*>(e); }
TimeEvent* Of(pa_time_event* e) { return reinterpret_cast<TimeEvent*>(e); }
DeferEvent* Of(pa_defer_event* e) { return reinterpret_cast<DeferEvent*>(e); }
pa_io_event* Handle(IoEvent* e) { return reinterpret_cast<pa_io_event*>(e); }
pa_time_event* Handle(TimeEvent* e) { return reinterpret_cast<pa_time_event*>(e); }
pa_defer_event* Handle(DeferEvent* e) { return reinterpret_cast<pa_defer_event*>(e); }

// The interface gives times on the wall clock (libpulse converts its monotonic times so for a
// main loop not its own); the loop runs on the monotonic clock, which does not jump.
pa_usec_t ToMonotonic(const struct timeval* tv) {
    if (!tv) return PA_USEC_INVALID;
    struct timeval wall;
    pa_gettimeofday(&wall);
    const pa_usec_t now = pa_rtclock_now();
    const pa_usec_t at = pa_timeval_load(tv);
    const pa_usec_t wallNow = pa_timeval_load(&wall);
    if (at >= wallNow) return now + (at - wallNow);
    return now > wallNow - at ? now - (wallNow - at) : 0;
}

short ToPoll(pa_io_event_flags_t f) {
    return static_cast<short>((f & PA_IO_EVENT_INPUT ? POLLIN : 0) | (f & PA_IO_EVENT_OUTPUT ? POLLOUT : 0) |
                              (f & PA_IO_EVENT_HANGUP ? POLLHUP : 0) | (f & PA_IO_EVENT_ERROR ? POLLERR : 0));
}

pa_io_event_flags_t FromPoll(short r) {
    return static_cast<pa_io_event_flags_t>((r & POLLIN ? PA_IO_EVENT_INPUT : 0) |
                                            (r & POLLOUT ? PA_IO_EVENT_OUTPUT : 0) |
                                            (r & POLLHUP ? PA_IO_EVENT_HANGUP : 0) |
                                            (r & (POLLERR | POLLNVAL) ? PA_IO_EVENT_ERROR : 0));
}

}  // namespace

PulseLoop::PulseLoop() {
    api_.userdata = this;
    api_.io_new = &IoNew;
    api_.io_enable = &IoEnable;
    api_.io_free = &IoFree;
    api_.io_set_destroy = &IoSetDestroy;
    api_.time_new = &TimeNew;
    api_.time_restart = &TimeRestart;
    api_.time_free = &TimeFree;
    api_.time_set_destroy = &TimeSetDestroy;
    api_.defer_new = &DeferNew;
    api_.defer_enable = &DeferEnable;
    api_.defer_free = &DeferFree;
    api_.defer_set_destroy = &DeferSetDestroy;
    api_.quit = &Quit;
}

PulseLoop::~PulseLoop() {
    Stop();
    // What libpulse left (it frees its events with the context, before this) goes as a
    // released main loop's would, destroy callbacks included.
    const auto bury = [this](auto& events) {
        for (auto* e : events) {
            if (!e->dead) ++dead_;
            e->dead = true;
        }
    };
    bury(io_);
    bury(timers_);
    bury(defers_);
    Collect();
    if (wakeFd_ >= 0) close(wakeFd_);
}

bool PulseLoop::Start(const char* threadName) {
    if (wakeFd_ < 0) wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return false;
    std::lock_guard lock(mutex_);
    if (running_) return true;
    quit_ = false;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    pthread_setname_np(thread_.native_handle(), threadName);
    running_ = true;
    return true;
}

void PulseLoop::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        quit_ = true;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
    }
    thread_.join();
    std::lock_guard lock(mutex_);
    running_ = false;
    polling_ = false;
    woken_ = false;
}

void PulseLoop::Changed() {
    // Only another thread can change an event while the loop polls (callbacks run with the
    // lock, outside the poll); the loop thread sees its own changes before it polls again.
    if (!polling_ || woken_) return;
    woken_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

void PulseLoop::Collect() {
    auto sweep = [this](auto& events) {
        std::erase_if(events, [this](auto* e) {
            if (!e->dead) return false;
            if (e->destroy) e->destroy(&api_, Handle(e), e->userdata);
            delete e;
            return true;
        });
    };
    // A destroy callback may free more events: sweep until none is left.
    while (dead_ > 0) {
        dead_ = 0;
        sweep(io_);
        sweep(timers_);
        sweep(defers_);
    }
}

int PulseLoop::PollTimeoutUsec() const {
    pa_usec_t first = PA_USEC_INVALID;
    for (const TimeEvent* t : timers_) {
        if (!t->dead && t->at != PA_USEC_INVALID) first = std::min(first, t->at);
    }
    if (first == PA_USEC_INVALID) return -1;
    const pa_usec_t now = pa_rtclock_now();
    if (first <= now) return 0;
    // At most a minute (then the loop looks again): a timer far ahead must not overflow.
    return static_cast<int>(std::min<pa_usec_t>(first - now, 60 * PA_USEC_PER_SEC));
}

void PulseLoop::DispatchTimers() {
    const pa_usec_t now = pa_rtclock_now();
    // Timers made by a callback wait for the next pass.
    for (size_t i = 0, n = timers_.size(); i < n; ++i) {
        TimeEvent* t = timers_[i];
        if (t->dead || t->at == PA_USEC_INVALID || t->at > now) continue;
        t->at = PA_USEC_INVALID;  // fired; the callback may restart it
        const struct timeval tv = t->tv;
        t->cb(&api_, Handle(t), &tv, t->userdata);
    }
}

void PulseLoop::Run() {
    std::unique_lock lock(mutex_);
    std::vector<pollfd> fds;
    std::vector<IoEvent*> polled;
    while (!quit_) {
        if (dead_ > 0) Collect();
        if (enabledDefers_ > 0) {
            // Deferred work first, without a poll in between, as libpulse expects.
            for (size_t i = 0, n = defers_.size(); i < n; ++i) {
                DeferEvent* d = defers_[i];
                if (!d->dead && d->enabled) d->cb(&api_, Handle(d), d->userdata);
            }
            // Lets a waiting thread in should a defer stay enabled.
            lock.unlock();
            lock.lock();
            continue;
        }
        fds.clear();
        polled.clear();
        fds.push_back({wakeFd_, POLLIN, 0});
        for (IoEvent* e : io_) {
            if (e->dead || e->events == PA_IO_EVENT_NULL) continue;
            fds.push_back({e->fd, ToPoll(e->events), 0});
            polled.push_back(e);
        }
        const int timeoutUs = PollTimeoutUsec();
        timespec ts{timeoutUs / 1000000, (timeoutUs % 1000000) * 1000L};
        polling_ = true;
        lock.unlock();
        const int ready = ppoll(fds.data(), fds.size(), timeoutUs < 0 ? nullptr : &ts, nullptr);
        lock.lock();
        polling_ = false;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            uint64_t count;
            [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
        }
        woken_ = false;
        if (quit_) break;
        DispatchTimers();
        if (ready <= 0) continue;
        for (size_t i = 0; i < polled.size(); ++i) {
            IoEvent* e = polled[i];
            const short r = fds[i + 1].revents;
            // Freed by an earlier callback: its descriptor may already be another's.
            if (r == 0 || e->dead) continue;
            e->cb(&api_, Handle(e), e->fd, FromPoll(r), e->userdata);
        }
    }
}

pa_io_event* PulseLoop::IoNew(pa_mainloop_api* a, int fd, pa_io_event_flags_t events, pa_io_event_cb_t cb,
                              void* userdata) {
    auto* loop = static_cast<PulseLoop*>(a->userdata);
    auto* e = new IoEvent{loop, fd, events, cb, userdata};
    loop->io_.push_back(e);
    loop->Changed();
    return Handle(e);
}

void PulseLoop::IoEnable(pa_io_event* h, pa_io_event_flags_t events) {
    IoEvent* e = Of(h);
    if (e->events == events) return;
    e->events = events;
    e->loop->Changed();
}

void PulseLoop::IoFree(pa_io_event* h) {
    IoEvent* e = Of(h);
    e->dead = true;
    ++e->loop->dead_;
    // No wake: the poll skips it, and the next pass destroys it.
}

void PulseLoop::IoSetDestroy(pa_io_event* h, pa_io_event_destroy_cb_t cb) { Of(h)->destroy = cb; }

pa_time_event* PulseLoop::TimeNew(pa_mainloop_api* a, const struct timeval* tv, pa_time_event_cb_t cb,
                                  void* userdata) {
    auto* loop = static_cast<PulseLoop*>(a->userdata);
    auto* e = new TimeEvent{loop, ToMonotonic(tv), tv ? *tv : timeval{}, cb, userdata};
    loop->timers_.push_back(e);
    if (e->at != PA_USEC_INVALID) loop->Changed();
    return Handle(e);
}

void PulseLoop::TimeRestart(pa_time_event* h, const struct timeval* tv) {
    TimeEvent* e = Of(h);
    e->at = ToMonotonic(tv);
    if (tv) e->tv = *tv;
    // A timer stopped needs no wake: the poll only wakes once at its old time, for nothing.
    if (e->at != PA_USEC_INVALID) e->loop->Changed();
}

void PulseLoop::TimeFree(pa_time_event* h) {
    TimeEvent* e = Of(h);
    e->dead = true;
    ++e->loop->dead_;
}

void PulseLoop::TimeSetDestroy(pa_time_event* h, pa_time_event_destroy_cb_t cb) { Of(h)->destroy = cb; }

pa_defer_event* PulseLoop::DeferNew(pa_mainloop_api* a, pa_defer_event_cb_t cb, void* userdata) {
    auto* loop = static_cast<PulseLoop*>(a->userdata);
    auto* e = new DeferEvent{loop, true, cb, userdata};
    loop->defers_.push_back(e);
    ++loop->enabledDefers_;
    loop->Changed();
    return Handle(e);
}

void PulseLoop::DeferEnable(pa_defer_event* h, int b) {
    DeferEvent* e = Of(h);
    if (e->enabled == (b != 0)) return;
    e->enabled = b != 0;
    if (e->enabled) {
        ++e->loop->enabledDefers_;
        e->loop->Changed();
    } else {
        --e->loop->enabledDefers_;
    }
}

void PulseLoop::DeferFree(pa_defer_event* h) {
    DeferEvent* e = Of(h);
    if (e->enabled) --e->loop->enabledDefers_;
    e->enabled = false;
    e->dead = true;
    ++e->loop->dead_;
}

void PulseLoop::DeferSetDestroy(pa_defer_event* h, pa_defer_event_destroy_cb_t cb) { Of(h)->destroy = cb; }

void PulseLoop::Quit(pa_mainloop_api* a, int) {
    // libpulse never asks; a quit would leave the owner's waits to their deadlines, so the
    // loop ends only with Stop().
    (void)a;
}

}  // namespace mivalto::pulse
