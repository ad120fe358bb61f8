// The main window's layout, start-up and input controls.
#include "ShellFixture.h"

#include "encoder/EncoderWAV.h"
#include "effects/clsDSP.h"
#include "platform/qt/GdiSurfaceWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

using namespace shelltest;

// The main window's fixture under this file's own suite name.
class Form1Test : public shelltest::ShellTest {};

namespace {

// QWidget::geometry is relative to the parent, so the rectangle of a control inside a frame is an
// offset within that frame, not within the window.
QRect Geometry(QWidget* w) { return w->geometry(); }

}  // namespace

// Runs with no simulated device added, so it checks only what the window sets up by itself when it
// opens.
TEST_F(Form1Test, LayoutMatchesTheFixedPositions) {
    Form1& f = Open();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("MivaltoV3.9"));
    EXPECT_EQ(f.size(), QSize(359, 375));
    // Equal minimum and maximum sizes are what keep the window from being resized; the fixed pixel
    // positions below depend on that.
    EXPECT_EQ(f.minimumSize(), f.maximumSize());
    EXPECT_FALSE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);

    // A null text marks a control with no caption to compare; only its rectangle is checked.
    struct Row {
        QWidget* w;
        QRect rect;
        const char* text;
    };
    // Moving or resizing a control means changing its row here. Children are measured from their
    // own parent: txtFile is at y 0 because its panel, checked after the loop, sits at (8, 16).
    const Row rows[] = {
        {f.frmInp, {8, 0, 345, 87}, "输入"},
        {f.cboDev, {72, 12, 241, 21}, nullptr},
        {f.cboRecLine, {72, 32, 241, 21}, nullptr},
        {f.sldVol, {64, 56, 214, 23}, nullptr},
        {f.frmOut, {8, 88, 346, 95}, "输出"},
        {f.txtFile, {8, 0, 213, 19}, nullptr},
        {f.cmdBrowse, {224, 0, 31, 19}, "..."},
        {f.Command3, {256, 0, 73, 19}, "打开文件夹"},
        {f.txtWAVFmt, {64, 28, 216, 19}, nullptr},
        {f.cmdSelFmt, {288, 28, 31, 19}, "..."},
        {f.cboSamplerate, {64, 56, 86, 21}, nullptr},
        {f.chkStereo, {152, 56, 91, 16}, "立体声"},
        {f.frmOps, {8, 184, 345, 57}, "操作"},
        {f.cmdFXOpts, {8, 16, 41, 33}, "设置"},
        {f.Command4, {48, 16, 65, 33}, "最小化至系统托盘"},
        {f.cmdDo, {120, 8, 125, 41}, "开始录音"},
        {f.CmdST, {248, 16, 49, 33}, "试听"},
        {f.Command1, {296, 16, 41, 33}, "关于"},
        {f.frmVis, {8, 248, 345, 97}, "效果"},
        {f.picFreq, {24, 16, 151, 30}, nullptr},
        {f.picAmpl, {176, 16, 159, 30}, nullptr},
        {f.picVUL, {72, 48, 262, 23}, nullptr},
        {f.picVUR, {72, 72, 262, 23}, nullptr},
        {f.lblNotice, {8, 344, 345, 25}, nullptr},
        {f.frmEffects, {360, 328, 347, 65}, "特效/滤镜"},
    };
    for (const Row& r : rows) {
        // Names the row in a failure message. The null check on the text matters, since appending
        // a null pointer to a std::string is undefined.
        SCOPED_TRACE(r.w->metaObject()->className() + std::string(" ") + (r.text ? r.text : ""));
        EXPECT_EQ(Geometry(r.w), r.rect);
        if (r.text == nullptr) continue;
        // A group box keeps its caption in title() and a button in text(), so each kind needs its
        // own cast; the cast that does not match gives null and its check is skipped.
        if (auto* g = qobject_cast<QGroupBox*>(r.w)) {
            EXPECT_EQ(g->title(), QString::fromUtf8(r.text));
        }
        // QAbstractButton is the common base of QPushButton and QCheckBox, so this one branch
        // covers both the command buttons and chkStereo.
        if (auto* b = qobject_cast<QAbstractButton*>(r.w)) {
            EXPECT_EQ(b->text(), QString::fromUtf8(r.text));
        }
    }
    // The panel inside the output frame.
    EXPECT_EQ(f.txtFile->parentWidget()->pos(), QPoint(8, 16));
    EXPECT_TRUE(f.txtFile->isReadOnly());
    EXPECT_TRUE(f.txtWAVFmt->isReadOnly());
    // The default button is the one Return triggers from another control in the window;
    // EnterRunsTheRecordingCommand relies on it.
    EXPECT_TRUE(f.cmdDo->isDefault());
    EXPECT_FALSE(f.frmEffects->isVisible());
    EXPECT_EQ(f.sldVol->minimum(), 0);
    EXPECT_EQ(f.sldVol->maximum(), 65535);
    EXPECT_EQ(f.lblVolPer->text(), "100%");
    // QRect::bottom() is top + height - 1, so a bar flush with the lower edge of the 375 px window
    // ends at 374.
    EXPECT_EQ(f.sbar->geometry().bottom(), f.height() - 1);
    EXPECT_EQ(f.sbar->width(), f.width());
    // The displays' drawing areas are the boxes less a 2-pixel border.
    EXPECT_EQ(f.picFreq->Surface().ClientWidth(), 147);
    // The border counts on both sides: 151 - 2 * 2 = 147 wide above, 30 - 2 * 2 = 26 high here.
    EXPECT_EQ(f.picAmpl->Surface().ClientHeight(), 26);

    const QStringList rates = {"44100", "22050", "11025", "8000"};
    for (int i = 0; i < rates.size(); ++i) EXPECT_EQ(f.cboSamplerate->itemText(i), rates[i]);
    // lineEdit() returns null for a combo box that is not editable, so the tests that type into
    // the rate box need this to hold.
    EXPECT_TRUE(f.cboSamplerate->isEditable());
    EXPECT_FALSE(f.cboDev->isEditable());
    EXPECT_FALSE(f.cboRecLine->isEditable());
    SavePicture("idle");
}

