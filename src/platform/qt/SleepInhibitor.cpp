#include "platform/qt/SleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QVariantMap>

#include <cstdlib>
#include <fcntl.h>

namespace {

constexpr char kLogin1Service[] = "org.freedesktop.login1";
constexpr char kLogin1Path[] = "/org/freedesktop/login1";
constexpr char kLogin1Interface[] = "org.freedesktop.login1.Manager";
constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kPortalInterface[] = "org.freedesktop.portal.Inhibit";
constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
// The portal's flags: 4 suspend, 8 idle.
constexpr uint kPortalSuspendAndIdle = 4u | 8u;

}  // namespace

SleepInhibitor::SleepInhibitor(Route route, QObject* parent) : QObject(parent), route_(route) {}

SleepInhibitor::~SleepInhibitor() {
    Release();
    // Disconnecting also ends a portal lock whose Close could not go out, and drops the
    // answers still on their way (their locks close with their messages).
    if (!systemName_.isEmpty()) QDBusConnection::disconnectFromBus(systemName_);
    if (!sessionName_.isEmpty()) QDBusConnection::disconnectFromBus(sessionName_);
}

bool SleepInhibitor::Sandboxed() { return QFileInfo::exists(QStringLiteral("/.flatpak-info")); }

SleepInhibitor::Holder SleepInhibitor::Held() const {
    if (login1Lock_.isValid()) return Holder::Login1;
    if (!portalRequest_.isEmpty()) return Holder::Portal;
    return Holder::None;
}

void SleepInhibitor::Acquire(const QString& why) {
    why_ = why;
    wanted_ = true;
    if (Held() != Holder::None) return;
    ++take_;
    const bool login1First = route_ == Route::Login1 || (route_ == Route::Automatic && !Sandboxed());
    Ask(login1First ? Step::Login1 : Step::Portal);
}

void SleepInhibitor::Release() {
    wanted_ = false;
    login1Lock_ = QDBusUnixFileDescriptor();  // the last copy: closing it ends the lock
    if (!portalRequest_.isEmpty()) ClosePortalRequest(portalRequest_);
    portalRequest_.clear();
}

void SleepInhibitor::Ask(Step step) {
    if (step == Step::Login1) {
        AskLogin1();
    } else if (step == Step::Portal) {
        AskPortal();
    } else if (wanted_) {
        emit Settled(false);
    }
}

bool SleepInhibitor::SystemBus() {
    if (!systemName_.isEmpty() && QDBusConnection(systemName_).isConnected()) return true;
    if (!systemName_.isEmpty()) QDBusConnection::disconnectFromBus(systemName_);
    systemName_ = NewConnectionName("system");
    // libdbus reads DBUS_SYSTEM_BUS_ADDRESS once per process; read here, it is what it is now.
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    if (!address.isEmpty()) return QDBusConnection::connectToBus(address, systemName_).isConnected();
    return QDBusConnection::connectToBus(QDBusConnection::SystemBus, systemName_).isConnected();
}

bool SleepInhibitor::SessionBus() {
    if (!sessionName_.isEmpty() && QDBusConnection(sessionName_).isConnected()) return true;
    if (!sessionName_.isEmpty()) QDBusConnection::disconnectFromBus(sessionName_);
    sessionName_.clear();
    // Only a bus that is there: without an address, libdbus would start one of its own
    // (autolaunch), which waits and leaves a daemon behind.
    QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus"))) return false;
        address = QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
    }
    sessionName_ = NewConnectionName("session");
    return QDBusConnection::connectToBus(address, sessionName_).isConnected();
}

void SleepInhibitor::AskLogin1() {
    const uint64_t take = take_;
    const Step next = route_ == Route::Automatic ? Step::Portal : Step::Done;
    if (!SystemBus()) return Ask(next);
    QDBusConnection bus(systemName_);
    // The lock is a file descriptor: a bus that cannot pass one cannot give it.
    if (!(bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) return Ask(next);
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kLogin1Service), QLatin1String(kLogin1Path),
                                                       QLatin1String(kLogin1Interface), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Mivalto") << why_ << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, take] {
        const QDBusMessage reply = watcher->reply();
        watcher->deleteLater();
        Answered(Step::Login1, take, reply);
    });
}

void SleepInhibitor::AskPortal() {
    const uint64_t take = take_;
    if (!SessionBus()) return Ask(Step::Done);
    QDBusConnection bus(sessionName_);
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kPortalService), QLatin1String(kPortalPath),
                                                       QLatin1String(kPortalInterface), QStringLiteral("Inhibit"));
    const QVariantMap options{{QStringLiteral("reason"), why_},
                              {QStringLiteral("handle_token"), QStringLiteral("mivalto%1").arg(take)}};
    call << QString() << kPortalSuspendAndIdle << options;  // no parent window
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, take] {
        const QDBusMessage reply = watcher->reply();
        watcher->deleteLater();
        Answered(Step::Portal, take, reply);
    });
}

void SleepInhibitor::Answered(Step step, uint64_t take, const QDBusMessage& reply) {
    const bool current = wanted_ && take == take_ && Held() == Holder::None;
    const bool ok = reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1;
    if (step == Step::Login1) {
        QDBusUnixFileDescriptor lock;
        if (ok) lock = reply.arguments().front().value<QDBusUnixFileDescriptor>();
        if (!lock.isValid()) return Refused(step, take);
        if (!current) return;  // a stale lock: its copies close with `lock` and the reply
        // Started programs (the file manager, the help page's browser) must not keep it.
        ::fcntl(lock.fileDescriptor(), F_SETFD, FD_CLOEXEC);
        login1Lock_ = lock;
    } else {
        const QString request = ok ? reply.arguments().front().value<QDBusObjectPath>().path() : QString();
        if (request.isEmpty()) return Refused(step, take);
        if (!current) return ClosePortalRequest(request);
        portalRequest_ = request;
    }
    emit Settled(true);
}

void SleepInhibitor::Refused(Step step, uint64_t take) {
    if (take != take_ || !wanted_) return;  // released, or a later Acquire asks on its own
    if (step == Step::Login1 && route_ == Route::Automatic) return Ask(Step::Portal);
    emit Settled(false);
}

QString SleepInhibitor::NewConnectionName(const char* bus) {
    // Unique per object and attempt: a failed connection keeps its name until it is
    // disconnected, and one process may make many inhibitors.
    return QStringLiteral("mivalto-inhibit-%1-%2-%3")
        .arg(QLatin1String(bus))
        .arg(reinterpret_cast<quintptr>(this), 0, 16)
        .arg(++connections_);
}

void SleepInhibitor::ClosePortalRequest(const QString& path) {
    if (sessionName_.isEmpty()) return;
    QDBusMessage close = QDBusMessage::createMethodCall(QLatin1String(kPortalService), path,
                                                        QLatin1String(kRequestInterface), QStringLiteral("Close"));
    QDBusConnection(sessionName_).send(close);  // no answer awaited
}
