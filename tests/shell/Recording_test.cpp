// The recording command: numbering, start and stop, the buffer path, failures and faults.
#include "ShellFixture.h"

#include "effects/clsDSP.h"
#include "encoder/EncoderWAV.h"
#include "support/Readers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

using namespace shelltest;

namespace {

// The RIFF and data sizes of a WAV file with an 18-byte format record.
struct WavSizes {
    // riff and data stay 0 unless SizesOf recognises the header, so a file that is empty or too
    // short fails the size checks instead of passing by chance. length is the real byte count in
    // either case.
    uint32_t riff = 0;
    uint32_t data = 0;
    size_t length = 0;
};

// Copies the two size fields straight out of the header bytes. memcpy avoids an unaligned read and
// keeps the file's little-endian order, so the values are right on a little-endian host.
WavSizes SizesOf(const std::string& path) {
    const std::string b = ReadAll(path);
    WavSizes s;
    s.length = b.size();
    // 12 bytes of RIFF header, an 8-byte chunk header and the 18-byte format record put the "data"
    // tag at 38. Its size follows at 42 and the samples begin at 46, the smallest length that can
    // hold a complete header.
    if (b.size() >= 46 && b.compare(0, 4, "RIFF") == 0 && b.compare(38, 4, "data") == 0) {
        std::memcpy(&s.riff, b.data() + 4, 4);
        std::memcpy(&s.data, b.data() + 42, 4);
    }
    return s;
}

// Builds interleaved 16-bit samples with the same value on each channel, so the byte count is
// frames * channels * 2: Tone(2560, 2) is 10,240 bytes. The peak of 16000 is under half of full
// scale, which leaves room for an effect that amplifies. The result is deterministic, so a test
// can build the same tone again and compare it with a decoded file.
std::vector<int16_t> Tone(size_t frames, int channels, double hz = 1000, double rate = 44100) {
    std::vector<int16_t> v(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[i * size_t(channels) + size_t(c)] = int16_t(std::lround(16000 * std::sin(2 * M_PI * hz * double(i) / rate)));
    return v;
}

}  // namespace

class RecordingTest : public ShellTest {
protected:
    // The card is added before the window opens, then picked by index. Another call on the same
    // sim_ adds another card of the same name, so a test that needs a fresh device list must
    // replace sim_ first.
    Form1& OpenWithDevice() {
        sim_->AddDevice(MixerDevice("Card A"));
        Form1& f = Open();
        ChooseDevice(0);
        return f;
    }
    // The same button starts and stops, so the effect of a click depends on the current state: two
    // clicks in a row make one take, possibly without audio.
    void Click() { QTest::mouseClick(form_->cmdDo, Qt::LeftButton); }
    // Follows clsRecorder without a check. Closing the window sets that pointer to null, so after
    // a close test the pointer itself instead of calling this.
    bool Recording() const { return form_->clsRecorder->IsRecording(); }
};

TEST_F(RecordingTest, CounterSevenRecordsIntoSevenAndPreparesEight) {
    std::filesystem::create_directories(home_ / "file");
    WriteText((home_ / "nu.ini").string(), "7\r\n");
    Form1& f = OpenWithDevice();
    EXPECT_EQ(f.txtFile->text().toStdString(), Auto(7));
    // Opening the window already creates the numbered file, with no content, before any recording
    // starts.
    EXPECT_EQ(std::filesystem::file_size(Auto(7)), 0u);

    Click();
    ASSERT_TRUE(Recording());
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(f.cmdDo->text(), "停止录音");
    EXPECT_FALSE(f.frmInp->isEnabled());
    EXPECT_FALSE(f.frmOut->isEnabled());
    EXPECT_TRUE(f.frmOps->isEnabled());
    // The counter still names the file being recorded. It moves on at the stop, so a run that dies
    // in the middle of a take finds the same number again.
    EXPECT_EQ(CounterText(), "7\r\n");
    // 44100 frames/s * 2 channels * 2 bytes = 176400.
    EXPECT_EQ(f.lngBytesPerSec, 176400);

    Feed(Tone(2560 * 3, 2));  // three full buffers of 10,240 bytes
    // The display buffer holds one device buffer, not the whole take: 10,240 bytes / 2 bytes per
    // sample = 5120 samples, left and right together.
    EXPECT_EQ(f.intVisBuffer.size(), 5120u);

    Click();
    EXPECT_FALSE(Recording());
    EXPECT_EQ(f.cmdDo->text(), "开始录音");
    EXPECT_TRUE(f.frmInp->isEnabled());
    EXPECT_TRUE(f.frmOut->isEnabled());
    // After the stop the finished take is remembered in strLastFile, while the text field and the
    // counter already point at the next, newly created file.
    EXPECT_EQ(f.strLastFile, Auto(7));
    EXPECT_EQ(f.txtFile->text().toStdString(), Auto(8));
    EXPECT_EQ(f.intFileNumber, 8);
    EXPECT_EQ(std::filesystem::file_size(Auto(8)), 0u);
    EXPECT_EQ(CounterText(), "8\r\n");
    EXPECT_EQ(f.lngRecordedMs, 0);
    EXPECT_EQ(f.lngBytesPerSec, 0);

    const WavSizes s = SizesOf(Auto(7));
    EXPECT_EQ(s.data, 3u * 10240u);
    // The RIFF size does not count its own tag and size field, hence 8 less than the file. This
    // holds once the stop has filled in the header.
    EXPECT_EQ(s.riff, s.length - 8);
    const auto info = testsupport::ProbeWav(Auto(7));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->codec, "pcm_s16le");
    EXPECT_EQ(info->channels, 2);
    EXPECT_EQ(info->sampleRate, 44100);
}

