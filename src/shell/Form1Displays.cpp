// The main window's displays: the meters, the display tick's drawing and its settle check.
#include "shell/Form1.h"

#include "capture/WaveInRecorder.h"
#include "display/modDraw.h"
#include "encoder/EncoderWAV.h"
#include "platform/kernel32.h"
#include "platform/messageloop.h"
#include "platform/qt/DisplayAccessible.h"
#include "platform/qt/GdiSurfaceWidget.h"
#include "shell/DisplayTicker.h"
#include "shell/Form1Shared.h"
#include "shell/modFormat.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <tuple>

using namespace form1;

Form1::MeterDrawn Form1::MeterBar(GdiSurfaceWidget* box, float level) const {
    const int32_t colour = GradientColor(1.0f, level, kMeterLow, kMeterMid, kMeterHigh);
    const DrawingSurface& s = box->Surface();
    const auto right = static_cast<int32_t>(std::nearbyint(level * static_cast<double>(s.ClientWidth())));
    const auto bottom = static_cast<int32_t>(std::nearbyint(static_cast<double>(s.ClientHeight())));
    return MeterDrawn{&s, 0, right, bottom, colour};
}

void Form1::DrawMeter(GdiSurfaceWidget* box, float level) {
    DrawingSurface& s = box->Surface();
    const MeterDrawn now = MeterBar(box, level);
    // The bar the box shows already, untouched since: drawing it again changes no pixel.
    MeterDrawn* drawn = box == picVUL ? &metersDrawn_[0] : box == picVUR ? &metersDrawn_[1] : nullptr;
    if (drawn) meterLevels_[std::size_t(drawn - metersDrawn_.data())]->SetValue(std::nearbyint(level * 100.0f));
    if (drawn && drawn->generation == s.Generation() && drawn->SameBar(now)) return;
    s.Cls();
    clsVis.DrawRect(s.hDC(), 0, 0, now.right, now.bottom, now.colour);
    if (drawn) {
        *drawn = now;
        drawn->generation = s.Generation();
    }
}

std::pair<float, float> Form1::TickPeaks(const std::vector<int16_t>& samples) const {
    int32_t L;
    int32_t R;
    if (chkStereo->isChecked()) {
        L = ChannelPeak(samples, 0, 2);
        R = ChannelPeak(samples, 1, 2);
    } else {
        L = R = ChannelPeak(samples, 0, 1);
    }
    if (L == 0) L = 1;
    if (R == 0) R = 1;
    return {static_cast<float>(L), static_cast<float>(R)};
}

void Form1::tmrVis_Timer() {
    // Audio the reader handed over since the last tick goes through GotData first: while the
    // tick runs it is the message beat (messageloop.h), and the reader wakes nobody for its buffers.
    PumpMessages();
    const bool recording = clsRecorder && clsRecorder->IsRecording();
    if (recording && !DisplaysSeen()) {
        // Nothing to draw for: the tick rests (DisplaysSettled) until the window is back.
    } else if (recording) {
        offScreenCount_ = 0;  // back on screen before a tick was skipped: nothing to make up
        // Each box checks its picture once, after the tick's drawing: a picture that did not
        // change (a buffer shown again, a steady meter) costs no repaint. New panel texts go
        // to the screen with the pictures.
        const InPlacePainter::Batch parts({picAmpl, picFreq, picVUL, picVUR}, {sbarPanel1, sbarPanel2});
        clsVis.DrawAmplitudes(intVisBuffer, picAmpl->Surface());
        clsVis.DrawFrequencies(intVisBuffer, picFreq->Surface());
        std::tie(tickPeakL_, tickPeakR_) = TickPeaks(intVisBuffer);
        clsSmoothL.SmoothAdd(tickPeakL_);
        clsSmoothR.SmoothAdd(tickPeakR_);
        DrawMeter(picVUL, clsSmoothL.SmoothGetMax() / kFullScale);
        DrawMeter(picVUR, clsSmoothR.SmoothGetMax() / kFullScale);
        ShowPanels();
    } else if (panelsShown_.recording || !panelsIdleShown_) {
        panelsShown_ = PanelState{};
        panelsIdleShown_ = true;
        sbarPanel1->setText(Q("文件大小: 0 Bytes"));
        sbarPanel2->setText(Q("时间: 0:00"));
    }
    CmdST->setEnabled(cmdDo->text() != captionRecording_);
}

