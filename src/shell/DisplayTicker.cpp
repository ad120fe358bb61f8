#include "shell/DisplayTicker.h"

#include "platform/messageloop.h"
#include "platform/user32.h"

#include <QTimer>

#include <algorithm>

namespace {
constexpr UINT kMsgTick = WM_USER + 124;
constexpr const char* kClass = "MivaltoDisplayTicker";
}  // namespace

DisplayTicker::DisplayTicker(QTimer* timer, Owner owner) : timer_(timer), owner_(std::move(owner)) {
    RegisterWindowClassA(kClass, &DisplayTicker::WindowProc);  // taken already by another ticker: fine
    window_ = CreateWindowExA(0, kClass, "", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    if (window_ != 0) SetWindowLongA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    QObject::connect(timer_, &QTimer::timeout, timer_, [this] { Tick(); });
}

DisplayTicker::~DisplayTicker() {
    Stop();
    if (window_ != 0) {
        SetWindowLongA(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

LRESULT DisplayTicker::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kMsgTick) {
        if (auto* t = reinterpret_cast<DisplayTicker*>(GetWindowLongA(hwnd, GWLP_USERDATA))) t->Tick();
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void DisplayTicker::Start() {
    if (state_ != State::Idle) return;
    state_ = State::Beating;
    timer_->start();
    BeginMessageBeat();
}

void DisplayTicker::Stop() {
    if (state_ == State::Stopped) return;
    timer_->stop();
    if (state_ == State::Beating) EndMessageBeat();
    state_ = State::Stopped;
}

void DisplayTicker::Tick() {
    tickQueued_ = false;
    if (state_ == State::Stopped || state_ == State::Idle) return;
    owner_.Draw();
    lastTickAt_ = std::chrono::steady_clock::now();
    if (state_ == State::Resting) return;
    if (!owner_.Settled()) {
        // More to show at the next ticks (bars falling, meters settling): the beat goes on.
        // Started only now, not at each wake: a steady source settles at its first tick.
        if (!timer_->isActive()) timer_->start();
        return;
    }
    // Audio posted from now on wakes the pump itself (no beat), and its handler wakes the tick.
    state_ = State::Resting;
    restedRecording_ = owner_.Recording();
    timer_->stop();
    EndMessageBeat();
}

void DisplayTicker::Wake() {
    if (state_ != State::Resting) return;
    state_ = State::Beating;
    if (restedRecording_) {
        // The ticks skipped since the last one, each with the buffer that tick showed.
        const auto skipped = (std::chrono::steady_clock::now() - lastTickAt_) /
                             std::chrono::milliseconds(std::max(1, timer_->interval()));
        owner_.CatchUp(static_cast<int>(std::min<int64_t>(skipped, 100)));
    }
    BeginMessageBeat();
    // After what woke it (a pump, a click) has run: a message, which the pump that delivered
    // the audio takes before it returns, with no further turn of the event loop.
    if (!tickQueued_) {
        tickQueued_ = true;
        // Should the message not go, the timer's ticks take its place.
        if (!PostMessageA(window_, kMsgTick, 0, 0)) {
            tickQueued_ = false;
            timer_->start();
        }
    }
}
