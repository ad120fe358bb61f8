// A take that fills its file goes on in the next one, on the simulated device: the numbering,
// the chosen file's " (k)" names, the status bar, the last file for the listen-back; the
// warning of a filling disk and the reason a full one gives.
#include "ShellFixture.h"

#include "encoder/EncoderWAV.h"
#include "shell/StatusNotice.h"
#include "support/Readers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <numeric>

using namespace shelltest;

namespace {

std::vector<int16_t> Ramp(size_t n, int16_t from = -30000) {
    std::vector<int16_t> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

// The data chunk of a PCM WAV file with an 18-byte format record, its header checked.
std::vector<int16_t> DataOf(const std::string& path) {
    const std::string b = ReadAll(path);
    uint32_t riff = 0;
    uint32_t n = 0;
    EXPECT_GE(b.size(), 46u) << path;
    if (b.size() < 46 || b.compare(38, 4, "data") != 0) return {};
    std::memcpy(&riff, b.data() + 4, 4);
    std::memcpy(&n, b.data() + 42, 4);
    EXPECT_EQ(riff, b.size() - 8) << path;
    EXPECT_EQ(n, b.size() - 46) << path;
    std::vector<int16_t> v((b.size() - 46) / 2);
    std::memcpy(v.data(), b.data() + 46, v.size() * 2);
    return v;
}

class TakeSplitTest : public ShellTest {
protected:
    Form1& OpenWithDevice() {
        sim_->AddDevice(MixerDevice("Card A"));
        Form1& f = Open();
        ChooseDevice(0);
        return f;
    }
    void Click(Form1& f) { QTest::mouseClick(f.cmdDo, Qt::LeftButton); }
    // Feeds `audio` a buffer at a time; the notice of each split as it was shown.
    std::vector<std::string> FeedWatchingNotices(Form1& f, const std::vector<int16_t>& audio) {
        std::vector<std::string> notices;
        std::string shown = f.sbarNotice->isHidden() ? "" : f.sbarNotice->text().toStdString();
        for (size_t at = 0; at < audio.size(); at += 5120) {
            const auto end = std::min(audio.size(), at + 5120);
            Feed({audio.begin() + static_cast<long>(at), audio.begin() + static_cast<long>(end)});
            const std::string text = f.sbarNotice->isHidden() ? "" : f.sbarNotice->text().toStdString();
            if (!text.empty() && text != shown) notices.push_back(text);
            shown = text;
        }
        return notices;
    }
};

// A numbered take: 录音7 fills, goes on in 录音8 (nu.ini follows, as at a start), skips the
// number another window holds and a finished take, and the stop names the last file.
TEST_F(TakeSplitTest, ANumberedTakeGoesOnInTheNextFreeNumbers) {
    WriteText((home_ / "nu.ini").string(), "7\r\n");
    Form1& f = OpenWithDevice();
    ASSERT_EQ(f.txtFile->text().toStdString(), Auto(7));
    Click(f);
    ASSERT_TRUE(f.clsRecorder->IsRecording());
    f.clsEncoder->SplitFileBytes(46 + 3 * 10240 + 100);

    const auto audio = Ramp(5120 * 7 + 1000);
    // Three buffers fill 录音7; the fourth opens 录音8.
    auto notices = FeedWatchingNotices(f, {audio.begin(), audio.begin() + 5120 * 4});
    EXPECT_EQ(notices, (std::vector<std::string>{"已续录到 录音8.wav"}));
    EXPECT_EQ(f.txtFile->text().toStdString(), Auto(8));
    EXPECT_EQ(CounterText(), "8\r\n");
    EXPECT_TRUE(testsupport::ProbeWav(Auto(7))) << "the full file opens while the take goes on";

    // Another window records into 录音9, 录音10 holds a finished take: the next file is 录音11.
    WriteText((home_ / "file" / "录音10.wav").string(), "finished take");
    const HANDLE other = ClaimFile(Auto(9), true);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    notices = FeedWatchingNotices(f, {audio.begin() + 5120 * 4, audio.end()});
    EXPECT_EQ(notices, (std::vector<std::string>{"已续录到 录音11.wav"}));
    Click(f);
    CloseHandle(other);

    EXPECT_TRUE(messages_.empty()) << messages_.front().text;
    std::vector<int16_t> joined;
    for (int n : {7, 8, 11}) {
        SCOPED_TRACE(n);
        const auto d = DataOf(Auto(n));
        EXPECT_LE(d.size(), 3u * 5120);
        joined.insert(joined.end(), d.begin(), d.end());
    }
    EXPECT_EQ(joined, audio) << "every frame once, in order";
    EXPECT_EQ(FileLength(Auto(9)), 0);
    EXPECT_EQ(ReadAll(Auto(10)), "finished take");
    EXPECT_EQ(f.strLastFile, Auto(11));
    EXPECT_EQ(f.txtFile->text().toStdString(), Auto(12));
    EXPECT_EQ(FileLength(Auto(12)), 0);
    EXPECT_EQ(CounterText(), "12\r\n");
}

// A chosen file goes on in "name (2).wav", "name (3).wav" ..., past a name that holds a
// recording already; the automatic numbering is not touched.
TEST_F(TakeSplitTest, AChosenFileGoesOnInNumberedNames) {
    Form1& f = OpenWithDevice();
    const std::string chosen = (home_ / "Take.WAV").string();
    const std::string earlier = (home_ / "Take (2).WAV").string();
    WriteText(earlier, "an earlier recording");
    f.txtFile->setText(QString::fromStdString(chosen));
    const std::string counter = CounterText();
    Click(f);
    ASSERT_TRUE(f.clsRecorder->IsRecording());
    f.clsEncoder->SplitFileBytes(46 + 2 * 10240 + 100);
    const auto audio = Ramp(5120 * 5);
    const auto notices = FeedWatchingNotices(f, audio);
    EXPECT_EQ(notices, (std::vector<std::string>{"已续录到 Take (3).WAV", "已续录到 Take (4).WAV"}));
    EXPECT_EQ(CounterText(), counter);
    Click(f);
    std::vector<int16_t> joined;
    for (const char* name : {"Take.WAV", "Take (3).WAV", "Take (4).WAV"}) {
        const auto d = DataOf((home_ / name).string());
        joined.insert(joined.end(), d.begin(), d.end());
    }
    EXPECT_EQ(joined, audio);
    EXPECT_EQ(ReadAll(earlier), "an earlier recording");
    EXPECT_EQ(f.strLastFile, (home_ / "Take (4).WAV").string());
    EXPECT_EQ(f.txtFile->text().toStdString(), Auto(2));

    EXPECT_EQ(Form1::PiecePath("/a/take.wav", 2), "/a/take (2).wav");
    EXPECT_EQ(Form1::PiecePath("/a/take", 3), "/a/take (3)");
}

// No next file can be had (every name claimed by other windows): the take ends in the full
// file with the write error, and the full file is complete.
TEST_F(TakeSplitTest, NoNextFileEndsTheTakeInTheFullFile) {
    Form1& f = OpenWithDevice();
    const std::string chosen = (home_ / "t.wav").string();
    f.txtFile->setText(QString::fromStdString(chosen));
    std::vector<HANDLE> others;
    for (int k = 2; k <= 1001; ++k) others.push_back(ClaimFile(Form1::PiecePath(chosen, k), true));
    Click(f);
    f.clsEncoder->SplitFileBytes(46 + 2 * 10240 + 100);
    const auto audio = Ramp(5120 * 4);
    Feed(audio);
    for (HANDLE h : others) CloseHandle(h);
    EXPECT_FALSE(f.clsRecorder->IsRecording());
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Write error (no disk space left?)!"}));
    EXPECT_EQ(DataOf(chosen), std::vector<int16_t>(audio.begin(), audio.begin() + 5120 * 2));
    EXPECT_EQ(f.strLastFile, chosen);
}

// A small tmpfs as the program's folder: while it fills, the status bar counts down the
// seconds left before the end; when it is full the take ends with the reason, the file valid.
TEST_F(TakeSplitTest, AFillingDiskIsWarnedOfAndAFullOneNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string mnt = (home_ / "small").string();
    std::filesystem::create_directories(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mnt};
    setenv("MIVALTO_HOME", mnt.c_str(), 1);
    {
        Form1& f = OpenWithDevice();
        f.cboSamplerate->setEditText("8000");
        f.chkStereo->setChecked(false);
        f.clsEncoder->SetPCMFormat(8000, 1, "", "");  // 16,000 bytes a second: 1 MB holds 65 s
        const std::string file = f.txtFile->text().toStdString();
        Click(f);
        ASSERT_TRUE(f.clsRecorder->IsRecording());
        std::vector<int64_t> warned;  // the seconds the status bar showed, in order
        std::string lastNotice;
        const auto audio = Ramp(8000 * 70);
        size_t fed = 0;
        while (fed < audio.size() && f.clsRecorder->IsRecording()) {
            const size_t n = std::min<size_t>(audio.size() - fed, 5120);
            sim_->Fill({audio.data() + fed, n});
            fed += n;
            Spin(100);  // 6.4 s of audio a second: the once-a-second look sees every few seconds
            const std::string text = f.sbarNotice->text().toStdString();
            if (!f.sbarNotice->isHidden() && text != lastNotice) {
                lastNotice = text;
                long long s = -1;
                if (std::sscanf(text.c_str(), "磁盘空间不足，剩余约 %lld 秒", &s) == 1) warned.push_back(s);
            }
        }
        EXPECT_FALSE(f.clsRecorder->IsRecording()) << "the disk never filled";
        ASSERT_GE(warned.size(), 3u) << "the warning did not count down";
        EXPECT_LT(warned.front(), 60);
        EXPECT_GE(warned.front(), 45) << "warned late";
        EXPECT_TRUE(std::is_sorted(warned.rbegin(), warned.rend())) << "the seconds follow the room left";
        EXPECT_LE(warned.back(), 10);
        std::string seconds;
        for (int64_t w : warned) seconds += " " + std::to_string(w);
        std::printf("[figures] tmpfs of 1 MB, 8,000 Hz mono: warnings at%s s left\n", seconds.c_str());
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].text, "写入错误：磁盘已满（No space left on device）。录音已停止，已录下的内容已保存。");
        const auto data = DataOf(file);
        EXPECT_GT(data.size(), 8000u * 55);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), audio.begin())) << "everything up to the full disk";
        EXPECT_TRUE(testsupport::ProbeWav(file));
        form_.reset();
    }
}

}  // namespace
