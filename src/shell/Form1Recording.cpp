// The main window's recording command: numbered files and their claims, start and stop, the
// path of every captured buffer, a take that goes on in the next file, free space.
#include "shell/Form1.h"

#include "capture/WaveInRecorder.h"
#include "effects/clsDSP.h"
#include "encoder/EncoderWAV.h"
#include "platform/kernel32.h"
#include "platform/qt/SleepInhibitor.h"
#include "platform/user32.h"
#include "shell/Form1Shared.h"
#include "shell/StatusNotice.h"
#include "shell/modNumbering.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

using namespace form1;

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
        StopRecording(false);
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
    pieces_.Begin(path, path == AutomaticFilePath(intFileNumber));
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
    takeBytes_ = 0;
    takeStartedAt_ = std::chrono::steady_clock::now();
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
    FollowOffScreenBeat();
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

void Form1::StopRecording(bool wait) {
    if (takeEnding_ && !wait) return;  // a second click while the first one's take ends
    if (!takeEnding_) {
        takeEnding_ = true;
        if (!wait && clsRecorder->BeginStop()) {
            // The take has ended at the click; the audio heard before it that is still on its
            // way comes through GotData while the window runs on (a server that froze: until
            // the device's bounded wait is over). The click returns with the take complete,
            // as after a stop that had nothing to wait for.
            QEventLoop loop;
            stopLoop_ = &loop;
            QTimer::singleShot(kStopLimitMs, &loop, &QEventLoop::quit);
            if (takeEnding_) loop.exec();
            stopLoop_ = nullptr;
            // The device said nothing in time: the stop completes now.
            if (takeEnding_ && !unloaded_) StopRecording(true);
            return;
        }
    }
    stopping_ = true;
    clsRecorder->StopRecord();  // the last audio arrives through GotData in here
    stopping_ = false;
    CompleteStop();  // unless the recorder's Stopped did already
}

void Form1::clsRecorder_Stopped() { CompleteStop(); }

void Form1::CompleteStop() {
    if (!takeEnding_) return;
    takeEnding_ = false;
    if (stopLoop_) stopLoop_->quit();
    const int32_t bytesPerSec = lngBytesPerSec;
    clsEncoder->EncoderClose();
    sleepInhibitor->Release();
    ReleaseOutput();
    const int64_t lost = clsRecorder->LostInputBytes();
    const int64_t suspended = clsRecorder->SuspendedInputBytes();
    const int64_t late = clsRecorder->LateStartInputBytes();
    // Nothing came during a take of a second or more: no source that works says nothing.
    const bool nothing = takeBytes_ == 0 && suspended == 0 &&
                         std::chrono::steady_clock::now() - takeStartedAt_ >= std::chrono::seconds(1);
    lngRecordedMs = 0;
    lngBytesPerSec = 0;
    cmdDo->setText(Q(kCaptionIdle));
    WakeDisplays();
    FollowOffScreenBeat();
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
                 " 秒的声音：声音服务器没有及时送来这段声音，或送来的数据超出了程序的缓冲。"
                 "已录下的内容已保存。",
             kTitleProduct);
    if (suspended > 0 && bytesPerSec > 0)
        Warn("录音时声音来源被挂起了 " + LostSecondsText(suspended, bytesPerSec) +
                 " 秒（声音服务器暂停了它），这段时间在文件中是静音。已录下的内容已保存。",
             kTitleProduct);
    if (late > 0 && bytesPerSec > 0)
        Warn("声音来源在录音开始 " + LostSecondsText(late, bytesPerSec) +
                 " 秒后才送来第一段声音，文件开头的这段时间是静音。已录下的内容已保存。",
             kTitleProduct);
    if (nothing) Warn("这次录音没有收到任何声音：声音来源没有送来数据，文件是空的。", kTitleProduct);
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
    const auto now = std::chrono::steady_clock::now();
    if (DisplaysSeen()) {
        WakeDisplays();
    } else {
        // Nothing draws off screen: the buffer current until now is kept (its vector swapped
        // into the ring, no copy) for the ticks it would have shown.
        Arrival& kept = offScreen_[offScreenNext_];
        kept.samples.swap(intVisBuffer);
        kept.at = visArrivedAt_;
        offScreenNext_ = (offScreenNext_ + 1) % kOffScreenKept;
        offScreenCount_ = std::min(offScreenCount_ + 1, kOffScreenKept);
    }
    visArrivedAt_ = now;
    ++dataGeneration_;
    intVisBuffer.assign(intBuffer.begin(), intBuffer.end());
    clsEffects->ProcessSamples(intVisBuffer);
    if (lngBytesPerSec <= 0) return;  // not started by this window
    takeBytes_ += lngLen;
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
        if (now >= nextSpaceCheck_) {
            nextSpaceCheck_ = now + std::chrono::seconds(1);
            WatchFreeSpace();
            // Off screen the status bar follows the take at this pace, not the tick's.
            if (!DisplaysSeen()) ShowPanels();
        }
    } else {
        writeError_ = true;
        writeErrorCode_ = clsEncoder->WriteErrorCode() != 0 ? clsEncoder->WriteErrorCode() : pieces_.Error();
        // Inside a stop the rest of the audio cannot be written either: end its delivery. A
        // take that is ending drops what still comes and completes as it would have.
        if (stopping_)
            clsRecorder->StopRecord();
        else if (!takeEnding_)
            StopRecording(true);  // the full stop, which then reports the error
    }
}

std::string Form1::PiecePath(const std::string& first, int k) { return TakePieces::PiecePath(first, k); }

std::string Form1::ClaimNextPiece() { return pieces_.ClaimNext(intFileNumber); }

void Form1::SettleNextPiece() {
    // Nearly every write claims nothing: no lock (a file opened and locked) for those.
    if (!pieces_.Claimed()) return;
    const CounterLock lock;
    const auto moved = pieces_.Settle(clsEncoder->FilePath());
    if (!moved) return;
    ReleaseOutput();
    claim_ = moved->claim;
    outputExisted_ = !moved->created;
    if (pieces_.Automatic()) {
        intFileNumber = moved->number;
        if (preparedFile_ == moved->path) preparedFile_.clear();  // in use now
        WriteFileNumber(intFileNumber);
    }
    SetOutputPath(moved->path);
    const std::size_t slash = moved->path.find_last_of('/');
    sbarNotice->Say(Q("已续录到 ") + QString::fromStdString(moved->path.substr(slash == std::string::npos ? 0 : slash + 1)));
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
        {EFBIG, "文件已达到系统允许的最大大小"},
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
    StopRecording(true);
    Warn("录音设备已断开，录音已停止，已录制的内容已保存。", kTitleProduct);
}
