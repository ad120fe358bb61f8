#include "shell/Form1.h"

#include "capture/WaveInRecorder.h"
#include "display/modDraw.h"
#include "effects/clsDSP.h"
#include "effects_dialog/frmFXOpts.h"
#include "encoder/EncoderWAV.h"
#include "platform/VbError.h"
#include "platform/kernel32.h"
#include "platform/messageloop.h"
#include "platform/qt/DisplayAccessible.h"
#include "platform/qt/GdiSurfaceWidget.h"
#include "platform/qt/ProgramFont.h"
#include "platform/qt/QtWindowMap.h"
#include "platform/qt/SleepInhibitor.h"
#include "platform/qt/WindowPlacement.h"
#include "platform/user32.h"
#include "shell/About.h"
#include "shell/DisplayTicker.h"
#include "shell/FrmST.h"
#include "shell/ModFolderSetFileFocus.h"
#include "shell/Module1.h"
#include "shell/StatusNotice.h"
#include "shell/modFormat.h"
#include "shell/WrapButton.h"
#include "shell/modIcon.h"
#include "shell/modNumbering.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <cmath>
#include <cstring>

namespace {

constexpr int kWindowWidth = 359;
constexpr int kWindowHeight = 375;
constexpr int kStatusBarHeight = 19;
constexpr int kStatusPanel1Width = 160;
constexpr int kTickMs = 25;
constexpr int kMeterSmoothing = 3;  // each meter averages its last three peaks
constexpr int kVolumeMax = 65535;
constexpr int32_t kMaxRate = 96000;  // the effects processor's limit
// Below this a "rate" is a typing slip (a lone "1"), not audio: refused before the chooser
// or a start takes it as a format.
constexpr int32_t kMinRate = 1000;
// How long the rate and channels stay unchanged before the device is readied in them.
constexpr int kFormatSettleMs = 150;
constexpr float kFullScale = 32768.0f;

// Meter gradient: green at 0, amber at 0.5, red at 1.
constexpr int32_t kMeterLow = 0x0000FF00;   // (0, 255, 0)
constexpr int32_t kMeterMid = 0x0022A8E1;   // (225, 168, 34)
constexpr int32_t kMeterHigh = 0x000000FF;  // (255, 0, 0)

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Fonts are given in pixels, as the layout is: 8.25 pt at 96 dpi is 11 px. The CJK faces
// carry the Chinese texts, which the Windows faces named first have no glyphs for here.
QFont PixelFont(const QStringList& families, int pixels) { return ProgramFont(families, pixels); }

// The device list, listed anew each time it opens: the server's sources come and go.
class DeviceComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    std::function<void()> aboutToShowPopup;
    void showPopup() override {
        if (aboutToShowPopup) aboutToShowPopup();
        QComboBox::showPopup();
    }
};

constexpr const char* kGoneMark = "（已移除）";

// The window's style sheet stops Qt's font propagation (a control under it takes the
// desktop's font for its class), so each control takes its parent's font as it is made.
void TakeParentFont(QWidget* w) {
    if (w->parentWidget() != nullptr && !w->testAttribute(Qt::WA_SetFont)) w->setFont(w->parentWidget()->font());
}

template <class W>
W* Place(W* w, int x, int y, int width, int height) {
    TakeParentFont(w);
    w->setGeometry(x, y, width, height);
    return w;
}

QLabel* Label(QWidget* parent, const char* text, int x, int y) {
    auto* l = new QLabel(Q(text), parent);
    TakeParentFont(l);  // sized for the font it shows
    l->adjustSize();
    l->move(x, y);
    return l;
}

QPushButton* Button(QWidget* parent, const char* text, int x, int y, int w, int h) {
    auto* b = new QPushButton(Q(text), parent);
    b->setAutoDefault(false);
    return Place(b, x, y, w, h);
}

}  // namespace

