// Drains the in-process message queue (user32.h, platform/messageloop.h) from inside the Qt
// event loop.
//
// PostMessageA may run on any thread (the PulseAudio reader posts MM_WIM_DATA). Its wake
// hook queues one pump onto the thread that owns this object, the UI thread, through Qt's
// event queue, so every nested loop (modal dialogs, message boxes) dispatches the messages
// too. Pumps are coalesced: while one is queued and has not started, posts queue nothing more.
// A message posted on the UI thread by what a pump dispatches (the main window's next display
// tick) is taken by that pump before it returns, with no event through Qt's queue.
// While a message beat runs (messageloop.h: the main window's display tick pumps), posts from
// other threads do not call the hook at all: they wait for the beat.
// Timed messages (PostMessageAt) are pumped when the first falls due: the timer hook sets a
// timer descriptor that the UI thread's loop watches, from whatever thread sets the message,
// without waking the UI thread before then.
#pragma once

#include <QObject>

#include <memory>

class QtMessagePump : public QObject {
    Q_OBJECT
public:
    // Installs the wake hook and pumps what is already queued at the next turn of the loop.
    explicit QtMessagePump(QObject* parent = nullptr);
    // Removes the hook; a post racing with the destruction schedules nothing.
    ~QtMessagePump() override;

    // Messages dispatched by this pump so far.
    quint64 Dispatched() const { return dispatched_; }

private:
    static constexpr int kRounds = 4;
    struct Shared;
    void Pump();

    std::shared_ptr<Shared> shared_;
    quint64 dispatched_ = 0;
    int timerFd_ = -1;
    class QSocketNotifier* timerNotifier_ = nullptr;
};