// The file number behaves as a signed 16-bit value, so 32767 + 1 becomes -32768. The negative
// number must work as a file name and in nu.ini just like a positive one.
TEST_F(RecordingTest, CounterWrapsFrom32767) {
    WriteText((home_ / "nu.ini").string(), "32767\r\n");
    Form1& f = OpenWithDevice();
    EXPECT_EQ(f.txtFile->text().toStdString(), Auto(32767));
    Click();
    Click();
    EXPECT_EQ(f.intFileNumber, -32768);
    EXPECT_EQ(f.txtFile->text().toStdString(), Auto(-32768));
    EXPECT_TRUE(std::filesystem::exists(Auto(-32768)));
    EXPECT_EQ(CounterText(), "-32768\r\n");
}

// All cases run in one window, so the state left by one case matters to the next. Each must give
// exactly one message and leave the controls, the counter and the folder as they were.
TEST_F(RecordingTest, FailedStartsChangeNothing) {
    WriteText((home_ / "nu.ini").string(), "5\r\n");
    sim_->AddDevice(MixerDevice("Card A"));
    Form1& f = Open();

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
    };
    // The order matters. "no device" must come before the case that calls ChooseDevice(0), because
    // that choice stays; the rate cases after it rely on a chosen device so that the rate is what
    // stops the start.
    const Case cases[] = {
        {"no output file", [&] { f.txtFile->clear(); }, "没有指定输出文件!"},
        {"no device", [] {}, "没有选择硬件设备!"},
        {"device will not open", [&] { ChooseDevice(0); sim_->failOpen = MMSYSERR_ALLOCATED; }, "不能启动录音功能!"},
        {"empty rate", [&] { f.cboSamplerate->setEditText(""); }, "采样率 \"\" 无效: 请输入 1000 到 96000 之间的整数 (Hz)!"},
        {"rate 0", [&] { f.cboSamplerate->setEditText("0"); }, "采样率 \"0\" 无效: 请输入 1000 到 96000 之间的整数 (Hz)!"},
        {"rate 1", [&] { f.cboSamplerate->setEditText("1"); }, "采样率 \"1\" 无效: 请输入 1000 到 96000 之间的整数 (Hz)!"},
        {"rate 96001", [&] { f.cboSamplerate->setEditText("96001"); }, "采样率 \"96001\" 无效: 请输入 1000 到 96000 之间的整数 (Hz)!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = f.txtFile->text();
        // Undoes what the previous case arranged, so that a single cause is left for the failure.
        // It has to run before arrange(), which sets up the new one.
        f.cboSamplerate->setEditText("44100");
        sim_->failOpen = MMSYSERR_NOERROR;
        messages_.clear();
        c.arrange();
        // Read after arrange(), so it is empty exactly when the case cleared the field; the end of
        // the loop then puts the saved path back for the cases that follow.
        const QString usedPath = f.txtFile->text();
        Click();
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].text, c.message);
        EXPECT_EQ(messages_[0].caption, "提示");
        EXPECT_FALSE(Recording());
        EXPECT_FALSE(f.clsEncoder->Running());
        EXPECT_EQ(f.cmdDo->text(), "开始录音");
        EXPECT_TRUE(f.frmInp->isEnabled());
        EXPECT_TRUE(f.frmOut->isEnabled());
        EXPECT_EQ(f.intFileNumber, 5);
        EXPECT_EQ(CounterText(), "5\r\n");
        // The prepared file is still there and still empty; nothing else appeared.
        EXPECT_EQ(std::filesystem::file_size(Auto(5)), 0u);
        // The distance from the iterator to its end counts the folder's entries. One entry means
        // that the failed start neither added a file nor moved on to number 6.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home_ / "file"),
                                std::filesystem::directory_iterator()),
                  1);
        if (usedPath.isEmpty()) f.SetOutputPath(path.toStdString());
    }
}