Form1::Form1(QWidget* parent) : QWidget(parent) {
    // One class for every main window; registering it again (a second window) is harmless.
    RegisterWindowClassA("MivaltoForm1", &Form1::WindowProc);
    hWnd_ = CreateWindowExA(0, "MivaltoForm1", "MivaltoV3.9", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    RegisterQtWindow(hWnd_, this);
    BuildLayout();
    Form_Load();
}

Form1::~Form1() {
    Form_Unload();
    // The listen-back window outlives a closed main window, not the main window's object.
    delete frmST_;
    UnregisterQtWindow(hWnd_);
    if (hWnd_ != 0) DestroyWindow(hWnd_);
}

LRESULT Form1::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == MM_WIM_DEVICESCHANGED) {
        if (auto* f = qobject_cast<Form1*>(QtWidgetForWindow(hwnd)); f && !f->unloaded_) {
            f->RefreshDeviceList();
            f->FollowSoundServer();
        }
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void Form1::BuildLayout() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("MivaltoV3.9"));
    setWindowIcon(ProgramIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kWindowWidth, kWindowHeight);
    setFont(PixelFont({QStringLiteral("Tahoma")}, 11));
    // Frames as etched lines with the title set into the top line, so the controls' fixed
    // positions (from the frame's top edge) sit inside them as intended.
    setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 6px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
        " left: 7px; top: -1px; padding: 0px 2px; }"));

    // Input frame.
    frmInp = Place(new QGroupBox(Q("输入"), this), 8, 0, 345, 87);
    QLabel* lblDev = Label(frmInp, "设备:", 24, 15);
    auto* devices = Place(new DeviceComboBox(frmInp), 72, 12, 241, 21);
    devices->aboutToShowPopup = [this] { RefreshDeviceList(); };
    cboDev = devices;
    QLabel* lblRecLine = Label(frmInp, "线路:", 24, 32);
    cboRecLine = Place(new QComboBox(frmInp), 72, 32, 241, 21);
    QLabel* lblVol = Label(frmInp, "声音:", 24, 56);
    sldVol = Place(new QSlider(Qt::Horizontal, frmInp), 64, 56, 214, 23);
    sldVol->setRange(0, kVolumeMax);
    sldVol->setSingleStep(kVolumeMax / 100);
    sldVol->setPageStep(kVolumeMax / 10);
    lblVolPer = Label(frmInp, "100%", 288, 56);
    lblVolPer->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // Output frame with its borderless panel.
    frmOut = Place(new QGroupBox(Q("输出"), this), 8, 88, 346, 95);
    // 77 rather than 73 high, so the rate box (56 + 21) is not cut off at the bottom.
    auto* panel = Place(new QWidget(frmOut), 8, 16, 336, 77);
    panel->setFont(PixelFont({QStringLiteral("MS Sans Serif")}, 11));
    txtFile = Place(new QLineEdit(panel), 8, 0, 213, 19);
    txtFile->setReadOnly(true);
    cmdBrowse = Button(panel, "...", 224, 0, 31, 19);
    Command3 = Button(panel, "打开文件夹", 256, 0, 73, 19);
    QLabel* lblWAVFmt = Label(panel, "WAV格式:", 8, 30);
    txtWAVFmt = Place(new QLineEdit(panel), 64, 28, 216, 19);
    txtWAVFmt->setReadOnly(true);
    {
        QPalette p = txtWAVFmt->palette();
        p.setColor(QPalette::Base, p.color(QPalette::Button));
        txtWAVFmt->setPalette(p);
    }
    cmdSelFmt = Button(panel, "...", 288, 28, 31, 19);
    QLabel* lblSamplerate = Label(panel, "取样:", 8, 56);
    cboSamplerate = Place(new QComboBox(panel), 64, 56, 86, 21);
    cboSamplerate->setEditable(true);
    cboSamplerate->setInsertPolicy(QComboBox::NoInsert);
    cboSamplerate->addItems({"44100", "22050", "11025", "8000"});
    cboSamplerate->lineEdit()->setContextMenuPolicy(Qt::NoContextMenu);
    cboSamplerate->lineEdit()->setAcceptDrops(false);
    cboSamplerate->lineEdit()->installEventFilter(this);
    // Digits only, whatever way text arrives (typing, an input method, the selection paste);
    // no completion, which would turn a typed "1" into "11025".
    cboSamplerate->setCompleter(nullptr);
    cboSamplerate->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), cboSamplerate));
    // A typed rate is taken by the next start, never as a choice: QComboBox would take a
    // typed text that matches an entry as that entry chosen when the box loses focus (Tab, a
    // click on the start button, the window's close) and run the chooser.
    disconnect(cboSamplerate->lineEdit(), &QLineEdit::editingFinished, cboSamplerate, nullptr);
    chkStereo = Place(new QCheckBox(Q("立体声"), panel), 152, 56, 91, 16);

    // Operations frame, never disabled.
    frmOps = Place(new QGroupBox(Q("操作"), this), 8, 184, 345, 57);
    cmdFXOpts = Button(frmOps, "设置", 8, 16, 41, 33);
    cmdFXOpts->setFont(PixelFont({QStringLiteral("SimSun")}, 12));
    Command4 = Place(new WrapButton(Q("最小化至系统托盘"), frmOps), 48, 16, 65, 33);
    Command4->setAutoDefault(false);
    cmdDo = Button(frmOps, kCaptionIdle, 120, 8, 125, 41);
    cmdDo->setFont(PixelFont({QStringLiteral("SimSun")}, 14));
    cmdDo->setDefault(true);
    CmdST = Button(frmOps, "试听", 248, 16, 49, 33);
    Command1 = Button(frmOps, "关于", 296, 16, 41, 33);

    // Displays.
    frmVis = Place(new QGroupBox(Q("效果"), this), 8, 248, 345, 97);
    picFreq = Place(new GdiSurfaceWidget(RGB(0, 0, 0), frmVis), 24, 16, 151, 30);
    picAmpl = Place(new GdiSurfaceWidget(RGB(0, 0, 0), frmVis), 176, 16, 159, 30);
    const COLORREF face = ColorRefFromQColor(palette().color(QPalette::Button));
    QLabel* lblVUL = Label(frmVis, "左声道:", 16, 56);
    picVUL = Place(new GdiSurfaceWidget(face, frmVis), 72, 48, 262, 23);
    QLabel* lblVUR = Label(frmVis, "右声道:", 16, 80);
    picVUR = Place(new GdiSurfaceWidget(face, frmVis), 72, 72, 262, 23);
    // Their drawing scales its points to the screen's pixels: crisp on a high-density screen.
    for (GdiSurfaceWidget* box : {picFreq, picAmpl, picVUL, picVUR}) box->DrawAtDevicePixels(true);

    lblNotice = Place(new QLabel(Q("Mivalto 录音机 · 意见与建议欢迎反馈"), this), 8, 344, 345, 25);
    lblNotice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The 11 rows between the display frame's bottom edge and the status bar: a pixel smaller
    // than the window's font, whose Chinese glyphs are 12 rows high.
    lblNotice->setFont(PixelFont({QStringLiteral("Tahoma")}, 10));
    lblNotice->setContentsMargins(0, 1, 0, 0);

    // Status bar docked at the bottom (over the notice's unused lower part): two sunken
    // text panels, the file size and the time.
    sbar = Place(new QWidget(this), 0, kWindowHeight - kStatusBarHeight, kWindowWidth, kStatusBarHeight);
    sbar->setAutoFillBackground(true);
    sbarPanel1 = Place(new TextPanel(sbar), 1, 1, kStatusPanel1Width, kStatusBarHeight - 2);
    sbarPanel2 = Place(new TextPanel(sbar), kStatusPanel1Width + 3, 1,
                       kWindowWidth - kStatusPanel1Width - 4, kStatusBarHeight - 2);
    for (TextPanel* p : {sbarPanel1, sbarPanel2}) {
        p->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        p->setIndent(3);
        // Opaque: a new text repaints the panel alone, not the status bar beneath it.
        p->setAutoFillBackground(true);
    }
    sbar->raise();

    // Each label is its control's: a screen reader on Linux names a list by the label it is
    // labelled by (a combo box's own name there is its text).
    for (const auto& [label, control] : {std::pair<QLabel*, QWidget*>{lblDev, cboDev}, {lblRecLine, cboRecLine},
                                         {lblVol, sldVol}, {lblWAVFmt, txtWAVFmt}, {lblSamplerate, cboSamplerate},
                                         {lblVUL, picVUL}, {lblVUR, picVUR}})
        label->setBuddy(control);
    NameForReaders();

    // Effect switches: a frame beyond the right edge that nothing shows.
    frmEffects = Place(new QGroupBox(Q("特效/滤镜"), this), 360, 328, 347, 65);
    const char* fxNames[4] = {"回声", "周相移动", "放大器", "均衡器"};
    for (int i = 0; i < 4; ++i) {
        chkFX[std::size_t(i)] = Place(new QCheckBox(Q(fxNames[i]), frmEffects), 8 + 84 * i, 24, 80, 17);
        connect(chkFX[std::size_t(i)], &QCheckBox::clicked, this, [this, i] { chkFX_Click(i); });
    }
    frmEffects->setVisible(false);

    sbarNotice = new StatusNotice(sbar);
    Mnu_Menu = new QMenu(this);
    Mnu_Menu->setObjectName(QStringLiteral("Mnu_Menu"));
    显示Mivalto = Mnu_Menu->addAction(Q("显示Mivalto"), this, [this] { ShowFromTray(); });
    ddd = Mnu_Menu->addSeparator();
    退出 = Mnu_Menu->addAction(Q("退出"), this, [this] { close(); });
    // The parts the controls make themselves (the rate box's field), the notice and the menu.
    PinFonts(this);
    Mnu_Menu->setFont(font());

    captionRecording_ = Q(kCaptionRecording);
    tmrVis = new QTimer(this);
    tmrVis->setInterval(kTickMs);
    tmrVis->setTimerType(Qt::PreciseTimer);

    // No handler runs once the window is unloaded: a focus change or a late signal during the
    // shutdown would reach objects already released.
    const auto live = [this](void (Form1::*handler)()) {
        return [this, handler] {
            if (!unloaded_) (this->*handler)();
        };
    };
    connect(cboDev, &QComboBox::activated, this, live(&Form1::cboDev_Click));
    connect(cboRecLine, &QComboBox::activated, this, live(&Form1::cboRecLine_Click));
    connect(sldVol, &QSlider::valueChanged, this, live(&Form1::ApplyVolume));
    connect(cboSamplerate, &QComboBox::activated, this, live(&Form1::cboSamplerate_Click));
    connect(chkStereo, &QCheckBox::clicked, this, live(&Form1::chkStereo_Click));
    connect(cmdSelFmt, &QPushButton::clicked, this, live(&Form1::ChooseOutputFormat));
    connect(cmdFXOpts, &QPushButton::clicked, this, live(&Form1::cmdFXOpts_Click));
    connect(cmdDo, &QPushButton::clicked, this, live(&Form1::ToggleRecording));
    connect(Command4, &QPushButton::clicked, this, live(&Form1::Command4_Click));
    connect(cmdBrowse, &QPushButton::clicked, this, live(&Form1::cmdBrowse_Click));
    connect(Command3, &QPushButton::clicked, this, live(&Form1::Command3_Click));
    connect(Command1, &QPushButton::clicked, this, live(&Form1::Command1_Click));
    connect(CmdST, &QPushButton::clicked, this, live(&Form1::CmdST_Click));
    ticker_ = std::make_unique<DisplayTicker>(
        tmrVis, DisplayTicker::Owner{
                    [this] { tmrVis_Timer(); },
                    [this] { return DisplaysSettled(); },
                    [this](int ticks) {
                        // Each skipped tick would have put the same peaks into the smoothers and
                        // the same step into the spectrum bars.
                        for (int tick = 0; tick < std::min(ticks, kMeterSmoothing); ++tick) {
                            clsSmoothL.SmoothAdd(tickPeakL_);
                            clsSmoothR.SmoothAdd(tickPeakR_);
                        }
                        clsVis.AdvanceBars(ticks);
                    },
                    [this] { return clsRecorder && clsRecorder->IsRecording(); }});
    // The capture format as set, a moment after the last change (a typed rate changes at
    // every key), so the device waits ready in it.
    formatSettled_ = new QTimer(this);
    formatSettled_->setSingleShot(true);
    formatSettled_->setInterval(kFormatSettleMs);
    connect(formatSettled_, &QTimer::timeout, this, [this] { ExpectCaptureFormat(); });
    connect(cboSamplerate, &QComboBox::currentTextChanged, formatSettled_, qOverload<>(&QTimer::start));
    connect(chkStereo, &QCheckBox::toggled, formatSettled_, qOverload<>(&QTimer::start));
}

