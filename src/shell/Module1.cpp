#include "shell/Module1.h"

#include "platform/qt/QtIcons.h"
#include "platform/qt/QtPlatformGlue.h"
#include "platform/qt/QtShell.h"
#include "platform/qt/QtWindowMap.h"
#include "platform/shell32.h"
#include "shell/Form1.h"

#include <QCursor>
#include <QMenu>

#include <cstring>

LONG_PTR lngOldWndProc = 0;

namespace {

constexpr char kTip[] = "Mivalto";

}  // namespace

void PopUpTrayMenu(Form1& form) {
    QPoint at = QCursor::pos();
    if (QtPlatformGlue::PopupsNeedAShownWindow()) {
        // Without a window of its own on screen the menu would open as a window of its own (a
        // full-screen one on a tiling compositor); the pointer's place outside the program's
        // windows is unknown there.
        if (form.isHidden()) form.ShowFromTray();
        at = form.mapToGlobal(form.rect().center());
    }
    form.Mnu_Menu->exec(at);
}

LRESULT TrayWindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_TRAYICON) {
        switch (static_cast<UINT>(lParam)) {
        case WM_RBUTTONDOWN:
            SetForegroundWindow(hWnd);
            break;
        case WM_RBUTTONUP:
            if (auto* form = qobject_cast<Form1*>(QtWidgetForWindow(hWnd))) PopUpTrayMenu(*form);
            break;
        default:
            break;
        }
    }
    return CallWindowProcA(reinterpret_cast<WNDPROC>(lngOldWndProc), hWnd, msg, wParam, lParam);
}

void AddTrayIcon(Form1& form) {
    NOTIFYICONDATAA& nid = form.nidTray;
    nid.cbSize = sizeof(NOTIFYICONDATAA);
    nid.hWnd = static_cast<uint32_t>(form.hWnd());
    nid.uID = 0;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = WM_TRAYICON;
    nid.hIcon = static_cast<uint32_t>(QtIconHandle(form.windowIcon()));
    // The tip ends with a NUL; the rest of the field holds blanks.
    std::memset(nid.szTip, ' ', sizeof nid.szTip);
    std::memcpy(nid.szTip, kTip, sizeof kTip);
    // Hosts that show only the menu an icon exports (StatusNotifierItem over D-Bus) get Mnu_Menu
    // as that menu, with the same items and actions.
    if (auto qt = std::dynamic_pointer_cast<QtShellBackend>(GetShellBackend()))
        qt->SetNotifyIconMenu(form.hWnd(), nid.uID, form.Mnu_Menu);
    Shell_NotifyIconA(NIM_ADD, &nid);
    lngOldWndProc = SetWindowLongA(form.hWnd(), GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&TrayWindowProc));
}

void RemoveTrayIcon(Form1& form) {
    Shell_NotifyIconA(NIM_DELETE, &form.nidTray);
    if (auto qt = std::dynamic_pointer_cast<QtShellBackend>(GetShellBackend()))
        qt->SetNotifyIconMenu(form.hWnd(), form.nidTray.uID, nullptr);
    if (lngOldWndProc != 0) SetWindowLongA(form.hWnd(), GWL_WNDPROC, lngOldWndProc);
    lngOldWndProc = 0;
}
