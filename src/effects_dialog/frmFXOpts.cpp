#include "effects_dialog/frmFXOpts.h"

#include "display/modDraw.h"
#include "effects/clsDSP.h"
#include "effects_dialog/TabStrip.h"
#include "platform/gdi.h"
#include "platform/qt/GdiSurfaceWidget.h"
#include "platform/qt/ProgramFont.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QSlider>

#include <cmath>
#include <numbers>

namespace {

constexpr int kWidth = 439;
constexpr int kHeight = 250;
constexpr int kBandSliderMax = 12;  // dB at either end of a band slider

// Colours of the equalizer picture (0x00BBGGRR).
constexpr COLORREF kCurveBack = RGB(24, 31, 44);
constexpr COLORREF kBandLine = RGB(94, 88, 66);
constexpr COLORREF kFirstPoint = RGB(167, 158, 131);
constexpr int32_t kCurveBoost = 0x000122BC;  // (188, 34, 1) at the top: boosted
constexpr int32_t kCurveFlat = 0x0022A8E1;   // (225, 168, 34) at mid height: 0 dB
constexpr int32_t kCurveCut = 0x0000CC00;    // (0, 204, 0) at the bottom: cut

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

int Nearest(double x) { return static_cast<int>(std::nearbyint(x)); }

// Fonts in pixels as the layout is (8.25 pt at 96 dpi is 11 px), the CJK face standing in for
// the Windows faces, which have no Chinese glyphs here.
QFont PixelFont(int pixels) { return ProgramFont({QStringLiteral("Tahoma")}, pixels); }

QLabel* Label(QWidget* parent, const char* text, int x, int y) {
    auto* l = new QLabel(Q(text), parent);
    l->adjustSize();
    l->move(x, y);
    return l;
}

// A slider moving by 1 per arrow key and 5 per page, with a tick per step when asked.
QSlider* Slider(QWidget* parent, Qt::Orientation o, QRect r, int min, int max, QSlider::TickPosition ticks) {
    auto* s = new QSlider(o, parent);
    s->setGeometry(r);
    s->setRange(min, max);
    s->setSingleStep(1);
    s->setPageStep(5);
    s->setTickPosition(ticks);
    s->setTickInterval(1);
    return s;
}

float Tenth(int v) { return static_cast<float>(v / 10.0); }

// A label's text as a control's accessible name: without its colon.
QString ReaderName(QString text) {
    text = text.trimmed();
    if (text.endsWith(QLatin1Char(':')) || text.endsWith(QChar(0xFF1A))) text.chop(1);
    return text.trimmed();
}

}  // namespace

frmFXOpts::frmFXOpts() {
    setWindowTitle(Q("特效设置"));
    // A tool window: small caption, close button only, not in the taskbar.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(kWidth, kHeight);
    setFont(PixelFont(11));
    BuildLayout();
    PinFonts(this);
}

frmFXOpts::~frmFXOpts() = default;

