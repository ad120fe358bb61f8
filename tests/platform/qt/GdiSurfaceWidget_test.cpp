// The picture box showing its surface: its pixels, opaque in any store, and boxes and panels
// drawn together put into the window at once, only where the picture changed.
#include "shell/ShellFixture.h"

#include "EventCounter.h"
#include "platform/qt/GdiSurfaceWidget.h"
#include "platform/qt/TextPanel.h"

#include <QBackingStore>
#include <QPainter>
#include <QScreen>

#include <ios>
#include <vector>

using namespace shelltest;

// The main window's fixture under this file's own suite name.
class GdiSurfaceWidgetTest : public shelltest::ShellTest {};

TEST_F(GdiSurfaceWidgetTest, PictureBoxShowsItsSurface) {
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
    EXPECT_EQ(shot.pixelColor(b + 5, b + 8), QColor(255, 128, 0));
    EXPECT_EQ(shot.pixelColor(b + 20, b + 8), QColor(0, 0, 0));
}

// A window with an alpha channel (Wayland's) gets the first picture opaque: black boxes and
// grey meters before the first take, no see-through holes.
TEST_F(GdiSurfaceWidgetTest, PictureBoxIsOpaqueInAStoreWithAnAlphaChannel) {
    for (const COLORREF background : {RGB(0, 0, 0), RGB(0xEF, 0xEF, 0xEF)}) {
        GdiSurfaceWidget box(background);
        box.resize(40, 20);
        box.show();
        Spin();
        QImage store(box.size(), QImage::Format_ARGB32_Premultiplied);
        store.fill(Qt::transparent);
        box.render(&store);
        const int b = GdiSurfaceWidget::kBorder;
        const QColor c = store.pixelColor(b + 10, b + 8);
        EXPECT_EQ(c.alpha(), 255) << std::hex << background;
        EXPECT_EQ(c.rgb() & 0xFFFFFFu, QColor(GetRValue(background), GetGValue(background), GetBValue(background)).rgb() & 0xFFFFFFu);
    }
}

