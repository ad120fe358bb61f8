// Form1: the main window. It owns every long-lived object (smoothers, capture, encoder,
// drawing, effects), lays out the controls at their fixed pixel positions, and runs the
// input controls, the recording command with its numbered files, the path of every captured
// buffer and the 25 ms display tick.
//
// Everything runs on the UI thread: GotData arrives through the message pump, the tick from
// tmrVis, commands from the widgets. Controls are public members so the tray, file dialog and
// listen-back code can reach them by their names.
//
// The code is in one file per part of the window: Form1.cpp (layout, start-up, shutdown),
// Form1Input.cpp (input controls), Form1Recording.cpp (the recording command and the path of
// each buffer), Form1Displays.cpp (meters and the tick's drawing; when it draws is
// DisplayTicker's), Form1Windows.cpp (tray button, output file, folder, about).
#pragma once

#include "display/clsDraw.h"
#include "display/clsSmooth.h"
#include "platform/kernel32.h"
#include "platform/qt/CommonDialog.h"
#include "platform/qt/TextPanel.h"
#include "platform/shell32.h"
#include "platform/windef.h"
#include "shell/TakePieces.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

class About;
class DisplayTicker;
class AccessibleLevel;
class EncoderWAV;
class FrmST;
class GdiSurfaceWidget;
class QCheckBox;
class QEventLoop;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPushButton;
class QSlider;
class QTimer;
class SleepInhibitor;
class StatusNotice;
class WaveInRecorder;
class clsDSP;

class Form1 : public QWidget {
    Q_OBJECT
public:
    // Lays out the window and runs the start-up, which shows it.
    explicit Form1(QWidget* parent = nullptr);
    ~Form1() override;

    // ---- Controls ----
    QGroupBox* frmInp = nullptr;
    QComboBox* cboDev = nullptr;
    QComboBox* cboRecLine = nullptr;
    QSlider* sldVol = nullptr;
    QLabel* lblVolPer = nullptr;

    QGroupBox* frmOut = nullptr;
    QLineEdit* txtFile = nullptr;
    QPushButton* cmdBrowse = nullptr;
    QPushButton* Command3 = nullptr;
    QLineEdit* txtWAVFmt = nullptr;
    QPushButton* cmdSelFmt = nullptr;
    QComboBox* cboSamplerate = nullptr;
    QCheckBox* chkStereo = nullptr;

    QGroupBox* frmOps = nullptr;
    QPushButton* cmdFXOpts = nullptr;
    QPushButton* Command4 = nullptr;
    QPushButton* cmdDo = nullptr;
    QPushButton* CmdST = nullptr;
    QPushButton* Command1 = nullptr;

    QGroupBox* frmVis = nullptr;
    GdiSurfaceWidget* picFreq = nullptr;
    GdiSurfaceWidget* picAmpl = nullptr;
    GdiSurfaceWidget* picVUL = nullptr;
    GdiSurfaceWidget* picVUR = nullptr;

    QLabel* lblNotice = nullptr;
    QWidget* sbar = nullptr;        // status bar
    TextPanel* sbarPanel1 = nullptr;  // file size
    TextPanel* sbarPanel2 = nullptr;  // time
    QTimer* tmrVis = nullptr;
    QTimer* formatSettled_ = nullptr;  // restarted at each change of rate or channels

    QGroupBox* frmEffects = nullptr;  // never shown
    std::array<QCheckBox*, 4> chkFX{};

    CommonDialog dlg;                 // the output file dialog
    QMenu* Mnu_Menu = nullptr;        // the tray icon's menu, never a menu bar
    QAction* 显示Mivalto = nullptr;
    QAction* ddd = nullptr;           // separator
    QAction* 退出 = nullptr;
    StatusNotice* sbarNotice = nullptr;  // over the status bar, shown on request
    NOTIFYICONDATAA nidTray{};        // the tray icon's record, kept for its removal
    QPointer<About> frmAbout;         // while the about window is open

    // ---- Owned objects, in the order they are made ----
    clsSmooth clsSmoothL;
    clsSmooth clsSmoothR;
    mutable clsSmooth settleScratch_;  // DisplaysSettled's look ahead of a smoother
    std::unique_ptr<WaveInRecorder> clsRecorder;
    std::unique_ptr<EncoderWAV> clsEncoder;
    clsDraw clsVis;
    std::unique_ptr<clsDSP> clsEffects;
    // Keeps the machine awake from each start to its stop.
    std::unique_ptr<SleepInhibitor> sleepInhibitor;

