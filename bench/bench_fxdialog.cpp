// The effects dialog's figures, each against a peer measured in the same run:
// - opening: ShowEx until the dialog's first paint is done, against a plain QDialog with the
//   same widgets (counted from the real dialog) opened with exec() until its first paint;
// - one equalizer curve redraw (alone, and with the repaint it causes), against the drawing of
//   one 25 ms display tick (waveform, spectrum and both meters on the main window's surfaces);
// - with a sound server: a recording through the main window while the dialog is opened and
//   closed again and again and its sliders move 20 times a second; every buffer's arrival
//   against its audio time, input lost, and the longest stall of the UI thread, each set
//   against the same recording with the dialog closed.
//
// Usage: bench_fxdialog [source device name] [seconds per phase]
// The recording part needs PULSE_SERVER with the named source (bench/fxdialog_recording.sh).
#include "capture/WaveInRecorder.h"
#include "display/clsDraw.h"
#include "display/modDraw.h"
#include "effects/clsDSP.h"
#include "effects_dialog/TabStrip.h"
#include "effects_dialog/frmFXOpts.h"
#include "platform/pulse/PulseBackend.h"
#include "platform/qt/GdiSurfaceWidget.h"
#include "platform/qt/QtPlatformGlue.h"
#include "shell/Form1.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

double Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double ThreadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Calls `done` once, after the first paint of `watched` has finished.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget* watched, std::function<void()> done) : done_(std::move(done)) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint && done_) {
            auto done = std::move(done_);
            done_ = nullptr;
            QTimer::singleShot(0, o, done);  // after the paint pass
        }
        return false;
    }

private:
    std::function<void()> done_;
};

// A plain QDialog with as many panels, sliders, labels and check boxes as the effects dialog,
// on a tab bar, the first panel shown.
void OpenPeerDialog(QWidget* owner, int sliders, int labels, int boxes, double* shownAt) {
    QDialog d(owner);
    d.setFixedSize(439, 250);
    auto* tabs = new QTabBar(&d);
    for (const char* t : {"回响", "周相移动", "均衡器", "放大器"}) tabs->addTab(QString::fromUtf8(t));
    tabs->move(8, 8);
    auto* frame = new QFrame(&d);
    frame->setGeometry(8, 30, 427, 214);
    frame->setFrameStyle(QFrame::StyledPanel);
    QWidget* panels[4];
    for (QWidget*& p : panels) {
        p = new QWidget(&d);
        p->setGeometry(16, 32, 415, 206);
    }
    for (int i = 0; i < sliders; ++i) {
        auto* s = new QSlider(i % 2 ? Qt::Horizontal : Qt::Vertical, panels[i % 4]);
        s->setGeometry(10 + (i / 4) * 40, 20, i % 2 ? 200 : 35, i % 2 ? 27 : 101);
        s->setRange(-12, 12);
        s->setTickPosition(QSlider::TicksBelow);
    }
    for (int i = 0; i < labels; ++i) {
        auto* l = new QLabel(QString::fromUtf8("长度 %1 Hz").arg(i), panels[i % 4]);
        l->adjustSize();
        l->move(10 + (i / 4) * 40, 140);
    }
    for (int i = 0; i < boxes; ++i) new QCheckBox(QString::fromUtf8("启用"), panels[i % 4]);
    for (int i = 1; i < 4; ++i) panels[i]->hide();
    FirstPaint probe(&d, [&] {
        *shownAt = Now();
        d.close();
    });
    d.exec();
}

double OpenRealDialog(QWidget* owner, clsDSP& dsp) {
    double shown = 0;
    const double t0 = Now();
    frmFXOpts d;
    FirstPaint probe(&d, [&] {
        shown = Now();
        d.close();
    });
    d.ShowEx(dsp, owner);
    return shown - t0;
}

// ---------------------------------------------------------------- recording

struct Arrival {
    double at;      // wall clock of GotData
    double audio;   // seconds of audio delivered before this buffer ended
};

