#include "platform/qt/QtMessagePump.h"

#include "platform/user32.h"

#include <QMetaObject>

#include <atomic>
#include <mutex>

// What the wake hook holds: it may run on a reader thread after the pump is gone, so the
// target is cleared under the lock before the object dies.
struct QtMessagePump::Shared {
    std::mutex mutex;
    QtMessagePump* target = nullptr;
    std::atomic<bool> scheduled{false};
};

QtMessagePump::QtMessagePump(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>()) {
    shared_->target = this;
    std::weak_ptr<Shared> weak = shared_;
    SetMessageWakeHook([weak] {
        auto shared = weak.lock();
        if (!shared || shared->scheduled.exchange(true)) return;
        std::lock_guard lock(shared->mutex);
        if (shared->target == nullptr) return;
        QtMessagePump* pump = shared->target;
        QMetaObject::invokeMethod(pump, [pump] { pump->Pump(); }, Qt::QueuedConnection);
    });
    // Messages posted before the hook existed.
    shared_->scheduled = true;
    QMetaObject::invokeMethod(this, [this] { Pump(); }, Qt::QueuedConnection);
}

QtMessagePump::~QtMessagePump() {
    SetMessageWakeHook(nullptr);
    std::lock_guard lock(shared_->mutex);
    shared_->target = nullptr;
}

void QtMessagePump::Pump() {
    // Cleared first: a post that arrives while we dispatch schedules the next pump.
    shared_->scheduled = false;
    dispatched_ += static_cast<quint64>(PumpMessages());
}
