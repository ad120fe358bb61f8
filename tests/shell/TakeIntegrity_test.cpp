// Nothing recorded is lost between the two clicks, on the simulated device: the stop keeps
// the last audio, lost input is shown, the device list follows the devices, two windows on
// one folder never share a file.
#include "ShellFixture.h"

#include "encoder/EncoderWAV.h"
#include "shell/StatusNotice.h"
#include "support/Readers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <numeric>
#include <sys/resource.h>

using namespace shelltest;

namespace {

std::vector<int16_t> Ramp(size_t n) {
    std::vector<int16_t> v(n);
    std::iota(v.begin(), v.end(), int16_t{-20000});
    return v;
}

// The data chunk of a PCM WAV file with an 18-byte format record.
std::vector<int16_t> DataOf(const std::string& path) {
    const std::string b = ReadAll(path);
    if (b.size() < 46 || b.compare(38, 4, "data") != 0) return {};
    uint32_t n = 0;
    std::memcpy(&n, b.data() + 42, 4);
    std::vector<int16_t> v(std::min<size_t>(n, b.size() - 46) / 2);
    std::memcpy(v.data(), b.data() + 46, v.size() * 2);
    return v;
}

class TakeTest : public ShellTest {
protected:
    Form1& OpenWith(std::initializer_list<const char*> devices, int choose = 0) {
        for (const char* d : devices) sim_->AddDevice(MixerDevice(d));
        Form1& f = Open();
        ChooseDevice(choose);
        return f;
    }
    void Click(Form1& f) { QTest::mouseClick(f.cmdDo, Qt::LeftButton); }
    QStringList Devices() const {
        QStringList r;
        for (int i = 0; i < form_->cboDev->count(); ++i) r << form_->cboDev->itemText(i);
        return r;
    }
};

// Audio the window has not taken yet when the user clicks stop still reaches the file: the
// buffers waiting in the message queue, the partly filled one, and what the device held
// beyond its queued buffers. A take shorter than one buffer keeps what was recorded.
TEST_F(TakeTest, TheStopKeepsEverythingRecordedBeforeIt) {
    struct Row {
        const char* name;
        size_t samples;
    };
    for (const Row row : {Row{"shorter than one buffer", 1000}, Row{"two and a half buffers", 5120 * 2 + 2560},
                          Row{"more than the queued buffers", 5120 * 8 + 300}}) {
        SCOPED_TRACE(row.name);
        sim_ = std::make_shared<mivalto::sim::SimWinmm>();
        sim_->reserveBytes = 1 << 20;
        SetWinmmBackend(sim_);
        Form1& f = OpenWith({"Card A"});
        Click(f);
        ASSERT_TRUE(f.clsRecorder->IsRecording());
        const auto audio = Ramp(row.samples);
        sim_->Fill(audio);  // the window does not run before the click
        Click(f);
        EXPECT_FALSE(f.clsRecorder->IsRecording());
        EXPECT_EQ(DataOf(Auto(1)), audio);
        EXPECT_TRUE(messages_.empty());
        form_.reset();
        std::filesystem::remove_all(home_ / "file");
        std::filesystem::remove(home_ / "nu.ini");
    }
}

// Input the device had to drop shows in the status bar while recording and in a warning
// after the stop, once the file is complete.
TEST_F(TakeTest, LostInputIsShownWhileRecordingAndAtTheStop) {
    Form1& f = OpenWith({"Card A"});
    Click(f);
    sim_->Fill(Ramp(5120 * 7));  // five buffers queued: two buffers' worth find none
    f.tmrVis_Timer();
    // 20,480 bytes at 176,400 per second: 0.116 s, shown rounded up.
    EXPECT_EQ(f.sbarPanel2->text(), QString::fromUtf8("时间: 0:00  丢失 0.2 秒"));
    Spin();
    f.tmrVis_Timer();
    EXPECT_EQ(f.sbarPanel2->text(), QString::fromUtf8("时间: 0:00  丢失 0.2 秒"));
    Click(f);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_FALSE(messages_[0].recording);
    EXPECT_EQ(messages_[0].caption, "Mivalto");
    EXPECT_NE(messages_[0].text.find("丢失了 0.2 秒"), std::string::npos) << messages_[0].text;
    EXPECT_EQ(DataOf(Auto(1)).size(), 5120u * 5);
    f.tmrVis_Timer();
    EXPECT_EQ(f.sbarPanel2->text(), QString::fromUtf8("时间: 0:00"));
}

// Where the device says the source stood suspended, the status bar says for how long while
// recording and a warning after the stop; a take of a second that received nothing at all
// says so, a quick start and stop does not.
TEST_F(TakeTest, ASuspendedSourceAndATakeThatReceivedNothingAreSaid) {
    Form1& f = OpenWith({"Card A"});
    Click(f);
    sim_->Fill(Ramp(5120));
    sim_->suspendedBytes = 176400 * 3;
    f.tmrVis_Timer();
    EXPECT_EQ(f.sbarPanel2->text(), QString::fromUtf8("时间: 0:00  挂起 3.0 秒"));
    Click(f);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_FALSE(messages_[0].recording);
    EXPECT_NE(messages_[0].text.find("挂起了 3.0 秒"), std::string::npos) << messages_[0].text;
    sim_->suspendedBytes = 0;

    messages_.clear();
    Click(f);
    Click(f);
    EXPECT_TRUE(messages_.empty()) << messages_.front().text;
    Click(f);
    Spin(1100);
    Click(f);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].text.find("没有收到任何声音"), std::string::npos) << messages_[0].text;
}