TEST_F(GdiSurfaceWidgetTest, PictureBoxesDrawnTogetherShowAtOnceOnlyWhereThePictureChanged) {
    QWidget panel;
    panel.resize(100, 50);
    auto* left = new GdiSurfaceWidget(RGB(0, 0, 0), &panel);
    auto* right = new GdiSurfaceWidget(RGB(0, 0, 0), &panel);
    auto* status = new TextPanel(&panel);
    left->setGeometry(0, 0, 40, 20);
    right->setGeometry(50, 0, 40, 20);
    status->setGeometry(0, 30, 100, 18);
    status->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status->setAutoFillBackground(true);
    panel.show();
    Spin(20);
    EventCounter leftPaints(left, QEvent::Paint), rightPaints(right, QEvent::Paint);
    EventCounter requests(&panel, QEvent::UpdateRequest);
    const int b = GdiSurfaceWidget::kBorder;
    const auto fill = [](GdiSurfaceWidget* box, COLORREF colour) {
        RECT r{0, 0, 10, 16};
        HBRUSH brush = CreateSolidBrush(colour);
        FillRect(box->hDC(), &r, brush);
        DeleteObject(brush);
    };
    // What the window holds for the screen (the backing store Qt flushes).
    const auto window = [&panel] { return panel.screen()->grabWindow(panel.winId()).toImage(); };
    const auto shown = [&](QWidget* part, QPoint at) { return window().pixelColor(part->mapTo(&panel, at)); };
    const auto colourOf = [](COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); };
    // A new text leaves the panel's frame as Qt painted it; only the inside is put in again.
    const QRect statusInside = status->contentsRect().translated(status->pos());
    const QPoint inStatus = status->contentsRect().topLeft() + QPoint(1, 1);

    // Changed boxes and a new panel text are in the window when the batch ends, with no event
    // through Qt's queue and no paint event for a box; a box drawn with the same picture and
    // a panel given the same text are left alone (the stale pixels put in the window stay).
    struct Row {
        const char* what;
        COLORREF left, right;
        const char* text;
        bool leftShown, rightShown, textShown;
    };
    const Row rows[] = {
        {"left changed", RGB(255, 0, 0), RGB(0, 0, 0), "12 KB", true, false, true},
        {"right changed", RGB(255, 0, 0), RGB(0, 0, 255), "12 KB", false, true, false},
        {"all changed", RGB(0, 255, 0), RGB(0, 255, 0), "1.2 MB", true, true, true},
        {"drawn again, the same", RGB(0, 255, 0), RGB(0, 255, 0), "1.2 MB", false, false, false},
    };
    const QColor stale(255, 0, 255);
    for (const Row& r : rows) {
        leftPaints.count = rightPaints.count = requests.count = 0;
        {
            QPainter store(panel.backingStore()->paintDevice());
            for (GdiSurfaceWidget* box : {left, right})
                store.fillRect(QRect(box->mapTo(&panel, QPoint(b, b)), QSize(10, 16)), stale);
            store.fillRect(statusInside, stale);
        }
        {
            const GdiSurfaceWidget::Batch batch({left, right}, {status});
            fill(left, r.left);
            fill(right, r.right);
            status->setText(QString::fromUtf8(r.text));
            EXPECT_EQ(shown(left, {b + 5, b + 8}), stale) << r.what << ": shown while drawing";
            EXPECT_EQ(shown(status, inStatus), stale) << r.what << ": shown while drawing";
        }
        EXPECT_EQ(shown(left, {b + 5, b + 8}), r.leftShown ? colourOf(r.left) : stale) << r.what;
        EXPECT_EQ(shown(right, {b + 5, b + 8}), r.rightShown ? colourOf(r.right) : stale) << r.what;
        if (r.textShown) {
            EXPECT_EQ(window().copy(status->geometry()).convertToFormat(QImage::Format_RGB32),
                      status->grab().toImage().convertToFormat(QImage::Format_RGB32)) << r.what;
        } else {
            EXPECT_EQ(shown(status, inStatus), stale) << r.what;
        }
        Spin(20);
        EXPECT_EQ(requests.count, 0) << r.what;
        EXPECT_EQ(leftPaints.count + rightPaints.count, 0) << r.what;
    }
    // A panel that leaves its background to the window, as a status bar's does, shows the
    // window's under its text, as Qt paints it.
    status->setAutoFillBackground(false);
    {
        QPainter store(panel.backingStore()->paintDevice());
        store.fillRect(statusInside, stale);
    }
    {
        const GdiSurfaceWidget::Batch batch({left, right}, {status});
        status->setText(QStringLiteral("2.5 MB"));
    }
    EXPECT_EQ(window().copy(status->geometry()).convertToFormat(QImage::Format_RGB32),
              status->grab().toImage().convertToFormat(QImage::Format_RGB32));

    // A box and a panel partly covered by another widget are painted by Qt, under the cover.
    auto* cover = new QWidget(&panel);
    cover->setAutoFillBackground(true);
    cover->setPalette(QPalette(QColor(255, 255, 0)));
    cover->setGeometry(50 + b + 6, 0, 20, 40);
    cover->show();
    Spin(20);
    EventCounter statusPaints(status, QEvent::Paint);
    rightPaints.count = 0;
    {
        const GdiSurfaceWidget::Batch batch({left, right}, {status});
        fill(right, RGB(0, 0, 255));
        status->setText(QStringLiteral("3 MB"));
    }
    Spin(20);
    EXPECT_EQ(rightPaints.count, 1);
    EXPECT_EQ(statusPaints.count, 1);
    EXPECT_EQ(shown(right, {b + 2, b + 8}), QColor(0, 0, 255));
    EXPECT_EQ(shown(right, {b + 8, b + 8}), QColor(255, 255, 0));
    EXPECT_EQ(shown(status, {50 + b + 8, 2}), QColor(255, 255, 0));
}