void Form1::NameForReaders() {
    // A screen reader names a control by its label only where the label is its buddy; these
    // say what each control is (a frame's title would otherwise name all its controls).
    const std::pair<QWidget*, const char*> names[] = {
        {cboDev, "设备"},
        {cboRecLine, "线路"},
        {sldVol, "声音"},
        {txtFile, "输出文件"},
        {cmdBrowse, "选择输出文件"},
        {txtWAVFmt, "WAV格式"},
        {cmdSelFmt, "选择WAV格式"},
        {cboSamplerate, "取样"},
        {cboSamplerate->lineEdit(), "取样"},
        {picFreq, "频谱"},
        {picAmpl, "波形"},
        {picVUL, "左声道"},
        {picVUR, "右声道"},
        {sbarPanel1, "文件大小"},
        {sbarPanel2, "时间"},
    };
    for (const auto& [w, name] : names) w->setAccessibleName(Q(name));
    cmdBrowse->setToolTip(Q("选择输出文件"));
    cmdSelFmt->setToolTip(Q("选择WAV格式"));
    picFreq->setAccessibleDescription(Q("录音的频谱"));
    picAmpl->setAccessibleDescription(Q("录音的波形"));
    meterLevels_ = {new AccessibleLevel(picVUL, 0, 100), new AccessibleLevel(picVUR, 0, 100)};
}