void Form1::ShowPanels() {
    // The file grows and the time moves only when audio is handed over (GotData), the
    // loss only when the reader counts some: the texts are made anew only then.
    const PanelState now{true, dataGeneration_, clsRecorder->LostInputBytes(), clsRecorder->SuspendedInputBytes(),
                         clsRecorder->LateStartInputBytes()};
    if (now == panelsShown_) return;
    panelsShown_ = now;
    // The file being recorded is the one the encoder writes: its length as the encoder
    // counts it, with no system call at every buffer; else by the handle claimed at the
    // start, with no walk of the path.
    const int64_t length = clsEncoder && clsEncoder->Running() ? clsEncoder->FileLength()
                           : claim_ != INVALID_HANDLE_VALUE    ? GetFileSize64(claim_)
                                                               : FileLength(txtFile->text().toStdString());
    sbarPanel1->setText(Q("文件大小: ") + QString::fromStdString(FormatFileSize(static_cast<double>(length))));
    QString time = Q("时间: ") + QString::fromStdString(FormatTime(lngRecordedMs));
    if (now.lost > 0 && lngBytesPerSec > 0)
        time += Q("  丢失 ") + QString::fromStdString(LostSecondsText(now.lost, lngBytesPerSec)) + Q(" 秒");
    if (now.suspended > 0 && lngBytesPerSec > 0)
        time += Q("  挂起 ") + QString::fromStdString(LostSecondsText(now.suspended, lngBytesPerSec)) + Q(" 秒");
    // Comes with the first audio, which moves the generation too: no check of its own when settled.
    if (now.late > 0 && lngBytesPerSec > 0)
        time += Q("  开头静音 ") + QString::fromStdString(LostSecondsText(now.late, lngBytesPerSec)) + Q(" 秒");
    sbarPanel2->setText(time);
}

void Form1::CatchUpDisplays(int ticks) {
    if (offScreenCount_ == 0) {
        // Each skipped tick would have put the same peaks into the smoothers and the same
        // step into the spectrum bars.
        for (int tick = 0; tick < std::min(ticks, kMeterSmoothing); ++tick) {
            clsSmoothL.SmoothAdd(tickPeakL_);
            clsSmoothR.SmoothAdd(tickPeakR_);
        }
        clsVis.AdvanceBars(ticks);
        return;
    }
    // Off screen: the skipped ticks, every kTickMs back from now, each with the buffer that
    // had come by its time. Only the last ones still show: a bar forgets after kBarMemory
    // calls, a meter after kMeterSmoothing. Before the first buffer kept, the tick saw what
    // the last tick drawn saw (its peaks, the lines clsVis holds), unless the ring has dropped
    // buffers since; then the oldest kept stands in for them.
    const auto now = std::chrono::steady_clock::now();
    const bool dropped = offScreenCount_ == kOffScreenKept;
    const auto shownAt = [&](std::chrono::steady_clock::time_point at) -> const std::vector<int16_t>* {
        if (visArrivedAt_ <= at) return &intVisBuffer;
        for (std::size_t i = 1; i <= offScreenCount_; ++i) {
            const Arrival& a = offScreen_[(offScreenNext_ + kOffScreenKept - i) % kOffScreenKept];
            if (a.at <= at || (dropped && i == offScreenCount_)) return &a.samples;
        }
        return nullptr;
    };
    const auto tickAt = [&](int back) { return now - back * std::chrono::milliseconds(kTickMs); };
    for (int back = std::min(ticks, clsDraw::kBarMemory); back >= 1; --back) {
        if (const auto* b = shownAt(tickAt(back)))
            clsVis.AdvanceBars(*b, 1);
        else
            clsVis.AdvanceBars(1);
    }
    for (int back = std::min(ticks, kMeterSmoothing); back >= 1; --back) {
        const auto* b = shownAt(tickAt(back));
        const auto [L, R] = b ? TickPeaks(*b) : std::pair{tickPeakL_, tickPeakR_};
        clsSmoothL.SmoothAdd(L);
        clsSmoothR.SmoothAdd(R);
    }
    offScreenCount_ = 0;
}

void Form1::DisplayTick() { ticker_->Tick(); }

bool Form1::Resting() const { return ticker_->Resting(); }

