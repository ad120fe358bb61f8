// The program's own message loop over user32's queue: not a Windows interface, ours. The
// queue and the window table are user32's (PostMessageA, PeekMessageA); this is how an event
// loop (the Qt glue's QtMessagePump, a test's or a benchmark's loop) drives them.
//
// Contract:
// - PumpMessages() dispatches what is queued, on the UI thread. The wake hook is called (from
//   the posting thread) whenever a message is queued, so an event loop can schedule a pump;
//   while a message beat runs, only for posts made on the UI thread.
// - Timed messages (PostMessageAt) join the queue when a pump finds them due; the timer hook
//   tells the event loop when to pump for them.
#pragma once

#include "platform/user32.h"

#include <cstdint>
#include <functional>

// Dispatches every message queued now (not those posted while it runs); returns the count.
int PumpMessages();
// A caller that pumps on a steady beat of its own announces it on the UI thread. While a beat
// runs, a post from another thread does not call the wake hook: it waits for the next beat,
// so a reader thread's buffers cost no wake of the UI thread each. Ending the last beat calls
// the wake hook once when posts are queued, so nothing is left waiting for a beat that no
// longer comes. Beats nest (one per caller that beats).
void BeginMessageBeat();
void EndMessageBeat();

// Blocks until a message is queued (a timed one falling due included) or timeoutMs has
// passed; true when one is waiting. For loops that have no event loop of their own (tests,
// benchmarks).
bool WaitForMessage(int timeoutMs);
// Called on the posting thread after each post (see BeginMessageBeat). One hook; nullptr
// removes it.
void SetMessageWakeHook(std::function<void()> hook);

// A timed message: posted when CLOCK_MONOTONIC reaches atUs (microseconds), a one-shot timer
// of the window's own. (hwnd, msg, wParam) names it: posting it again moves it to the new
// time, CancelMessageAt takes it back. Safe from any thread. Posting one wakes nobody: the
// timer hook is told when the earliest time changes, so the UI thread's loop wakes once, when
// the first one falls due, and its pump then queues every one that is due. A time already
// reached posts at once. FALSE for a window that does not exist.
BOOL PostMessageAt(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, uint64_t atUs);
void CancelMessageAt(HWND hwnd, UINT msg, WPARAM wParam);
// CLOCK_MONOTONIC in microseconds.
uint64_t MonotonicMicroseconds();
// Told the earliest time of the timed messages waiting (0: none), whenever it changes, with
// the queue's lock held: it must not call into this file. One hook; nullptr removes it.
void SetMessageTimerHook(std::function<void(uint64_t earliestUs)> hook);
// How late timed messages may be pumped, in microseconds (0, the default: on time). The timer
// hook is told each earliest time this much later, so timed messages mostly ride on pumps that
// run anyway (a reader's posts) and the loop wakes for them only when they are that late; a
// pump still queues every one due by then. For a program with nothing on screen to pace.
void SetMessageTimerSlack(uint64_t us);
// Whether a timer hook is installed: an event loop that wakes for timed messages by itself.
// Without one they are seen only by pumps and waits that happen anyway.
bool MessageTimerAvailable();