void frmFXOpts::BuildLayout() {
    strip = new TabStrip(this);
    strip->setGeometry(8, 8, 427, 236);
    strip->AddTab(Q("回响"), QStringLiteral("ECHO"));
    strip->AddTab(Q("周相移动"), QStringLiteral("SHIFT"));
    strip->AddTab(Q("均衡器"), QStringLiteral("EQ"));
    strip->AddTab(Q("放大器"), QStringLiteral("AMPL"));
    connect(strip, &TabStrip::Click, this, [this] { strip_Click(); });

    // The panels lie on top of each other over the strip's body.
    for (QWidget** panel : {&picReverb, &picShift, &picEQ, &picAmpl}) {
        *panel = new QWidget(this);
        (*panel)->setGeometry(16, 32, 415, 206);
    }

    // Echo.
    lblReverbLen = Label(picReverb, "长度 (毫秒):", 52, 28);
    sldReverbLen = Slider(picReverb, Qt::Horizontal, {118, 26, 241, 27}, 1, 1000, QSlider::NoTicks);
    lbl1ms = Label(picReverb, "1 ms", 125, 51);
    lbl1000ms = Label(picReverb, "1000 ms", 310, 51);
    lblReverbFactor = Label(picReverb, "音效增强:", 52, 79);
    sldReverbAmp = Slider(picReverb, Qt::Horizontal, {118, 78, 241, 27}, 1, 9, QSlider::TicksBelow);

    // Phase shift: six rows, 21 pixels apart.
    struct Row {
        QLabel** label;
        QSlider** slider;
        const char* caption;
        int min, max;
    };
    const Row rows[] = {
        {&lblShDry, &sldShDry, "Dry:", -10, 10},
        {&lblShWet, &sldShWet, "Wet:", -10, 10},
        {&lblShFb, &sldShFb, "回放:", -9, 9},
        {&lblSwpRt, &sldShSwpRate, "扫描速度:", 1, 15},
        {&lblShSwpRange, &sldShSwpRange, "扫描范围:", 30, 60},
        {&lblShFreq, &sldShFreq, "频率:", -10, 150},
    };
    int y = 17;
    for (const Row& r : rows) {
        *r.label = Label(picShift, r.caption, 18, y);
        *r.slider = Slider(picShift, Qt::Horizontal, {102, y, 275, 18}, r.min, r.max, QSlider::NoTicks);
        y += 21;
    }
    // Screen readers name each slider by what it sets: its label's text without the colon.
    for (const auto& [slider, label] : {std::pair{sldReverbLen, lblReverbLen}, {sldReverbAmp, lblReverbFactor},
                                        {sldShDry, lblShDry}, {sldShWet, lblShWet}, {sldShFb, lblShFb},
                                        {sldShSwpRate, lblSwpRt}, {sldShSwpRange, lblShSwpRange},
                                        {sldShFreq, lblShFreq}})
        slider->setAccessibleName(ReaderName(label->text()));

    // Equalizer: slider and label 0 are placed and copied when the band count is known.
    lbl12DB = Label(picEQ, "[-12;12] dB", 30, 20);
    lbl12DB->setFont(PixelFont(9));
    lbl12DB->adjustSize();
    picEQAmp = new GdiSurfaceWidget(kCurveBack, picEQ);
    picEQAmp->setGeometry(129, 15, 181, 23);
    // The curve is drawn before the panel is first shown: give the surface its size now.
    picEQAmp->Surface().Resize(picEQAmp->contentsRect().width(), picEQAmp->contentsRect().height());
    sldEQ.push_back(NewBandSlider());
    auto* label0 = new QLabel(picEQ);
    label0->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label0->move(0, kBandLabelTop);
    lblEQID.push_back(label0);

    // Amplifier.
    lblAmplBy = Label(picAmpl, "增强:", 39, 35);
    sldAmplDB = Slider(picAmpl, Qt::Horizontal, {104, 35, 246, 26}, -12, 12, QSlider::TicksBelow);
    lblAmplDB = Label(picAmpl, "", 366, 35);
    lblAmplDB->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sldAmplDB->setAccessibleName(ReaderName(lblAmplBy->text()));
    picEQAmp->setAccessibleName(Q("均衡器曲线"));

    // What each slider writes into the processor; v is the slider's value.
    OnUserChange(sldReverbLen, [this](int v) { dsp_->EchoLength(v); });
    OnUserChange(sldReverbAmp, [this](int v) { dsp_->EchoAmp(Tenth(v)); });
    OnUserChange(sldShDry, [this](int v) { dsp_->PhaseShiftDry(Tenth(v)); });
    OnUserChange(sldShWet, [this](int v) { dsp_->PhaseShiftWet(Tenth(v)); });
    OnUserChange(sldShFb, [this](int v) { dsp_->PhaseShiftFeedback(Tenth(v)); });
    OnUserChange(sldShSwpRate, [this](int v) { dsp_->PhaseShiftSweepRate(Tenth(v)); });
    OnUserChange(sldShSwpRange, [this](int v) { dsp_->PhaseShiftSweepRange(Tenth(v)); });
    OnUserChange(sldShFreq, [this](int v) { dsp_->PhaseShiftFrequency(static_cast<float>(v)); });
    OnUserChange(sldAmplDB, [this](int) { sldAmplDB_Change(); });

    // The effect switches, one per panel at the same free place below its controls.
    QWidget* panelOf[4] = {picReverb, picShift, picAmpl, picEQ};
    for (int i = 0; i < 4; ++i) {
        auto* box = new QCheckBox(Q("启用"), panelOf[i]);
        box->adjustSize();
        box->move(18, 180);
        connect(box, &QCheckBox::clicked, this, [this, i] { chkFXOn_Click(i); });
        chkFXOn[std::size_t(i)] = box;
    }
    // Four boxes read "启用": a screen reader tells them apart by their effect.
    const char* effects[4] = {"启用回响", "启用周相移动", "启用放大器", "启用均衡器"};
    for (int i = 0; i < 4; ++i) chkFXOn[std::size_t(i)]->setAccessibleName(Q(effects[i]));
}

QSlider* frmFXOpts::NewBandSlider() {
    // Minimum at the top: up means more gain, and so do the Up and Page Up keys.
    QSlider* s = Slider(picEQ, Qt::Vertical, {0, kBandTop, kBandWidth, kBandHeight}, -kBandSliderMax,
                        kBandSliderMax, QSlider::TicksBothSides);
    s->setInvertedAppearance(true);
    s->setInvertedControls(true);
    s->installEventFilter(this);
    const std::size_t index = sldEQ.size();
    OnUserChange(s, [this, index](int) { sldEQ_Change(index); });
    return s;
}

