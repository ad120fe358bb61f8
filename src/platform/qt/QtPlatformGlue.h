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

private:
    std::unique_ptr<QtMessagePump> pump_;
};
