// Ends the program cleanly when the session ends it rather than the user: a termination
// signal (a logout's SIGTERM, Ctrl+C's SIGINT, a closed terminal's SIGHUP), the display
// connection lost (Qt then exits at once), or the main window destroyed by another client.
// A running take is completed first, so its file is whole.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

class Form1;
class QSocketNotifier;

class SessionEnd : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // One per process: it owns the process's handlers of those signals while it lives.
    explicit SessionEnd(Form1& main);
    ~SessionEnd() override;
    SessionEnd(const SessionEnd&) = delete;
    SessionEnd& operator=(const SessionEnd&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void SignalArrived();
    void End();

    Form1& main_;
    QSocketNotifier* notifier_ = nullptr;
    unsigned handled_ = 0;  // the signals given to our handler, by bit
    bool ending_ = false;
};