// With an empty device list the window still opens with a complete default format, and the start
// command ends in a message instead of a recording.
TEST_F(Form1Test, StartUpWithoutDevicesRefusesTheStart) {
    Form1& f = Open();
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.cboSamplerate->currentText(), "44100");
    EXPECT_TRUE(f.chkStereo->isChecked());
    EXPECT_EQ(f.txtWAVFmt->text(), "PCM - 44.1 kHz 16 Bit Stereo");
    EXPECT_EQ(f.cboDev->count(), 0);
    EXPECT_EQ(f.cboRecLine->count(), 0);
    EXPECT_EQ(f.intVisBuffer, std::vector<int16_t>(1024, 0));
    EXPECT_EQ(f.clsEffects->samplerate(), 44100);
    EXPECT_EQ(f.clsEffects->Channels(), 2);
    EXPECT_EQ(f.clsEffects->EffectsUsed(), 0);
    EXPECT_TRUE(chooserTitles_.empty()) << "start-up opened the format chooser";

    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    // An ASSERT, not an EXPECT: the next lines read messages_[0], which must exist.
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "没有选择硬件设备!");
    EXPECT_EQ(messages_[0].caption, "提示");
    EXPECT_EQ(messages_[0].type, MB_OK | MB_ICONEXCLAMATION);
    EXPECT_EQ(f.cmdDo->text(), "开始录音");
    EXPECT_FALSE(f.clsRecorder->IsRecording());
}

TEST_F(Form1Test, ChoosingADevicePreselectsTheMixerLineAndItsVolume) {
    sim_->AddDevice(MixerDevice("Card A"));
    sim_->AddDevice({"No mixer", std::nullopt});
    Form1& f = Open();
    ASSERT_EQ(f.cboDev->count(), 2);
    EXPECT_EQ(f.cboDev->itemText(0), "Card A");
    // Devices are listed but none is chosen at start-up; the line list and the volume are filled
    // only once one is picked.
    EXPECT_EQ(f.cboDev->currentIndex(), -1);

    ChooseDevice(0);
    EXPECT_TRUE(messages_.empty());
    ASSERT_EQ(f.cboRecLine->count(), 3);
    EXPECT_EQ(f.cboRecLine->itemText(2), "Stereo Mix");
    // Selector item 1 of 3 is on: line index 3 - 1 - 1 = 1.
    EXPECT_EQ(f.cboRecLine->currentIndex(), 1);
    // Half scale shows as 49%, because 32767 * 100 / 65535 is 49.99 and the fraction is cut off.
    EXPECT_EQ(f.sldVol->value(), 32767);
    EXPECT_EQ(f.lblVolPer->text(), "49%");

    // The user picks another line: the slider follows its volume.
    f.cboRecLine->setCurrentIndex(2);
    // Setting the index from code does not emit activated, the signal of a user's choice, so the
    // handler is called by hand.
    f.cboRecLine_Click();
    EXPECT_EQ(f.sldVol->value(), 50000);
    EXPECT_EQ(f.clsRecorder->SelectedMixerLine(), 2);

    // A device without a mixer: the message, an empty line list.
    f.cboDev->setCurrentIndex(1);
    f.cboDev_Click();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "没有找到设备！");
    EXPECT_EQ(messages_[0].caption, "Mivalto");
    EXPECT_EQ(f.cboRecLine->count(), 0);
}

