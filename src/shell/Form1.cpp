#include "shell/Form1.h"

#include "capture/WaveInRecorder.h"
#include "effects/clsDSP.h"
#include "encoder/EncoderWAV.h"
#include "platform/kernel32.h"
#include "platform/messageloop.h"
#include "platform/qt/DisplayAccessible.h"
#include "platform/qt/GdiSurfaceWidget.h"
#include "platform/qt/ProgramFont.h"
#include "platform/qt/QtWindowMap.h"
#include "platform/qt/SleepInhibitor.h"
#include "platform/qt/WindowPlacement.h"
#include "platform/user32.h"
#include "shell/DisplayTicker.h"
#include "shell/Form1Shared.h"
#include "shell/FrmST.h"
#include "shell/Module1.h"
#include "shell/StatusNotice.h"
#include "shell/WrapButton.h"
#include "shell/modIcon.h"
#include "shell/modNumbering.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

using namespace form1;

namespace {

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

    BuildInputFrame();
    BuildOutputFrame();
    BuildOperationsFrame();
    BuildDisplays();
    BuildStatusBar();
    // Each label is its control's (set with it): a screen reader on Linux names a list by the
    // label it is labelled by (a combo box's own name there is its text).
    NameForReaders();
    BuildHiddenParts();
    ConnectHandlers();
}

void Form1::BuildInputFrame() {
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
    for (const auto& [label, control] : {std::pair<QLabel*, QWidget*>{lblDev, cboDev}, {lblRecLine, cboRecLine}, {lblVol, sldVol}})
        label->setBuddy(control);
}

void Form1::BuildOutputFrame() {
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
    lblWAVFmt->setBuddy(txtWAVFmt);
    lblSamplerate->setBuddy(cboSamplerate);
}

void Form1::BuildOperationsFrame() {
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
}

void Form1::BuildDisplays() {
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
    lblVUL->setBuddy(picVUL);
    lblVUR->setBuddy(picVUR);
}

void Form1::BuildStatusBar() {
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
}

void Form1::BuildHiddenParts() {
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
}

void Form1::ConnectHandlers() {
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
                    [this](int ticks) { CatchUpDisplays(ticks); },
                    [this] { return clsRecorder && clsRecorder->IsRecording(); }});
    offScreenBeat_ = new QTimer(this);
    offScreenBeat_->setTimerType(Qt::CoarseTimer);
    connect(offScreenBeat_, &QTimer::timeout, this, [] { PumpMessages(); });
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
    clsRecorder->Stopped = [this] { clsRecorder_Stopped(); };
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
    // A folder or page whose opener gave up after it started: said when it does.
    SetOpenRefusedHook([this](const std::string& path) { OpenRefused(path); });
}

void Form1::Form_Unload() {
    if (unloaded_) return;
    // The take is complete before anything is released, its last audio included.
    if (clsRecorder && clsRecorder->IsRecording()) StopRecording(true);
    unloaded_ = true;
    SlackTimersWhileNothingSeen(seen_, Seen::NotYet);  // a window gone shows nothing nor asks for slack
    seen_ = Seen::NotYet;
    FollowOffScreenBeat();
    ticker_->Stop();
    formatSettled_->stop();
    if (clsRecorder) clsRecorder->WatchDevices(0);
    clsRecorder.reset();
    clsEncoder.reset();
    sleepInhibitor.reset();
    ReleaseOutput();
    RemovePreparedFile();
    RemoveTrayIcon(*this);
    SetOpenRefusedHook(nullptr);
}

void Form1::EndSession() {
    sessionEnding_ = true;
    if (!unloaded_ && clsRecorder && clsRecorder->IsRecording()) StopRecording(true);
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
