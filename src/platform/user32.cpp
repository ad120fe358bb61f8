// The in-process window table, message queue and pump.
//
// One mutex guards the table and the queue; no procedure is ever called while it is held,
// so a procedure may create, destroy, post, send or pump freely.
#include "platform/user32.h"

#include "platform/kernel32.h"
#include "platform/messageloop.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <time.h>
#include <unistd.h>
#include <sys/syscall.h>

namespace {

constexpr DWORD kErrorInvalidWindowHandle = 1400;
constexpr DWORD kErrorClassDoesNotExist = 1411;
constexpr DWORD kErrorInvalidIndex = 1413;

struct Window {
    WNDPROC proc = nullptr;
    LONG_PTR userData = 0;
    DWORD thread = 0;
    bool destroying = false;
};

struct Posted {
    uint64_t seq;
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// A message waiting for its time (PostMessageAt).
struct Timed {
    uint64_t atUs;
    uint64_t order;  // among messages due at the same time, the order they were set
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

std::string Lower(const char* s) {
    std::string r = s ? s : "";
    for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

struct State {
    std::mutex mutex;
    std::condition_variable queued;
    std::map<std::string, WNDPROC> classes{{"static", nullptr}};
    std::map<HWND, Window> windows;
    HWND nextHandle = 0x10000;
    std::deque<Posted> queue;
    uint64_t nextSeq = 0;
    std::vector<Timed> timed;       // a handful at most: one per wave input
    uint64_t nextOrder = 0;
    uint64_t timerToldUs = 0;       // the earliest time waiting, as last told (before the slack)
    uint64_t timerSlackUs = 0;      // SetMessageTimerSlack
    std::function<void(uint64_t)> timerHook;  // called with `mutex` held
    int beats = 0;                  // BeginMessageBeat calls not yet ended
    std::thread::id beatThread;     // the thread that pumps on the beat

    std::mutex hookMutex;  // hooks are called outside `mutex`
    // Shared, so that a post takes it without copying the function (no allocation per post).
    std::shared_ptr<const std::function<void()>> wakeHook;
    MessageBoxHook messageBoxHook;
    std::function<BOOL(HWND)> foregroundHook;
};

// Never destroyed: backends' threads may still post during static destruction.
State& S() {
    static State* s = new State;
    return *s;
}

DWORD CurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

// Without `mutex` held: the wake hook, taken under its own lock and called outside it.
void CallWakeHook(State& s) {
    std::shared_ptr<const std::function<void()>> wake;
    {
        std::lock_guard lock(s.hookMutex);
        wake = s.wakeHook;
    }
    if (wake) (*wake)();
}

// With `mutex` held: tells the timer hook the earliest time waiting, when it changed.
void TellTimer(State& s) {
    uint64_t earliest = 0;
    for (const Timed& t : s.timed)
        if (earliest == 0 || t.atUs < earliest) earliest = t.atUs;
    if (earliest == s.timerToldUs) return;
    s.timerToldUs = earliest;
    if (s.timerHook) s.timerHook(earliest == 0 ? 0 : earliest + s.timerSlackUs);
}

// With `mutex` held: queues the timed messages due by `nowUs`, earliest first.
void QueueDue(State& s, uint64_t nowUs) {
    if (s.timed.empty() || s.timerToldUs > nowUs) return;
    std::sort(s.timed.begin(), s.timed.end(),
              [](const Timed& a, const Timed& b) { return a.atUs != b.atUs ? a.atUs < b.atUs : a.order < b.order; });
    std::size_t due = 0;
    while (due < s.timed.size() && s.timed[due].atUs <= nowUs) {
        const Timed& t = s.timed[due++];
        s.queue.push_back({s.nextSeq++, t.hwnd, t.msg, t.wParam, t.lParam});
    }
    s.timed.erase(s.timed.begin(), s.timed.begin() + static_cast<std::ptrdiff_t>(due));
    TellTimer(s);
}

// With `mutex` held: removes the timed message named (hwnd, msg, wParam); true if there was one.
bool RemoveTimed(State& s, HWND hwnd, UINT msg, WPARAM wParam) {
    const auto it = std::find_if(s.timed.begin(), s.timed.end(), [&](const Timed& t) {
        return t.hwnd == hwnd && t.msg == msg && t.wParam == wParam;
    });
    if (it == s.timed.end()) return false;
    s.timed.erase(it);
    return true;
}

// The window's current procedure, or nullptr with *exists false when the window is gone.
WNDPROC CurrentProc(HWND hwnd, bool* exists) {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(hwnd);
    *exists = it != s.windows.end();
    return *exists ? it->second.proc : nullptr;
}

LRESULT Deliver(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    bool exists = false;
    WNDPROC proc = CurrentProc(hwnd, &exists);
    if (!exists) return 0;
    if (proc == nullptr) return DefWindowProcA(hwnd, msg, wParam, lParam);
    return proc(hwnd, msg, wParam, lParam);
}

}  // namespace

bool RegisterWindowClassA(const char* className, WNDPROC proc) {
    if (className == nullptr || *className == '\0') return false;
    auto& s = S();
    std::lock_guard lock(s.mutex);
    return s.classes.emplace(Lower(className), proc).second;
}

HWND CreateWindowExA(DWORD, const char* className, const char*, DWORD, int, int, int, int, HWND,
                     uintptr_t, uintptr_t, void*) {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    auto cls = s.classes.find(Lower(className));
    if (cls == s.classes.end()) {
        SetLastError(kErrorClassDoesNotExist);
        return 0;
    }
    const HWND h = s.nextHandle;
    s.nextHandle += 4;
    Window w;
    w.proc = cls->second;
    w.thread = CurrentThreadId();
    s.windows.emplace(h, w);
    return h;
}

BOOL DestroyWindow(HWND hwnd) {
    auto& s = S();
    {
        std::lock_guard lock(s.mutex);
        auto it = s.windows.find(hwnd);
        if (it == s.windows.end() || it->second.destroying) {
            SetLastError(kErrorInvalidWindowHandle);
            return FALSE;
        }
        it->second.destroying = true;
    }
    // Both go through whatever procedure is current at each moment: a procedure may put
    // back its predecessor while handling the first.
    Deliver(hwnd, WM_DESTROY, 0, 0);
    Deliver(hwnd, WM_NCDESTROY, 0, 0);
    {
        std::lock_guard lock(s.mutex);
        s.windows.erase(hwnd);
        // Messages still queued for it are dropped when the pump reaches them; those
        // waiting for their time go now.
        const auto gone = std::remove_if(s.timed.begin(), s.timed.end(), [hwnd](const Timed& t) { return t.hwnd == hwnd; });
        if (gone != s.timed.end()) {
            s.timed.erase(gone, s.timed.end());
            TellTimer(s);
        }
    }
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    return s.windows.count(hwnd) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    auto& s = S();
    DWORD thread = 0;
    {
        std::lock_guard lock(s.mutex);
        auto it = s.windows.find(hwnd);
        if (it != s.windows.end()) thread = it->second.thread;
    }
    if (processId) *processId = thread ? GetCurrentProcessId() : 0;
    return thread;
}

LONG_PTR SetWindowLongA(HWND hwnd, int index, LONG_PTR value) {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(hwnd);
    if (it == s.windows.end()) {
        SetLastError(kErrorInvalidWindowHandle);
        return 0;
    }
    Window& w = it->second;
    switch (index) {
    case GWL_WNDPROC: {
        if (value == 0) {
            SetLastError(kErrorInvalidIndex);
            return 0;
        }
        // A window of a class without its own procedure reports DefWindowProcA, so that the
        // value handed back can always be called and put back.
        WNDPROC old = w.proc ? w.proc : &DefWindowProcA;
        w.proc = reinterpret_cast<WNDPROC>(value);
        return reinterpret_cast<LONG_PTR>(old);
    }
    case GWLP_USERDATA: {
        LONG_PTR old = w.userData;
        w.userData = value;
        return old;
    }
    default:
        SetLastError(kErrorInvalidIndex);
        return 0;
    }
}

LONG_PTR GetWindowLongA(HWND hwnd, int index) {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(hwnd);
    if (it == s.windows.end()) {
        SetLastError(kErrorInvalidWindowHandle);
        return 0;
    }
    switch (index) {
    case GWL_WNDPROC:
        return reinterpret_cast<LONG_PTR>(it->second.proc ? it->second.proc : &DefWindowProcA);
    case GWLP_USERDATA:
        return it->second.userData;
    default:
        SetLastError(kErrorInvalidIndex);
        return 0;
    }
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (proc == nullptr) return 0;
    return proc(hwnd, msg, wParam, lParam);
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) { return 0; }

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto& s = S();
    {
        std::lock_guard lock(s.mutex);
        if (!s.windows.count(hwnd)) {
            SetLastError(kErrorInvalidWindowHandle);
            return FALSE;
        }
        s.queue.push_back({s.nextSeq++, hwnd, msg, wParam, lParam});
        // Another thread's post waits for the beat.
        if (s.beats > 0 && std::this_thread::get_id() != s.beatThread) {
            s.queued.notify_all();
            return TRUE;
        }
    }
    s.queued.notify_all();
    CallWakeHook(s);
    return TRUE;
}

uint64_t MonotonicMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

BOOL PostMessageAt(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, uint64_t atUs) {
    auto& s = S();
    {
        std::lock_guard lock(s.mutex);
        if (!s.windows.count(hwnd)) {
            SetLastError(kErrorInvalidWindowHandle);
            return FALSE;
        }
        const bool moved = RemoveTimed(s, hwnd, msg, wParam);
        if (atUs > MonotonicMicroseconds()) {
            s.timed.push_back({atUs, s.nextOrder++, hwnd, msg, wParam, lParam});
            TellTimer(s);
            s.queued.notify_all();  // a WaitForMessage may now end sooner
            return TRUE;
        }
        if (moved) TellTimer(s);
    }
    return PostMessageA(hwnd, msg, wParam, lParam);
}

void CancelMessageAt(HWND hwnd, UINT msg, WPARAM wParam) {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    if (RemoveTimed(s, hwnd, msg, wParam)) TellTimer(s);
}

void SetMessageTimerHook(std::function<void(uint64_t)> hook) {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    s.timerHook = std::move(hook);
    // The new hook learns what waits already.
    s.timerToldUs = 0;
    TellTimer(s);
}

void SetMessageTimerSlack(uint64_t us) {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    if (us == s.timerSlackUs) return;
    s.timerSlackUs = us;
    // What waits already is told again at its new time.
    s.timerToldUs = 0;
    TellTimer(s);
}

bool MessageTimerAvailable() {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    return static_cast<bool>(s.timerHook);
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return Deliver(hwnd, msg, wParam, lParam);
}

void BeginMessageBeat() {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    if (s.beats++ == 0) s.beatThread = std::this_thread::get_id();
}

void EndMessageBeat() {
    auto& s = S();
    {
        std::lock_guard lock(s.mutex);
        if (s.beats == 0 || --s.beats > 0) return;
        // Nothing waits for a beat: no pump to ask for.
        if (s.queue.empty()) return;
    }
    // Posts left for the beat get the pump they were spared.
    CallWakeHook(s);
}

int PumpMessages() {
    auto& s = S();
    uint64_t limit;
    {
        std::lock_guard lock(s.mutex);
        QueueDue(s, MonotonicMicroseconds());
        limit = s.nextSeq;
    }
    int count = 0;
    for (;;) {
        Posted m{};
        {
            std::lock_guard lock(s.mutex);
            if (s.queue.empty() || s.queue.front().seq >= limit) break;
            m = s.queue.front();
            s.queue.pop_front();
        }
        // A window destroyed after the post drops its messages here.
        bool exists = false;
        WNDPROC proc = CurrentProc(m.hwnd, &exists);
        if (!exists) continue;
        ++count;
        if (proc == nullptr)
            DefWindowProcA(m.hwnd, m.msg, m.wParam, m.lParam);
        else
            proc(m.hwnd, m.msg, m.wParam, m.lParam);
    }
    return count;
}

BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove) {
    if (msg == nullptr) return FALSE;
    const bool anyMessage = filterMin == 0 && filterMax == 0;
    auto& s = S();
    std::lock_guard lock(s.mutex);
    QueueDue(s, MonotonicMicroseconds());
    for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
        if (hwnd != 0 && it->hwnd != hwnd) continue;
        if (!anyMessage && (it->msg < filterMin || it->msg > filterMax)) continue;
        *msg = MSG{it->hwnd, it->msg, it->wParam, it->lParam};
        if (remove & PM_REMOVE) s.queue.erase(it);
        return TRUE;
    }
    return FALSE;
}