void Form1::Form_Load() {
    // 1. The six objects, the capture object with its events connected.
    clsRecorder = std::make_unique<WaveInRecorder>();
    clsRecorder->GotData = [this](std::span<int16_t> intBuffer, int32_t& lngLen) {
        clsRecorder_GotData(intBuffer, lngLen);
    };
    clsRecorder->DeviceLost = [this] { clsRecorder_DeviceLost(); };
    clsEncoder = std::make_unique<EncoderWAV>();
    clsEncoder->NextFile = [this] { return ClaimNextPiece(); };
    clsEffects = std::make_unique<clsDSP>();
    sleepInhibitor = std::make_unique<SleepInhibitor>();
    // 2. Display objects: each meter averages its last three peaks.
    clsSmoothL.SmoothNew(kMeterSmoothing);
    clsSmoothR.SmoothNew(kMeterSmoothing);
    // 3. Rate and channels; the handlers do nothing yet.
    cboSamplerate->setCurrentIndex(0);
    chkStereo->setChecked(true);
    // 4.
    intVisBuffer.assign(1024, 0);
    // 5.
    blnLoaded = true;
    // 6.-8.
    ShowOutputFormat();
    ExpectCaptureFormat();
    FillDeviceList();
    clsRecorder->WatchDevices(hWnd_);
    // Not a box at start: the list fills by itself once the server answers.
    serverDown_ = !clsRecorder->DriverAvailable();
    if (serverDown_) sbarNotice->Say(Q(kNoServerNotice));
    clsEffects->samplerate(cboSamplerate->currentText().toInt());
    clsEffects->Channels(static_cast<int16_t>(chkStereo->isChecked() ? 2 : 1));
    // 9.
    sbarPanel1->setText(Q("文件大小: 0 Bytes"));
    sbarPanel2->setText(Q("时间: 0:00"));
    ShowCentred(this);
    // 10.
    StartupNumbering();
    ticker_->Start();
    // 11.
    AddTrayIcon(*this);
}

void Form1::Form_Unload() {
    if (unloaded_) return;
    if (clsRecorder && clsRecorder->IsRecording()) ToggleRecording();
    unloaded_ = true;
    ticker_->Stop();
    formatSettled_->stop();
    if (clsRecorder) clsRecorder->WatchDevices(0);
    clsRecorder.reset();
    clsEncoder.reset();
    sleepInhibitor.reset();
    ReleaseOutput();
    RemovePreparedFile();
    RemoveTrayIcon(*this);
}

void Form1::EndSession() {
    sessionEnding_ = true;
    if (!unloaded_ && clsRecorder && clsRecorder->IsRecording()) StopRecording();
}

void Form1::RemovePreparedFile() {
    // The empty file made for a next recording that never came: not left behind, unless
    // another window has started recording into it meanwhile.
    if (preparedFile_.empty()) return;
    const CounterLock lock;
    if (FileLength(preparedFile_) == 0 && !FileClaimed(preparedFile_)) DeleteFileA(preparedFile_.c_str());
    preparedFile_.clear();
}

void Form1::closeEvent(QCloseEvent* event) {
    Form_Unload();
    event->accept();
}

// ---------------------------------------------------------------- input controls

void Form1::FillDeviceList() {
    cboDev->clear();
    const int32_t n = clsRecorder->DeviceCount();
    for (int32_t i = 0; i < n; ++i) {
        const QString name = QString::fromStdString(clsRecorder->DeviceName(i));
        cboDev->addItem(name);
        cboDev->setItemData(i, QString::fromStdString(clsRecorder->DeviceKey(i)), kDeviceKeyRole);
        cboDev->setItemData(i, name, kDeviceNameRole);
    }
    cboDev->setCurrentIndex(-1);
}

void Form1::RefreshDeviceList() {
    const int current = cboDev->currentIndex();
    const QString key = current >= 0 ? cboDev->itemData(current, kDeviceKeyRole).toString() : QString();
    const QString name = current >= 0 ? cboDev->itemData(current, kDeviceNameRole).toString() : QString();
    const bool wasGone = current >= 0 && cboDev->itemData(current, kDeviceGoneRole).toBool();

    std::vector<std::pair<QString, QString>> listed;  // key, name
    const int32_t n = clsRecorder->DeviceCount();
    for (int32_t i = 0; i < n; ++i)
        listed.emplace_back(QString::fromStdString(clsRecorder->DeviceKey(i)),
                            QString::fromStdString(clsRecorder->DeviceName(i)));
    const bool keptThere =
        key.isEmpty() || std::any_of(listed.begin(), listed.end(), [&](const auto& d) { return d.first == key; });

    // Unchanged (the same devices, the gone one still marked): leave the list alone, it may
    // be open in front of the user.
    const int expected = static_cast<int>(listed.size()) + (keptThere ? 0 : 1);
    bool same = expected == cboDev->count();
    for (int i = 0; same && i < expected; ++i) {
        const bool gone = i == static_cast<int>(listed.size());
        same = cboDev->itemData(i, kDeviceKeyRole).toString() == (gone ? key : listed[std::size_t(i)].first) &&
               cboDev->itemData(i, kDeviceNameRole).toString() == (gone ? name : listed[std::size_t(i)].second) &&
               cboDev->itemData(i, kDeviceGoneRole).toBool() == gone;
    }
    if (same) return;

    const QSignalBlocker quiet(cboDev);
    cboDev->clear();
    for (const auto& [k, v] : listed) {
        cboDev->addItem(v);
        cboDev->setItemData(cboDev->count() - 1, k, kDeviceKeyRole);
        cboDev->setItemData(cboDev->count() - 1, v, kDeviceNameRole);
    }
    if (key.isEmpty()) {
        cboDev->setCurrentIndex(-1);
    } else if (keptThere) {
        cboDev->setCurrentIndex(cboDev->findData(key, kDeviceKeyRole));
        // Back (its server restarted, or it was plugged in again): chosen as before, so a start
        // records it without the user choosing it again. Its lines and volume are read anew:
        // a restarted server may have reset them. A recording never runs on a gone device.
        if (wasGone && !clsRecorder->IsRecording()) {
            const std::string k = key.toStdString();
            if (clsRecorder->SelectedDeviceKey() == k || clsRecorder->SelectDeviceKey(k))
                FillLineList();
            else
                cboRecLine->clear();
        }
    } else {
        // The chosen device went away: it stays named, marked as gone, until another is chosen.
        cboDev->addItem(name + Q(kGoneMark));
        const int gone = cboDev->count() - 1;
        cboDev->setItemData(gone, key, kDeviceKeyRole);
        cboDev->setItemData(gone, name, kDeviceNameRole);
        cboDev->setItemData(gone, true, kDeviceGoneRole);
        cboDev->setCurrentIndex(gone);
    }
}

