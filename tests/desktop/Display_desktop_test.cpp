// Pictures sent to a real X server: what the screen shows, read back from the server.
#include "Desktop.h"

#include "platform/gdi.h"
#include "platform/qt/GdiSurfaceWidget.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <utility>

#include <gtest/gtest.h>

using namespace desktoptest;

namespace {

using DisplayDesktopTest = DesktopTest;

// A changed picture is on screen when the display tick's batch ends, and stays there when part
// of the window is covered and uncovered: Qt then shows its own copy of the window, which must
// hold the same picture.
TEST_F(DisplayDesktopTest, APictureSentAtTheTickIsOnScreenAndSurvivesAnExpose) {
    QWidget window;
    window.setGeometry(100, 100, 120, 60);
    auto* left = new GdiSurfaceWidget(RGB(0, 0, 0), &window);
    auto* right = new GdiSurfaceWidget(RGB(0, 0, 0), &window);
    left->setGeometry(10, 10, 40, 30);
    right->setGeometry(60, 10, 40, 30);
    window.show();
    ASSERT_TRUE(SpinUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    Spin(100);
    // The X server's pixels of the window, not Qt's store.
    const auto onScreen = [&](GdiSurfaceWidget* box, QPoint at) {
        const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
        return shot.pixelColor(box->mapTo(&window, at));
    };
    const int b = GdiSurfaceWidget::kBorder;
    const QPoint inBox(b + 5, b + 5);
    ASSERT_EQ(onScreen(left, inBox), QColor(0, 0, 0));

    const struct {
        COLORREF left, right;
    } ticks[] = {{RGB(255, 0, 0), RGB(0, 0, 0)}, {RGB(255, 0, 0), RGB(0, 0, 255)}, {RGB(0, 200, 0), RGB(200, 200, 0)}};
    for (const auto& t : ticks) {
        {
            const GdiSurfaceWidget::Batch batch({left, right});
            for (const auto& [box, colour] : {std::pair{left, t.left}, {right, t.right}}) {
                HBRUSH brush = CreateSolidBrush(colour);
                RECT r{0, 0, 36, 26};
                FillRect(box->hDC(), &r, brush);
                DeleteObject(brush);
            }
        }
        const QColor l(GetRValue(t.left), GetGValue(t.left), GetBValue(t.left));
        const QColor r(GetRValue(t.right), GetGValue(t.right), GetBValue(t.right));
        EXPECT_EQ(onScreen(left, inBox), l) << "sent at the batch's end";
        EXPECT_EQ(onScreen(right, inBox), r);
        // What Qt does for an expose with nothing to repaint: its own flush of the window.
        window.backingStore()->flush(QRegion(window.rect()), window.windowHandle());
        EXPECT_EQ(onScreen(left, inBox), l) << "after a flush by Qt";
        EXPECT_EQ(onScreen(right, inBox), r) << "after a flush by Qt";

        // Covered by another window, then uncovered: the server asks the window to show the
        // covered part again, and Qt draws it from its copy with no new paint of the boxes.
        QWidget cover;
        // An ordinary window: a tooltip's would save what it covers and give it back itself.
        cover.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        cover.setAutoFillBackground(true);
        cover.setStyleSheet("background: magenta");
        cover.setGeometry(window.geometry());
        cover.show();
        ASSERT_TRUE(SpinUntil([&] { return cover.windowHandle() && cover.windowHandle()->isExposed(); }));
        Spin(100);
        ASSERT_NE(onScreen(left, inBox), l) << "the cover hides the box";
        cover.hide();
        Spin(200);
        EXPECT_EQ(onScreen(left, inBox), l) << "shown again after the cover";
        EXPECT_EQ(onScreen(right, inBox), r) << "shown again after the cover";
    }
}

}  // namespace