QLabel* frmFXOpts::NewBandLabel(const QLabel* model) {
    auto* l = new QLabel(picEQ);
    l->setAlignment(model->alignment());
    l->setFont(model->font());
    l->move(model->x(), model->y());
    return l;
}

void frmFXOpts::OnUserChange(QSlider* slider, std::function<void(int)> handler) {
    auto run = [this, slider, handler] {
        if (dsp_) handler(slider->value());
    };
    // Moves by drag, track click, keys or wheel; a click on the handle writes the value again.
    connect(slider, &QSlider::valueChanged, this, run);
    connect(slider, &QSlider::sliderReleased, this, run);
}

void frmFXOpts::ShowEx(clsDSP& dsp, QWidget* owner) {
    // 1.
    dsp_ = &dsp;
    curvePoints.assign(std::size_t(dsp.EqualizerBands()), {0.0, 0.0});
    if (owner != parentWidget()) setParent(owner, windowFlags());
    // 2.
    strip_Click();
    // 3.
    LoadSliders();
    // 4.
    sldAmplDB_Change();
    // 5.
    SetUpEqualizer();
    // 6.
    exec();
    dsp_ = nullptr;
}

void frmFXOpts::LoadSliders() {
    const clsDSP& d = *dsp_;
    const std::pair<QSlider*, float> values[] = {
        {sldReverbAmp, d.EchoAmp() * 10.0f},
        {sldReverbLen, static_cast<float>(d.EchoLength())},
        {sldShDry, d.PhaseShiftDry() * 10.0f},
        {sldShWet, d.PhaseShiftWet() * 10.0f},
        {sldShFb, d.PhaseShiftFeedback() * 10.0f},
        {sldShFreq, d.PhaseShiftFrequency()},
        {sldShSwpRange, d.PhaseShiftSweepRange() * 10.0f},
        {sldShSwpRate, d.PhaseShiftSweepRate() * 10.0f},
        {sldAmplDB, static_cast<float>(d.AmplifyDB())},
    };
    for (const auto& [slider, value] : values) {
        const QSignalBlocker quiet(slider);  // loading is not a user's move
        slider->setValue(Nearest(value));
    }
    for (int i = 0; i < 4; ++i) {
        QCheckBox* box = chkFXOn[std::size_t(i)];
        const QSignalBlocker quiet(box);
        box->setChecked((d.EffectsUsed() & (int32_t{1} << i)) != 0);
    }
}

void frmFXOpts::SetUpEqualizer() {
    const int n = dsp_->EqualizerBands();
    const int left0 = Nearest(double(picEQ->contentsRect().width()) / n - kBandWidth);
    sldEQ[0]->move(left0, kBandTop);
    lblEQID[0]->move(left0 + kBandLabelIndent, kBandLabelTop);
    // Copies of element 0 for bands 1 ... n-1, made once per band count.
    while (int(sldEQ.size()) > n) {
        delete sldEQ.back();
        sldEQ.pop_back();
        delete lblEQID.back();
        lblEQID.pop_back();
    }
    while (int(sldEQ.size()) < n) {
        QSlider* s = NewBandSlider();
        const int left = sldEQ.back()->x() + kBandWidth + kBandGap;
        s->move(left, kBandTop);
        s->show();
        QLabel* l = NewBandLabel(lblEQID[0]);
        l->move(left + kBandLabelIndent, kBandLabelTop);
        l->show();
        sldEQ.push_back(s);
        lblEQID.push_back(l);
    }
    for (int i = 0; i < n; ++i) {
        QSlider* s = sldEQ[std::size_t(i)];
        {
            const QSignalBlocker quiet(s);
            s->setValue(Nearest(-dsp_->EqualizerBandGainDB(i)));
        }
        QLabel* l = lblEQID[std::size_t(i)];
        l->setText(BandLabel(dsp_->EqualizerBandFrequency(i)));
        l->adjustSize();
        s->setAccessibleName(l->text());  // the band it sets
    }
    DrawEQCurve();
}

QString frmFXOpts::BandLabel(int32_t hz) {
    if (hz <= 1000) return QString::number(hz) + QStringLiteral(" Hz");
    return QString::number(hz / 1000) + QStringLiteral(" kHz");
}

void frmFXOpts::strip_Click() {
    const QString key = strip->SelectedKey();
    QWidget* shown = key == QLatin1String("ECHO")    ? picReverb
                     : key == QLatin1String("SHIFT") ? picShift
                     : key == QLatin1String("EQ")    ? picEQ
                     : key == QLatin1String("AMPL")  ? picAmpl
                                                     : nullptr;
    if (!shown) return;  // an unknown key changes nothing
    for (QWidget* panel : {picReverb, picShift, picEQ, picAmpl}) panel->setVisible(panel == shown);
}

