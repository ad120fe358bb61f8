// One display tick's painting: a Batch over the main window's four picture boxes and two status
// panels, each drawn anew, put into the window and sent to the screen. Run on an X server (the
// X11 send) or with QT_QPA_PLATFORM=offscreen (Qt's flush of the store).
#include "platform/gdi.h"
#include "platform/qt/GdiSurfaceWidget.h"
#include "platform/qt/TextPanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <array>

namespace {

struct Window {
    QWidget top;
    std::array<GdiSurfaceWidget*, 4> boxes{};
    std::array<TextPanel*, 2> panels{};

    Window() {
        top.setGeometry(100, 100, 420, 260);
        // The main window's boxes: waveform, spectrum, the two level meters.
        const QRect boxRects[] = {{10, 10, 155, 34}, {175, 10, 163, 34}, {10, 60, 190, 14}, {10, 80, 190, 14}};
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            boxes[i] = new GdiSurfaceWidget(RGB(0, 0, 0), &top);
            boxes[i]->setGeometry(boxRects[i]);
        }
        for (std::size_t i = 0; i < panels.size(); ++i) {
            panels[i] = new TextPanel(&top);
            panels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            panels[i]->setGeometry(int(i) * 140, 236, 138, 22);
        }
        top.show();
        QElapsedTimer waited;
        waited.start();
        while (!(top.windowHandle() && top.windowHandle()->isExposed()) && waited.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
};

void BM_DisplayTickPainting(benchmark::State& state) {
    Window w;
    int tick = 0;
    for (auto _ : state) {
        ++tick;
        {
            const GdiSurfaceWidget::Batch batch({w.boxes[0], w.boxes[1], w.boxes[2], w.boxes[3]},
                                                {w.panels[0], w.panels[1]});
            for (std::size_t i = 0; i < w.boxes.size(); ++i) {
                GdiSurfaceWidget* box = w.boxes[i];
                HBRUSH brush = CreateSolidBrush(RGB(tick & 0xFF, (tick * 3 + int(i)) & 0xFF, 40));
                RECT r{0, 0, box->Surface().ClientWidth(), box->Surface().ClientHeight()};
                FillRect(box->hDC(), &r, brush);
                DeleteObject(brush);
            }
            // The size changes every tick, the time every few.
            w.panels[0]->setText(QStringLiteral("%1 KB").arg(tick));
            if (tick % 8 == 0) w.panels[1]->setText(QStringLiteral("00:%1").arg(tick / 8 % 60, 2, 10, QLatin1Char('0')));
        }
        QApplication::processEvents();
    }
    state.counters["ticks"] = tick;
}
BENCHMARK(BM_DisplayTickPainting)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
