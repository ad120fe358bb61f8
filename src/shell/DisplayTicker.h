// The one place that says when the displays draw. A tick draws (the owner's Draw); while
// further ticks would show nothing new (the owner's Settled), the ticker rests: its timer
// stops and the message beat ends, so nothing wakes the UI thread for the displays. Whatever
// may change them (audio handed over, a start, a stop) wakes it (Wake): a tick follows at
// once, after what woke it has run, and the ticks skipped while resting are made up (the
// owner's CatchUp, told how many).
//
// States:
//   beating   timer running (or a tick queued), message beat held: the pump runs at each tick
//   resting   timer stopped, no beat: posts wake the pump themselves
//   stopped   after Stop: nothing runs
//
//   beating --tick, Settled--> resting --Wake--> beating (a tick queued at once)
//   beating --tick, not Settled--> beating (timer started if it was not)
//   any --Stop--> stopped
//
// The queued tick is a message to a hidden window of the ticker's own, never the owner's
// window, whose procedure others may replace (the tray's does while its icon is shown).
#pragma once

#include "platform/windef.h"

#include <chrono>
#include <functional>

class QTimer;

class DisplayTicker {
public:
    struct Owner {
        std::function<void()> Draw;            // one tick's drawing
        std::function<bool()> Settled;         // whether the next tick would draw the same
        std::function<void(int ticks)> CatchUp;  // the ticks skipped while resting (at most 100)
        std::function<bool()> Recording;       // whether the ticks being skipped are a take's
    };

    // Drives `timer` (the owner's, at its interval) for the ticks.
    DisplayTicker(QTimer* timer, Owner owner);
    ~DisplayTicker();
    DisplayTicker(const DisplayTicker&) = delete;
    DisplayTicker& operator=(const DisplayTicker&) = delete;

    // Starts beating. The owner calls it once it is ready to draw.
    void Start();
    // Stops for good (the owner is unloading).
    void Stop();
    // Something may change the displays: a resting ticker ticks again at once.
    void Wake();
    // One tick, as the timer or the queued message runs it.
    void Tick();
    bool Resting() const { return state_ == State::Resting; }

private:
    enum class State { Idle, Beating, Resting, Stopped };
    static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    QTimer* timer_;
    Owner owner_;
    HWND window_ = 0;
    State state_ = State::Idle;
    bool restedRecording_ = false;  // the skipped ticks were ticks of a take
    bool tickQueued_ = false;
    std::chrono::steady_clock::time_point lastTickAt_{};
};
