// The message pump in the Qt loop: posts from another thread, and from inside a dispatch, are
// dispatched by the Qt loop, also inside modal dialogs.
#include "shell/ShellFixture.h"

#include "EventCounter.h"
#include "platform/qt/QtMessagePump.h"

#include <QDialog>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

using namespace shelltest;

// The main window's fixture under this file's own suite name.
class QtMessagePumpTest : public shelltest::ShellTest {};

namespace {

std::atomic<int> g_delivered{0};

LRESULT CountingProc(HWND, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_USER + 1) ++g_delivered;
    return 0;
}

// WM_USER + 2 asks for one more step: a post of WM_USER + 1 from the UI thread, as the main
// window asks for its display tick after audio came.
LRESULT ChainingProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_USER + 2) PostMessageA(hwnd, WM_USER + 1, 0, 0);
    if (msg == WM_USER + 1) ++g_delivered;
    return 0;
}

}  // namespace

TEST_F(QtMessagePumpTest, PostsFromAnotherThreadAreDispatchedByTheQtLoopAlsoInsideModalDialogs) {
    g_delivered = 0;
    const HWND w = CreateWindowExA(0, "STATIC", "pump test", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    ASSERT_NE(w, 0u);
    SetWindowLongA(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingProc));

    std::thread([w] {
        for (int i = 0; i < 100; ++i) PostMessageA(w, WM_USER + 1, 0, 0);
    }).join();
    Spin(50);
    EXPECT_EQ(g_delivered.load(), 100);

    // A modal dialog's own loop keeps dispatching.
    QDialog dialog;
    int seenInside = 0;
    QTimer::singleShot(0, [&] {
        std::thread([w] {
            for (int i = 0; i < 50; ++i) PostMessageA(w, WM_USER + 1, 0, 0);
        }).join();
        QTimer::singleShot(100, [&] {
            seenInside = g_delivered.load();
            dialog.accept();
        });
    });
    dialog.exec();
    EXPECT_EQ(seenInside, 150);
    DestroyWindow(w);
}

TEST_F(QtMessagePumpTest, APostMadeWhileDispatchingIsTakenByThatPumpAlsoInsideADialogsLoop) {
    g_delivered = 0;
    const HWND w = CreateWindowExA(0, "STATIC", "pump test", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    ASSERT_NE(w, 0u);
    SetWindowLongA(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&ChainingProc));
    Spin(20);

    // From the reader's thread, as audio comes: one pump through Qt's queue runs the message
    // and the step it asks for.
    EventCounter pumps(&glue_->Pump(), QEvent::MetaCall);
    std::thread([w] { PostMessageA(w, WM_USER + 2, 0, 0); }).join();
    Spin(50);
    EXPECT_EQ(g_delivered.load(), 1);
    EXPECT_EQ(pumps.count, 1);

    // A dialog opened meanwhile runs its own loop: a post made there is pumped there, not
    // left for the pump that opened the dialog.
    g_delivered = 0;
    int seenInside = -1;
    static std::function<void()> openDialog;
    openDialog = [&] {
        QDialog dialog;
        QTimer::singleShot(0, [w] { PostMessageA(w, WM_USER + 1, 0, 0); });
        QTimer::singleShot(100, [&] {
            seenInside = g_delivered.load();
            dialog.accept();
        });
        dialog.exec();
    };
    SetWindowLongA(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == WM_USER + 3) openDialog();
        if (msg == WM_USER + 1) ++g_delivered;
        return 0;
    }));
    PostMessageA(w, WM_USER + 3, 0, 0);
    Spin(300);
    EXPECT_EQ(seenInside, 1);
    EXPECT_EQ(g_delivered.load(), 1);
    openDialog = nullptr;
    DestroyWindow(w);
}
