// Installs the Qt side of the platform layer for the life of this object: the message pump
// in the Qt event loop, MessageBoxA as Qt warning boxes, SetForegroundWindow on registered
// widgets, the format chooser dialog behind acmFormatChooseA and the shell backend (tray icon,
// file manager, opening files). Create it on the UI thread after QApplication and before any
// window; destroying it removes every hook.
#pragma once

#include "platform/qt/QtMessagePump.h"

#include <memory>

class QtPlatformGlue {
public:
    QtPlatformGlue();
    ~QtPlatformGlue();
    QtPlatformGlue(const QtPlatformGlue&) = delete;
    QtPlatformGlue& operator=(const QtPlatformGlue&) = delete;

    QtMessagePump& Pump() { return *pump_; }

    // Settings of Qt's own that must be made before QApplication exists. On X11 the window
    // repaints a few small boxes many times a second: sent with the request, their pixels
    // cost less than a shared-memory image, whose reuse waits for a round trip to the X server
    // at every repaint (QT_XCB_NO_MITSHM; a user's own setting stands).
    static void PrepareEnvironment();

private:
    std::unique_ptr<QtMessagePump> pump_;
};