// The rows sit on both sides of a step: 655 * 100 / 65535 is 0.999 and shows 0%, while 656 gives
// 1.001 and shows 1%. Rounding instead of truncating would fail the 655 and 32767 rows.
TEST_F(Form1Test, VolumePercentIsTruncated) {
    sim_->AddDevice(MixerDevice("Card A"));
    Form1& f = Open();
    ChooseDevice(0);
    const struct {
        int value;
        const char* text;
    } rows[] = {{655, "0%"}, {656, "1%"}, {32767, "49%"}, {65535, "100%"}, {0, "0%"}};
    for (const auto& r : rows) {
        // setValue emits valueChanged only when the value differs, so neighbouring rows must not
        // repeat a value.
        f.sldVol->setValue(r.value);  // as a move by the user
        EXPECT_EQ(f.lblVolPer->text(), r.text) << r.value;
        EXPECT_EQ(f.clsRecorder->MixerLineVolume(), r.value);
        // Source 1 is the preselected line; both of its channels must receive the slider's value.
        EXPECT_EQ(sim_->MixerOf(0).destinations[0].sources[1].volume,
                  (std::vector<DWORD>{DWORD(r.value), DWORD(r.value)}));
    }
    // Keys move it too.
    f.sldVol->setFocus();
    // The last row left the slider at 0, so Page Up has room to raise it. The result is compared
    // with the slider's own value, which leaves the page step open.
    QTest::keyClick(f.sldVol, Qt::Key_PageUp);
    EXPECT_EQ(f.clsRecorder->MixerLineVolume(), f.sldVol->value());
}

TEST_F(Form1Test, RateKeyFilter) {
    Form1& f = Open();
    QLineEdit* edit = f.cboSamplerate->lineEdit();
    edit->setFocus();
    edit->selectAll();
    // With the whole text selected, one Backspace empties the field.
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(f.cboSamplerate->currentText(), "");
    // Keys are judged one at a time, so the letters drop out and the digits around them stay.
    QTest::keyClicks(edit, "1a2b3");
    EXPECT_EQ(f.cboSamplerate->currentText(), "123");
    // After "123" only 4 and 5 still fit; 6 to 9 are refused because the field already holds five
    // digits.
    QTest::keyClicks(edit, "456789");
    EXPECT_EQ(f.cboSamplerate->currentText(), "12345") << "a sixth digit is refused";
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(f.cboSamplerate->currentText(), "1234");
    QTest::keyClicks(edit, "x");
    EXPECT_EQ(f.cboSamplerate->currentText(), "1234");
    // Six presses for four digits: the two extra ones meet an empty field and must change nothing.
    for (int i = 0; i < 6; ++i) QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(f.cboSamplerate->currentText(), "");
    QTest::keyClicks(edit, "22050");
    EXPECT_EQ(f.cboSamplerate->currentText(), "22050");
    EXPECT_TRUE(chooserTitles_.empty()) << "typing a rate opened the chooser";

    // The first argument is the text before the key. Character 8 is Backspace, which has to pass
    // the filter although it is no digit.
    EXPECT_TRUE(Form1::RateKeyAccepted("1234", QChar(8)));
    EXPECT_FALSE(Form1::RateKeyAccepted("12345", QLatin1Char('6')));
    EXPECT_FALSE(Form1::RateKeyAccepted("", QLatin1Char('-')));
}