    // ---- Recording state ----
    std::vector<int16_t> intVisBuffer;  // processed copy of the last captured buffer
    int32_t lngRecordedMs = 0;          // audio handed to the encoder in this recording
    int32_t lngBytesPerSec = 0;         // rate x 2 x channels while recording, else 0
    int16_t intFileNumber = 0;          // number of the next automatic file
    std::string strLastFile;            // the last recording that was stopped

    // The main window's handle in the window table (message boxes, window procedure).
    HWND hWnd() const { return hWnd_; }

    // ---- Operations ----
    void FillDeviceList();
    // Lists the devices anew, keeping the chosen one by its key; a chosen device that is gone
    // stays in the list, marked, and is refused at the start. When it is back (the sound
    // server restarted) the mark goes and it is selected on the recorder again.
    void RefreshDeviceList();
    // After a change of the device list: the status bar says so when the sound server has
    // just become unreachable, and takes that back when it is reachable again.
    void FollowSoundServer();
    void cboDev_Click();
    void FillLineList();
    void cboRecLine_Click();
    void ApplyVolume();
    void cboSamplerate_Click();
    void chkStereo_Click();
    void ChooseOutputFormat();
    void ShowOutputFormat();
    void chkFX_Click(int index);
    // Opens the effects dialog on clsEffects, modal over this window.
    void cmdFXOpts_Click();
    // Opens the listen-back window on strLastFile (in front when open already), playing it.
    void CmdST_Click();
    // The listen-back window while it is open.
    FrmST* Preview() const;

    void ToggleRecording();
    void clsRecorder_GotData(std::span<int16_t> intBuffer, int32_t lngLen);
    // The capture device went away during a recording: complete the file, then say so.
    void clsRecorder_DeviceLost();
    void clsRecorder_Stopped();
    void EnableSettings(bool enabled);
    // Puts a path into txtFile, its start in view.
    void SetOutputPath(const std::string& path);

    // Hides the window behind its tray icon; with no notification area, asks for it to be
    // minimised and says so once (on Wayland: that it cannot be hidden).
    void Command4_Click();
    // The tray menu's "显示Mivalto": the window shown and active.
    void ShowFromTray();
    void cmdBrowse_Click();
    void Command3_Click();
    // Shows `path` selected in its folder; says so when nothing could open the folder.
    void ShowInFolder(const std::string& path);
    void Command1_Click();
    // The desktop's opener, started for a folder or the help page, could not open it.
    void OpenRefused(const std::string& path);

    void tmrVis_Timer();
    // The timer's tick: tmrVis_Timer, then a rest while further ticks would show nothing new.
    void DisplayTick();
    // Something may change the displays (audio handed over, a start or stop): a resting
    // display ticks again at once.
    void WakeDisplays();
    bool Resting() const;
    void DrawMeter(GdiSurfaceWidget* box, float level);

    // Runs the shutdown once (also done by closing the window).
    void Form_Unload();
    // The session ends the program (a signal, the display gone, the window destroyed): a
    // running take is completed, with no question or message waiting for an answer.
    void EndSession();
    bool Unloaded() const { return unloaded_; }

    // The window's own procedure in the window table: device list changes.
    static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    // Item data of cboDev: the device's key, its name, whether it is gone.
    static constexpr int kDeviceKeyRole = Qt::UserRole;
    static constexpr int kDeviceNameRole = Qt::UserRole + 1;
    static constexpr int kDeviceGoneRole = Qt::UserRole + 2;
    // Lost input as the status bar and the stop's warning show it: seconds, one decimal,
    // rounded up so any loss shows.
    static std::string LostSecondsText(int64_t lostBytes, int32_t bytesPerSec);
    // A chosen file's k-th file of one take (k from 2): " (k)" before ".wav".
    static std::string PiecePath(const std::string& first, int k);
    // What a failed write tells the user, by its errno: the reason where it is known, else
    // the fixed text.
    static std::string WriteErrorText(DWORD error);
    // The status bar's warning while the disk holds less than a minute of the take.
    static std::string LowSpaceText(int64_t seconds);

    // The rate key filter: whether a typed character may enter a rate box holding `text`.
    static bool RateKeyAccepted(const QString& text, QChar c);

