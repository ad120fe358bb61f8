// Windows and messages: an in-process window table and a thread-safe message queue.
//
// Contract:
// - Windows belong to the thread that created them (the UI thread). Every function except
//   PostMessageA must be called on that thread.
// - PostMessageA is safe from any thread (the PulseAudio reader posts MM_WIM_DATA); the
//   message waits in the queue until the UI thread pumps it. A posted message whose window
//   is gone by then is dropped.
// - A window's procedure can be replaced (SetWindowLongA, GWL_WNDPROC); messages always go
//   through the current one. DestroyWindow sends WM_DESTROY and then WM_NCDESTROY through
//   the window's current procedure before the window leaves the table.
// - MessageBoxA shows through a hook (Qt warning boxes in the program, a recorder in tests);
//   with no hook it logs the text to the event log and returns IDOK (IDNO for MB_YESNO).
// - Posted messages are dispatched by the program's own pump (platform/messageloop.h).
#pragma once

#include "platform/windef.h"

#include <cstdint>
#include <functional>
#include <string>

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using LONG_PTR = intptr_t;

inline constexpr int GWL_WNDPROC = -4;
inline constexpr int GWLP_USERDATA = -21;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_USER = 0x0400;

inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr int IDOK = 1;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Creates a window of a known class ("STATIC" is the one the program uses). The window is
// hidden; it exists to receive messages. Returns 0 on failure (unknown class). Handles are
// never reused within a run, so a message posted to a destroyed window cannot reach a new one.
// Registers a window class of the program with its procedure (nullptr: DefWindowProcA).
// Names compare without regard to case; "STATIC" is registered from the start. False when
// the name is taken.
bool RegisterWindowClassA(const char* className, WNDPROC proc);
HWND CreateWindowExA(DWORD exStyle, const char* className, const char* windowName, DWORD style,
                     int x, int y, int width, int height, HWND parent, uintptr_t menu,
                     uintptr_t instance, void* param);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
// The creating thread's id; *processId receives the process id. 0 for no window.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);

// GWL_WNDPROC: installs a new procedure and returns the one replaced (0 on failure).
// GWLP_USERDATA: a pointer-sized value of the caller's, returns the previous one.
LONG_PTR SetWindowLongA(HWND hwnd, int index, LONG_PTR value);
LONG_PTR GetWindowLongA(HWND hwnd, int index);
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// A posted message as PeekMessageA hands it out.
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
inline constexpr UINT PM_NOREMOVE = 0x0;
inline constexpr UINT PM_REMOVE = 0x1;
// The oldest queued message for hwnd (0: any window) with filterMin <= message <= filterMax
// (both 0: any message), without dispatching it; with PM_REMOVE it leaves the queue. FALSE
// when there is none. Lets an owner collect its own notifications at once (a capture's stop).
BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove);
using MessageBoxHook = std::function<int(HWND owner, const std::string& text, const std::string& caption, UINT type)>;
void SetMessageBoxHook(MessageBoxHook hook);
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

// Brings a window of the program to the front (the Qt glue installs how).
BOOL SetForegroundWindow(HWND hwnd);
void SetForegroundWindowHook(std::function<BOOL(HWND)> hook);
