// The thread libpulse runs on: a main loop of our own behind libpulse's main loop interface.
//
// libpulse's threaded main loop wakes its poll through a pipe at every change of an event,
// even one made on the loop thread itself: about ten writes and five reads for each fragment
// of audio received, half the capture thread's system calls. Here a change wakes the poll only when the loop is
// polling and the change comes from another thread, once however many changes are made
// under one lock.
//
// Contract:
// - As libpulse's threaded main loop: every callback runs on the loop thread with the lock
//   held; other threads use libpulse only with the lock held (Lock/Unlock, recursive).
// - Wait() (the lock held once) lets the loop run until Signal() or the deadline.
// - Stop() ends the thread and must not be called on it nor with the lock held. Events freed
//   after Stop (a context released after its loop) are destroyed at once.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace mivalto::pulse {

class PulseLoop {
public:
    PulseLoop();
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    // False when the thread or its wake-up descriptor cannot be made.
    bool Start(const char* threadName);
    void Stop();

    pa_mainloop_api* api() { return &api_; }

    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    // With the lock held: until Signal() or the deadline. False at the deadline.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
        return cond_.wait_until(mutex_, deadline) == std::cv_status::no_timeout;
    }
    void Signal() { cond_.notify_all(); }

    struct IoEvent;
    struct TimeEvent;
    struct DeferEvent;

private:
    void Run();
    // An event was added, changed or freed: the poll must see it.
    void Changed();
    // Destroys the events freed since the last pass.
    void Collect();
    int PollTimeoutUsec() const;
    void DispatchTimers();

    static pa_io_event* IoNew(pa_mainloop_api*, int fd, pa_io_event_flags_t, pa_io_event_cb_t, void*);
    static void IoEnable(pa_io_event*, pa_io_event_flags_t);
    static void IoFree(pa_io_event*);
    static void IoSetDestroy(pa_io_event*, pa_io_event_destroy_cb_t);
    static pa_time_event* TimeNew(pa_mainloop_api*, const struct timeval*, pa_time_event_cb_t, void*);
    static void TimeRestart(pa_time_event*, const struct timeval*);
    static void TimeFree(pa_time_event*);
    static void TimeSetDestroy(pa_time_event*, pa_time_event_destroy_cb_t);
    static pa_defer_event* DeferNew(pa_mainloop_api*, pa_defer_event_cb_t, void*);
    static void DeferEnable(pa_defer_event*, int);
    static void DeferFree(pa_defer_event*);
    static void DeferSetDestroy(pa_defer_event*, pa_defer_event_destroy_cb_t);
    static void Quit(pa_mainloop_api*, int);

    pa_mainloop_api api_{};
    std::recursive_mutex mutex_;
    std::condition_variable_any cond_;
    std::thread thread_;
    int wakeFd_ = -1;
    bool running_ = false;  // the thread runs (or is about to)
    bool quit_ = false;
    bool polling_ = false;  // the loop thread sleeps in poll, the lock released
    bool woken_ = false;    // a wake-up is on its way to that poll
    size_t dead_ = 0;       // events freed, not yet destroyed

    std::vector<IoEvent*> io_;
    std::vector<TimeEvent*> timers_;
    std::vector<DeferEvent*> defers_;
    size_t enabledDefers_ = 0;
};

}  // namespace mivalto::pulse