    // Texts of this window, fixed.
    static constexpr const char* kCaptionIdle = "开始录音";
    static constexpr const char* kCaptionRecording = "停止录音";
    static constexpr const char* kTitleNotice = "提示";
    static constexpr const char* kTitleProduct = "Mivalto";
    static constexpr const char* kNoTrayNotice = "桌面没有系统托盘，窗口已最小化到任务栏";
    static constexpr const char* kWriteErrorText = "Write error (no disk space left?)!";
    static constexpr int64_t kLowSpaceSeconds = 60;  // warn below this much room for the take
    static constexpr const char* kLowSpaceNotice = "磁盘空间不足";
    static constexpr const char* kNoServerNotice = "无法连接到声音服务器";
    static constexpr const char* kSleepLockReason = "正在录音";
    // The same where the window's minimised state cannot be known (Wayland).
    static constexpr const char* kNoTrayCannotHideNotice = "桌面没有系统托盘，窗口无法隐藏";

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildLayout();
    // The frames of BuildLayout, top to bottom, and what no frame shows.
    void BuildInputFrame();
    void BuildOutputFrame();
    void BuildOperationsFrame();
    void BuildDisplays();
    void BuildStatusBar();
    void BuildHiddenParts();  // the effect switches nothing shows, the notice, the tray's menu
    void ConnectHandlers();   // the timers and every control's handler
    void NameForReaders();  // accessible names, descriptions and the meters' values
    void Form_Load();
    void StartRecording();
    // wait: the take is complete when this returns, even if the device must still hand out
    // its last audio (a write error, the device gone, the window's end). Otherwise (the click)
    // the device's last audio comes while the window runs on, and the take is completed
    // (CompleteStop) when the device is closed.
    void StopRecording(bool wait);
    // The rest of a stop once the device is closed: the file, the counter, the window.
    void CompleteStop();
    void StartupNumbering();
    // The typed sample rate when it is a whole number the effects processor takes (1 ...
    // 96,000 Hz); otherwise nullopt after telling the user.
    std::optional<int32_t> RateForUse();
    // The same without telling anyone.
    std::optional<int32_t> TypedRate() const;
    // Tells the recorder the rate and channels set now (a valid rate only), so a take in them
    // starts on a stream that waits ready.
    void ExpectCaptureFormat();
    int Warn(const std::string& text, const char* title);
    // A start refused because the sound server cannot be reached: kNoServerNotice, and the
    // reason on a second line.
    void WarnNoServer(const std::string& reason);

    // The start's claim on its output file: refused while another window records into it.
    bool ClaimOutput(std::string& path);
    void ReleaseOutput();
    // The start's message for an output file that cannot be made, with the system's reason.
    static std::string CannotCreateText(const std::string& path, DWORD error);
    // A failed start leaves the output as it found it.
    void RestoreOutput(const std::string& path);
    void RemovePreparedFile();
    // The file a full take goes on in, claimed: the next free number for an automatic take,
    // else the next free " (k)" name. Empty when none can be had.
    std::string ClaimNextPiece();
    // After each Encode: keeps the next file's claim when the take went on in it (numbering,
    // txtFile, the notice), else gives it up and leaves the file as it was.
    void SettleNextPiece();
    // Once a second of a take: the room left on the file's disk against the take's format.
    void WatchFreeSpace();

    HWND hWnd_ = 0;
    bool blnLoaded = false;
    bool unloaded_ = false;
    bool stopping_ = false;       // StopRecording is under way (the last audio arrives in it)
    bool takeEnding_ = false;     // from the stop until CompleteStop
    QEventLoop* stopLoop_ = nullptr;  // runs the window while a stop click waits for the device
    bool sessionEnding_ = false;  // nobody is there to answer a message
    bool writeError_ = false;     // Encode reported a write error in this recording
    DWORD writeErrorCode_ = 0;    // its errno, 0 when unknown
    TakePieces pieces_;  // the files the take is written into
    std::chrono::steady_clock::time_point nextSpaceCheck_{};
    bool lowSpaceShown_ = false;
    HANDLE claim_ = INVALID_HANDLE_VALUE;  // the claim on the file being recorded
    bool outputExisted_ = false;  // the file to record into was there before the start
    std::string preparedFile_;    // the empty next file this run made, removed at exit if unused
    bool noTrayNoticeGiven_ = false;
    bool serverDown_ = false;     // the sound server was unreachable at the last look
    QPointer<FrmST> frmST_;       // the listen-back window; it deletes itself when closed