TEST_F(RecordingTest, OutputFolderThatCannotBeWrittenIsReportedAtTheStart) {
    // A plain file where the folder should be: nothing can be created inside it.
    WriteText((home_ / "file").string(), "not a folder");
    Form1& f = OpenWithDevice();
    // The name is shown although the file could not be created. The failure is not reported until
    // the click, and that message must name the path.
    EXPECT_EQ(f.txtFile->text().toStdString(), Auto(1));
    Click();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].caption, "提示");
    EXPECT_NE(messages_[0].text.find("无法初始化编码器!"), std::string::npos);
    EXPECT_NE(messages_[0].text.find(Auto(1)), std::string::npos) << messages_[0].text;
    EXPECT_FALSE(Recording());
    EXPECT_EQ(ReadAll((home_ / "file").string()), "not a folder");
}

// Each buffer's time is rounded to whole milliseconds before it is added. 4410 bytes of mono are
// 4410 / 88200 s = 50 ms. 4096 bytes of stereo are 4096 / 176400 s = 23.2 ms, counted as 23, so
// three buffers give 69 where rounding the total of 69.66 would give 70.
TEST_F(RecordingTest, RecordingTimeCountsEachBufferRounded) {
    struct Row {
        bool stereo;
        int32_t bufferBytes;
        int32_t msPerBuffer;
    };
    for (const Row r : {Row{false, 4410, 50}, Row{true, 4096, 23}}) {
        SCOPED_TRACE(r.bufferBytes);
        // The window goes before the simulated device is swapped, so no recorder is left using the
        // old backend. The new simulator also starts without the previous row's card.
        form_.reset();
        sim_ = std::make_shared<mivalto::sim::SimWinmm>();
        SetWinmmBackend(sim_);
        Form1& f = OpenWithDevice();
        f.chkStereo->setChecked(r.stereo);
        // Set before the start, so that the take is recorded with buffers of this size.
        f.clsRecorder->BufferSize(r.bufferBytes);
        Click();
        ASSERT_TRUE(Recording());
        for (int i = 1; i <= 3; ++i) {
            // Frames for exactly one buffer: 4410 / 2 = 2205 in mono, 4096 / 4 = 1024 in stereo.
            Feed(Tone(size_t(r.bufferBytes) / (r.stereo ? 4 : 2), r.stereo ? 2 : 1));
            EXPECT_EQ(f.lngRecordedMs, i * r.msPerBuffer);
        }
        Click();
    }
}