void Form1::FollowSoundServer() {
    const bool down = !clsRecorder->DriverAvailable();
    if (down && !serverDown_) sbarNotice->Say(Q(kNoServerNotice));
    if (!down && serverDown_) sbarNotice->Withdraw(Q(kNoServerNotice));
    serverDown_ = down;
}

void Form1::cboDev_Click() {
    cboRecLine->clear();
    // By the device's key, never its position: the list may be older than the server's.
    const std::string key = cboDev->currentData(kDeviceKeyRole).toString().toStdString();
    if (clsRecorder->SelectDeviceKey(key))
        FillLineList();
    else
        Warn("没有找到设备！", kTitleProduct);
}

void Form1::FillLineList() {
    cboRecLine->clear();
    const int32_t n = clsRecorder->MixerLineCount();
    for (int32_t i = 0; i < n; ++i)
        cboRecLine->addItem(QString::fromStdString(clsRecorder->MixerLineName(i)));
    const int32_t line = clsRecorder->SelectedMixerLine();
    if (line < 0 || line >= n) return;  // no line to select
    cboRecLine->setCurrentIndex(line);
    cboRecLine_Click();  // a selection by the program runs the same as one by the user
}

void Form1::cboRecLine_Click() {
    if (!clsRecorder->SelectMixerLine(cboRecLine->currentIndex())) Warn("Couldn't select mixer line!", kTitleProduct);
    {
        const QSignalBlocker quiet(sldVol);
        sldVol->setValue(clsRecorder->MixerLineVolume());
    }
    ApplyVolume();
}

void Form1::ApplyVolume() {
    const int value = sldVol->value();
    clsRecorder->MixerLineVolume(value);
    const auto percent = static_cast<int>(static_cast<double>(value) / sldVol->maximum() * 100.0);
    lblVolPer->setText(QString::number(percent) + QLatin1Char('%'));
    lblVolPer->adjustSize();
}

void Form1::cboSamplerate_Click() {
    if (!blnLoaded || unloaded_) return;
    ChooseOutputFormat();
    clsEffects->samplerate(cboSamplerate->currentText().toInt());
}

void Form1::chkStereo_Click() {
    if (!blnLoaded || unloaded_) return;
    ChooseOutputFormat();
    clsEffects->Channels(static_cast<int16_t>(chkStereo->isChecked() ? 2 : 1));
}

void Form1::ExpectCaptureFormat() {
    if (!clsRecorder) return;  // unloaded
    if (const auto rate = TypedRate())
        clsRecorder->ExpectFormat(*rate, static_cast<int16_t>(chkStereo->isChecked() ? 2 : 1));
}

void Form1::ChooseOutputFormat() {
    if (!clsEncoder) return;  // unloaded
    // A typed rate the chooser cannot list formats for is refused, as a start would.
    if (const auto rate = RateForUse())
        clsEncoder->SelectFormat(*rate, static_cast<int16_t>(chkStereo->isChecked() ? 2 : 1), hWnd_,
                                 "选择声音输出格式");
    ShowOutputFormat();
}

void Form1::ShowOutputFormat() {
    if (!clsEncoder) return;  // unloaded
    const QString text = QString::fromStdString(clsEncoder->FormatTag() + " - " + clsEncoder->FormatID());
    txtWAVFmt->setText(text);
    txtWAVFmt->setCursorPosition(0);
    txtWAVFmt->setToolTip(text);  // a compressed format's description is longer than the field
}

void Form1::chkFX_Click(int index) {
    const int32_t bit = int32_t{1} << index;
    const int32_t used = clsEffects->EffectsUsed();
    clsEffects->EffectsUsed(chkFX[std::size_t(index)]->isChecked() ? (used | bit) : (used & ~bit));
}

void Form1::cmdFXOpts_Click() {
    frmFXOpts dialog;
    // The dialog's "启用" boxes switch the same bits as chkFX: keep chkFX in step.
    dialog.EffectSwitched = [this](int index) {
        chkFX[std::size_t(index)]->setChecked((clsEffects->EffectsUsed() & (int32_t{1} << index)) != 0);
    };
    dialog.ShowEx(*clsEffects, this);
}

FrmST* Form1::Preview() const { return frmST_; }

void Form1::CmdST_Click() {
    if (!frmST_) {
        frmST_ = new FrmST();
        frmST_->ShowInFolder = [this](const std::string& path) { ShowInFolder(path); };
    }
    frmST_->Open(strLastFile);
}

bool Form1::RateKeyAccepted(const QString& text, QChar c) {
    if (c == QChar(8)) return true;
    return c >= QLatin1Char('0') && c <= QLatin1Char('9') && text.size() < 5;
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == cboSamplerate->lineEdit() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter runs the default button; it never picks a list entry.
            cmdDo->click();
            return true;
        }
        if (key->matches(QKeySequence::Paste)) return true;
        const QString typed = key->text();
        if (typed.size() == 1 && (typed[0].isPrint() || typed[0] == QChar(8)))
            return !RateKeyAccepted(cboSamplerate->currentText(), typed[0]);
        if (key->key() == Qt::Key_Backspace) return false;
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The focused button takes Enter, any other control hands it to the default button.
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        (focused && focused->isEnabled() ? focused : cmdDo)->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------- recording command

