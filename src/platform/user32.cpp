// The in-process window table, message queue and pump.
//
// One mutex guards the table and the queue; no procedure is ever called while it is held,
// so a procedure may create, destroy, post, send or pump freely.
#include "platform/user32.h"

#include "platform/kernel32.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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
    int beats = 0;                  // BeginMessageBeat calls not yet ended
    std::thread::id beatThread;     // the thread that pumps on the beat

    std::mutex hookMutex;  // hooks are called outside `mutex`
    std::function<void()> wakeHook;
    MessageBoxHook messageBoxHook;
    std::function<BOOL(HWND)> foregroundHook;
};

// Never destroyed: backends' threads may still post during static destruction.
State& S() {
    static State* s = new State;
    return *s;
}

DWORD CurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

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
        // Messages still queued for it are dropped when the pump reaches them.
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
    std::function<void()> wake;
    {
        std::lock_guard lock(s.hookMutex);
        wake = s.wakeHook;
    }
    if (wake) wake();
    return TRUE;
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
    std::function<void()> wake;
    {
        std::lock_guard lock(s.hookMutex);
        wake = s.wakeHook;
    }
    if (wake) wake();
}

int PumpMessages() {
    auto& s = S();
    uint64_t limit;
    {
        std::lock_guard lock(s.mutex);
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
    return s.queued.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                             [&] { return !s.queue.empty(); });
}

void SetMessageWakeHook(std::function<void()> hook) {
    auto& s = S();
    std::lock_guard lock(s.hookMutex);
    s.wakeHook = std::move(hook);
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