    // What the status panels show, so a tick makes their texts only when it changed.
    struct PanelState {
        bool recording = false;
        uint64_t generation = 0;  // dataGeneration_ shown
        int64_t lost = 0;         // lost input shown, bytes
        int64_t suspended = 0;    // the source's suspended time shown, bytes
        int64_t late = 0;         // the silence before a late first audio shown, bytes
        bool operator==(const PanelState&) const = default;
    };
    uint64_t dataGeneration_ = 0;  // counts the buffers handed over and each start
    int64_t takeBytes_ = 0;        // handed over in the running (or last) take
    std::chrono::steady_clock::time_point takeStartedAt_;
    PanelState panelsShown_;
    bool panelsIdleShown_ = false;
    QString captionRecording_;     // kCaptionRecording, made once
    // The bar each meter box shows, as DrawMeter left it (generation: the surface's after it).
    struct MeterDrawn {
        const DrawingSurface* surface = nullptr;
        uint64_t generation = 0;
        int32_t right = 0;
        int32_t bottom = 0;
        int32_t colour = 0;
        bool SameBar(const MeterDrawn& o) const {
            return surface == o.surface && right == o.right && bottom == o.bottom && colour == o.colour;
        }
    };
    std::array<MeterDrawn, 2> metersDrawn_{};  // picVUL, picVUR
    std::array<AccessibleLevel*, 2> meterLevels_{};  // what screen readers read of them, %
    MeterDrawn MeterBar(GdiSurfaceWidget* box, float level) const;
    bool DisplaysSettled() const;

    // Whether the displays are on screen: the window shown and not minimised. Off screen (in
    // the tray) a take draws nothing and makes no text per buffer: its buffers are kept for
    // the ticks they would have shown (CatchUpDisplays), and the window shows what it would
    // have shown the moment it is back. The status bar follows the take once a second.
    bool DisplaysSeen() const { return isVisible() && !isMinimized(); }
    void FollowDisplaysSeen();
    // The ticks skipped while resting or off screen: each puts into the smoothers and the
    // spectrum bars what the buffer current at its time gives.
    void CatchUpDisplays(int ticks);
    // Steps 3 and 4 of the tick: the left and right peaks of `samples`, a peak of 0 raised to 1.
    std::pair<float, float> TickPeaks(const std::vector<int16_t>& samples) const;
    // Steps 7 and 8: the panels' texts, made anew only when what they show changed.
    void ShowPanels();
    enum class Seen { NotYet, OnScreen, OffScreen };
    Seen seen_ = Seen::NotYet;
    // Timed messages (the reader's paced buffers) may wait for the next pump while no window
    // shows its displays: the UI thread then wakes once per fragment of audio, not per buffer.
    static void SlackTimersWhileNothingSeen(Seen was, Seen now);
    static inline int windowsOnScreen_ = 0;   // main windows of this process on screen
    static inline int windowsOffScreen_ = 0;  // and off it, once shown
    static constexpr uint64_t kOffScreenTimerSlackUs = 200000;
    // Off screen during a take the UI thread pumps on a slow beat of its own (messageloop.h):
    // the reader's buffers wait for it instead of each fragment waking the thread. Only where
    // the buffers queued at the device last from one beat to the next with room to spare
    // (what the reader is handed at once is at most kReaderFragmentMs); elsewhere each post
    // wakes it. Audio that finds no buffer waits in the reader's reserve: nothing is lost.
    void FollowOffScreenBeat();
    int OffScreenBeatMs() const;
    QTimer* offScreenBeat_ = nullptr;
    bool offScreenBeating_ = false;
    static constexpr int kOffScreenBeatMaxMs = 250;
    static constexpr int kOffScreenBeatMinMs = 150;  // below it the beat saves next to nothing
    static constexpr int kReaderFragmentMs = 120;
    static constexpr int kOffScreenBeatSpareMs = 30;
    // A buffer that came while the displays were off screen, with when it came.
    struct Arrival {
        std::vector<int16_t> samples;
        std::chrono::steady_clock::time_point at{};
    };
    // Enough for the ticks that still show in a bar (clsDraw::kBarMemory) at 96,000 Hz stereo.
    static constexpr std::size_t kOffScreenKept = 16;
    std::array<Arrival, kOffScreenKept> offScreen_;  // the buffers before intVisBuffer, a ring
    std::size_t offScreenCount_ = 0;
    std::size_t offScreenNext_ = 0;
    std::chrono::steady_clock::time_point visArrivedAt_{};  // when intVisBuffer came

    // When the displays draw: ticks, rests and wakes (DisplayTicker.h).
    std::unique_ptr<DisplayTicker> ticker_;
    float tickPeakL_ = 1.0f;  // what the last tick put into the smoothers
    float tickPeakR_ = 1.0f;
};