int Form1::Warn(const std::string& text, const char* title) {
    return MessageBoxA(hWnd_, text.c_str(), title, MB_OK | MB_ICONEXCLAMATION);
}

std::optional<int32_t> Form1::TypedRate() const {
    bool ok = false;
    const long rate = cboSamplerate->currentText().trimmed().toLong(&ok);
    if (ok && rate >= kMinRate && rate <= kMaxRate) return static_cast<int32_t>(rate);
    return std::nullopt;
}

std::optional<int32_t> Form1::RateForUse() {
    if (const auto rate = TypedRate()) return rate;
    const QString text = cboSamplerate->currentText().trimmed();
    Warn("采样率 \"" + text.toStdString() + "\" 无效: 请输入 " + std::to_string(kMinRate) + " 到 " +
             std::to_string(kMaxRate) + " 之间的整数 (Hz)!",
         kTitleNotice);
    return std::nullopt;
}

void Form1::ToggleRecording() {
    if (clsRecorder->IsRecording())
        StopRecording();
    else
        StartRecording();
}

void Form1::StartRecording() {
    std::string path = txtFile->text().toStdString();
    if (path.empty()) {
        Warn("没有指定输出文件!", kTitleNotice);
        return;
    }
    // Without a server there is no device to choose or to record: say what is missing.
    if (std::string reason; !clsRecorder->DriverAvailable(&reason)) {
        WarnNoServer(reason);
        return;
    }
    if (cboDev->currentIndex() < 0) {
        Warn("没有选择硬件设备!", kTitleNotice);
        return;
    }
    // The window must record from the device it names: a device that went away, or one whose
    // selection failed, is refused instead of silently recording the system's default.
    const std::string key = cboDev->currentData(kDeviceKeyRole).toString().toStdString();
    if (cboDev->currentData(kDeviceGoneRole).toBool() || key != clsRecorder->SelectedDeviceKey()) {
        Warn("所选的录音设备 \"" + cboDev->currentData(kDeviceNameRole).toString().toStdString() +
                 "\" 已不存在或无法使用，请重新选择设备!",
             kTitleNotice);
        return;
    }
    const auto rate = RateForUse();
    if (!rate) return;
    const int16_t s = chkStereo->isChecked() ? 1 : 0;
    const auto channels = static_cast<int16_t>(s + 1);

    const CounterLock lock;
    if (!ClaimOutput(path)) return;
    takeAutomatic_ = path == AutomaticFilePath(intFileNumber);
    takeFirstFile_ = path;
    takePiece_ = 1;
    if (const int32_t r = clsEncoder->EncoderInit(*rate, channels, path); r != 0) {
        const DWORD err = GetLastError();
        RestoreOutput(path);
        Warn(r == 2 ? CannotCreateText(path, err) : std::string("无法初始化编码器!"), kTitleNotice);
        return;
    }
    clsEffects->samplerate(*rate);
    clsEffects->Channels(channels);
    lngBytesPerSec = *rate * (2 + 2 * s);
    lngRecordedMs = 0;
    writeError_ = false;
    writeErrorCode_ = 0;
    nextSpaceCheck_ = {};  // the first buffer looks
    lowSpaceShown_ = false;
    if (!clsRecorder->StartRecord(*rate, channels)) {
        clsEncoder->EncoderClose();
        RestoreOutput(path);
        lngBytesPerSec = 0;
        if (std::string reason; !clsRecorder->DriverAvailable(&reason))
            WarnNoServer(reason);  // it went away just now
        else
            Warn("不能启动录音功能!", kTitleNotice);
        return;
    }
    sleepInhibitor->Acquire(Q(kSleepLockReason));  // answered later; the take runs meanwhile
    cmdDo->setText(Q(kCaptionRecording));
    WakeDisplays();
    ++dataGeneration_;  // the file holds its header now
    EnableSettings(false);
    WriteFileNumber(intFileNumber);
}

void Form1::WarnNoServer(const std::string& reason) {
    Warn(reason.empty() ? std::string(kNoServerNotice) : std::string(kNoServerNotice) + "\n" + reason, kTitleNotice);
}

std::string Form1::CannotCreateText(const std::string& path, DWORD error) {
    std::string text = "无法初始化编码器!\n\n无法创建文件: ";
    text.append(path);
    if (error != 0) text.append("\n").append(std::strerror(static_cast<int>(error)));
    return text;
}

bool Form1::ClaimOutput(std::string& path) {
    if (path == AutomaticFilePath(intFileNumber)) {
        // The next numbered file, unless another window took it: then the next free one.
        bool created = false;
        const auto n = ClaimAutomaticFile(intFileNumber, &claim_, &created);
        if (!n) {
            Warn(CannotCreateText(path, GetLastError()), kTitleNotice);
            return false;
        }
        if (*n != intFileNumber) {
            intFileNumber = *n;
            path = AutomaticFilePath(intFileNumber);
            SetOutputPath(path);
        }
        outputExisted_ = !created;
        if (preparedFile_ == path) preparedFile_.clear();  // in use now
        return true;
    }
    outputExisted_ = FileExists(path);
    claim_ = ClaimFile(path, true);
    if (claim_ == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
        Warn("文件 \"" + path + "\" 正在被另一个录音窗口使用，请选择其他文件!", kTitleNotice);
        return false;
    }
    // Any other failure to open is the encoder's to report, with its own message.
    return true;
}

void Form1::ReleaseOutput() {
    if (claim_ != INVALID_HANDLE_VALUE) CloseHandle(claim_);
    claim_ = INVALID_HANDLE_VALUE;
}