void frmFXOpts::sldAmplDB_Change() {
    const int v = sldAmplDB->value();
    dsp_->AmplifyDB(v);
    lblAmplDB->setText(QString::number(v) + QStringLiteral(" dB"));
    lblAmplDB->adjustSize();
}

void frmFXOpts::sldEQ_Change(std::size_t index) {
    // The slider's minimum is at the top, where the gain is highest.
    dsp_->EqualizerBandGainDB(static_cast<int32_t>(index), static_cast<float>(-sldEQ[index]->value()));
    DrawEQCurve();
}

void frmFXOpts::chkFXOn_Click(int index) {
    if (!dsp_) return;
    const int32_t bit = int32_t{1} << index;
    const int32_t used = dsp_->EffectsUsed();
    dsp_->EffectsUsed(chkFXOn[std::size_t(index)]->isChecked() ? (used | bit) : (used & ~bit));
    if (EffectSwitched) EffectSwitched(index);
}

bool frmFXOpts::eventFilter(QObject* watched, QEvent* event) {
    // A right-button release over a band slider puts the band back to 0 dB.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        for (std::size_t i = 0; i < sldEQ.size(); ++i) {
            if (sldEQ[i] != watched) continue;
            {
                const QSignalBlocker quiet(sldEQ[i]);
                sldEQ[i]->setValue(0);
            }
            if (dsp_) sldEQ_Change(i);
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The picture of the band sliders: a point per band on its vertical line, joined by cosine
// interpolation in fifth-pixel steps, each piece coloured by its height (red boosted at the
// top, orange at 0 dB, green cut at the bottom). It shows the slider positions, not the
// filters' response.
void frmFXOpts::DrawEQCurve() {
    DrawingSurface& s = picEQAmp->Surface();
    const HDC dc = s.hDC();
    const int n = static_cast<int>(sldEQ.size());
    curvePoints.resize(std::size_t(n));

    s.Cls();
    const int H = s.ClientHeight();
    const int W = s.ClientWidth();
    s.BackColor(kCurveBack);
    const int dx = Nearest(double(W - 10) / n);
    const double m = sldEQ[0]->maximum();
    for (int i = 1; i <= n; ++i) {
        const double v = sldEQ[std::size_t(i - 1)]->value();
        curvePoints[std::size_t(i - 1)] = {double(dx * i - 4), H / 2.0 + (v / m) * (H / 2.0)};
    }

    s.Cls();
    HPEN pen = CreatePen(PS_SOLID, 1, kBandLine);
    const HGDIOBJ previous = SelectObject(dc, pen);
    for (const auto& [x, y] : curvePoints) {
        MoveToEx(dc, int(x), 2, nullptr);
        LineTo(dc, int(x), H - 2);
    }

    const int x1 = int(curvePoints[0].first);
    const int y1 = Nearest(curvePoints[0].second);
    SetPixel(dc, x1, y1, kFirstPoint);
    MoveToEx(dc, x1, y1, nullptr);

    // Changes the pen only when a piece's colour differs from the last one's.
    COLORREF penColor = kBandLine;
    auto usePen = [&](COLORREF color) {
        if (color == penColor) return;
        HPEN next = CreatePen(PS_SOLID, 1, color);
        SelectObject(dc, next);
        DeleteObject(pen);
        pen = next;
        penColor = color;
    };
    auto heightColor = [H](int yp) {
        return static_cast<COLORREF>(GradientColor(float(H), float(yp), kCurveBoost, kCurveFlat, kCurveCut));
    };

    if (n == 1) {
        // No neighbour to interpolate towards: the band's level as a flat line across the box.
        const int yp = Nearest(curvePoints[0].second - 0.5);
        usePen(heightColor(yp));
        MoveToEx(dc, 2, yp, nullptr);
        LineTo(dc, W - 2, yp);
    }
    for (int i = 0; i + 1 < n; ++i) {
        const auto [xa, ya] = curvePoints[std::size_t(i)];
        const double yb = curvePoints[std::size_t(i + 1)].second;
        for (int j = 0; j <= 5 * dx; ++j) {
            const double t = double(j) / 5.0 / dx;
            const double c = (1.0 - std::cos(std::numbers::pi * t)) / 2.0;
            const double y = (1.0 - c) * ya + c * yb;
            const int yp = Nearest(y - 0.5);
            usePen(heightColor(yp));
            LineTo(dc, Nearest(xa + j / 5.0), yp);
        }
    }

    SelectObject(dc, previous);
    DeleteObject(pen);
}
