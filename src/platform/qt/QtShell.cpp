#include "platform/qt/QtShell.h"

#include "platform/qt/QtIcons.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QDesktopServices>
#include <QStandardPaths>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

namespace {

constexpr char kFileManagerService[] = "org.freedesktop.FileManager1";
constexpr char kFileManagerPath[] = "/org/freedesktop/FileManager1";
constexpr char kFileManagerInterface[] = "org.freedesktop.FileManager1";

constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

// Qt makes its tray icons StatusNotifierItems or XEmbed windows once for the process, at its
// first icon, and never again; the same question asked then gives the same answer.
std::optional<bool> g_iconsAreItems;

void Report(HWND hwnd, UINT id, std::initializer_list<UINT> mouseMessages) {
    for (UINT m : mouseMessages) NotifyIconMouseEvent(hwnd, id, m);
}

// Qt's own test: the watcher is on the session bus and a host has registered with it.
bool StatusNotifierHostRegistered() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(QString::fromLatin1(kWatcherService)).value())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(kWatcherService),
                                                      QString::fromLatin1(kWatcherPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QString::fromLatin1(kWatcherService) << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    return reply.arguments().front().value<QDBusVariant>().variant().toBool();
}

}  // namespace

QtShellBackend::QtShellBackend() = default;
QtShellBackend::~QtShellBackend() = default;

bool QtShellBackend::NotifyAreaAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool QtShellBackend::SetNotifyIcon(HWND hwnd, UINT id, HICON icon, const std::string& tip) {
    auto& tray = icons_[{hwnd, id}];
    if (!tray) {
        if (!g_iconsAreItems) g_iconsAreItems = StatusNotifierHostRegistered();
        tray = std::make_unique<QSystemTrayIcon>();
        // Before it is shown: a host reads the item's menu when the item registers.
        if (auto m = menus_.find({hwnd, id}); m != menus_.end()) ApplyMenu(*tray, m->second);
        connect(tray.get(), &QSystemTrayIcon::activated, this,
                [hwnd, id](QSystemTrayIcon::ActivationReason reason) {
                    switch (reason) {
                    case QSystemTrayIcon::Context: Report(hwnd, id, {WM_RBUTTONDOWN, WM_RBUTTONUP}); break;
                    case QSystemTrayIcon::Trigger: Report(hwnd, id, {WM_LBUTTONDOWN, WM_LBUTTONUP}); break;
                    case QSystemTrayIcon::DoubleClick: Report(hwnd, id, {WM_LBUTTONDBLCLK, WM_LBUTTONUP}); break;
                    case QSystemTrayIcon::MiddleClick: Report(hwnd, id, {WM_MBUTTONDOWN}); break;
                    case QSystemTrayIcon::Unknown: break;
                    }
                });
    }
    tray->setIcon(QtIconForHandle(icon));
    tray->setToolTip(QString::fromStdString(tip));
    // Shown even while the desktop has no notification area: Qt docks it when one appears.
    tray->show();
    return true;
}

void QtShellBackend::RemoveNotifyIcon(HWND hwnd, UINT id) { icons_.erase({hwnd, id}); }

void QtShellBackend::SetNotifyIconMenu(HWND hwnd, UINT id, QMenu* menu) {
    menus_[{hwnd, id}] = menu;
    if (QSystemTrayIcon* tray = TrayIcon(hwnd, id)) ApplyMenu(*tray, menu);
}

void QtShellBackend::ApplyMenu(QSystemTrayIcon& tray, QMenu* menu) {
    if (g_iconsAreItems.value_or(false)) tray.setContextMenu(menu);
}

std::optional<bool> QtShellBackend::IconsAreStatusNotifierItems() { return g_iconsAreItems; }

QSystemTrayIcon* QtShellBackend::TrayIcon(HWND hwnd, UINT id) const {
    auto it = icons_.find({hwnd, id});
    return it == icons_.end() ? nullptr : it->second.get();
}

bool QtShellBackend::ShowItems(const std::vector<std::string>& uris) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QStringList list;
    for (const auto& u : uris) list << QString::fromStdString(u);
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kFileManagerService),
                                                       QString::fromLatin1(kFileManagerPath),
                                                       QString::fromLatin1(kFileManagerInterface),
                                                       QStringLiteral("ShowItems"));
    call << list << QString();  // no start-up notification id
    // The capture, the timer and the encoder go on while the file manager starts and answers:
    // the wait runs the event loop. Not QDBus::BlockWithGui: now and then its wait missed the
    // reply and its own time-out and never returned; this loop ends at the reply or at the
    // time-out whatever the bus does.
    QDBusPendingCall pending = bus.asyncCall(call, kShowItemsTimeoutMs);
    if (!pending.isFinished()) {
        QEventLoop wait;
        QDBusPendingCallWatcher watcher(pending);
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &wait, &QEventLoop::quit);
        QTimer::singleShot(kShowItemsTimeoutMs, &wait, &QEventLoop::quit);
        wait.exec();
    }
    return pending.isFinished() && pending.reply().type() == QDBusMessage::ReplyMessage;
}

bool QtShellBackend::OpenWithHandler(const std::string& path) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
    // Where xdg-open is there Qt opens through it too, but drops its exit status (no program
    // set for this kind of file). Run it here to hear that; a sandboxed copy leaves the opening
    // to Qt, which goes through the desktop portal.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty() || QFileInfo::exists(QStringLiteral("/.flatpak-info")))
        return QDesktopServices::openUrl(url);
    // Not parented: the program's end must not end an opener still running (a browser that
    // xdg-open runs in its own foreground).
    auto* process = new QProcess();
    process->setProgram(opener);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(process, &QProcess::finished, process, [process, path](int code, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit && code != 0) NotifyOpenRefused(path);
        process->deleteLater();
    });
    process->start();
    if (!process->waitForStarted(kOpenerStartMs)) {
        delete process;
        return false;
    }
    return true;
}