void Form1::RestoreOutput(const std::string& path) {
    // What the failed start created goes; an empty file that was there stays, emptied again.
    if (!outputExisted_) {
        DeleteFileA(path.c_str());
    } else if (FileLength(path) > 0) {
        const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    ReleaseOutput();
}

void Form1::StopRecording() {
    const int32_t bytesPerSec = lngBytesPerSec;
    stopping_ = true;
    clsRecorder->StopRecord();  // the last audio arrives through GotData in here
    clsEncoder->EncoderClose();
    stopping_ = false;
    sleepInhibitor->Release();
    ReleaseOutput();
    const int64_t lost = clsRecorder->LostInputBytes();
    lngRecordedMs = 0;
    lngBytesPerSec = 0;
    cmdDo->setText(Q(kCaptionIdle));
    WakeDisplays();
    strLastFile = txtFile->text().toStdString();
    {
        const CounterLock lock;
        intFileNumber = FirstUnusedNumber(static_cast<int16_t>(static_cast<uint16_t>(intFileNumber) + 1u));
        SetOutputPath(AutomaticFilePath(intFileNumber));
        bool created = false;
        PrepareAutomaticFile(intFileNumber, &created);
        if (created) preparedFile_ = AutomaticFilePath(intFileNumber);
        EnableSettings(true);
        WriteFileNumber(intFileNumber);
    }
    // Messages come after the state change they report.
    if (sessionEnding_) {
        writeError_ = false;
        return;
    }
    if (writeError_) Warn(WriteErrorText(writeErrorCode_), kTitleProduct);
    writeError_ = false;
    if (lost > 0 && bytesPerSec > 0)
        Warn("录音时丢失了 " + LostSecondsText(lost, bytesPerSec) +
                 " 秒的声音：声音来源送来的数据超出了程序的缓冲。已录下的内容已保存。",
             kTitleProduct);
}

std::string Form1::LostSecondsText(int64_t lostBytes, int32_t bytesPerSec) {
    const double tenths = std::ceil(static_cast<double>(lostBytes) * 10.0 / bytesPerSec);
    return QString::number(tenths / 10.0, 'f', 1).toStdString();
}

void Form1::StartupNumbering() {
    const CounterLock lock;
    bool valid = false;
    const int16_t wanted = ReadFileNumber(&valid);
    intFileNumber = FirstUnusedNumber(wanted);
    bool created = false;
    PrepareAutomaticFile(intFileNumber, &created);
    if (created) preparedFile_ = AutomaticFilePath(intFileNumber);
    SetOutputPath(AutomaticFilePath(intFileNumber));
    if (!valid || intFileNumber != wanted) WriteFileNumber(intFileNumber);
}

void Form1::SetOutputPath(const std::string& path) {
    const QString text = QString::fromStdString(path);
    txtFile->setText(text);
    txtFile->setCursorPosition(0);  // the start of the path, as a text box shows it
    // The field shows the start of a long path; the whole of it is a hover (or a screen
    // reader's question) away.
    txtFile->setToolTip(text);
    txtFile->setAccessibleDescription(text);
}

void Form1::EnableSettings(bool enabled) {
    frmInp->setEnabled(enabled);
    frmOut->setEnabled(enabled);
}

void Form1::clsRecorder_GotData(std::span<int16_t> intBuffer, int32_t lngLen) {
    WakeDisplays();
    ++dataGeneration_;
    intVisBuffer.assign(intBuffer.begin(), intBuffer.end());
    clsEffects->ProcessSamples(intVisBuffer);
    if (lngBytesPerSec <= 0) return;  // not started by this window
    lngRecordedMs = static_cast<int32_t>(
        std::nearbyint(static_cast<double>(lngLen) / lngBytesPerSec * 1000.0 + lngRecordedMs));

    // The encoder takes at most one second per call: a longer buffer (a very low typed rate)
    // goes in one-second pieces, so nothing is dropped.
    const auto* bytes = reinterpret_cast<const uint8_t*>(intVisBuffer.data());
    const int32_t total = std::min<int32_t>(lngLen, static_cast<int32_t>(intVisBuffer.size() * 2));
    int32_t done = 0;
    int32_t result = 0;
    if (writeError_) {  // the stop that follows a write error keeps nothing more
        if (stopping_) clsRecorder->StopRecord();
        return;
    }
    do {
        const int32_t piece = std::min(total - done, lngBytesPerSec);
        int32_t used = 0;
        result = clsEncoder->Encode(bytes + done, piece, used);
        SettleNextPiece();
        done += piece;
    } while (result != 10 && done < total);

    if (result != 10) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextSpaceCheck_) {
            nextSpaceCheck_ = now + std::chrono::seconds(1);
            WatchFreeSpace();
        }
    }
    if (result == 10) {
        writeError_ = true;
        writeErrorCode_ = clsEncoder->WriteErrorCode() != 0 ? clsEncoder->WriteErrorCode() : nextError_;
        // Inside a stop the rest of the audio cannot be written either: end its delivery.
        if (stopping_)
            clsRecorder->StopRecord();
        else
            ToggleRecording();  // the full stop, which then reports the error
    }
}

std::string Form1::PiecePath(const std::string& first, int k) {
    const std::string suffix = " (" + std::to_string(k) + ")";
    const bool wav = first.size() >= 4 && std::equal(first.end() - 4, first.end(), ".wav", [](char a, char b) {
                         return std::tolower(static_cast<unsigned char>(a)) == b;
                     });
    if (!wav) return first + suffix;
    return first.substr(0, first.size() - 4) + suffix + first.substr(first.size() - 4);
}

std::string Form1::ClaimNextPiece() {
    nextError_ = 0;
    const CounterLock lock;
    HANDLE claim = INVALID_HANDLE_VALUE;
    bool created = false;
    std::string path;
    if (takeAutomatic_) {
        const auto n = ClaimAutomaticFile(static_cast<int16_t>(static_cast<uint16_t>(intFileNumber) + 1u), &claim, &created);
        if (!n) {
            nextError_ = GetLastError();
            return {};
        }
        nextNumber_ = *n;
        path = AutomaticFilePath(*n);
    } else {
        // The first free name after the take's last one: never a recording already there.
        for (int k = takePiece_ + 1; k <= takePiece_ + 1000 && claim == INVALID_HANDLE_VALUE; ++k) {
            const std::string candidate = PiecePath(takeFirstFile_, k);
            const bool existed = FileExists(candidate);
            const HANDLE h = ClaimFile(candidate, true);
            if (h == INVALID_HANDLE_VALUE) {
                if (GetLastError() == ERROR_SHARING_VIOLATION) continue;  // another window records into it
                nextError_ = GetLastError();
                return {};
            }
            if (GetFileSize64(h) != 0) {
                CloseHandle(h);
                continue;
            }
            claim = h;
            created = !existed;
            path = candidate;
            nextPiece_ = k;
        }
        if (claim == INVALID_HANDLE_VALUE) return {};
    }
    nextClaim_ = claim;
    nextPath_ = path;
    nextCreated_ = created;
    return path;
}