bool Form1::DisplaysSettled() const {
    // Idle: the tick just showed the fixed texts and the listen button; only a start changes them.
    if (!clsRecorder || !clsRecorder->IsRecording()) return true;
    // Off screen: nothing is drawn until the window is back, which wakes the tick.
    if (!DisplaysSeen()) return true;
    // The waveform is the same buffer drawn again; the panels change with audio handed over or
    // with lost input counted, which the next tick would show.
    if (clsRecorder->LostInputBytes() != panelsShown_.lost) return false;
    if (clsRecorder->SuspendedInputBytes() != panelsShown_.suspended) return false;
    if (!clsVis.BarsSettled(picFreq->Surface())) return false;
    // A meter stands once the same peak, put in as often as the smoother is long, leaves its bar.
    const auto stands = [this](GdiSurfaceWidget* box, const clsSmooth& now, float peak, const MeterDrawn& drawn) {
        if (drawn.generation != box->Surface().Generation()) return false;
        clsSmooth& next = settleScratch_;  // a copy into storage kept for it: no allocation per tick
        next = now;
        for (int tick = 0; tick < kMeterSmoothing; ++tick) {
            next.SmoothAdd(peak);
            if (!drawn.SameBar(MeterBar(box, next.SmoothGetMax() / kFullScale))) return false;
        }
        return true;
    };
    return stands(picVUL, clsSmoothL, tickPeakL_, metersDrawn_[0]) &&
           stands(picVUR, clsSmoothR, tickPeakR_, metersDrawn_[1]);
}

void Form1::WakeDisplays() {
    if (!unloaded_) ticker_->Wake();
}

void Form1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FollowDisplaysSeen();
}

void Form1::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    FollowDisplaysSeen();
}

void Form1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) FollowDisplaysSeen();
}

void Form1::FollowDisplaysSeen() {
    if (unloaded_) return;
    const Seen now = DisplaysSeen() ? Seen::OnScreen : seen_ == Seen::NotYet ? Seen::NotYet : Seen::OffScreen;
    if (now == seen_) return;
    SlackTimersWhileNothingSeen(seen_, now);
    seen_ = now;
    FollowOffScreenBeat();
    // Back on screen: the tick that shows the take as it is now, at once.
    if (now == Seen::OnScreen) WakeDisplays();
}

int Form1::OffScreenBeatMs() const {
    if (lngBytesPerSec <= 0 || !clsRecorder || clsRecorder->BufferCount() <= 0) return 0;
    const double bufferMs = 1000.0 * clsRecorder->BufferSize() / lngBytesPerSec;
    const int count = clsRecorder->BufferCount();
    // The reader is handed as many whole buffers at once as fit in kReaderFragmentMs, a longer
    // buffer over several hand-overs. Right after a beat every buffer is queued; the hand-over
    // that would need one more comes this long after the first (at 44,100 Hz stereo: two
    // hand-overs of two buffers, 232 ms).
    const int perFragment = static_cast<int>(kReaderFragmentMs / bufferMs);
    const double held = perFragment >= 1 ? (count / perFragment) * perFragment * bufferMs
                                         : count * bufferMs - kReaderFragmentMs;
    const double beat = std::min<double>(kOffScreenBeatMaxMs, held - kOffScreenBeatSpareMs);
    return beat >= kOffScreenBeatMinMs ? static_cast<int>(beat) : 0;
}

void Form1::FollowOffScreenBeat() {
    const bool recording = clsRecorder && clsRecorder->IsRecording();
    const int beatMs = !unloaded_ && seen_ == Seen::OffScreen && recording ? OffScreenBeatMs() : 0;
    if (beatMs > 0 && !offScreenBeating_) {
        offScreenBeating_ = true;
        offScreenBeat_->start(beatMs);
        BeginMessageBeat();
    } else if (beatMs == 0 && offScreenBeating_) {
        offScreenBeating_ = false;
        offScreenBeat_->stop();
        EndMessageBeat();  // what waits for the beat wakes the pump now
    }
}

void Form1::SlackTimersWhileNothingSeen(Seen was, Seen now) {
    // Slack only while some window is off screen and none is on.
    const auto count = [](Seen s, int step) {
        if (s == Seen::OnScreen) windowsOnScreen_ += step;
        if (s == Seen::OffScreen) windowsOffScreen_ += step;
    };
    count(was, -1);
    count(now, +1);
    SetMessageTimerSlack(windowsOnScreen_ == 0 && windowsOffScreen_ > 0 ? kOffScreenTimerSlackUs : 0);
}