// Text that does not come as key presses (an input method's commit, the selection's paste)
// meets the same rule; a typed "1" stays "1" (no completion into a list entry), and is refused
// as a rate before the format chooser could take it.
TEST_F(Form1Test, RateBoxTakesDigitsOnlyByEveryWay) {
    Form1& f = Open();
    QLineEdit* edit = f.cboSamplerate->lineEdit();
    edit->setFocus();
    edit->selectAll();
    QInputMethodEvent commit;
    // Inserted text is taken or refused as a whole: "8k0" does not become "80", and the selected
    // old text stays in place.
    commit.setCommitString(QStringLiteral("8k0"));
    QApplication::sendEvent(edit, &commit);
    EXPECT_EQ(f.cboSamplerate->currentText(), "44100") << "letters by an input method";
    edit->selectAll();
    edit->insert(QStringLiteral("22a50"));  // what a middle-click paste does
    EXPECT_EQ(f.cboSamplerate->currentText(), "44100");

    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, "1");
    EXPECT_EQ(f.cboSamplerate->currentText(), "1");
    // Toggling stereo normally opens the chooser, but the rate is checked first: 1 lies below
    // 1000, so a message appears and the format text stays.
    QTest::mouseClick(f.chkStereo, Qt::LeftButton);
    EXPECT_TRUE(chooserTitles_.empty()) << "the chooser opened for 1 Hz";
    EXPECT_EQ(f.txtWAVFmt->text(), "PCM - 44.1 kHz 16 Bit Stereo");
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"采样率 \"1\" 无效: 请输入 1000 到 96000 之间的整数 (Hz)!"}));
}

TEST_F(Form1Test, ChoosingARateOrTheChannelsOpensTheChooser) {
    Form1& f = Open();
    // The chooser answers ADPCM-like text for the new source.
    chooserAnswer_ = [](ACMFORMATCHOOSEA& afc) {
        AcmFormatChoice c;
        c.family = "PCM";
        c.description = "22.050 kHz, 16 Bit, Stereo";
        const WAVEFORMATEX wfx = *afc.pwfxEnum;
        // 18 bytes are the WAVEFORMATEX fields up to and including cbSize, so the record carries
        // no extra format data.
        c.record.assign(reinterpret_cast<const uint8_t*>(&wfx), reinterpret_cast<const uint8_t*>(&wfx) + 18);
        return AcmFillChoice(afc, c);
    };
    f.cboSamplerate->setCurrentIndex(1);
    // Index 1 is 22050. The signal is emitted by hand because setCurrentIndex alone does not send
    // it.
    emit f.cboSamplerate->activated(1);
    ASSERT_EQ(chooserSources_.size(), 1u);
    EXPECT_EQ(chooserTitles_[0], "选择声音输出格式");
    EXPECT_EQ(chooserSources_[0].nSamplesPerSec, 22050u);
    EXPECT_EQ(chooserSources_[0].nChannels, 2);
    EXPECT_EQ(f.txtWAVFmt->text(), "PCM - 22.050 kHz, 16 Bit, Stereo");
    EXPECT_EQ(f.clsEffects->samplerate(), 22050);

    // Clearing stereo opens it for mono; a cancel leaves the format as it was.
    chooserAnswer_ = nullptr;
    QTest::mouseClick(f.chkStereo, Qt::LeftButton);
    ASSERT_EQ(chooserSources_.size(), 2u);
    EXPECT_EQ(chooserSources_[1].nChannels, 1);
    EXPECT_EQ(f.txtWAVFmt->text(), "PCM - 22.050 kHz, 16 Bit, Stereo");
    // The channel count of the effects follows the check box even when the chooser is cancelled,
    // while the format text keeps its last accepted value.
    EXPECT_EQ(f.clsEffects->Channels(), 1);

    QTest::mouseClick(f.cmdSelFmt, Qt::LeftButton);
    EXPECT_EQ(chooserSources_.size(), 3u);
}

// Switch i stands for bit 1 << i: switch 2 gives 4, adding switch 0 gives 5, and clearing switch 2
// leaves 1. click() is used because it also works on a widget that is not shown.
TEST_F(Form1Test, HiddenEffectSwitchesSetTheirBits) {
    Form1& f = Open();
    f.chkFX[2]->click();
    EXPECT_EQ(f.clsEffects->EffectsUsed(), 4);
    f.chkFX[0]->click();
    EXPECT_EQ(f.clsEffects->EffectsUsed(), 5);
    f.chkFX[2]->click();
    EXPECT_EQ(f.clsEffects->EffectsUsed(), 1);
    EXPECT_EQ(f.chkFX[1]->text(), "周相移动");
    EXPECT_EQ(f.chkFX[3]->text(), "均衡器");
}

// Return pressed in the rate box must reach the default button, and the missing-device message
// proves the command ran. It must not also count as choosing a rate, which would open the chooser.
TEST_F(Form1Test, EnterRunsTheRecordingCommand) {
    Form1& f = Open();
    f.cboSamplerate->lineEdit()->setFocus();
    QTest::keyClick(f.cboSamplerate->lineEdit(), Qt::Key_Return);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "没有选择硬件设备!");
    EXPECT_TRUE(chooserTitles_.empty());
}
