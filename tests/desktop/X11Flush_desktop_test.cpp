// Pictures sent to a real X server by the display tick (X11Flush): what the screen shows, read
// back from the server.
#include "Desktop.h"

#include "platform/gdi.h"
#include "platform/qt/GdiSurfaceWidget.h"
#include "platform/qt/InPlacePainter.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

using namespace desktoptest;

namespace {

using X11FlushDesktopTest = DesktopTest;

// A changed picture is on screen when the display tick's batch ends, and stays there when part
// of the window is covered and uncovered: Qt then shows its own copy of the window, which must
// hold the same picture.
TEST_F(X11FlushDesktopTest, APictureSentAtTheTickIsOnScreenAndSurvivesAnExpose) {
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

// Two windows ticking in turn each send to their own X window with what the server said of it,
// and a window closed takes its X11 state with it while the other goes on.
TEST_F(X11FlushDesktopTest, TwoWindowsTickingInTurnEachKeepTheirOwnX11State) {
    struct Shown {
        QWidget window;
        GdiSurfaceWidget* box = new GdiSurfaceWidget(RGB(0, 0, 0), &window);
        explicit Shown(int x) {
            window.setGeometry(x, 100, 80, 50);
            box->setGeometry(10, 10, 40, 30);
            window.show();
        }
        void Tick(COLORREF colour) {
            const GdiSurfaceWidget::Batch batch({box});
            HBRUSH brush = CreateSolidBrush(colour);
            RECT r{0, 0, 36, 26};
            FillRect(box->hDC(), &r, brush);
            DeleteObject(brush);
        }
        QColor OnScreen() {
            const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
            const int b = GdiSurfaceWidget::kBorder;
            return shot.pixelColor(box->mapTo(&window, QPoint(b + 5, b + 5)));
        }
    };
    Shown a(100);
    auto b = std::make_unique<Shown>(300);
    ASSERT_TRUE(SpinUntil([&] {
        return a.window.windowHandle() && a.window.windowHandle()->isExposed() && b->window.windowHandle() &&
               b->window.windowHandle()->isExposed();
    }));
    Spin(100);

    const struct {
        COLORREF a, b;
    } ticks[] = {{RGB(255, 0, 0), RGB(0, 0, 255)}, {RGB(0, 200, 0), RGB(200, 200, 0)}, {RGB(0, 0, 90), RGB(90, 0, 0)}};
    for (const auto& t : ticks) {
        a.Tick(t.a);
        b->Tick(t.b);
        EXPECT_EQ(a.OnScreen(), QColor(GetRValue(t.a), GetGValue(t.a), GetBValue(t.a)));
        EXPECT_EQ(b->OnScreen(), QColor(GetRValue(t.b), GetGValue(t.b), GetBValue(t.b)));
        // Each window's sends go to its own X window, also right after the other's.
        EXPECT_EQ(InPlacePainter::Of(&a.window).X11Window(), uint32_t(a.window.winId()));
        EXPECT_EQ(InPlacePainter::Of(&b->window).X11Window(), uint32_t(b->window.winId()));
    }
    EXPECT_NE(&InPlacePainter::Of(&a.window), &InPlacePainter::Of(&b->window));

    b.reset();
    Spin(50);
    a.Tick(RGB(0, 255, 255));
    EXPECT_EQ(a.OnScreen(), QColor(0, 255, 255)) << "after the other window closed";
    EXPECT_EQ(InPlacePainter::Of(&a.window).X11Window(), uint32_t(a.window.winId()));
}

// Whether the X server of this run offers no shared memory (ctest runs these tests again with
// MIT-SHM turned off: "NoShm/").
bool ServerWithoutSharedMemory() { return !qEnvironmentVariableIsEmpty("MIVALTO_TEST_X_NO_SHM"); }

// A box on screen in a window of its own; what the X server shows of its inside.
struct OneBox {
    QWidget window;
    GdiSurfaceWidget* box = new GdiSurfaceWidget(RGB(0, 0, 0), &window);
    OneBox(QSize inside) {
        window.setGeometry(100, 100, inside.width() + 20, inside.height() + 20);
        box->setGeometry(10, 10, inside.width() + 2 * GdiSurfaceWidget::kBorder,
                         inside.height() + 2 * GdiSurfaceWidget::kBorder);
        window.show();
    }
    const X11Flush& Sends() { return InPlacePainter::Of(&window).X11Sends(); }
    void Fill(COLORREF colour) {
        DrawingSurface& s = box->Surface();
        HBRUSH brush = CreateSolidBrush(colour);
        RECT r{0, 0, s.ClientWidth(), s.ClientHeight()};
        FillRect(box->hDC(), &r, brush);
        DeleteObject(brush);
    }
    // The pixels of the surface that the screen does not show, 0 when it shows the picture.
    int WrongOnScreen() {
        const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
        const QPoint inside = box->mapTo(&window, QPoint(GdiSurfaceWidget::kBorder, GdiSurfaceWidget::kBorder));
        const DrawingSurface& s = box->Surface();
        int wrong = 0;
        for (int y = 0; y < s.ClientHeight(); ++y)
            for (int x = 0; x < s.ClientWidth(); ++x) {
                const COLORREF c = s.Pixel(x, y);
                if ((shot.pixel(inside + QPoint(x, y)) & 0xFFFFFFu) != (qRgb(GetRValue(c), GetGValue(c), GetBValue(c)) & 0xFFFFFFu))
                    ++wrong;
            }
        return wrong;
    }
};

// A tick sends what changed, pixel by pixel where the change is one pixel, through memory
// shared with the server where it offers that (else in the requests), and the screen then
// holds the whole picture: a pixel left out would show the last tick's.
TEST_F(X11FlushDesktopTest, ATickSendsOnlyThePixelsThatChangedAndTheScreenShowsTheWholePicture) {
    OneBox w(QSize(150, 30));
    ASSERT_TRUE(SpinUntil([&] { return w.window.windowHandle() && w.window.windowHandle()->isExposed(); }));
    Spin(100);
    HDC hdc = w.box->hDC();
    struct Row {
        const char* what;
        std::function<void()> draw;
        uint64_t pixels;  // sent for it
    };
    const Row rows[] = {
        {"the whole box", [&] { w.Fill(RGB(0, 90, 200)); }, 150 * 30},
        {"the top left pixel", [&] { SetPixel(hdc, 0, 0, RGB(255, 255, 0)); }, 1},
        {"the bottom right pixel", [&] { SetPixel(hdc, 149, 29, RGB(255, 0, 0)); }, 1},
        {"a column", [&] {
             HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 255, 0));
             HGDIOBJ old = SelectObject(hdc, pen);
             MoveToEx(hdc, 70, 0, nullptr);
             LineTo(hdc, 70, 30);
             SelectObject(hdc, old);
             DeleteObject(pen);
         }, 30},
        {"two pixels: the rectangle around them", [&] {
             SetPixel(hdc, 10, 5, RGB(1, 2, 3));
             SetPixel(hdc, 19, 14, RGB(1, 2, 3));
         }, 10 * 10},
        {"the same colour again", [&] { SetPixel(hdc, 10, 5, RGB(1, 2, 3)); }, 0},
        {"the whole box again", [&] { w.Fill(RGB(200, 10, 10)); }, 150 * 30},
    };
    for (const Row& r : rows) {
        const uint64_t before = w.Sends().SentPixels();
        {
            const GdiSurfaceWidget::Batch batch({w.box});
            r.draw();
        }
        EXPECT_EQ(w.Sends().SentPixels() - before, r.pixels) << r.what;
        EXPECT_EQ(w.WrongOnScreen(), 0) << r.what;
        Spin(30);
    }
    EXPECT_EQ(w.Sends().SharedMemory(), !ServerWithoutSharedMemory());
    if (ServerWithoutSharedMemory()) {
        EXPECT_EQ(w.Sends().SharedPuts(), 0u);
        EXPECT_GT(w.Sends().PlainPuts(), 0u);
    } else {
        EXPECT_GT(w.Sends().SharedPuts(), 0u);
        EXPECT_EQ(w.Sends().PlainPuts(), 0u);
    }
}

