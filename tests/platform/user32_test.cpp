#include "platform/user32.h"

#include "platform/kernel32.h"
#include "platform/messageloop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

struct Seen {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Seen> g_seen;
WNDPROC g_chainTo = nullptr;

LRESULT RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    g_seen.push_back({h, m, w, l});
    if (g_chainTo) return CallWindowProcA(g_chainTo, h, m, w, l);
    return 77;
}

class User32 : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen.clear();
        g_chainTo = nullptr;
        PumpMessages();  // nothing of an earlier test may leak in
    }
    static HWND Make() {
        return CreateWindowExA(0, "STATIC", "WAVE_IN_WINDOW", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    }
};

TEST_F(User32, WindowLifetimeAndIdentity) {
    EXPECT_EQ(CreateWindowExA(0, "NO_SUCH_CLASS", "", 0, 0, 0, 0, 0, 0, 0, 0, nullptr), 0u);
    const HWND a = CreateWindowExA(0, "static", "", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    ASSERT_NE(a, 0u);
    EXPECT_TRUE(IsWindow(a));
    DWORD pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(a, &pid), 0u);
    EXPECT_EQ(pid, GetCurrentProcessId());
    EXPECT_TRUE(DestroyWindow(a));
    EXPECT_FALSE(IsWindow(a));
    EXPECT_FALSE(DestroyWindow(a));
    pid = 99;
    EXPECT_EQ(GetWindowThreadProcessId(a, &pid), 0u);
    EXPECT_EQ(pid, 0u);
    // Handles are not reused: a new window never inherits an old one's messages.
    const HWND b = Make();
    EXPECT_NE(a, b);
    DestroyWindow(b);
}

TEST_F(User32, ReplacedProcedureSeesMessagesAndDestruction) {
    const HWND w = Make();
    const auto old = SetWindowLongA(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingProc));
    ASSERT_NE(old, 0);  // the class default, callable and restorable
    g_chainTo = reinterpret_cast<WNDPROC>(old);
    EXPECT_EQ(SendMessageA(w, WM_USER + 1, 2, 3), 0);  // the chained default answers 0
    g_chainTo = nullptr;
    EXPECT_EQ(SendMessageA(w, WM_USER + 2, 0, 0), 77);
    EXPECT_TRUE(DestroyWindow(w));
    ASSERT_EQ(g_seen.size(), 4u);
    EXPECT_EQ(g_seen[0].msg, WM_USER + 1u);
    EXPECT_EQ(g_seen[0].wParam, 2u);
    EXPECT_EQ(g_seen[0].lParam, 3);
    EXPECT_EQ(g_seen[2].msg, WM_DESTROY);
    EXPECT_EQ(g_seen[3].msg, WM_NCDESTROY);
    EXPECT_EQ(SetWindowLongA(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingProc)), 0);
    EXPECT_EQ(SetWindowLongA(Make(), GWL_WNDPROC, 0), 0);
}

// A procedure that puts its predecessor back on WM_DESTROY: WM_NCDESTROY must reach the
// predecessor, not the procedure that has just left.
WNDPROC g_previous = nullptr;
LRESULT UnhookOnDestroy(HWND h, UINT m, WPARAM w, LPARAM l) {
    g_seen.push_back({h, m, w, l});
    if (m == WM_DESTROY) SetWindowLongA(h, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(g_previous));
    return 0;
}

TEST_F(User32, DestroyFollowsTheCurrentProcedure) {
    const HWND w = Make();
    SetWindowLongA(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingProc));
    g_previous = reinterpret_cast<WNDPROC>(
        SetWindowLongA(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&UnhookOnDestroy)));
    ASSERT_EQ(g_previous, &RecordingProc);
    DestroyWindow(w);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].msg, WM_DESTROY);   // through UnhookOnDestroy
    EXPECT_EQ(g_seen[1].msg, WM_NCDESTROY); // through RecordingProc
}

TEST_F(User32, PostedMessagesArriveInOrderOnlyWhenPumped) {
    const HWND w = Make();
    SetWindowLongA(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingProc));
    EXPECT_TRUE(PostMessageA(w, WM_USER, 1, 0));
    EXPECT_TRUE(PostMessageA(w, WM_USER, 2, 0));
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(PumpMessages(), 2);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].wParam, 1u);
    EXPECT_EQ(g_seen[1].wParam, 2u);
    EXPECT_EQ(PumpMessages(), 0);

    // Queued for a window that is then destroyed: dropped, never delivered.
    PostMessageA(w, WM_USER, 3, 0);
    DestroyWindow(w);
    g_seen.clear();
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_FALSE(PostMessageA(w, WM_USER, 4, 0));
}

