#include "shell/SessionEnd.h"

#include "shell/Form1.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#ifdef MIVALTO_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The self-pipe: the handler only writes the signal's number; the UI loop does the rest.
int pipeFds[2] = {-1, -1};
Form1* endingAtExit = nullptr;

void OnSignal(int signo) {
    const int saved = errno;
    const char c = static_cast<char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &c, 1);
    errno = saved;
}

// Qt leaves with exit() when the display connection breaks: the take is completed on the way.
void CompleteTakeAtExit() {
    if (Form1* f = endingAtExit) {
        endingAtExit = nullptr;
        f->EndSession();
    }
}

}  // namespace

SessionEnd::SessionEnd(Form1& main) : main_(main) {
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) == 0) {
        notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &SessionEnd::SignalArrived);
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (const int s : kSignals) {
            // A signal ignored from the start stays ignored: `nohup` asks for exactly that.
            struct sigaction old {};
            if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
            sigaction(s, &sa, nullptr);
            handled_ |= 1u << s;
        }
    }
    static bool atExitRegistered = false;
    if (!atExitRegistered) atExitRegistered = std::atexit(CompleteTakeAtExit) == 0;
    endingAtExit = &main_;
    QCoreApplication::instance()->installNativeEventFilter(this);
}

SessionEnd::~SessionEnd() {
    QCoreApplication::instance()->removeNativeEventFilter(this);
    endingAtExit = nullptr;
    if (notifier_ != nullptr) {
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        for (const int s : kSignals)
            if ((handled_ & (1u << s)) != 0) sigaction(s, &sa, nullptr);
        delete notifier_;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        pipeFds[0] = pipeFds[1] = -1;
    }
}

void SessionEnd::SignalArrived() {
    char buffer[16];
    while (::read(pipeFds[0], buffer, sizeof buffer) > 0) {
    }
    End();
}

void SessionEnd::End() {
    if (ending_) return;
    ending_ = true;
    endingAtExit = nullptr;
    main_.EndSession();
    // Every loop ends, a modal dialog's too; the window unloads as the program leaves main.
    QCoreApplication::exit(0);
}

bool SessionEnd::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
#ifdef MIVALTO_HAVE_XCB
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
    const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
    // Our own destruction of the window (a close) is not this: the window is still meant to exist.
    if (!ending_ && main_.testAttribute(Qt::WA_WState_Created) && !main_.Unloaded() &&
        destroyed->window == static_cast<xcb_window_t>(main_.internalWinId()))
        QTimer::singleShot(0, this, &SessionEnd::End);
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
#endif
    return false;
}