TEST_F(RecordingTest, OnlyTheValidBytesOfABufferReachTheFile) {
    Form1& f = OpenWithDevice();
    Click();
    Feed(Tone(2560, 2));
    Feed(Tone(1000, 2));  // a partly filled buffer...
    sim_->ReturnPartial();  // ...handed back as it is
    Spin();
    // 10240 / 176400 s rounds to 58 ms. The partial buffer counts by its valid 4000 bytes, 22.7 ms
    // rounded to 23, and not by its full capacity.
    EXPECT_EQ(f.lngRecordedMs, 58 + 23);
    Click();
    EXPECT_EQ(SizesOf(Auto(1)).data, 10240u + 4000u);
}

TEST_F(RecordingTest, LowTypedRateLosesNothing) {
    // 2,000 Hz mono: a 10,240-byte buffer is 2.56 s of audio, more than the encoder takes at
    // once; it goes to the file in pieces.
    Form1& f = OpenWithDevice();
    // Mono at 2000 Hz is 4000 bytes per second, so a 10,240-byte buffer lasts 2560 ms, the step
    // expected of lngRecordedMs below.
    f.chkStereo->setChecked(false);
    f.cboSamplerate->setEditText("2000");
    f.clsEncoder->SetPCMFormat(2000, 1, "", "");  // the file holds the input unchanged
    Click();
    ASSERT_TRUE(Recording());
    // The tone is 100 Hz because the default 1000 Hz is half of this sample rate: each sample
    // would fall on a zero crossing and round to 0, and lost or reordered pieces would not show in
    // the comparison.
    Feed(Tone(5120 * 2, 1, 100, 2000));
    EXPECT_EQ(f.lngRecordedMs, 2 * 2560);
    Click();
    const WavSizes s = SizesOf(Auto(1));
    EXPECT_EQ(s.data, 2u * 10240u);
    const auto decoded = testsupport::DecodeWithSox(Auto(1));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, Tone(5120 * 2, 1, 100, 2000));
}

TEST_F(RecordingTest, WriteErrorCompletesTheFileBeforeItsMessage) {
    Form1& f = OpenWithDevice();
    Click();
    // Leaves room for the 46-byte header and two full buffers, so the third of the three fed below
    // cannot be written.
    f.clsEncoder->MaxFileBytes(46 + 2 * 10240);
    std::string counterAtMessage;
    // Replaces the fixture's hook to capture the state at the moment of the message. Recording()
    // and the counter are read inside the hook, since after Feed returns they could no longer show
    // which came first, the stop or the message.
    SetMessageBoxHook([&](HWND, const std::string& text, const std::string& caption, UINT) {
        messages_.push_back({text, caption, 0, Recording()});
        counterAtMessage = CounterText();
        return IDOK;
    });
    Feed(Tone(2560 * 3, 2));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "Write error (no disk space left?)!");
    EXPECT_EQ(messages_[0].caption, "Mivalto");
    EXPECT_FALSE(messages_[0].recording) << "the message came before the stop";
    // The counter has already moved on when the message appears, so the stop had run through to
    // preparing the next file.
    EXPECT_EQ(counterAtMessage, "2\r\n");
    EXPECT_FALSE(Recording());
    EXPECT_EQ(f.cmdDo->text(), "开始录音");
    EXPECT_EQ(f.txtFile->text().toStdString(), Auto(2));
    // The buffers accepted before the failure are in the completed file.
    const WavSizes s = SizesOf(Auto(1));
    // Asks for whole buffers and at least one, without fixing how many of the two that fit were
    // written before the error took effect.
    EXPECT_GE(s.data, 10240u);
    EXPECT_EQ(s.data % 10240u, 0u);
    EXPECT_EQ(s.riff, s.length - 8);
    EXPECT_TRUE(testsupport::ProbeWav(Auto(1)));
    // Later buffers raise nothing.
    Feed(Tone(2560, 2));
    EXPECT_EQ(messages_.size(), 1u);
}

