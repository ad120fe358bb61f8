/*
 * Connects the platform layer's hooks to their Qt implementations and settles which Qt platform
 * the program starts on. PrepareEnvironment works through environment variables, which Qt reads
 * while QApplication is constructed, and puts a message handler in front of the earlier one.
 * PlatformNotice later compares what was asked for with the platform Qt reports. The constructor
 * then sets the hooks, and the destructor clears them in reverse order.
 */
#include "platform/qt/QtPlatformGlue.h"

#include "platform/msacm.h"
#include "platform/qt/AcmChooserDialog.h"
#include "platform/qt/DisplayAccessible.h"
#include "platform/qt/QtMessageBox.h"
#include "platform/qt/QtShell.h"
#include "platform/qt/QtWindowMap.h"
#include "platform/shell32.h"
#include "platform/user32.h"

#include <QDir>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

BOOL BringToFront(HWND hwnd) {
    QWidget* w = QtWidgetForWindow(hwnd);
    // A handle with no widget registered for it fails here, and nothing is raised.
    if (w == nullptr) return FALSE;
    w->raise();
    w->activateWindow();
    return TRUE;
}

QtMessageHandler g_qtMessages = nullptr;  // the handler before ours

// Whether Qt's Wayland platform plugin is where Qt looks for platform plugins.
bool WaylandPluginInstalled() {
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    return !platforms.entryList({QStringLiteral("libqwayland*")}, QDir::Files).isEmpty();
}

// Why no platform plugin started, for a user who has to fix it.
std::string WhyNoWindow() {
    // A variable set to an empty string counts as no display.
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    if (!wayland && !x11) return "there is no display (neither WAYLAND_DISPLAY nor DISPLAY is set)";
    std::string why;
    if (wayland)
        why = WaylandPluginInstalled() ? "the Wayland compositor at WAYLAND_DISPLAY=" +
                                             qEnvironmentVariable("WAYLAND_DISPLAY").toStdString() + " did not answer"
                                       : "Qt's Wayland platform plugin is not installed (package qt6-wayland)";
    // With only WAYLAND_DISPLAY set and the plugin present, the text is the compositor's "did not
    // answer" followed by this ending.
    if (!x11) return why + ", and there is no X display (DISPLAY) to fall back to";
    return (wayland ? why + ", and " : std::string()) + "the X display at DISPLAY=" +
           qEnvironmentVariable("DISPLAY").toStdString() + " did not answer";
}

// Qt's fatal message when no platform plugin starts, as Qt words it, then ours.
void PlatformMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // Recognised by Qt's wording, so other fatal messages still go to the earlier handler.
    if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
        std::fprintf(stderr, "%s\nmivalto: cannot open its window: %s\n", qPrintable(text), WhyNoWindow().c_str());
        // Qt aborts once a handler returns from a fatal message; leaving here gives status 1
        // instead, without running static destructors or atexit handlers.
        std::_Exit(1);
    }
    if (g_qtMessages) g_qtMessages(type, context, text);
}

}  // namespace

void QtPlatformGlue::PrepareEnvironment() {
    // Qt tries the names in order, so xcb is used only if wayland fails. Even an empty
    // QT_QPA_PLATFORM counts as the user's setting.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "wayland;xcb");
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    // Installed once: a second call would save PlatformMessages as its own predecessor, and it
    // would call itself without end.
    if (g_qtMessages == nullptr) g_qtMessages = qInstallMessageHandler(&PlatformMessages);
}

std::string QtPlatformGlue::PlatformNotice() {
    const QString asked = qEnvironmentVariable("QT_QPA_PLATFORM");
    // For example, "wayland;xcb" asked for and "xcb" running gives a notice; a user's own "xcb"
    // gives none.
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !asked.startsWith(QLatin1String("wayland")) ||
        QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return "";
    const std::string why = WaylandPluginInstalled()
                                ? "the Wayland compositor at WAYLAND_DISPLAY=" +
                                      qEnvironmentVariable("WAYLAND_DISPLAY").toStdString() + " did not answer"
                                : "Qt's Wayland platform plugin is not installed (package qt6-wayland)";
    return "mivalto: " + why + ": the window runs on " + QGuiApplication::platformName().toStdString() + " instead";
}

bool QtPlatformGlue::PopupsNeedAShownWindow() {
    // Matching the prefix also covers variants such as "wayland-egl".
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool QtPlatformGlue::MinimizedStateKnown() {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// The pump is built before the hooks are set, and as a member it is destroyed only after the
// destructor's body has cleared them.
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
