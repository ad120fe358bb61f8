// Keeps the machine from suspending while a take runs: a laptop that sleeps on idle would cut
// the take.
//
// Two services give such a lock, tried in this order:
//  - systemd-logind (or elogind) on the system bus, org.freedesktop.login1.Manager.Inhibit
//    ("sleep:idle", mode "block"): the lock is the file descriptor it returns and lasts until
//    every copy of it is closed;
//  - the desktop portal on the session bus, org.freedesktop.portal.Inhibit (suspend and idle):
//    the lock lasts until its request object is closed or our connection goes.
// A sandboxed copy (Flatpak: /.flatpak-info exists) asks the portal only.
//
// Contract: UI thread only. Acquire and Release never wait for a service: the calls are
// asynchronous, a service that never answers is given up after kCallTimeoutMs, and a lock that
// arrives after its Release (or after the next Acquire) is given back at once. Without any
// service nothing happens: the caller records as before. The buses are connected at the first
// Acquire (DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS are honoured) and
// disconnected with the object, which releases what it holds.
#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include <cstdint>

class QDBusMessage;

class SleepInhibitor : public QObject {
    Q_OBJECT
public:
    enum class Route {
        Automatic,  // the portal when sandboxed, else logind and, should it refuse, the portal
        Login1,     // logind only
        Portal,     // the portal only
    };
    // How long a service may take to answer before the next one is asked, ms.
    static constexpr int kCallTimeoutMs = 10000;

    explicit SleepInhibitor(Route route = Route::Automatic, QObject* parent = nullptr);
    ~SleepInhibitor() override;
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // Asks for the lock; `why` is shown by the desktop's power settings. A lock held already
    // is kept.
    void Acquire(const QString& why);
    // Gives the lock back (or refuses it when it comes later).
    void Release();

    // Which service holds the lock now.
    enum class Holder { None, Login1, Portal };
    Holder Held() const;

    // Whether this copy runs in a Flatpak sandbox.
    static bool Sandboxed();

signals:
    // The lock was granted (held) or every service refused it (not held) for the take of the
    // last Acquire.
    void Settled(bool held);

private:
    enum class Step { Login1, Portal, Done };
    void Ask(Step step);
    void AskLogin1();
    void AskPortal();
    void Answered(Step step, uint64_t take, const QDBusMessage& reply);
    void Refused(Step step, uint64_t take);
    void ClosePortalRequest(const QString& path);
    bool SystemBus();
    bool SessionBus();
    QString NewConnectionName(const char* bus);

    Route route_;
    QString why_;
    uint64_t take_ = 0;      // counts the Acquire calls; answers of an older one are stale
    bool wanted_ = false;    // between Acquire and Release
    QDBusUnixFileDescriptor login1Lock_;  // logind's lock while held
    QString portalRequest_;               // the portal's request object while held
    QString systemName_;                  // our connections' names, empty until connected
    QString sessionName_;
    uint64_t connections_ = 0;            // connection attempts, for their names
};