// Posts from inside a handler wait for the next pump, so a pump always ends.
LRESULT Reposting(HWND h, UINT m, WPARAM w, LPARAM l) {
    g_seen.push_back({h, m, w, l});
    if (m == WM_USER) PostMessageA(h, WM_USER, w + 1, 0);
    return 0;
}

TEST_F(User32, PumpDispatchesOnlyWhatWasQueuedAtItsStart) {
    const HWND w = Make();
    SetWindowLongA(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&Reposting));
    PostMessageA(w, WM_USER, 0, 0);
    EXPECT_EQ(PumpMessages(), 1);
    EXPECT_EQ(PumpMessages(), 1);
    EXPECT_EQ(g_seen.size(), 2u);
    DestroyWindow(w);
    PumpMessages();
}

std::atomic<int> g_counted{0};
LRESULT Counting(HWND, UINT, WPARAM, LPARAM) {
    ++g_counted;
    return 0;
}

TEST_F(User32, PostingFromOtherThreadsWakesAndLosesNothing) {
    const HWND w = Make();
    SetWindowLongA(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&Counting));
    std::atomic<int> wakes{0};
    SetMessageWakeHook([&] { ++wakes; });
    g_counted = 0;
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([w] {
            for (int i = 0; i < kEach; ++i) PostMessageA(w, WM_USER, 0, 0);
        });
    int pumped = 0;
    while (pumped < kThreads * kEach) {
        WaitForMessage(100);
        pumped += PumpMessages();
    }
    for (auto& t : threads) t.join();
    SetMessageWakeHook(nullptr);
    EXPECT_EQ(g_counted.load(), kThreads * kEach);
    EXPECT_EQ(wakes.load(), kThreads * kEach);
    EXPECT_FALSE(WaitForMessage(0));
    DestroyWindow(w);
}

// While a beat runs (the main window's tick pumps), another thread's posts wake nobody and
// wait for the beat's pump; posts on the beat's own thread still wake; ending the last beat
// wakes once if posts wait, so nothing waits for a beat that no longer comes.
TEST_F(User32, PostsFromAnotherThreadWaitForTheBeat) {
    const HWND w = Make();
    SetWindowLongA(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&Counting));
    std::atomic<int> wakes{0};
    SetMessageWakeHook([&] { ++wakes; });
    g_counted = 0;
    const auto postFromAnotherThread = [w] { std::thread([w] { PostMessageA(w, WM_USER, 0, 0); }).join(); };

    BeginMessageBeat();
    BeginMessageBeat();  // a second main window
    postFromAnotherThread();
    EXPECT_EQ(wakes.load(), 0);
    EXPECT_EQ(PumpMessages(), 1);
    PostMessageA(w, WM_USER, 0, 0);
    EXPECT_EQ(wakes.load(), 1) << "a post on the beat's thread";
    EXPECT_EQ(PumpMessages(), 1);

    EndMessageBeat();
    postFromAnotherThread();
    EXPECT_EQ(wakes.load(), 1) << "one beat still runs";
    EndMessageBeat();
    EXPECT_EQ(wakes.load(), 2) << "the last beat's end wakes for what waits";
    postFromAnotherThread();
    EXPECT_EQ(wakes.load(), 3) << "no beat: every post wakes";
    EXPECT_EQ(PumpMessages(), 2);
    EndMessageBeat();  // one too many: nothing
    EXPECT_EQ(wakes.load(), 3);
    BeginMessageBeat();
    EndMessageBeat();
    EXPECT_EQ(wakes.load(), 3) << "nothing waits: no wake";
    SetMessageWakeHook(nullptr);
    EXPECT_EQ(g_counted.load(), 4);
    DestroyWindow(w);
}

TEST_F(User32, MessageBoxGoesThroughTheHook) {
    std::string text, caption;
    UINT type = 0;
    SetMessageBoxHook([&](HWND, const std::string& t, const std::string& c, UINT ty) {
        text = t;
        caption = c;
        type = ty;
        return 7;
    });
    EXPECT_EQ(MessageBoxA(0, "提示文本", "提示", MB_OK | MB_ICONEXCLAMATION), 7);
    EXPECT_EQ(text, "提示文本");
    EXPECT_EQ(caption, "提示");
    EXPECT_EQ(type, MB_ICONEXCLAMATION);
    SetMessageBoxHook(nullptr);
    EXPECT_EQ(MessageBoxA(0, "logged", "Mivalto", MB_OK), IDOK);
}

TEST_F(User32, RegisteredClassBringsItsProcedure) {
    EXPECT_TRUE(RegisterWindowClassA("MivaltoTestClass", &RecordingProc));
    EXPECT_FALSE(RegisterWindowClassA("MIVALTOTESTCLASS", nullptr));  // names ignore case
    EXPECT_FALSE(RegisterWindowClassA("static", nullptr));
    const HWND w = CreateWindowExA(0, "mivaltotestclass", "", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    ASSERT_NE(w, 0u);
    EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 77);
    EXPECT_EQ(GetWindowLongA(w, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&RecordingProc));
    DestroyWindow(w);
}

