// A sleep-lock service for tests: logind's org.freedesktop.login1.Manager.Inhibit on the
// system bus of its environment (DBUS_SYSTEM_BUS_ADDRESS), or with --portal the desktop
// portal's org.freedesktop.portal.Inhibit on the session bus. Every event is appended to the
// log as one JSON line:
//   {"event": "inhibit", "id": n, ...the call's arguments...}
//   {"event": "handed", "id": n}                  the answer went out
//   {"event": "released", "id": n, "how": ...}    "eof": every copy of logind's descriptor was
//                                                 closed; "close": the portal request was closed;
//                                                 "gone": the caller left the bus
// logind's lock is the write end of a pipe; the service keeps the read end and sees the end of
// the file once the caller closed every copy. --delay MS answers that late, --silent never,
// --fail with an error. Prints "ready" once it owns the name.
//
//   fake_inhibitor --log FILE [--portal] [--delay MS | --silent | --fail]
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>
#include <functional>
#include <memory>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct Options {
    QString log;
    bool portal = false;
    bool fail = false;
    bool silent = false;
    int delayMs = 0;
};

void Log(const QString& path, QJsonObject record) {
    QFile f(path);
    if (f.open(QIODevice::Append)) f.write(QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
}

}  // namespace

// Answers each call as the options say; `answer` makes the reply of a call that succeeds.
class Service : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    explicit Service(Options o) : o_(std::move(o)) {}

protected:
    // Logs the call and sends its answer now, later or never. `answer` runs when the reply
    // goes out (outside the call: it is given the bus) and returns its arguments.
    void Handle(QJsonObject call, const std::function<QVariantList(int id, QDBusConnection bus)>& answer) {
        const int id = ++calls_;
        call.insert(QStringLiteral("event"), QStringLiteral("inhibit"));
        call.insert(QStringLiteral("id"), id);
        Log(o_.log, call);
        setDelayedReply(true);
        if (o_.silent) return;
        const QDBusMessage message = this->message();
        QDBusConnection bus = connection();
        if (o_.fail) {
            bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                              QStringLiteral("not allowed to inhibit")));
            return;
        }
        QTimer::singleShot(o_.delayMs, this, [this, message, bus, answer, id]() mutable {
            bus.send(message.createReply(answer(id, bus)));
            Log(o_.log, {{"event", "handed"}, {"id", id}});
        });
    }

    void Released(int id, const char* how) {
        Log(o_.log, {{"event", "released"}, {"id", id}, {"how", QString::fromLatin1(how)}});
    }

    Options o_;
    int calls_ = 0;
};

class Login1 : public Service {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    using Service::Service;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
        Handle({{"what", what}, {"who", who}, {"why", why}, {"mode", mode}}, [this](int id, QDBusConnection) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return QVariantList{};
            auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
            connect(notifier, &QSocketNotifier::activated, this, [this, notifier, fd = fds[0], id] {
                char c;
                if (::read(fd, &c, 1) > 0) return;  // nobody writes; only the end counts
                notifier->setEnabled(false);
                notifier->deleteLater();
                ::close(fd);
                Released(id, "eof");
            });
            QDBusUnixFileDescriptor lock;
            lock.giveFileDescriptor(fds[1]);
            return QVariantList{QVariant::fromValue(lock)};
        });
        return {};
    }
};

class PortalRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
    using QObject::QObject;
    std::function<void(const char* how)> ended;  // once

    void End(const char* how) {
        if (!ended) return;
        const auto end = std::move(ended);
        ended = nullptr;
        end(how);
    }

public slots:
    void Close() { End("close"); }
};

class Portal : public Service {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
public:
    using Service::Service;

public slots:
    QDBusObjectPath Inhibit(const QString& window, uint flags, const QVariantMap& options) {
        const QString sender = message().service();
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        Handle({{"window", window},
                {"flags", static_cast<int>(flags)},
                {"reason", options.value(QStringLiteral("reason")).toString()},
                {"token", token}},
               [this, sender, token](int id, QDBusConnection bus) {
                   QString caller = sender.mid(1);
                   caller.replace(QLatin1Char('.'), QLatin1Char('_'));
                   const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + caller +
                                        QLatin1Char('/') + token;
                   auto* request = new PortalRequest(this);
                   auto* watcher = new QDBusServiceWatcher(sender, bus, QDBusServiceWatcher::WatchForUnregistration, request);
                   request->ended = [this, request, bus, path, id](const char* how) mutable {
                       bus.unregisterObject(path);
                       request->deleteLater();
                       Released(id, how);
                   };
                   connect(watcher, &QDBusServiceWatcher::serviceUnregistered, request, [request] { request->End("gone"); });
                   bus.registerObject(path, request, QDBusConnection::ExportAllSlots);
                   return QVariantList{QVariant::fromValue(QDBusObjectPath(path))};
               });
        return {};
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    Options o;
    const qsizetype at = args.indexOf(QStringLiteral("--log"));
    if (at < 0 || at + 1 >= args.size()) {
        std::fprintf(stderr, "usage: fake_inhibitor --log FILE [--portal] [--delay MS | --silent | --fail]\n");
        return 2;
    }
    o.log = args[at + 1];
    o.portal = args.contains(QStringLiteral("--portal"));
    o.fail = args.contains(QStringLiteral("--fail"));
    o.silent = args.contains(QStringLiteral("--silent"));
    if (const qsizetype d = args.indexOf(QStringLiteral("--delay")); d >= 0 && d + 1 < args.size())
        o.delayMs = args[d + 1].toInt();

    QDBusConnection bus = o.portal ? QDBusConnection::sessionBus() : QDBusConnection::systemBus();
    std::unique_ptr<Service> service;
    if (o.portal)
        service = std::make_unique<Portal>(o);
    else
        service = std::make_unique<Login1>(o);
    const QString path = o.portal ? QStringLiteral("/org/freedesktop/portal/desktop") : QStringLiteral("/org/freedesktop/login1");
    const QString name = o.portal ? QStringLiteral("org.freedesktop.portal.Desktop") : QStringLiteral("org.freedesktop.login1");
    if (!bus.registerObject(path, service.get(), QDBusConnection::ExportAllSlots) || !bus.registerService(name)) {
        std::fprintf(stderr, "fake_inhibitor: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "fake_inhibitor.moc"
