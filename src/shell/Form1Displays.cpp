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

#include <cmath>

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

void Form1::tmrVis_Timer() {
    // Audio the reader handed over since the last tick goes through GotData first: while the
    // tick runs it is the message beat (messageloop.h), and the reader wakes nobody for its buffers.
    PumpMessages();
    const bool recording = clsRecorder && clsRecorder->IsRecording();
    if (recording) {
        // Each box checks its picture once, after the tick's drawing: a picture that did not
        // change (a buffer shown again, a steady meter) costs no repaint. New panel texts go
        // to the screen with the pictures.
        const InPlacePainter::Batch parts({picAmpl, picFreq, picVUL, picVUR}, {sbarPanel1, sbarPanel2});
        clsVis.DrawAmplitudes(intVisBuffer, picAmpl->Surface());
        clsVis.DrawFrequencies(intVisBuffer, picFreq->Surface());
        int32_t L;
        int32_t R;
        if (chkStereo->isChecked()) {
            L = ChannelPeak(intVisBuffer, 0, 2);
            R = ChannelPeak(intVisBuffer, 1, 2);
        } else {
            L = R = ChannelPeak(intVisBuffer, 0, 1);
        }
        if (L == 0) L = 1;
        if (R == 0) R = 1;
        tickPeakL_ = static_cast<float>(L);
        tickPeakR_ = static_cast<float>(R);
        clsSmoothL.SmoothAdd(tickPeakL_);
        clsSmoothR.SmoothAdd(tickPeakR_);
        DrawMeter(picVUL, clsSmoothL.SmoothGetMax() / kFullScale);
        DrawMeter(picVUR, clsSmoothR.SmoothGetMax() / kFullScale);
        // The file grows and the time moves only when audio is handed over (GotData), the
        // loss only when the reader counts some: the texts are made anew only then.
        const PanelState now{true, dataGeneration_, clsRecorder->LostInputBytes(),
                             clsRecorder->SuspendedInputBytes()};
        if (now != panelsShown_) {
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
                time += Q("  挂起 ") + QString::fromStdString(LostSecondsText(now.suspended, lngBytesPerSec)) +
                        Q(" 秒");
            sbarPanel2->setText(time);
        }
    } else if (panelsShown_.recording || !panelsIdleShown_) {
        panelsShown_ = PanelState{};
        panelsIdleShown_ = true;
        sbarPanel1->setText(Q("文件大小: 0 Bytes"));
        sbarPanel2->setText(Q("时间: 0:00"));
    }
    CmdST->setEnabled(cmdDo->text() != captionRecording_);
}

void Form1::DisplayTick() { ticker_->Tick(); }

bool Form1::Resting() const { return ticker_->Resting(); }

bool Form1::DisplaysSettled() const {
    // Idle: the tick just showed the fixed texts and the listen button; only a start changes them.
    if (!clsRecorder || !clsRecorder->IsRecording()) return true;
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
