// The real shell backend: notification-area icons on QSystemTrayIcon, the file manager over
// D-Bus (org.freedesktop.FileManager1.ShowItems on the session bus), files and folders
// opened with QDesktopServices (xdg-open or the desktop's own opener, the path as one URL
// argument). Installed by QtPlatformGlue. UI thread only.
//
// Qt reports only activation reasons: a context activation is reported as WM_RBUTTONDOWN then
// WM_RBUTTONUP, a trigger as WM_LBUTTONDOWN/UP, a double click as WM_LBUTTONDBLCLK/UP, the
// middle button as WM_MBUTTONDOWN; the owner pops its own menu on them.
//
// Two kinds of tray, chosen by Qt once per process at its first icon: a StatusNotifierItem on
// the session bus when a host has registered with org.kde.StatusNotifierWatcher (KDE, Xfce,
// Cinnamon, waybar, GNOME's AppIndicator), else an XEmbed icon window. Most StatusNotifierItem
// hosts never ask the program to pop a menu: they show the menu the item exports over D-Bus
// (com.canonical.dbusmenu), or nothing. So an icon given a menu (SetNotifyIconMenu) exports it
// there, where the host shows it itself (on Wayland too, as the host's own popup) and its
// actions run when chosen. An XEmbed icon never gets the menu: Qt would pop it on the press
// itself, beside the owner's.
#pragma once

#include "platform/shell32.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <utility>

class QMenu;
class QSystemTrayIcon;

class QtShellBackend : public QObject, public ShellBackend {
    Q_OBJECT
public:
    // How long the file manager may take to answer (it may be started for the call).
    static constexpr int kShowItemsTimeoutMs = 10000;
    static constexpr int kOpenerStartMs = 5000;  // for xdg-open to start

    QtShellBackend();
    ~QtShellBackend() override;

    bool NotifyAreaAvailable() override;
    bool SetNotifyIcon(HWND hwnd, UINT id, HICON icon, const std::string& tip) override;
    void RemoveNotifyIcon(HWND hwnd, UINT id) override;
    bool ShowItems(const std::vector<std::string>& uris) override;
    bool OpenWithHandler(const std::string& path) override;

    // The menu the icon of a key exports to a StatusNotifierItem host (nullptr: none); kept for
    // an icon added later. The menu outlives the icon or is given back first.
    void SetNotifyIconMenu(HWND hwnd, UINT id, QMenu* menu);

    // Whether this process's tray icons are StatusNotifierItems (decided at the first icon, as
    // Qt decides it; nullopt before).
    static std::optional<bool> IconsAreStatusNotifierItems();

    // The Qt icon of a key, nullptr when there is none (for tests that locate it on screen).
    QSystemTrayIcon* TrayIcon(HWND hwnd, UINT id) const;

private:
    void ApplyMenu(QSystemTrayIcon& tray, QMenu* menu);

    std::map<std::pair<HWND, UINT>, std::unique_ptr<QSystemTrayIcon>> icons_;
    std::map<std::pair<HWND, UINT>, QPointer<QMenu>> menus_;
};