// Sends the server has not yet said it is done with keep their part of the shared memory: a
// program that sends faster than the event loop hands it the server's word (ticks with no
// turn of the loop between them) finds the memory full and sends in the requests instead,
// every picture on screen all the same, and goes back to the shared memory once the word came.
TEST_F(X11FlushDesktopTest, SendsFasterThanTheServerSaysItIsDoneGoInTheRequestsUntilItHas) {
    if (ServerWithoutSharedMemory()) GTEST_SKIP() << "the X server offers no shared memory";
    OneBox w(QSize(400, 300));  // 480,000 bytes a tick: the shared memory holds four
    ASSERT_TRUE(SpinUntil([&] { return w.window.windowHandle() && w.window.windowHandle()->isExposed(); }));
    Spin(100);
    for (int tick = 0; tick < 16; ++tick) {
        const GdiSurfaceWidget::Batch batch({w.box});
        w.Fill(RGB(15 * tick, 255 - 15 * tick, 100));
    }
    ASSERT_TRUE(w.Sends().SharedMemory());
    EXPECT_GE(w.Sends().SharedPuts(), 2u);
    EXPECT_GE(w.Sends().PlainPuts(), 1u);
    EXPECT_EQ(w.WrongOnScreen(), 0);

    Spin(200);  // the server's word handed over
    const uint64_t shared = w.Sends().SharedPuts();
    const uint64_t plain = w.Sends().PlainPuts();
    {
        const GdiSurfaceWidget::Batch batch({w.box});
        w.Fill(RGB(0, 0, 255));
    }
    EXPECT_EQ(w.Sends().SharedPuts(), shared + 1);
    EXPECT_EQ(w.Sends().PlainPuts(), plain);
    EXPECT_EQ(w.WrongOnScreen(), 0);
}

}  // namespace