TEST_F(RecordingTest, LostDeviceStopsLikeAWriteError) {
    Form1& f = OpenWithDevice();
    Click();
    // One full buffer of 10,240 bytes, then 500 frames * 4 bytes = 2000 bytes that sit in an
    // unfinished buffer when the device is lost.
    Feed(Tone(2560 + 500, 2));
    std::string counterAtMessage;
    SetMessageBoxHook([&](HWND, const std::string& text, const std::string& caption, UINT) {
        messages_.push_back({text, caption, 0, Recording()});
        counterAtMessage = CounterText();
        return IDOK;
    });
    // Nobody clicks stop here. The loss alone, once Spin lets the window handle it, must end the
    // take, move the counter on and then show one message.
    sim_->LoseDevice();
    Spin();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].caption, "Mivalto");
    EXPECT_NE(messages_[0].text.find("设备"), std::string::npos);
    EXPECT_FALSE(messages_[0].recording);
    EXPECT_EQ(counterAtMessage, "2\r\n");
    EXPECT_EQ(f.cmdDo->text(), "开始录音");
    // The partial buffer handed back at the loss is in the file too.
    EXPECT_EQ(SizesOf(Auto(1)).data, 10240u + 2000u);
}

// A stop click on a device whose last audio is still on its way: the click runs the window
// until the device is done, and whatever comes meanwhile, the take is complete when it returns.
enum class WhileEnding { Nothing, WriteError, SecondClick, Close };

// Takes the whole recording fixture and adds the parameter, so the one test body below runs once
// for each event that can arrive while a stop is waiting.
class RecordingEndingTest : public RecordingTest, public ::testing::WithParamInterface<WhileEnding> {};

TEST_P(RecordingEndingTest, TheTakeIsCompleteWhenTheClickReturns) {
    const WhileEnding meanwhile = GetParam();
    // With this set, the simulated device ends a recording in two steps: waveInBeginStop at the
    // click, then EndStop when the test decides that the last audio has arrived.
    sim_->offersBeginStop = true;
    Form1& f = OpenWithDevice();
    Click();
    Feed(Tone(2560, 2));  // one buffer before the click
    // Fits the first buffer and 4000 bytes more. The next full buffer does not fit, but the
    // 4000-byte remainder after it would, which shows whether writing goes on past a failure.
    if (meanwhile == WhileEnding::WriteError) f.clsEncoder->MaxFileBytes(46 + 10240 + 4000);
    bool ending = false;
    QString caption;
    // Must be queued before the click below, because that click does not return until the device
    // is done. The timer fires inside the click, while the window is still handling events.
    QTimer::singleShot(10, [&] {
        ending = f.clsRecorder->IsStopping();
        caption = f.cmdDo->text();
        // 3560 frames are 14,240 bytes: one full buffer and 4000 bytes of a second one.
        sim_->Fill(Tone(2560 + 1000, 2));  // heard before the click, on its way
        switch (meanwhile) {
            case WhileEnding::Nothing:
            case WhileEnding::WriteError: break;
            case WhileEnding::SecondClick: Click(); break;
            case WhileEnding::Close: f.close(); break;
        }
        // Queued after the switch, so the second click or the close has to return without waiting
        // for the device; if it waited, EndStop would never be scheduled and the test would hang.
        QTimer::singleShot(10, [&] { sim_->EndStop(); });
    });
    Click();
    EXPECT_TRUE(ending) << "the click's stop did not wait for the device";
    EXPECT_EQ(caption, "停止录音") << "the take looked complete before it was";
    EXPECT_EQ(CounterText(), "2\r\n");
    const auto log = sim_->Log();
    // A second click or a close during the wait must join the stop in progress and not begin
    // another.
    EXPECT_EQ(std::count(log.begin(), log.end(), "waveInBeginStop"), 1);
    const WavSizes s = SizesOf(Auto(1));
    EXPECT_EQ(s.riff, s.length - 8);
    EXPECT_TRUE(testsupport::ProbeWav(Auto(1)));
    // A close has released the recorder, so Recording() would follow a null pointer here; the
    // pointer is checked instead.
    if (meanwhile == WhileEnding::Close) {
        EXPECT_EQ(f.clsRecorder, nullptr);
    } else {
        EXPECT_FALSE(Recording());
        EXPECT_EQ(f.cmdDo->text(), "开始录音");
        EXPECT_EQ(f.txtFile->text().toStdString(), Auto(2));
    }
    if (meanwhile == WhileEnding::WriteError) {
        // What fitted is in the file; the message came after the stop.
        EXPECT_EQ(s.data, 10240u);
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].text, "Write error (no disk space left?)!");
        EXPECT_FALSE(messages_[0].recording);
    } else {
        // 10,240 bytes from before the click plus the 14,240 that came after it.
        EXPECT_EQ(s.data, 10240u * 2 + 4000u) << "the audio on its way is not in the file";
        EXPECT_TRUE(messages_.empty()) << messages_.front().text;
    }
}

