// The real shell backend: notification-area icons on QSystemTrayIcon, the file manager over
// D-Bus (org.freedesktop.FileManager1.ShowItems on the session bus), files and folders
// opened with QDesktopServices (xdg-open or the desktop's own opener, the path as one URL
// argument). Installed by QtPlatformGlue. UI thread only.
//
// Qt reports only activation reasons and opens its own context menu on the press, so an icon
// has no Qt menu: a context activation is reported as WM_RBUTTONDOWN then WM_RBUTTONUP, a
// trigger as WM_LBUTTONDOWN/UP, a double click as WM_LBUTTONDBLCLK/UP, the middle button as
// WM_MBUTTONDOWN; the owner pops its own menu.
#pragma once

#include "platform/shell32.h"

#include <QObject>

#include <map>
#include <memory>
#include <utility>

class QSystemTrayIcon;

class QtShellBackend : public QObject, public ShellBackend {
    Q_OBJECT
public:
    // How long the file manager may take to answer (it may be started for the call).
    static constexpr int kShowItemsTimeoutMs = 10000;

    QtShellBackend();
    ~QtShellBackend() override;

    bool NotifyAreaAvailable() override;
    bool SetNotifyIcon(HWND hwnd, UINT id, HICON icon, const std::string& tip) override;
    void RemoveNotifyIcon(HWND hwnd, UINT id) override;
    bool ShowItems(const std::vector<std::string>& uris) override;
    bool OpenWithHandler(const std::string& path) override;

    // The Qt icon of a key, nullptr when there is none (for tests that locate it on screen).
    QSystemTrayIcon* TrayIcon(HWND hwnd, UINT id) const;

private:
    std::map<std::pair<HWND, UINT>, std::unique_ptr<QSystemTrayIcon>> icons_;
};
