// The main window's notification-area icon and the window procedure that answers it.
//
// The icon lives from the end of the start-up to the shutdown. Its mouse events arrive as the
// tray message at the main window, whose procedure is TrayWindowProc meanwhile: a right
// button press brings the window to the front (so the menu that follows closes when the user
// clicks elsewhere), the release pops up the window's menu Mnu_Menu at the cursor. Every
// other event changes nothing; every message goes on to the previous procedure.
#pragma once

#include "platform/user32.h"

class Form1;

// The tray message; lParam carries the mouse message (WM_RBUTTONDOWN ...).
inline constexpr UINT WM_TRAYICON = WM_USER + 123;  // 1147

// The main window's procedure before TrayWindowProc; 0 while it is not installed.
extern LONG_PTR lngOldWndProc;

LRESULT TrayWindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Pops up Mnu_Menu at the cursor. Where a menu can open only from a window of the program on
// screen (Wayland), a hidden window is shown first and the menu opens over it.
void PopUpTrayMenu(Form1& form);

// Start-up: fills the window's icon record, adds the icon, then installs TrayWindowProc.
void AddTrayIcon(Form1& form);
// Shutdown: deletes the icon, then puts back the previous procedure.
void RemoveTrayIcon(Form1& form);
