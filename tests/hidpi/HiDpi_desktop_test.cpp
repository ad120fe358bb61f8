// The displays on a high-density screen: Qt at a device pixel ratio above 1 on a real X
// server. The program runs at QT_SCALE_FACTOR 2 unless the test run gives another ratio
// (ctest runs it again at 1.5). What the screen shows is read back from the X server.
#include "desktop/Desktop.h"

#include "platform/gdi.h"
#include "platform/qt/GdiSurfaceWidget.h"

#include <QBackingStore>
#include <QCheckBox>
#include <QPushButton>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace desktoptest;
using shelltest::MixerDevice;

namespace {

// Before the application is made, which reads it once.
const bool kRatioSet = [] { return setenv("QT_SCALE_FACTOR", "2", 0) == 0; }();

double Ratio() { return std::strtod(std::getenv("QT_SCALE_FACTOR"), nullptr); }

// Device pixels of a length of the widget's pixels, every one it touches.
int Device(int n) { return int(std::ceil(n * Ratio() - 1e-6)); }

// A pattern with detail in every device pixel: no two neighbours alike.
COLORREF Pattern(int x, int y) { return RGB(BYTE(x * 37 + y * 5), BYTE(y * 41 + x), BYTE((x + y) % 2 ? 255 : 0)); }

void Fill(DrawingSurface& s, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    const RECT all{0, 0, s.ClientWidth(), s.ClientHeight()};
    FillRect(s.hDC(), &all, brush);
    DeleteObject(brush);
}

void DrawPattern(DrawingSurface& s) {
    for (int y = 0; y < s.ClientHeight(); ++y)
        for (int x = 0; x < s.ClientWidth(); ++x) SetPixel(s.hDC(), x, y, Pattern(x, y));
}

QColor Colour(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

// Whether `shot` (device pixels) holds every pixel of `s` one to one, the picture's top-left
// at `at` or one pixel beside it (where a fractional ratio's rounding may put it).
bool ShowsOneToOne(const QImage& shot, QPoint at, const DrawingSurface& s) {
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const QPoint o = at + QPoint(dx, dy);
            bool all = true;
            for (int y = 0; y < s.ClientHeight() && all; ++y)
                for (int x = 0; x < s.ClientWidth() && all; ++x)
                    all = shot.pixelColor(o + QPoint(x, y)) == Colour(s.Pixel(x, y));
            if (all) return true;
        }
    }
    return false;
}

class HiDpiDesktopTest : public DesktopTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(kRatioSet);
        DesktopTest::SetUp();
    }
    // The X server's pixels of `window`, in device pixels.
    static QImage OnScreen(QWidget& window) {
        return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The device pixel of `box`'s inside in its window.
    static QPoint InsideAt(GdiSurfaceWidget* box) {
        const QPoint p = box->mapTo(box->window(), box->contentsRect().topLeft());
        return {int(std::lround(p.x() * Ratio())), int(std::lround(p.y() * Ratio()))};
    }
};