// The list follows the devices; the choice is kept by the device's key, never its position,
// and a chosen device that went away is shown as gone and refused.
TEST_F(TakeTest, TheDeviceListFollowsTheDevices) {
    Form1& f = OpenWith({"Card A", "Card B", "Card C"}, 1);
    ASSERT_EQ(f.cboDev->currentText(), "Card B");

    sim_->RemoveDevice("Card A");  // B moves from position 1 to 0
    Spin();
    EXPECT_EQ(Devices(), (QStringList{"Card B", "Card C"}));
    EXPECT_EQ(f.cboDev->currentText(), "Card B");
    Click(f);
    ASSERT_TRUE(f.clsRecorder->IsRecording());
    EXPECT_EQ(sim_->OpenedDevice(), 0u) << "records Card B, now the first device";
    Click(f);

    sim_->RemoveDevice("Card B");
    Spin();
    EXPECT_EQ(Devices(), (QStringList{"Card C", QString::fromUtf8("Card B（已移除）")}));
    EXPECT_EQ(f.cboDev->currentIndex(), 1);
    messages_.clear();
    Click(f);
    EXPECT_FALSE(f.clsRecorder->IsRecording());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].caption, "提示");
    EXPECT_NE(messages_[0].text.find("Card B"), std::string::npos);

    // Choosing the gone entry is refused as a missing device; a device that is there works.
    messages_.clear();
    ChooseDevice(1);
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"没有找到设备！"}));
    ChooseDevice(0);
    Click(f);
    EXPECT_TRUE(f.clsRecorder->IsRecording());
    EXPECT_EQ(sim_->OpenedDevice(), 0u);
    Click(f);

    // It comes back: the list names it again, without the mark.
    sim_->AddDevice(MixerDevice("Card B"));
    Spin();
    EXPECT_EQ(Devices(), (QStringList{"Card C", "Card B"}));
    EXPECT_EQ(f.cboDev->currentText(), "Card C");
}

// A chosen device that comes back (its sound server restarted, it was plugged in again) is
// chosen again by itself, even after a click on its gone entry dropped the recorder's choice,
// with its lines read anew; the next click records it.
TEST_F(TakeTest, AChosenDeviceThatComesBackIsRecordedWithoutChoosingAgain) {
    Form1& f = OpenWith({"Card A", "Card B"}, 1);
    sim_->RemoveDevice("Card B");
    Spin();
    ASSERT_TRUE(f.cboDev->currentData(Form1::kDeviceGoneRole).toBool());
    ChooseDevice(f.cboDev->currentIndex());
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"没有找到设备！"}));
    EXPECT_EQ(f.clsRecorder->SelectedDeviceKey(), "");
    EXPECT_EQ(f.cboRecLine->count(), 0);
    messages_.clear();

    sim_->AddDevice(MixerDevice("Card B"));
    Spin();
    EXPECT_EQ(Devices(), (QStringList{"Card A", "Card B"}));
    EXPECT_EQ(f.cboDev->currentText(), "Card B");
    EXPECT_EQ(f.clsRecorder->SelectedDeviceKey(), "Card B");
    EXPECT_EQ(f.cboRecLine->currentText(), "Line In") << "the mixer's own line";
    Click(f);
    ASSERT_TRUE(f.clsRecorder->IsRecording());
    EXPECT_EQ(sim_->OpenedDevice(), 1u);
    Click(f);
    EXPECT_TRUE(messages_.empty()) << messages_.front().text;
}

