// The Qt side of the platform layer: the message pump in the Qt loop (also inside modal
// dialogs), MessageBoxA as a Qt warning box, the picture box showing its surface.
#include "ShellFixture.h"

#include "platform/qt/GdiSurfaceWidget.h"
#include "platform/qt/QtMessageBox.h"

#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

using namespace shelltest;

namespace {

// Runs on across both halves of the pump test, which resets it once at the start: 100 posts in the
// plain loop plus 50 inside the dialog make the 150 expected at the end.
std::atomic<int> g_delivered{0};

LRESULT CountingProc(HWND, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_USER + 1) ++g_delivered;
    return 0;
}

}  // namespace

TEST_F(ShellTest, PostsFromAnotherThreadAreDispatchedByTheQtLoopAlsoInsideModalDialogs) {
    g_delivered = 0;
    const HWND w = CreateWindowExA(0, "STATIC", "pump test", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    ASSERT_NE(w, 0u);
    SetWindowLongA(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingProc));

    // Joining before Spin puts the posting behind us, so the count depends on the Qt loop's
    // dispatching and not on thread timing.
    std::thread([w] {
        for (int i = 0; i < 100; ++i) PostMessageA(w, WM_USER + 1, 0, 0);
    }).join();
    Spin(50);
    EXPECT_EQ(g_delivered.load(), 100);

    // A modal dialog's own loop keeps dispatching.
    QDialog dialog;
    int seenInside = 0;
    // A zero timer fires only once a loop runs, here the one inside dialog.exec(), so these 50
    // posts can be dispatched only there. The inner timer reads the count 100 ms later, while the
    // dialog is still open, and then ends exec().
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

TEST_F(ShellTest, MessageBoxIsAModalWarningWithOneButton) {
    Form1& f = Open();
    SetMessageBoxHook(&QtMessageBox);
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    QWidget* parent = nullptr;
    // Queued before MessageBoxA because that call blocks until the box closes. The box's own loop
    // runs this, which copies the properties while the box exists and then clicks its button to
    // let the call return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = int(box->buttons().size());
        parent = box->parentWidget();
        QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
    });
    EXPECT_EQ(MessageBoxA(f.hWnd(), "没有选择硬件设备!", "提示", MB_OK | MB_ICONEXCLAMATION), IDOK);
    EXPECT_EQ(title, "提示");
    EXPECT_EQ(text, "没有选择硬件设备!");
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(parent, &f);
}

TEST_F(ShellTest, PictureBoxShowsItsSurface) {
    GdiSurfaceWidget box(RGB(0, 0, 0));
    box.resize(40, 20);
    box.show();
    Spin();
    ASSERT_EQ(box.Surface().ClientWidth(), 36);
    ASSERT_EQ(box.Surface().ClientHeight(), 16);
    RECT r{0, 0, 10, 16};
    HBRUSH brush = CreateSolidBrush(RGB(255, 128, 0));
    FillRect(box.hDC(), &r, brush);
    DeleteObject(brush);
    const QImage shot = box.grab().toImage();
    const int b = GdiSurfaceWidget::kBorder;
    // Adding the border turns surface coordinates into widget ones. The fill covers x 0 to 9, so x
    // = 5 is orange and x = 20 keeps the black background.
    EXPECT_EQ(shot.pixelColor(b + 5, b + 8), QColor(255, 128, 0));
    EXPECT_EQ(shot.pixelColor(b + 20, b + 8), QColor(0, 0, 0));
}