bool WaitForMessage(int timeoutMs) {
    auto& s = S();
    std::unique_lock lock(s.mutex);
    const uint64_t end = MonotonicMicroseconds() + static_cast<uint64_t>(std::max(timeoutMs, 0)) * 1000u;
    for (;;) {
        const uint64_t now = MonotonicMicroseconds();
        QueueDue(s, now);
        if (!s.queue.empty()) return true;
        if (now >= end) return false;
        // Until the deadline or the first timed message's time, whichever comes first; a
        // post or a timed message set meanwhile notifies.
        const uint64_t until = s.timerToldUs != 0 ? std::min(end, s.timerToldUs) : end;
        s.queued.wait_for(lock, std::chrono::microseconds(until - now));
    }
}

void SetMessageWakeHook(std::function<void()> hook) {
    auto& s = S();
    std::lock_guard lock(s.hookMutex);
    s.wakeHook = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
}

void SetMessageBoxHook(MessageBoxHook hook) {
    auto& s = S();
    std::lock_guard lock(s.hookMutex);
    s.messageBoxHook = std::move(hook);
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
    auto& s = S();
    MessageBoxHook hook;
    {
        std::lock_guard lock(s.hookMutex);
        hook = s.messageBoxHook;
    }
    const std::string t = text ? text : "";
    const std::string c = caption ? caption : "";
    if (hook) return hook(owner, t, c, type);
    ReportEventError(c + ": " + t);
    return (type & 0xF) == MB_YESNO ? IDNO : IDOK;
}

BOOL SetForegroundWindow(HWND hwnd) {
    auto& s = S();
    std::function<BOOL(HWND)> hook;
    {
        std::lock_guard lock(s.hookMutex);
        hook = s.foregroundHook;
    }
    return hook ? hook(hwnd) : FALSE;
}

void SetForegroundWindowHook(std::function<BOOL(HWND)> hook) {
    auto& s = S();
    std::lock_guard lock(s.hookMutex);
    s.foregroundHook = std::move(hook);
}