// With the sound server unreachable the window says so: in the status bar at start (no box),
// then in the box of a start, with the reason, where a missing choice would be named. The
// notice goes when the server is back; then the usual messages apply.
TEST_F(TakeTest, AnUnreachableServerIsNamedAtStartAndOnRecord) {
    sim_->driverDown = "Connection refused";
    Form1& f = Open();
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(f.sbarNotice->isVisible());
    EXPECT_EQ(f.sbarNotice->text(), QString::fromUtf8("无法连接到声音服务器"));
    Click(f);
    EXPECT_FALSE(f.clsRecorder->IsRecording());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "无法连接到声音服务器\nConnection refused");
    EXPECT_EQ(messages_[0].caption, "提示");

    sim_->driverDown.reset();
    sim_->AddDevice(MixerDevice("Card A"));
    Spin();
    EXPECT_EQ(Devices(), (QStringList{"Card A"}));
    EXPECT_FALSE(f.sbarNotice->isVisible());
    messages_.clear();
    Click(f);
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"没有选择硬件设备!"}));

    // Gone again with a device chosen: named once in the status bar, and at the start.
    ChooseDevice(0);
    messages_.clear();
    sim_->driverDown = "Connection terminated";
    sim_->RemoveDevice("Card A");
    Spin();
    EXPECT_TRUE(f.sbarNotice->isVisible());
    Click(f);
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"无法连接到声音服务器\nConnection terminated"}));
}

// A device whose selection failed is not recorded from in its place by the default device.
TEST_F(TakeTest, AFailedSelectionIsNotRecordedAsTheDefaultDevice) {
    sim_->AddDevice({"No mixer", std::nullopt});
    Form1& f = Open();
    ChooseDevice(0);
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"没有找到设备！"}));
    messages_.clear();
    Click(f);
    EXPECT_FALSE(f.clsRecorder->IsRecording());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].caption, "提示");
}

// Two windows on one folder (two copies of the program, or two windows of one) never record
// into one file: each start claims its file; a number that another window records into, or
// that holds a finished take, is skipped; the counter ends after the last take.
TEST_F(TakeTest, TwoWindowsOnOneFolderNeverShareAFile) {
    sim_->AddDevice(MixerDevice("Card A"));
    Form1& a = Open();
    ChooseDevice(0);
    auto b = std::make_unique<Form1>();
    b->cboDev->setCurrentIndex(0);
    b->cboDev_Click();
    EXPECT_EQ(a.txtFile->text().toStdString(), Auto(1));
    EXPECT_EQ(b->txtFile->text().toStdString(), Auto(1));

    // One after the other: b still names 录音1.wav, which holds a's take by then.
    Click(a);
    sim_->Fill(Ramp(5120 * 2));
    Spin();
    Click(a);
    EXPECT_EQ(a.txtFile->text().toStdString(), Auto(2));
    Click(*b);
    ASSERT_TRUE(b->clsRecorder->IsRecording());
    EXPECT_EQ(b->txtFile->text().toStdString(), Auto(2));
    sim_->Fill(Ramp(5120));
    Spin();
    Click(*b);
    EXPECT_EQ(DataOf(Auto(1)), Ramp(5120 * 2));
    EXPECT_EQ(DataOf(Auto(2)), Ramp(5120));
    EXPECT_EQ(CounterText(), "3\r\n");
    EXPECT_EQ(b->txtFile->text().toStdString(), Auto(3));

    // At once: a file that one window records into is refused to another that chose it too.
    const std::string mine = (home_ / "mine.wav").string();
    a.txtFile->setText(QString::fromStdString(mine));
    Click(a);
    ASSERT_TRUE(a.clsRecorder->IsRecording());
    EXPECT_TRUE(FileClaimed(mine));
    b->txtFile->setText(QString::fromStdString(mine));
    messages_.clear();
    Click(*b);
    EXPECT_FALSE(b->clsRecorder->IsRecording());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].caption, "提示");
    EXPECT_NE(messages_[0].text.find("另一个录音窗口"), std::string::npos) << messages_[0].text;
    sim_->Fill(Ramp(5120));
    Spin();
    Click(a);
    EXPECT_FALSE(FileClaimed(mine));
    EXPECT_EQ(DataOf(mine), Ramp(5120));
    EXPECT_EQ(CounterText(), "3\r\n");
    b.reset();
}

