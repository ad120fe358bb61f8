// The main loop libpulse runs on, driven through libpulse's main loop interface as libpulse
// drives it: events made and changed from another thread while the loop sleeps, events freed
// from callbacks, both kinds of timer.
#include "platform/pulse/PulseLoop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

using mivalto::pulse::PulseLoop;
using namespace std::chrono_literals;

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe() {
        close(fd[0]);
        close(fd[1]);
    }
    void Put() { ASSERT_EQ(write(fd[1], "x", 1), 1); }
    void Take() {
        char c;
        ASSERT_EQ(read(fd[0], &c, 1), 1);
    }
};

// Waits, the lock held, until done() holds or 2 s pass (a loop that never wakes fails here).
bool WaitFor(PulseLoop& loop, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!done()) {
        if (!loop.WaitUntil(deadline) && !done()) return false;
    }
    return true;
}

struct Hits {
    explicit Hits(PulseLoop* l = nullptr) : loop(l) {}
    PulseLoop* loop;
    int count = 0;
    std::function<void()> then;  // runs in the callback, the lock held
};

void CountIo(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* u) {
    char c;
    [[maybe_unused]] const ssize_t n = read(fd, &c, 1);
    auto* h = static_cast<Hits*>(u);
    ++h->count;
    if (h->then) h->then();
    h->loop->Signal();
}
void CountTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* u) {
    auto* h = static_cast<Hits*>(u);
    ++h->count;
    if (h->then) h->then();
    h->loop->Signal();
}
void CountDefer(pa_mainloop_api* a, pa_defer_event* e, void* u) {
    a->defer_enable(e, 0);
    auto* h = static_cast<Hits*>(u);
    ++h->count;
    if (h->then) h->then();
    h->loop->Signal();
}

pa_usec_t NowPlus(std::chrono::milliseconds ms) { return pa_rtclock_now() + ms.count() * PA_USEC_PER_MSEC; }

}  // namespace

// The loop sleeps with nothing to do; what another thread sets up under the lock must wake it.
TEST(PulseLoopTest, WhatAnotherThreadSetsUpWhileTheLoopSleepsRuns) {
    const std::vector<std::string> cases = {"context timer", "wall-clock timer", "timer restarted", "defer",
                                            "defer enabled again", "io made", "io enabled"};
    for (const std::string& what : cases) {
        SCOPED_TRACE(what);
        PulseLoop loop;
        ASSERT_TRUE(loop.Start("test-loop"));
        pa_mainloop_api* api = loop.api();
        Hits hits(&loop);
        Pipe p;
        pa_time_event* timer = nullptr;
        pa_defer_event* defer = nullptr;
        pa_io_event* io = nullptr;
        loop.Lock();
        // Timers as libpulse makes them: through a context (one not connected).
        pa_context* context = pa_context_new(api, "test");
        // Made idle first where the case changes an existing event.
        if (what == "timer restarted") timer = api->time_new(api, nullptr, &CountTime, &hits);
        if (what == "defer enabled again") {
            defer = api->defer_new(api, &CountDefer, &hits);
            ASSERT_TRUE(WaitFor(loop, [&] { return hits.count == 1; }));
        }
        if (what == "io enabled") io = api->io_new(api, p.fd[0], PA_IO_EVENT_NULL, &CountIo, &hits);
        const int before = hits.count;
        loop.Unlock();
        std::this_thread::sleep_for(50ms);  // the loop is in its poll now

        loop.Lock();
        struct timeval tv;
        if (what == "context timer") {
            timer = pa_context_rttime_new(context, NowPlus(30ms), &CountTime, &hits);
        } else if (what == "wall-clock timer") {
            pa_timeval_add(pa_gettimeofday(&tv), 30 * PA_USEC_PER_MSEC);
            timer = api->time_new(api, &tv, &CountTime, &hits);
        } else if (what == "timer restarted") {
            pa_context_rttime_restart(context, timer, NowPlus(30ms));
        } else if (what == "defer") {
            defer = api->defer_new(api, &CountDefer, &hits);
        } else if (what == "defer enabled again") {
            api->defer_enable(defer, 1);
        } else if (what == "io made") {
            p.Put();
            io = api->io_new(api, p.fd[0], PA_IO_EVENT_INPUT, &CountIo, &hits);
        } else if (what == "io enabled") {
            p.Put();
            api->io_enable(io, PA_IO_EVENT_INPUT);
        }
        const auto set = std::chrono::steady_clock::now();
        EXPECT_TRUE(WaitFor(loop, [&] { return hits.count == before + 1; }));
        if (timer) {
            // Not before its time.
            EXPECT_GE(std::chrono::steady_clock::now() - set, 25ms);
            api->time_free(timer);
        }
        if (defer) api->defer_free(defer);
        if (io) api->io_free(io);
        pa_context_unref(context);
        loop.Unlock();
        loop.Stop();
    }
}