INSTANTIATE_TEST_SUITE_P(Meanwhile, RecordingEndingTest,
                         ::testing::Values(WhileEnding::Nothing, WhileEnding::WriteError, WhileEnding::SecondClick,
                                           WhileEnding::Close),
                         [](const auto& info) {
                             // GoogleTest puts this text into the test's name, so it must be
                             // unique and made of letters, digits or underscores. The empty return
                             // after the switch is not reached with the four values listed above.
                             switch (info.param) {
                                 case WhileEnding::Nothing: return "Nothing";
                                 case WhileEnding::WriteError: return "WriteError";
                                 case WhileEnding::SecondClick: return "SecondClick";
                                 case WhileEnding::Close: return "Close";
                             }
                             return "";
                         });

TEST_F(RecordingTest, ClosingTheWindowCompletesTheRecording) {
    Form1& f = OpenWithDevice();
    Click();
    Feed(Tone(2560, 2));
    // No stop click comes first: the close itself must finish the file and move the counter on.
    // The form object outlives its window because form_ holds it, so f can still be read
    // afterwards.
    f.close();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(SizesOf(Auto(1)).data, 10240u);
    EXPECT_EQ(CounterText(), "2\r\n");
    EXPECT_EQ(f.clsRecorder, nullptr);
}

TEST_F(RecordingTest, RecordingsAreNeverOverwritten) {
    // A recording of a run that crashed, and nu.ini pointing at it.
    std::filesystem::create_directories(home_ / "file");
    WriteText(Auto(4), "RIFF old take");
    WriteText(Auto(5), "");
    WriteText(Auto(6), "RIFF another");
    WriteText((home_ / "nu.ini").string(), "4\r\n");
    Form1& f = OpenWithDevice();
    // Number 4 holds data, so the search moves on to 5, whose empty file looks just like one
    // prepared by an earlier run and may be used.
    EXPECT_EQ(f.intFileNumber, 5) << "an empty file is free";
    EXPECT_EQ(CounterText(), "5\r\n");
    // Start and stop without any audio. File 5 is now taken, and the search for the next number
    // has to skip 6 as well.
    Click();
    Click();
    EXPECT_EQ(f.intFileNumber, 7) << "6 holds a recording";
    EXPECT_EQ(f.txtFile->text().toStdString(), Auto(7));
    EXPECT_EQ(CounterText(), "7\r\n");
    EXPECT_EQ(ReadAll(Auto(4)), "RIFF old take");
    EXPECT_EQ(ReadAll(Auto(6)), "RIFF another");
}

