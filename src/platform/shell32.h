// The notification-area icon, the file manager's folder view and opening a document with the
// desktop's handler, dispatched to an installed backend (ShellBackend).
//
// Contract:
// - Threads. Everything here runs on the UI thread.
// - Notification-area icons are keyed by (hWnd, uID). Shell_NotifyIconA checks the record
//   (cbSize == sizeof(NOTIFYICONDATAA), hWnd a window) before the backend sees it. NIM_ADD
//   fails for a key already added, NIM_MODIFY and NIM_DELETE for one not added. The tip is
//   read up to its first NUL. The backend reports mouse events over an icon with
//   NotifyIconMouseEvent; when the icon was given a callback message (NIF_MESSAGE), that
//   message is posted to hWnd with wParam = uID and lParam = the mouse message (WM_*BUTTON*).
//   Destroying the window does not remove its icons; the caller deletes them.
// - Item lists hold an absolute path. ILCreateFromPathA succeeds only for a path that exists.
// - SHOpenFolderAndSelectItems asks the desktop's file manager to show the items selected in
//   their folder (file URIs, percent-encoded); when no file manager takes them, the folder is
//   opened with the desktop's handler instead, without a selection.
// - Nothing here runs a command line or a shell: a document or folder goes to its handler as
//   one argument.
#pragma once

#include "platform/windef.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;

inline constexpr UINT NIF_MESSAGE = 0x1;
inline constexpr UINT NIF_ICON = 0x2;
inline constexpr UINT NIF_TIP = 0x4;

// Mouse messages an icon's callback carries in lParam.
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;

// The icon record in its first, ANSI form: 88 bytes. Window and icon are handles of this
// layer's tables (small numbers, not addresses), so they keep their 32-bit fields and the
// record its size.
struct NOTIFYICONDATAA {
    DWORD cbSize;
    uint32_t hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    uint32_t hIcon;
    char szTip[64];
};
static_assert(sizeof(NOTIFYICONDATAA) == 88);

BOOL Shell_NotifyIconA(DWORD message, NOTIFYICONDATAA* data);

// Whether the desktop has a notification area that shows icons now. Not a Windows call: a
// desktop without one (plain GNOME) would leave a hidden window with no way back.
BOOL NotifyAreaAvailable();

// Item identifier lists: an absolute path, made by ILCreateFromPathA, freed with ILFree.
struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using PCUITEMID_CHILD = const ITEMIDLIST*;

// nullptr when path is null, empty or names nothing that exists.
PIDLIST_ABSOLUTE ILCreateFromPathA(const char* path);
void ILFree(PIDLIST_ABSOLUTE pidl);
// The absolute path a list holds ("" for nullptr).
std::string ILGetPath(PCIDLIST_ABSOLUTE pidl);

// cidl 0: pidlFolder names an item, shown selected in the folder that holds it. Otherwise
// apidl holds cidl items of the folder pidlFolder (lists made from their full paths), shown
// selected in it. dwFlags is unused (0). S_OK: a file manager shows the selection; S_FALSE:
// only the folder could be opened; E_INVALIDARG: a null list or an item outside the folder;
// E_FAIL: nothing could be shown.
HRESULT SHOpenFolderAndSelectItems(PCIDLIST_ABSOLUTE pidlFolder, UINT cidl, const PCUITEMID_CHILD* apidl,
                                   DWORD dwFlags);

// Opens `file` (a document or folder) with the desktop's handler for it. operation is
// nullptr or "open". There are no parameters: the file is handed over as one argument, never
// as part of a command line. Returns a value above 32 on success; SE_ERR_FNF when the file
// does not exist, SE_ERR_NOASSOC when no handler took it.
inline constexpr intptr_t SE_ERR_FNF = 2;
inline constexpr intptr_t SE_ERR_NOASSOC = 31;
intptr_t ShellExecuteA(HWND owner, const char* operation, const char* file);

// The file URI of an absolute path: "file://" and the path's bytes, every byte other than
// A-Z a-z 0-9 - . _ ~ / percent-encoded.
std::string FileUriFromPath(const std::string& absolutePath);

// What the desktop does for this layer. The Qt glue installs the real one; tests a recorder.
class ShellBackend {
public:
    virtual ~ShellBackend() = default;
    virtual bool NotifyAreaAvailable() = 0;
    // Shows the icon of the key, or updates it to this icon (0: none) and tip.
    virtual bool SetNotifyIcon(HWND hwnd, UINT id, HICON icon, const std::string& tip) = 0;
    virtual void RemoveNotifyIcon(HWND hwnd, UINT id) = 0;
    // The file manager shows the items (file URIs) selected; true when one took them.
    virtual bool ShowItems(const std::vector<std::string>& uris) = 0;
    // The desktop's handler opens the file or folder (an existing absolute path), passed as one
    // argument; true when a handler was started.
    virtual bool OpenWithHandler(const std::string& path) = 0;
};

// Installs the backend (nullptr removes it, and with it every icon record). Without a backend
// every call fails.
void SetShellBackend(std::shared_ptr<ShellBackend> backend);
std::shared_ptr<ShellBackend> GetShellBackend();

// Our own: a handler that was started (OpenWithHandler true) can still end saying it could not
// open the path (xdg-open's exit status when no program is set for the file's kind). The hook
// is told the path then, on the UI thread; one hook, nullptr removes it. Backends call
// NotifyOpenRefused.
void SetOpenRefusedHook(std::function<void(const std::string& path)> hook);
void NotifyOpenRefused(const std::string& path);

// Called by a backend when the mouse acts on an icon: posts the icon's callback message.
// FALSE when the key has no icon or the icon no callback message.
BOOL NotifyIconMouseEvent(HWND hwnd, UINT id, UINT mouseMessage);
