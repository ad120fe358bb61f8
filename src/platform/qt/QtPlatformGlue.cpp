#include "platform/qt/QtPlatformGlue.h"

#include "platform/msacm.h"
#include "platform/qt/AcmChooserDialog.h"
#include "platform/qt/DisplayAccessible.h"
#include "platform/qt/QtMessageBox.h"
#include "platform/qt/QtShell.h"
#include "platform/qt/QtWindowMap.h"
#include "platform/shell32.h"
#include "platform/user32.h"

#include <QGuiApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

BOOL BringToFront(HWND hwnd) {
    QWidget* w = QtWidgetForWindow(hwnd);
    if (w == nullptr) return FALSE;
    w->raise();
    w->activateWindow();
    return TRUE;
}

QtMessageHandler g_qtMessages = nullptr;  // the handler before ours

// Qt's fatal message when no platform plugin starts, as Qt words it, then ours.
void PlatformMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
        const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
        const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::fprintf(stderr, "mivalto: cannot open its window: %s\n",
                     wayland && !x11 ? "Qt's Wayland platform plugin did not start and there is no X display to fall "
                                       "back to (install the package qt6-wayland)"
                     : wayland       ? "neither Qt's Wayland platform plugin (package qt6-wayland) nor its X11 one "
                                       "(libqt6gui6) started"
                     : x11           ? "Qt's X11 platform plugin did not start (package libqt6gui6)"
                                     : "there is no display (neither WAYLAND_DISPLAY nor DISPLAY is set)");
        std::_Exit(1);
    }
    if (g_qtMessages) g_qtMessages(type, context, text);
}

}  // namespace

void QtPlatformGlue::PrepareEnvironment() {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "wayland;xcb");
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    if (g_qtMessages == nullptr) g_qtMessages = qInstallMessageHandler(&PlatformMessages);
}

std::string QtPlatformGlue::PlatformNotice() {
    const QString asked = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !asked.startsWith(QLatin1String("wayland")) ||
        QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return "";
    return "mivalto: Qt's Wayland platform plugin did not start (is the package qt6-wayland installed?): "
           "the window runs on " +
           QGuiApplication::platformName().toStdString() + " instead";
}

bool QtPlatformGlue::MinimizedStateKnown() {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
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