TEST_F(RecordingTest, NamesThatAreNotEmptyFilesArePassedOver) {
    // Folders, links and pipes at the automatic names: at start-up, at the start's claim and
    // after a stop the numbering goes past them and nothing is written through them.
    namespace fs = std::filesystem;
    fs::create_directories(home_ / "file");
    fs::create_directories(Auto(1));
    const fs::path outside = home_ / "outside.wav";
    WriteText(outside.string(), "");
    // The link's target exists and is empty, so a check that follows links would take 2 for a free
    // file and the recording would land outside the folder.
    fs::create_symlink(outside, Auto(2));
    // A pipe also reports size 0, and opening one for writing can block until a reader appears, so
    // the numbering must recognise it by its type and not by its size.
    ASSERT_EQ(::mkfifo(Auto(3).c_str(), 0644), 0);
    WriteText((home_ / "nu.ini").string(), "1\r\n");
    Form1& f = OpenWithDevice();
    EXPECT_EQ(f.intFileNumber, 4);
    EXPECT_EQ(f.txtFile->text().toStdString(), Auto(4));

    // The prepared file becomes a folder (an empty one: on some file systems its size is 0).
    fs::remove(Auto(4));
    fs::create_directories(Auto(4));
    Click();
    ASSERT_TRUE(Recording());
    EXPECT_TRUE(messages_.empty()) << (messages_.empty() ? "" : messages_[0].text);
    EXPECT_EQ(f.txtFile->text().toStdString(), Auto(5));
    // The same for the step after a stop: 6 was free when the take began but is a folder by the
    // time the next file is prepared, so the number goes to 7.
    fs::create_directories(Auto(6));  // made during the take
    Feed(Tone(2560, 2));
    Click();
    EXPECT_EQ(f.strLastFile, Auto(5));
    EXPECT_EQ(f.intFileNumber, 7);
    EXPECT_EQ(CounterText(), "7\r\n");
    EXPECT_EQ(SizesOf(Auto(5)).data, 10240u);
    // Still empty, so nothing was written through the link at 2.
    EXPECT_EQ(fs::file_size(outside), 0u);
    EXPECT_TRUE(fs::is_directory(Auto(1)) && fs::is_directory(Auto(4)) && fs::is_directory(Auto(6)));
    EXPECT_TRUE(fs::is_fifo(Auto(3)));
}

TEST_F(RecordingTest, CounterFileMissingOrBrokenContinuesAfterTheHighestFile) {
    struct Row {
        const char* counter;  // nullptr: no nu.ini
        std::vector<int> files;
        int expected;
        const char* counterAfter;
    };
    // With no usable counter the number is the highest existing one plus 1: files 3, 12 and -4
    // give 13, and no files give 1. 40000 does not fit the signed 16-bit range and counts as
    // broken. A readable number is used even with spaces around it, and nu.ini is then not
    // rewritten.
    const Row rows[] = {
        {nullptr, {}, 1, "1\r\n"},
        {nullptr, {3, 12, -4}, 13, "13\r\n"},
        {"", {2}, 3, "3\r\n"},
        {"abc\r\n", {9}, 10, "10\r\n"},
        {"40000\r\n", {}, 1, "1\r\n"},
        {" 21 \r\n", {}, 21, " 21 \r\n"},  // a number: kept as it is
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.counter ? r.counter : "(none)");
        // The window is destroyed before its home folder is deleted, so the next one starts from
        // exactly the files that the row describes.
        form_.reset();
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        if (!r.files.empty()) std::filesystem::create_directories(home_ / "file");
        // Some content is needed: an empty file would count as free and not as a recording.
        for (int n : r.files) WriteText(Auto(n), "RIFF");
        if (r.counter) WriteText((home_ / "nu.ini").string(), r.counter);
        Form1& f = Open();
        EXPECT_EQ(f.intFileNumber, r.expected);
        EXPECT_EQ(CounterText(), r.counterAfter);
        EXPECT_TRUE(std::filesystem::is_directory(home_ / "file"));
        EXPECT_EQ(std::filesystem::file_size(Auto(r.expected)), 0u);
    }
}