// How late each buffer came against its audio time, taking the earliest as on time:
// the largest and the 99th percentile, in ms.
std::pair<double, double> Lateness(const std::vector<Arrival>& a) {
    if (a.empty()) return {0, 0};
    double base = 1e30;
    for (const Arrival& x : a) base = std::min(base, x.at - x.audio);
    std::vector<double> late;
    for (const Arrival& x : a) late.push_back((x.at - x.audio - base) * 1e3);
    std::sort(late.begin(), late.end());
    return {late.back(), late[std::min(late.size() - 1, size_t(0.99 * double(late.size())))]};
}

// The longest time the UI thread did not serve a 2 ms timer, in ms, and how much of it the
// thread spent on the CPU (the rest it was waiting: preempted on a loaded machine).
class StallProbe {
public:
    StallProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double t = Now();
            const double c = ThreadCpu();
            if (last_ > 0 && (t - last_) * 1e3 - 2.0 > worst_) {
                worst_ = (t - last_) * 1e3 - 2.0;
                worstCpu_ = (c - lastCpu_) * 1e3;
            }
            last_ = t;
            lastCpu_ = c;
        });
    }
    void Start() {
        worst_ = worstCpu_ = last_ = 0;
        timer_.start();
    }
    // The longest stall and the CPU time in it.
    std::pair<double, double> Stop() {
        timer_.stop();
        return {worst_, worstCpu_};
    }

private:
    QTimer timer_;
    double last_ = 0, lastCpu_ = 0;
    double worst_ = 0, worstCpu_ = 0;
};