void Form1::SettleNextPiece() {
    if (nextClaim_ == INVALID_HANDLE_VALUE) return;
    const HANDLE claim = nextClaim_;
    nextClaim_ = INVALID_HANDLE_VALUE;
    const CounterLock lock;
    if (clsEncoder->FilePath() != nextPath_) {
        // The take ended in the full file: the next one goes back to how it was found.
        if (nextCreated_) {
            DeleteFileA(nextPath_.c_str());
        } else if (FileLength(nextPath_) > 0) {
            const HANDLE h = CreateFileA(nextPath_.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
        CloseHandle(claim);
        return;
    }
    ReleaseOutput();
    claim_ = claim;
    outputExisted_ = !nextCreated_;
    if (takeAutomatic_) {
        intFileNumber = nextNumber_;
        if (preparedFile_ == nextPath_) preparedFile_.clear();  // in use now
        WriteFileNumber(intFileNumber);
    } else {
        takePiece_ = nextPiece_;
    }
    SetOutputPath(nextPath_);
    const std::size_t slash = nextPath_.find_last_of('/');
    sbarNotice->Say(Q("已续录到 ") + QString::fromStdString(nextPath_.substr(slash == std::string::npos ? 0 : slash + 1)));
}

void Form1::WatchFreeSpace() {
    const std::string& path = clsEncoder->FilePath();
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    uint64_t available = 0;
    const int64_t perSecond = clsEncoder->OutputBytesPerSec();
    if (perSecond <= 0 || !GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr)) return;
    const int64_t seconds = static_cast<int64_t>(available / static_cast<uint64_t>(perSecond));
    if (seconds < kLowSpaceSeconds) {
        sbarNotice->Say(QString::fromStdString(LowSpaceText(seconds)));
        lowSpaceShown_ = true;
    } else if (lowSpaceShown_) {
        // Room again (files deleted meanwhile): the warning goes, unless another notice replaced it.
        lowSpaceShown_ = false;
        if (sbarNotice->text().startsWith(Q(kLowSpaceNotice))) sbarNotice->hide();
    }
}

std::string Form1::LowSpaceText(int64_t seconds) {
    return std::string(kLowSpaceNotice) + "，剩余约 " + std::to_string(seconds) + " 秒";
}

std::string Form1::WriteErrorText(DWORD error) {
    // The causes a user can act on; any other stays the fixed text.
    struct Reason {
        int error;
        const char* text;
    };
    static constexpr Reason kReasons[] = {
        {ENOSPC, "磁盘已满"},
        {EDQUOT, "磁盘配额已用完"},
        {EIO, "存储设备读写出错，可能已断开"},
        {ENXIO, "存储设备已断开"},
        {ENODEV, "存储设备已断开"},
        {EROFS, "磁盘已变为只读"},
        {ESTALE, "网络文件夹已不可用"},
    };
    for (const Reason& r : kReasons) {
        if (static_cast<DWORD>(r.error) == error)
            return std::string("写入错误：") + r.text + "（" + std::strerror(r.error) + "）。录音已停止，已录下的内容已保存。";
    }
    return kWriteErrorText;
}

void Form1::clsRecorder_DeviceLost() {
    if (!clsRecorder->IsRecording()) return;
    ToggleRecording();
    Warn("录音设备已断开，录音已停止，已录制的内容已保存。", kTitleProduct);
}

// ---------------------------------------------------------------- displays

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
        const GdiSurfaceWidget::Batch parts({picAmpl, picFreq, picVUL, picVUR}, {sbarPanel1, sbarPanel2});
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
        const PanelState now{true, dataGeneration_, clsRecorder->LostInputBytes()};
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

// ---------------------------------------------------------------- tray, output file, about

void Form1::Command4_Click() {
    if (NotifyAreaAvailable()) {
        hide();
        return;
    }
    // Hidden with no icon to click, the window could not come back.
    showMinimized();
    if (!noTrayNoticeGiven_) {
        noTrayNoticeGiven_ = true;
        sbarNotice->Say(Q(kNoTrayNotice));
    }
}

void Form1::ShowFromTray() {
    showNormal();
    raise();
    activateWindow();
}

void Form1::cmdBrowse_Click() {
    dlg.FileName.clear();
    dlg.Filter = clsEncoder->Description() + " (*." + clsEncoder->Extension() + ")|*." + clsEncoder->Extension();
    dlg.ShowOpen(hWnd_);
    if (dlg.FileName.empty()) return;
    std::string path = dlg.FileName;
    std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : path;
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail != ".wav") path += ".wav";
    // The next start would empty the file: a recording there is only replaced on request.
    if (FileLength(path) > 0 &&
        MessageBoxA(hWnd_, "文件已存在，要覆盖吗？", kTitleProduct, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    SetOutputPath(path);
}

void Form1::Command3_Click() { ShowInFolder(txtFile->text().toStdString()); }

void Form1::ShowInFolder(const std::string& path) {
    // A file not made yet shows nothing, as there is nothing to show; a folder that nothing
    // could open is said, or the click would seem lost.
    const std::string message = FolderShownMessage(ShowFileInFolderAs(path), path);
    if (!message.empty()) Warn(message, kTitleProduct);
}

void Form1::Command1_Click() {
    if (!frmAbout) frmAbout = new About;
    frmAbout->ShowCentred();
}
