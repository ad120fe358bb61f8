#include "platform/qt/QtMessagePump.h"
#include "platform/messageloop.h"

#include "platform/user32.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>

#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

// What the wake hook holds: it may run on a reader thread after the pump is gone, so the
// target is cleared under the lock before the object dies.
struct QtMessagePump::Shared {
    std::mutex mutex;
    QtMessagePump* target = nullptr;
    std::atomic<bool> scheduled{false};
    // Touched on the pump's own thread only.
    std::thread::id owner = std::this_thread::get_id();
    int pumpingAtLevel = -1;  // event loop level of the innermost running pump, -1: none
    bool postedWhilePumping = false;
};

QtMessagePump::QtMessagePump(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>()) {
    shared_->target = this;
    std::weak_ptr<Shared> weak = shared_;
    SetMessageWakeHook([weak] {
        auto shared = weak.lock();
        if (!shared) return;
        // Posted by what the pump is dispatching (a window asking for its own next step):
        // the running pump takes it before it returns, with no event through Qt's queue. Not
        // from a dialog's loop opened meanwhile: that loop must pump it itself.
        if (std::this_thread::get_id() == shared->owner && shared->pumpingAtLevel >= 0 &&
            shared->pumpingAtLevel == QThread::currentThread()->loopLevel()) {
            shared->postedWhilePumping = true;
            return;
        }
        if (shared->scheduled.exchange(true)) return;
        std::lock_guard lock(shared->mutex);
        if (shared->target == nullptr) return;
        QtMessagePump* pump = shared->target;
        QMetaObject::invokeMethod(pump, [pump] { pump->Pump(); }, Qt::QueuedConnection);
    });
    // Timed messages: one timer descriptor, set to the earliest time from any thread.
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerFd_ >= 0) {
        timerNotifier_ = new QSocketNotifier(timerFd_, QSocketNotifier::Read, this);
        connect(timerNotifier_, &QSocketNotifier::activated, this, [this] {
            uint64_t expirations = 0;
            if (read(timerFd_, &expirations, sizeof expirations) < 0) {
                // Nothing to take: set again meanwhile, the pump below still runs.
            }
            Pump();
        });
        const int fd = timerFd_;
        // The hook's calls come one at a time (under the queue's lock): `armed` needs no lock.
        SetMessageTimerHook([fd, armed = uint64_t{0}](uint64_t earliestUs) mutable {
            // Nothing left to wait for once the time set has passed: the timer has fired and
            // stands disarmed already.
            if (earliestUs == 0 && (armed == 0 || armed <= MonotonicMicroseconds())) {
                armed = 0;
                return;
            }
            armed = earliestUs;
            itimerspec when{};  // zero: disarmed
            when.it_value.tv_sec = static_cast<time_t>(earliestUs / 1000000u);
            when.it_value.tv_nsec = static_cast<long>(earliestUs % 1000000u) * 1000;
            timerfd_settime(fd, TFD_TIMER_ABSTIME, &when, nullptr);
        });
    }
    // Messages posted before the hook existed.
    shared_->scheduled = true;
    QMetaObject::invokeMethod(this, [this] { Pump(); }, Qt::QueuedConnection);
}

QtMessagePump::~QtMessagePump() {
    SetMessageTimerHook(nullptr);
    SetMessageWakeHook(nullptr);
    delete timerNotifier_;
    if (timerFd_ >= 0) close(timerFd_);
    std::lock_guard lock(shared_->mutex);
    shared_->target = nullptr;
}

void QtMessagePump::Pump() {
    // Cleared first: a post from another thread while we dispatch schedules the next pump.
    shared_->scheduled = false;
    // Nested (in a message box opened by a message): the outer pump goes on as it was after.
    const int outerLevel = shared_->pumpingAtLevel;
    const bool outerPosted = shared_->postedWhilePumping;
    shared_->pumpingAtLevel = QThread::currentThread()->loopLevel();
    // A few rounds at most: messages that keep posting more go through the event loop, so
    // input and painting still get their turn.
    for (int round = 0;; ++round) {
        shared_->postedWhilePumping = false;
        dispatched_ += static_cast<quint64>(PumpMessages());
        if (!shared_->postedWhilePumping) break;
        if (round == kRounds - 1) {
            if (!shared_->scheduled.exchange(true))
                QMetaObject::invokeMethod(this, [this] { Pump(); }, Qt::QueuedConnection);
            break;
        }
    }
    shared_->pumpingAtLevel = outerLevel;
    shared_->postedWhilePumping = outerPosted;
}