void Spin(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

int Record(const std::string& device, double seconds) {
    setenv("MIVALTO_HOME", "/tmp/bench_fxdialog_home", 1);
    InstallPulseBackend();
    Form1 form;
    const int index = form.cboDev->findText(QString::fromStdString(device));
    if (index < 0) {
        std::printf("no device \"%s\": recording figures skipped (run bench/fxdialog_recording.sh)\n", device.c_str());
        return 0;
    }
    form.cboDev->setCurrentIndex(index);
    form.cboDev_Click();
    // The sink behind a monitor takes the chosen device's latency first, as when a user
    // clicks a moment later: a late first audio is said in a box nobody here would close.
    Spin(2.5);
    std::vector<Arrival> arrivals;
    double audio = 0;
    auto handler = form.clsRecorder->GotData;
    form.clsRecorder->GotData = [&](std::span<int16_t> buffer, int32_t& len) {
        audio += double(len) / form.lngBytesPerSec;
        arrivals.push_back({Now(), audio});
        handler(buffer, len);
    };
    form.cmdDo->click();
    if (!form.clsRecorder->IsRecording()) {
        std::printf("recording did not start\n");
        return 1;
    }
    // Every effect on, so every slider change reaches the buffers.
    for (QCheckBox* box : form.chkFX) box->click();
    Spin(1.0);  // the stream settles
    const double bufferMs = 10240.0 / form.lngBytesPerSec * 1e3;

    StallProbe probe;
    // Phase 1: the dialog closed.
    arrivals.clear();
    probe.Start();
    Spin(seconds);
    const auto idleStall = probe.Stop();
    const auto idleLate = Lateness(arrivals);
    const size_t idleBuffers = arrivals.size();
    const int64_t lostBefore = form.clsRecorder->LostInputBytes();

    // Phase 2: the dialog opened by its button, sliders moved 20 times a second (every band
    // slider redraws the curve), closed after half a second, opened again. The dialog's own
    // work is timed piece by piece, in wall time and in the UI thread's CPU time (the wall
    // time of a piece includes any preemption on a loaded machine).
    arrivals.clear();
    int openings = 0;
    int moves = 0;
    double openWall = 0, openCpu = 0, moveWall = 0, moveCpu = 0;
    std::unique_ptr<FirstPaint> painted;
    const double end = Now() + seconds;
    probe.Start();
    while (Now() < end) {
        const double clickWall = Now();
        const double clickCpu = ThreadCpu();
        QTimer::singleShot(0, &form, [&] {
            auto* d = qobject_cast<frmFXOpts*>(QApplication::activeModalWidget());
            if (!d) return;
            ++openings;
            painted = std::make_unique<FirstPaint>(d, [&] {
                openWall = std::max(openWall, Now() - clickWall);
                openCpu = std::max(openCpu, ThreadCpu() - clickCpu);
            });
            auto* mover = new QTimer(d);
            mover->setInterval(50);
            QObject::connect(mover, &QTimer::timeout, d, [&, d] {
                const double w = Now();
                const double c = ThreadCpu();
                QSlider* band = d->sldEQ[size_t(moves) % d->sldEQ.size()];
                band->setValue(((moves * 7) % 25) - 12);
                QSlider* others[] = {d->sldShFreq, d->sldAmplDB, d->sldReverbAmp, d->sldShSwpRate};
                QSlider* other = others[size_t(moves) % 4];
                other->setValue(other->minimum() + (moves * 3) % (other->maximum() - other->minimum() + 1));
                QCoreApplication::processEvents();  // the repaints they cause
                moveWall = std::max(moveWall, Now() - w);
                moveCpu = std::max(moveCpu, ThreadCpu() - c);
                ++moves;
            });
            mover->start();
            QTimer::singleShot(500, d, [d] { d->close(); });
        });
        form.cmdFXOpts->click();
        painted.reset();
        Spin(0.05);
    }
    const auto dialogStall = probe.Stop();
    const auto dialogLate = Lateness(arrivals);
    const int64_t lost = form.clsRecorder->LostInputBytes() - lostBefore;
    form.cmdDo->click();

    std::printf("recording %d Hz stereo, buffers of %.1f ms, %.0f s per phase:\n", 44100, bufferMs, seconds);
    std::printf("  dialog closed: %zu buffers, latest %.1f ms after its audio time (99%%: %.1f ms), longest UI stall "
                "%.1f ms (%.1f ms of it on the CPU)\n",
                idleBuffers, idleLate.first, idleLate.second, idleStall.first, idleStall.second);
    std::printf("  dialog opened %d times, %d slider moves: %zu buffers, latest %.1f ms (99%%: %.1f ms), longest UI "
                "stall %.1f ms (%.1f ms of it on the CPU)\n",
                openings, moves, arrivals.size(), dialogLate.first, dialogLate.second, dialogStall.first,
                dialogStall.second);
    std::printf("  longest piece of dialog work: opening %.1f ms wall (%.1f ms CPU), one move of two sliders with "
                "the curve and repaints %.2f ms wall (%.2f ms CPU)\n",
                openWall * 1e3, openCpu * 1e3, moveWall * 1e3, moveCpu * 1e3);
    std::printf("  input lost while the dialog worked: %lld bytes (in the whole recording: %lld)\n", (long long)lost,
                (long long)form.clsRecorder->LostInputBytes());
    std::printf("  longest stall with the dialog / one buffer = %.2f, / the five-buffer ring = %.2f; "
                "longest dialog work (CPU) / one buffer = %.3f\n",
                dialogStall.first / bufferMs, dialogStall.first / (5 * bufferMs), std::max(openCpu, moveCpu) * 1e3 / bufferMs);
    form.close();
    return lost == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string device = argc > 1 ? argv[1] : "";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QtPlatformGlue glue;

    QWidget owner;
    owner.setFixedSize(359, 375);
    owner.show();
    clsDSP dsp;
    dsp.samplerate(44100);
    dsp.Channels(2);

    // ---- opening, against a plain dialog with the same widgets
    int sliders = 0, labels = 0, boxes = 0;
    {
        frmFXOpts probe;
        clsDSP countOnly;
        countOnly.samplerate(44100);
        countOnly.Channels(2);
        QTimer::singleShot(0, &probe, [&] {
            sliders = int(probe.findChildren<QSlider*>().size());
            labels = int(probe.findChildren<QLabel*>().size());
            boxes = int(probe.findChildren<QCheckBox*>().size());
            probe.close();
        });
        probe.ShowEx(countOnly, &owner);
    }
    const int rounds = 40;
    std::vector<double> real, peer;
    for (int i = 0; i < rounds; ++i) {
        real.push_back(OpenRealDialog(&owner, dsp));
        double shown = 0;
        const double t0 = Now();
        OpenPeerDialog(&owner, sliders, labels, boxes, &shown);
        peer.push_back(shown - t0);
    }
    const double realMs = Median(real) * 1e3;
    const double peerMs = Median(peer) * 1e3;
    std::printf("open the dialog (ShowEx to its first paint done): %.2f ms (worst %.2f ms); plain QDialog with the "
                "same %d sliders, %d labels, %d check boxes: %.2f ms; ratio %.2f\n",
                realMs, *std::max_element(real.begin(), real.end()) * 1e3, sliders, labels, boxes, peerMs,
                realMs / peerMs);

    // ---- one curve redraw, against the drawing of one display tick
    {
        frmFXOpts d;
        double redraw = 0, redrawPaint = 0, tick = 0;
        QTimer::singleShot(0, &d, [&] {
            const int n = 4000;
            double t = Now();
            for (int i = 0; i < n; ++i) {
                d.sldEQ[size_t(i) % 7]->blockSignals(true);
                d.sldEQ[size_t(i) % 7]->setValue((i * 5) % 25 - 12);
                d.sldEQ[size_t(i) % 7]->blockSignals(false);
                d.DrawEQCurve();
            }
            redraw = (Now() - t) / n;
            d.strip->Select(2);
            d.strip_Click();
            QCoreApplication::processEvents();
            t = Now();
            for (int i = 0; i < n / 4; ++i) {
                d.sldEQ[size_t(i) % 7]->blockSignals(true);
                d.sldEQ[size_t(i) % 7]->setValue((i * 5) % 25 - 12);
                d.sldEQ[size_t(i) % 7]->blockSignals(false);
                d.DrawEQCurve();
                QCoreApplication::processEvents();
            }
            redrawPaint = (Now() - t) / (n / 4);

            // The peer: waveform, spectrum and both meters of one tick on the main window's
            // surfaces (client sizes), each tick on another buffer of a 1 kHz tone.
            clsDraw vis;
            DrawingSurface freq(147, 26), ampl(155, 26), vuL(258, 19), vuR(258, 19);
            std::vector<std::vector<int16_t>> buffers(8, std::vector<int16_t>(5120));
            for (size_t k = 0; k < buffers.size(); ++k)
                for (size_t i = 0; i < 5120; ++i)
                    buffers[k][i] = int16_t(16000 * std::sin(2 * 3.14159265 * 1000 * double(i / 2 + k * 37) / 44100));
            t = Now();
            for (int i = 0; i < n; ++i) {
                const auto& b = buffers[size_t(i) % buffers.size()];
                vis.DrawAmplitudes(b, ampl);
                vis.DrawFrequencies(b, freq);
                for (DrawingSurface* vu : {&vuL, &vuR}) {
                    const float level = 0.4f + 0.01f * float(i % 20);
                    const int32_t c = GradientColor(1.0f, level, 0x0000FF00, 0x0022A8E1, 0x000000FF);
                    vu->Cls();
                    vis.DrawRect(vu->hDC(), 0, 0, int32_t(level * 258), 19, c);
                }
            }
            tick = (Now() - t) / n;
            d.close();
        });
        d.ShowEx(dsp, &owner);
        std::printf("one curve redraw: %.1f us (with its repaint: %.1f us); one display tick's drawing: %.1f us; "
                    "ratio %.2f (with repaint %.2f); a redraw is %.3f%% of the 25 ms tick period\n",
                    redraw * 1e6, redrawPaint * 1e6, tick * 1e6, redraw / tick, redrawPaint / tick,
                    redrawPaint / 0.025 * 100);
    }

    if (device.empty()) {
        std::printf("no source device named: recording figures skipped (run bench/fxdialog_recording.sh)\n");
        return 0;
    }
    return Record(device, seconds);
}