// A box drawn at device pixels holds one surface pixel per screen pixel: on screen when the
// tick's batch ends, after Qt's own flush, and in Qt's paint of the widget. A box left at the
// widget's pixels keeps its size (Qt enlarges it) and switching keeps the picture.
TEST_F(HiDpiDesktopTest, APictureBoxAtDevicePixelsShowsEachOfItsPixels) {
    QWidget window;
    window.setGeometry(40, 40, 120, 60);
    auto* box = new GdiSurfaceWidget(RGB(0, 0, 0), &window);
    auto* plain = new GdiSurfaceWidget(RGB(0, 0, 0), &window);
    box->setGeometry(10, 10, 40, 30);
    plain->setGeometry(60, 10, 40, 30);
    box->DrawAtDevicePixels(true);
    window.show();
    ASSERT_TRUE(SpinUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    Spin(100);
    ASSERT_EQ(window.devicePixelRatio(), Ratio());

    const int b = GdiSurfaceWidget::kBorder;
    const QSize inside(40 - 2 * b, 30 - 2 * b);
    DrawingSurface& s = box->Surface();
    EXPECT_EQ(s.ClientWidth(), Device(inside.width()));
    EXPECT_EQ(s.ClientHeight(), Device(inside.height()));
    EXPECT_EQ(s.Scale(), Ratio());
    EXPECT_EQ(plain->Surface().ClientWidth(), inside.width());
    EXPECT_EQ(plain->Surface().Scale(), 1.0);

    {
        const GdiSurfaceWidget::Batch batch({box});
        DrawPattern(s);
    }
    EXPECT_TRUE(ShowsOneToOne(OnScreen(window), InsideAt(box), s)) << "sent at the batch's end";
    window.backingStore()->flush(QRegion(window.rect()), window.windowHandle());
    EXPECT_TRUE(ShowsOneToOne(OnScreen(window), InsideAt(box), s)) << "after a flush by Qt";
    const QImage grabbed = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(ShowsOneToOne(grabbed, QPoint(Device(b), Device(b)), s)) << "Qt's paint of the box";

    // At the widget's pixels and back: the picture stays, reduced and enlarged again.
    const GdiSurfaceWidget::Batch batch({box});
    Fill(s, RGB(10, 200, 30));
    box->DrawAtDevicePixels(false);
    EXPECT_EQ(s.ClientWidth(), inside.width());
    EXPECT_EQ(s.Pixel(inside.width() - 1, inside.height() - 1), RGB(10, 200, 30));
    box->DrawAtDevicePixels(true);
    EXPECT_EQ(s.ClientWidth(), Device(inside.width()));
    EXPECT_EQ(s.Pixel(0, 0), RGB(10, 200, 30));
    EXPECT_EQ(s.Pixel(s.ClientWidth() - 1, s.ClientHeight() - 1), RGB(10, 200, 30));
}

// The main window's displays while recording: every box holds its inside's device pixels and
// is on screen one to one; the waveform is a line one device pixel wide and the meter's bar
// ends on the device pixel its level gives.
TEST_F(HiDpiDesktopTest, TheMainWindowsDisplaysAreDrawnAtDevicePixels) {
    sim_->AddDevice(MixerDevice("Card A"));
    Form1& f = Open();
    f.move(0, 0);
    f.show();
    ASSERT_TRUE(SpinUntil([&] { return f.windowHandle() && f.windowHandle()->isExposed(); }));
    ChooseDevice(0);
    f.chkStereo->setChecked(false);
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_TRUE(f.clsRecorder->IsRecording());
    // Three slow cycles at 6000 with one sample at 8192: the meters' level is 0.25.
    std::vector<int16_t> tone(5120);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(std::lround(6000.0 * std::sin(2.0 * M_PI * 3.0 * double(i) / 5120.0)));
    tone[100] = 8192;
    Feed(tone);
    for (int tick = 0; tick < 3; ++tick) f.tmrVis_Timer();
    Spin(100);

    const QImage shot = OnScreen(f);
    for (GdiSurfaceWidget* box : {f.picAmpl, f.picFreq, f.picVUL, f.picVUR}) {
        const DrawingSurface& s = box->Surface();
        SCOPED_TRACE(box == f.picAmpl ? "waveform" : box == f.picFreq ? "spectrum" : "meter");
        EXPECT_EQ(s.ClientWidth(), Device(box->contentsRect().width()));
        EXPECT_EQ(s.ClientHeight(), Device(box->contentsRect().height()));
        EXPECT_TRUE(ShowsOneToOne(shot, InsideAt(box), s));
    }

    // On screen, one unbroken run of white per device column, and single pixels where the
    // line runs flat: a picture of the box's pixels enlarged twice has runs of two or more.
    const QPoint waveAt = InsideAt(f.picAmpl);
    const int waveWidth = Device(f.picAmpl->contentsRect().width());
    int single = 0;
    for (int x = 0; x < waveWidth; ++x) {
        std::vector<int> rows;
        for (int y = 0; y < Device(f.picAmpl->contentsRect().height()); ++y)
            if (shot.pixelColor(waveAt + QPoint(x, y)) == Qt::white) rows.push_back(y);
        if (rows.empty()) continue;
        EXPECT_EQ(rows.back() - rows.front() + 1, int(rows.size())) << "column " << x;
        single += rows.size() == 1;
    }
    EXPECT_GT(single, waveWidth / 4);

    // 0.25 of 516 device pixels is 129 at a ratio of 2: an odd column, not a doubled one.
    const DrawingSurface& meter = f.picVUL->Surface();
    int bar = 0;
    while (bar < meter.ClientWidth() && meter.Pixel(bar, meter.ClientHeight() / 2) != meter.BackColor()) ++bar;
    EXPECT_EQ(bar, int(std::nearbyint(0.25 * meter.ClientWidth())));
    if (Ratio() == 2.0) {
        EXPECT_EQ(bar, 129);
    }
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
}

}  // namespace