// A callback may free any event, its own included: a freed event is never called again, even
// one already found ready in the same pass, and its destroy callback runs once.
TEST(PulseLoopTest, EventsFreedByCallbacksAreNotCalledAndAreDestroyedOnce) {
    PulseLoop loop;
    ASSERT_TRUE(loop.Start("test-loop"));
    pa_mainloop_api* api = loop.api();
    Pipe a, b;
    Hits first(&loop), second(&loop), timerHits(&loop);
    static int destroyed;
    destroyed = 0;
    auto onDestroy = [](pa_mainloop_api*, pa_io_event*, void*) { ++destroyed; };
    auto onTimeDestroy = [](pa_mainloop_api*, pa_time_event*, void*) { ++destroyed; };

    loop.Lock();
    pa_io_event* ea = api->io_new(api, a.fd[0], PA_IO_EVENT_INPUT, &CountIo, &first);
    pa_io_event* eb = api->io_new(api, b.fd[0], PA_IO_EVENT_INPUT, &CountIo, &second);
    api->io_set_destroy(ea, onDestroy);
    api->io_set_destroy(eb, onDestroy);
    pa_context* context = pa_context_new(api, "test");
    pa_time_event* t = pa_context_rttime_new(context, NowPlus(0ms), &CountTime, &timerHits);
    api->time_set_destroy(t, onTimeDestroy);
    // Whichever io callback runs first frees both; the timer frees itself.
    first.then = second.then = [&] {
        if (ea) api->io_free(ea);
        if (eb) api->io_free(eb);
        ea = eb = nullptr;
    };
    timerHits.then = [&] { api->time_free(t); };
    a.Put();
    b.Put();
    ASSERT_TRUE(WaitFor(loop, [&] { return first.count + second.count >= 1 && timerHits.count == 1; }));
    loop.Unlock();
    std::this_thread::sleep_for(100ms);  // a few more passes of the loop
    loop.Lock();
    EXPECT_EQ(first.count + second.count, 1);
    EXPECT_EQ(timerHits.count, 1);
    EXPECT_EQ(destroyed, 3);
    pa_context_unref(context);
    loop.Unlock();
    loop.Stop();
    EXPECT_EQ(destroyed, 3);
}

// A context released after its loop stopped frees its events then: they are destroyed with
// the loop, once.
TEST(PulseLoopTest, EventsFreedAfterStopAreDestroyedWithTheLoop) {
    static int destroyed;
    destroyed = 0;
    Pipe p;
    Hits hits;
    {
        PulseLoop loop;
        hits.loop = &loop;
        ASSERT_TRUE(loop.Start("test-loop"));
        pa_mainloop_api* api = loop.api();
        loop.Lock();
        pa_io_event* e = api->io_new(api, p.fd[0], PA_IO_EVENT_INPUT, &CountIo, &hits);
        api->io_set_destroy(e, [](pa_mainloop_api*, pa_io_event*, void*) { ++destroyed; });
        pa_defer_event* d = api->defer_new(api, &CountDefer, &hits);
        api->defer_set_destroy(d, [](pa_mainloop_api*, pa_defer_event*, void*) { ++destroyed; });
        ASSERT_TRUE(WaitFor(loop, [&] { return hits.count == 1; }));
        loop.Unlock();
        loop.Stop();
        api->io_free(e);
        api->defer_free(d);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 2);
}
