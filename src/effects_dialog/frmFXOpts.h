// frmFXOpts: the modal tool window "特效设置" that sets the parameters of the effects
// processor. Four tabs (echo, phase shift, equalizer, amplifier) over four stacked panels;
// every slider writes straight into the processor, so a change is heard in the next buffer
// processed, also while recording. There is no OK or Cancel: the dialog shows what the
// processor uses and is closed with its close button.
//
// The equalizer panel has one vertical slider per band (top +12 dB, bottom -12 dB) with the
// band's centre frequency below it, and a small picture of the slider positions, smoothed
// between bands, drawn into a raster surface.
//
// Each panel also has an "启用" box that switches its effect's bit of EffectsUsed, the same
// bit as the main window's effect switch of that index (0 echo, 1 phase shift, 2 amplifier,
// 3 equalizer); EffectSwitched tells the owner so its own box follows.
//
// UI thread only. The processor passed to ShowEx must outlive the call.
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class GdiSurfaceWidget;
class QCheckBox;
class QLabel;
class QSlider;
class TabStrip;
class clsDSP;

class frmFXOpts : public QDialog {
    Q_OBJECT
public:
    frmFXOpts();
    ~frmFXOpts() override;

    // Loads the sliders from dsp, sets up the equalizer panel, and shows the dialog modally
    // over owner (centred on it; nullptr: no owner) until the user closes it.
    void ShowEx(clsDSP& dsp, QWidget* owner);

    // ---- Controls ----
    TabStrip* strip = nullptr;  // keys "ECHO", "SHIFT", "EQ", "AMPL"
    QWidget* picReverb = nullptr;
    QWidget* picShift = nullptr;
    QWidget* picEQ = nullptr;
    QWidget* picAmpl = nullptr;

    QLabel* lblReverbLen = nullptr;
    QSlider* sldReverbLen = nullptr;  // ms, 1 ... 1000
    QLabel* lbl1ms = nullptr;
    QLabel* lbl1000ms = nullptr;
    QLabel* lblReverbFactor = nullptr;
    QSlider* sldReverbAmp = nullptr;  // tenths, 1 ... 9

    QLabel* lblShDry = nullptr;
    QSlider* sldShDry = nullptr;  // tenths, -10 ... 10
    QLabel* lblShWet = nullptr;
    QSlider* sldShWet = nullptr;  // tenths, -10 ... 10
    QLabel* lblShFb = nullptr;
    QSlider* sldShFb = nullptr;  // tenths, -9 ... 9
    QLabel* lblSwpRt = nullptr;
    QSlider* sldShSwpRate = nullptr;  // tenths of a sweep per second, 1 ... 15
    QLabel* lblShSwpRange = nullptr;
    QSlider* sldShSwpRange = nullptr;  // tenths of an octave, 30 ... 60
    QLabel* lblShFreq = nullptr;
    QSlider* sldShFreq = nullptr;  // Hz, -10 ... 150

    QLabel* lbl12DB = nullptr;
    GdiSurfaceWidget* picEQAmp = nullptr;
    std::vector<QSlider*> sldEQ;  // one per band; the value is the negated gain in dB
    std::vector<QLabel*> lblEQID;

    QLabel* lblAmplBy = nullptr;
    QSlider* sldAmplDB = nullptr;  // dB, -12 ... 12
    QLabel* lblAmplDB = nullptr;

    // "启用", indexed as the main window's effect switches: bit 2^index of EffectsUsed.
    std::array<QCheckBox*, 4> chkFXOn{};

    // Pixel position (x, y) on picEQAmp of each band's point, band 0 first; filled by
    // DrawEQCurve.
    std::vector<std::pair<double, double>> curvePoints;

    // Raised after an "启用" box changed bit 2^index of the processor's EffectsUsed.
    std::function<void(int index)> EffectSwitched;

    // ---- Operations ----
    // Shows the panel of the selected tab and hides the others.
    void strip_Click();
    // Redraws the equalizer curve from the band sliders.
    void DrawEQCurve();
    // The label under a band: "455 Hz" up to 1000 Hz, whole kilohertz above ("1 kHz" for 1001).
    static QString BandLabel(int32_t hz);

    // Panel-relative layout of the equalizer's band sliders: fixed top and size, and the
    // spacing of their run-time copies.
    static constexpr int kBandTop = 56;
    static constexpr int kBandWidth = 35;
    static constexpr int kBandHeight = 101;
    static constexpr int kBandGap = 20;
    static constexpr int kBandLabelTop = 155;
    static constexpr int kBandLabelIndent = 15;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildLayout();
    void LoadSliders();
    void SetUpEqualizer();
    QSlider* NewBandSlider();
    QLabel* NewBandLabel(const QLabel* model);
    // Connects a slider's user moves and clicks to a handler of its value.
    void OnUserChange(QSlider* slider, std::function<void(int)> handler);
    void sldAmplDB_Change();
    void sldEQ_Change(std::size_t index);
    void chkFXOn_Click(int index);

    clsDSP* dsp_ = nullptr;  // the processor while ShowEx runs
};