// A timed message waits for its time, wakes nobody when set, and tells the timer hook the
// earliest time waiting; setting it again moves it, cancelling or destroying the window takes
// it back, and a time already passed posts at once.
TEST_F(User32, TimedMessagesWaitForTheirTimeAndTellTheEarliest) {
    const HWND w = Make();
    SetWindowLongA(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingProc));
    std::vector<uint64_t> told;
    std::atomic<int> wakes{0};
    SetMessageTimerHook([&](uint64_t at) { told.push_back(at); });
    SetMessageWakeHook([&] { ++wakes; });
    EXPECT_TRUE(MessageTimerAvailable());
    const uint64_t now = MonotonicMicroseconds();

    EXPECT_TRUE(PostMessageAt(w, WM_USER, 1, 10, now + 60'000));
    EXPECT_TRUE(PostMessageAt(w, WM_USER, 2, 20, now + 30'000));
    EXPECT_EQ(told, (std::vector<uint64_t>{now + 60'000, now + 30'000}));
    EXPECT_EQ(PumpMessages(), 0) << "not due yet";
    EXPECT_EQ(wakes.load(), 0) << "setting a timed message wakes nobody";
    // The same name again moves it: one message, at the new time, with the new value.
    EXPECT_TRUE(PostMessageAt(w, WM_USER, 1, 11, now + 40'000));
    EXPECT_EQ(told.back(), now + 30'000);
    EXPECT_TRUE(WaitForMessage(1000)) << "a wait ends when the first falls due";
    EXPECT_GE(MonotonicMicroseconds(), now + 30'000);
    std::this_thread::sleep_for(std::chrono::milliseconds(45));
    EXPECT_EQ(PumpMessages(), 2) << "both due now, earliest first";
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].wParam, 2u);
    EXPECT_EQ(g_seen[1].wParam, 1u);
    EXPECT_EQ(g_seen[1].lParam, 11);
    EXPECT_EQ(told.back(), 0u) << "nothing waits";
    EXPECT_EQ(PumpMessages(), 0);

    // Cancelled, or its window destroyed: never delivered.
    g_seen.clear();
    const uint64_t later = MonotonicMicroseconds() + 20'000;
    PostMessageAt(w, WM_USER, 3, 0, later);
    CancelMessageAt(w, WM_USER, 3);
    EXPECT_EQ(told.back(), 0u);
    const HWND other = Make();
    SetWindowLongA(other, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingProc));
    PostMessageAt(other, WM_USER, 4, 0, later);
    DestroyWindow(other);
    g_seen.clear();
    EXPECT_EQ(told.back(), 0u);
    EXPECT_FALSE(PostMessageAt(other, WM_USER, 5, 0, later));
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(PumpMessages(), 0);

    // A time already reached: an ordinary post, which wakes.
    EXPECT_TRUE(PostMessageAt(w, WM_USER, 6, 0, MonotonicMicroseconds()));
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_EQ(PumpMessages(), 1);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].wParam, 6u);

    SetMessageWakeHook(nullptr);
    SetMessageTimerHook(nullptr);
    EXPECT_FALSE(MessageTimerAvailable());
    DestroyWindow(w);
}

// With slack the loop is told each time that much later, so timed messages wait for a pump
// that runs anyway; a pump still takes every one that is due, and no slack tells the time as set.
TEST_F(User32, SlackedTimedMessagesRideOnPumpsThatRunAnyway) {
    const HWND w = Make();
    SetWindowLongA(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingProc));
    std::vector<uint64_t> told;
    SetMessageTimerHook([&](uint64_t at) { told.push_back(at); });
    SetMessageTimerSlack(200'000);
    const uint64_t now = MonotonicMicroseconds();
    EXPECT_TRUE(PostMessageAt(w, WM_USER, 1, 0, now + 20'000));
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), now + 220'000);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(PumpMessages(), 1) << "due at its own time for a pump that runs";
    EXPECT_EQ(told.back(), 0u);

    // Slack taken back while one waits: the loop is told its own time again.
    EXPECT_TRUE(PostMessageAt(w, WM_USER, 2, 0, now + 500'000));
    EXPECT_EQ(told.back(), now + 700'000);
    SetMessageTimerSlack(0);
    EXPECT_EQ(told.back(), now + 500'000);
    CancelMessageAt(w, WM_USER, 2);
    EXPECT_EQ(told.back(), 0u);

    SetMessageTimerHook(nullptr);
    DestroyWindow(w);
}

}  // namespace
