// Installs the Qt side of the platform layer for the life of this object: the message pump
// in the Qt event loop, MessageBoxA as Qt warning boxes, SetForegroundWindow on registered
// widgets, the format chooser dialog behind acmFormatChooseA and the shell backend (tray icon,
// file manager, opening files). Create it on the UI thread after QApplication and before any
// window; destroying it removes every hook.
#pragma once

#include "platform/qt/QtMessagePump.h"

#include <memory>
#include <string>

class QtPlatformGlue {
public:
    QtPlatformGlue();
    ~QtPlatformGlue();
    QtPlatformGlue(const QtPlatformGlue&) = delete;
    QtPlatformGlue& operator=(const QtPlatformGlue&) = delete;

    QtMessagePump& Pump() { return *pump_; }

    // Settings of Qt's own that must be made before QApplication exists. A user's own
    // setting stands.
    // - In a Wayland session (WAYLAND_DISPLAY) Qt is asked for "wayland;xcb": the window is a
    //   Wayland one, or an X11 one through XWayland where Qt's Wayland plugin is missing or
    //   cannot connect, instead of an abort at start (QT_QPA_PLATFORM).
    // - On X11 the window repaints a few small boxes many times a second: sent with the
    //   request, their pixels cost less than Qt's shared-memory image, whose reuse waits for a
    //   round trip to the X server at every repaint (QT_XCB_NO_MITSHM). The display tick's own
    //   sends (X11Flush) share memory with the server without waiting for it.
    // - Should no platform plugin start at all, the program ends with status 1 and says what
    //   is missing, instead of Qt's abort.
    static void PrepareEnvironment();

    // After QApplication: what the user should know about the platform Qt runs on ("" when
    // nothing): a Wayland session running the window through XWayland because Qt's Wayland
    // plugin is missing or could not connect, and which of the two.
    static std::string PlatformNotice();

    // Whether a request to minimise the window shows in its state (X11: the window manager
    // answers). A Wayland compositor may minimise a window or not, and never says which.
    static bool MinimizedStateKnown();

    // Whether a pop-up menu can open only from a window of the program that is on screen
    // (Wayland: a pop-up is placed against its parent surface; with none, Qt makes it a
    // top-level window).
    static bool PopupsNeedAShownWindow();

private:
    std::unique_ptr<QtMessagePump> pump_;
};