TEST_F(RecordingTest, EffectsProcessTheCopyThatIsWrittenAndShown) {
    Form1& f = OpenWithDevice();
    f.chkFX[2]->click();  // amplifier, +3 dB by default
    Click();
    const auto in = Tone(2560, 2);
    // Exactly one buffer, so the display buffer and the whole file cover the same samples and can
    // be compared directly at the end.
    Feed(in);
    Click();
    const auto decoded = testsupport::DecodeWithSox(Auto(1));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), in.size());
    // Shows that the effect really ran; without this, the comparison below would also hold if the
    // sound passed through unchanged.
    EXPECT_NE(*decoded, in);
    EXPECT_EQ(std::vector<int16_t>(f.intVisBuffer.begin(), f.intVisBuffer.end()), *decoded);
}

// A typed rate is taken by the next start: however the typing ends (Tab, Enter, a click
// elsewhere, the start button, the window's close box), it never runs the rate's handler,
// which would open the format chooser and change the effects processor's rate at once.
TEST_F(RecordingTest, ATypedRateRunsNoHandlerHoweverTheTypingEnds) {
    struct Case {
        const char* name;
        std::function<void(Form1&)> end;
        bool starts;  // the ending is a start of a take, which takes the typed rate
    };
    // Enter is listed as a start: in this window it does the same as the start button. The other
    // endings leave the typed text waiting in the box.
    const std::vector<Case> cases = {
        {"tab", [](Form1& f) { QTest::keyClick(f.cboSamplerate->lineEdit(), Qt::Key_Tab); }, false},
        {"focus to another control", [](Form1& f) { f.txtFile->setFocus(Qt::MouseFocusReason); }, false},
        {"enter", [](Form1& f) { QTest::keyClick(f.cboSamplerate->lineEdit(), Qt::Key_Return); }, true},
        {"start button", [](Form1& f) { QTest::mouseClick(f.cmdDo, Qt::LeftButton); }, true},
        {"close box", [](Form1& f) { f.close(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chooserTitles_.clear();
        Form1& f = OpenWithDevice();
        f.activateWindow();
        // Focus changes and key events reach the line edit as they would for a user only if its
        // window is the active one.
        QApplication::setActiveWindow(&f);
        QLineEdit* edit = f.cboSamplerate->lineEdit();
        edit->setFocus();
        // The old rate is deleted first, or the digits would be added to it. The typed value
        // matches a list entry on purpose, since an editable combo box can select a matching entry
        // when editing ends, and that is what could run the handler.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, "22050");  // a rate of the list, typed
        ASSERT_EQ(f.cboSamplerate->currentText(), "22050");
        // Saved before the ending, because after a take the field already shows the next file.
        const std::string path = f.txtFile->text().toStdString();
        c.end(f);
        Spin();
        EXPECT_TRUE(chooserTitles_.empty()) << "the chooser opened";
        // After a close the recorder is gone, so the checks below, which use it, must be skipped.
        if (f.Unloaded()) {
            form_.reset();  // the shutdown and the object's end run no handler either
            EXPECT_TRUE(chooserTitles_.empty());
            continue;
        }
        // 44100 is the rate from before the typing; it must remain in force until a take starts.
        EXPECT_EQ(f.clsEffects->samplerate(), c.starts ? 22050 : 44100)
            << "the processor takes a typed rate only at a start";
        ASSERT_EQ(Recording(), c.starts);
        if (c.starts) {
            // The device records in the typed rate, and the take is a complete file.
            EXPECT_EQ(sim_->OpenedFormat().nSamplesPerSec, 22050u);
            Feed(Tone(2205, 2, 1000, 22050));
            Click();
            EXPECT_TRUE(testsupport::ProbeWav(path));
        }
        form_.reset();
    }
    // A rate chosen from the list still runs the handler, by the keyboard as by the popup.
    Form1& f = OpenWithDevice();
    f.cboSamplerate->setFocus();
    // The key moves from 44100 to the next list entry, 22050. Unlike typing, this opens the
    // chooser once and changes the processor's rate at once, without a start.
    QTest::keyClick(f.cboSamplerate, Qt::Key_Down);
    EXPECT_EQ(f.cboSamplerate->currentText(), "22050");
    EXPECT_EQ(chooserTitles_.size(), 1u);
    EXPECT_EQ(f.clsEffects->samplerate(), 22050);
}
