// The main window's input controls: devices, lines, volume, rate and channels, the format
// chooser, the effects and listen-back buttons, the keys.
#include "shell/Form1.h"

#include "capture/WaveInRecorder.h"
#include "effects/clsDSP.h"
#include "effects_dialog/frmFXOpts.h"
#include "encoder/EncoderWAV.h"
#include "shell/Form1Shared.h"
#include "shell/FrmST.h"
#include "shell/StatusNotice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <utility>
#include <vector>

using namespace form1;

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