// The empty file made for the next take does not stay behind when the program closes; one
// that was there before, or that holds a take, does.
TEST_F(TakeTest, ThePreparedEmptyFileGoesAtExit) {
    Form1& f = OpenWith({"Card A"});
    EXPECT_TRUE(FileExists(Auto(1)));
    Click(f);
    sim_->Fill(Ramp(5120));
    Spin();
    Click(f);
    EXPECT_TRUE(FileExists(Auto(2)));
    form_.reset();
    EXPECT_TRUE(FileExists(Auto(1)));
    EXPECT_FALSE(FileExists(Auto(2)));
    EXPECT_EQ(CounterText(), "2\r\n");

    // Made by an earlier run: left alone.
    WriteText(Auto(2), "");
    Open();
    form_.reset();
    EXPECT_TRUE(FileExists(Auto(2)));
}

// A full disk, as a file size limit makes it for this process: writes are cut short.
class FullDisk {
public:
    explicit FullDisk(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lim{bytes, old_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FullDisk() { setrlimit(RLIMIT_FSIZE, &old_); }

private:
    rlimit old_{};
};

// A start on a full disk is refused with the reason, and leaves the files as they were: the
// prepared empty file stays empty (its number is not used up), a chosen new file is not made.
TEST_F(TakeTest, AStartOnAFullDiskLeavesNothingBehind) {
    Form1& f = OpenWith({"Card A"});
    const std::string counter = CounterText();
    {
        const FullDisk full(30);  // not even the 46-byte header fits
        Click(f);
    }
    EXPECT_FALSE(f.clsRecorder->IsRecording());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text.rfind("无法初始化编码器!", 0), 0u) << messages_[0].text;
    EXPECT_NE(messages_[0].text.find(Auto(1)), std::string::npos);
    EXPECT_EQ(FileLength(Auto(1)), 0);
    EXPECT_EQ(CounterText(), counter);
    EXPECT_EQ(f.txtFile->text().toStdString(), Auto(1));

    const std::string chosen = (home_ / "new.wav").string();
    f.txtFile->setText(QString::fromStdString(chosen));
    {
        const FullDisk full(30);
        Click(f);
    }
    EXPECT_FALSE(FileExists(chosen));
    EXPECT_EQ(messages_.size(), 2u);
}

// The disk fills during a take (here the process's file size limit): the recording stops, the
// file ends on a whole frame, and the message names the limit.
TEST_F(TakeTest, AFullDiskDuringATakeEndsTheFileOnAWholeFrame) {
    Form1& f = OpenWith({"Card A"});
    const auto audio = Ramp(5120 * 2);
    {
        const FullDisk full(46 + 10240 + 1001);
        Click(f);
        Feed(audio);
    }
    EXPECT_FALSE(f.clsRecorder->IsRecording());
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{std::string("写入错误：文件已达到系统允许的最大大小（") +
                                                        std::strerror(EFBIG) + "）。录音已停止，已录下的内容已保存。"}));
    const auto data = DataOf(Auto(1));
    EXPECT_EQ(FileLength(Auto(1)), static_cast<int64_t>(46 + data.size() * 2));
    EXPECT_EQ(data.size(), (10240u + 1000u) / 2);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), audio.begin()));
}

}  // namespace
