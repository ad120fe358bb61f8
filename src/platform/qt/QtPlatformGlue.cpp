#include "platform/qt/QtPlatformGlue.h"

#include "platform/msacm.h"
#include "platform/qt/AcmChooserDialog.h"
#include "platform/qt/DisplayAccessible.h"
#include "platform/qt/QtMessageBox.h"
#include "platform/qt/QtShell.h"
#include "platform/qt/QtWindowMap.h"
#include "platform/shell32.h"
#include "platform/user32.h"

#include <QWidget>

namespace {

BOOL BringToFront(HWND hwnd) {
    QWidget* w = QtWidgetForWindow(hwnd);
    if (w == nullptr) return FALSE;
    w->raise();
    w->activateWindow();
    return TRUE;
}

}  // namespace

void QtPlatformGlue::PrepareEnvironment() {
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
}

QtPlatformGlue::QtPlatformGlue() : pump_(std::make_unique<QtMessagePump>()) {
    SetMessageBoxHook(&QtMessageBox);
    SetForegroundWindowHook(&BringToFront);
    AcmSetChooserHook(&QtFormatChooser);
    SetShellBackend(std::make_shared<QtShellBackend>());
    InstallDisplayAccessibility();
}

QtPlatformGlue::~QtPlatformGlue() {
    RemoveDisplayAccessibility();
    SetShellBackend(nullptr);
    AcmSetChooserHook(nullptr);
    SetForegroundWindowHook(nullptr);
    SetMessageBoxHook(nullptr);
}