// A picture put into the window's store as pixels says where the store's pixels changed: what
// the display tick sends to the X server, so a pixel left out would stay stale on screen and
// one too many only costs.
TEST_F(GdiSurfaceWidgetTest, APicturePutIntoTheStoreSaysWhereItsPixelsChanged) {
    // Wider than one piece of the compare (64 pixels), so changes in the second and third
    // pieces and across their edges are met.
    GdiSurfaceWidget box(RGB(0, 0, 0));
    box.resize(150, 20);
    box.show();
    Spin();
    DrawingSurface& s = box.Surface();
    ASSERT_EQ(s.ClientWidth(), 146);
    ASSERT_EQ(s.ClientHeight(), 16);
    QImage store(200, 40, QImage::Format_RGB32);
    store.fill(QColor(255, 0, 255));
    const QPoint at(5, 3);  // the box's top left corner in the window
    const QPoint inside = at + QPoint(GdiSurfaceWidget::kBorder, GdiSurfaceWidget::kBorder);
    PaintPart& part = box;
    const auto put = [&] {
        QRect changed(1, 1, 1, 1);
        EXPECT_TRUE(part.PutInside(store, at, 1, false, changed));
        return changed;
    };
    const auto storeHoldsThePicture = [&] {
        for (int y = 0; y < s.ClientHeight(); ++y)
            for (int x = 0; x < s.ClientWidth(); ++x) {
                const COLORREF c = s.Pixel(x, y);
                if (store.pixel(inside + QPoint(x, y)) != qRgb(GetRValue(c), GetGValue(c), GetBValue(c))) return false;
            }
        return true;
    };
    EXPECT_EQ(put(), QRect(inside, QSize(146, 16))) << "the first put: all of it";
    EXPECT_TRUE(storeHoldsThePicture());
    EXPECT_EQ(put(), QRect()) << "the same picture again";

    struct Row {
        const char* what;
        std::vector<QPoint> plotted;  // pixels of the surface given a new colour
        QRect changed;                // in the surface's pixels
    };
    const Row rows[] = {
        {"top left pixel", {{0, 0}}, {0, 0, 1, 1}},
        {"bottom right pixel", {{145, 15}}, {145, 15, 1, 1}},
        {"last of the first piece and first of the second", {{63, 4}, {64, 4}}, {63, 4, 2, 1}},
        {"two pixels far apart", {{3, 12}, {130, 2}}, {3, 2, 128, 11}},
        {"a column in the third piece", {{140, 0}, {140, 7}, {140, 15}}, {140, 0, 1, 16}},
        {"a pixel given the colour it has", {}, {}},
    };
    COLORREF colour = RGB(10, 20, 30);
    for (const Row& r : rows) {
        for (const QPoint p : r.plotted) s.Plot(p.x(), p.y(), colour);
        if (r.plotted.empty()) s.Plot(50, 8, s.Pixel(50, 8));
        const QRect expected = r.changed.isNull() ? QRect() : r.changed.translated(inside);
        EXPECT_EQ(put(), expected) << r.what;
        EXPECT_TRUE(storeHoldsThePicture()) << r.what;
        colour += RGB(20, 10, 5);
    }
    // Pixels of the store that another painter changed are found as well.
    store.setPixel(inside + QPoint(70, 9), qRgb(1, 2, 3));
    EXPECT_EQ(put(), QRect(inside + QPoint(70, 9), QSize(1, 1))) << "the store changed under the picture";
    EXPECT_TRUE(storeHoldsThePicture());

    // A store that keeps its pixels: after one put there, the next ones write what changed
    // since the picture was last taken, and only that, until the part is told the store lost
    // them.
    const auto putKept = [&] {
        QRect changed(1, 1, 1, 1);
        EXPECT_TRUE(part.PutInside(store, at, 1, true, changed));
        return changed;
    };
    part.TakeHeldChange();
    putKept();
    EXPECT_TRUE(storeHoldsThePicture());
    s.Plot(100, 3, RGB(200, 0, 0));
    s.Plot(120, 12, RGB(200, 0, 0));
    ASSERT_TRUE(part.TakeHeldChange());
    EXPECT_EQ(putKept(), QRect(inside + QPoint(100, 3), inside + QPoint(120, 12))) << "kept: what changed";
    EXPECT_TRUE(storeHoldsThePicture());
    store.setPixel(inside + QPoint(10, 1), qRgb(1, 2, 3));  // not the part's doing: left as it is
    s.Plot(30, 5, RGB(0, 200, 0));
    ASSERT_TRUE(part.TakeHeldChange());
    EXPECT_EQ(putKept(), QRect(inside + QPoint(30, 5), QSize(1, 1)));
    EXPECT_EQ(store.pixel(inside + QPoint(10, 1)), qRgb(1, 2, 3));
    part.StoreLost();
    s.Plot(31, 5, RGB(0, 200, 0));
    ASSERT_TRUE(part.TakeHeldChange());
    EXPECT_EQ(putKept(), QRect(inside + QPoint(10, 1), inside + QPoint(31, 5))) << "after StoreLost: all compared";
    EXPECT_TRUE(storeHoldsThePicture());
}
