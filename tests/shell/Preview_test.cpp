// The listen-back window: its layout, what the player says about files it cannot play, the
// window without a sound server, delete, the folder button and its life beside the main
// window; then on the test server (a null sink of the test's own, its monitor recorded): what
// it plays of every format, pause, seek, keys, delete while playing, opening twice, closing.
#include "ShellFixture.h"

#include "platform/pulse/PulsePlaybackStream.h"
#include "platform/qt/MediaPlayerWidget.h"
#include "shell/FrmST.h"
#include "shell/ProgramLifetime.h"
#include "support/MonitorRecorder.h"
#include "support/Readers.h"
#include "support/Server.h"
#include "support/Tones.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <optional>

using namespace shelltest;
using testsupport::ToneSegment;
using State = MediaPlayer::PlayState;

namespace {

// An environment variable set for one test and put back afterwards (nullptr: unset).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

std::string Text(const QLabel* l) { return l->text().toStdString(); }
std::string Problem(MediaPlayer::Problem p) { return MediaPlayerWidget::ProblemText(p, "").toStdString(); }

// The file's length as ffprobe reads it from the container, seconds.
double FileDuration(const std::string& path) {
    const auto r = testsupport::Run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    return std::atof(r.out.c_str());
}

// The file as ffmpeg decodes it, 16-bit at its own rate and channels.
std::vector<int16_t> FfmpegDecode(const std::string& path) {
    const auto r = testsupport::Run({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", "-"});
    std::vector<int16_t> d(r.out.size() / 2);
    std::memcpy(d.data(), r.out.data(), d.size() * 2);
    return d;
}

}  // namespace

// The window standing alone or opened from the main window, its files in the sandbox, the
// desktop's trash in a private data folder on the same disk.
class PreviewFixture : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        InstallPulsePlayback();  // the window plays on the real server
        std::filesystem::create_directories(home_ / "home");
        std::filesystem::create_directories(home_ / "file");
        homeEnv_.emplace("HOME", (home_ / "home").c_str());
        dataEnv_.emplace("XDG_DATA_HOME", (home_ / "data").c_str());
    }
    void TearDown() override {
        delete preview_;
        Reap();
        ShellTest::TearDown();
        dataEnv_.reset();
        homeEnv_.reset();
    }

    FrmST& Show(const std::string& file) {
        if (!preview_) preview_ = new FrmST();
        preview_->Open(file);
        return *preview_;
    }
    // Deletes the windows that closed themselves.
    static void Reap() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    std::string File(const std::string& name) const { return (home_ / "file" / name).string(); }
    std::string Trashed(const std::string& name) const { return (home_ / "data" / "Trash" / "files" / name).string(); }
    std::string TrashInfo(const std::string& name) const {
        return (home_ / "data" / "Trash" / "info" / (name + ".trashinfo")).string();
    }

    // Records `seconds` of a 1 kHz tone through the main window on the simulated device.
    void RecordTake(Form1& f, double seconds) {
        QTest::mouseClick(f.cmdDo, Qt::LeftButton);
        ASSERT_TRUE(f.clsRecorder->IsRecording());
        const auto frames = static_cast<size_t>(seconds * 44100);
        const std::vector<int16_t> tone = testsupport::ToneSamples(44100, 2, {{seconds, 1000, 0.5}});
        for (size_t at = 0; at < frames; at += 2560) {
            const size_t n = std::min<size_t>(2560, frames - at);
            Feed(std::vector<int16_t>(tone.begin() + static_cast<std::ptrdiff_t>(at * 2),
                                      tone.begin() + static_cast<std::ptrdiff_t>((at + n) * 2)));
        }
        QTest::mouseClick(f.cmdDo, Qt::LeftButton);
        ASSERT_FALSE(f.clsRecorder->IsRecording());
        Spin(50);  // a tick enables the listen button again
    }

    template <class Done>
    static bool WaitUntil(Done done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms) return false;
            Spin(5);
        }
        return true;
    }

    QPointer<FrmST> preview_;
    std::optional<ScopedEnv> homeEnv_;
    std::optional<ScopedEnv> dataEnv_;
};

// No sound server: PULSE_SERVER names a socket nobody listens on, so nothing here ever plays
// into the test server's sinks.
class PreviewTest : public PreviewFixture {
protected:
    void SetUp() override {
        PreviewFixture::SetUp();
        serverEnv_.emplace("PULSE_SERVER", ("unix:" + (home_ / "no-server").string()).c_str());
    }
    void TearDown() override {
        PreviewFixture::TearDown();
        serverEnv_.reset();
    }
    std::optional<ScopedEnv> serverEnv_;
};

TEST_F(PreviewTest, LayoutOfTheToolWindow) {
    FrmST& w = Show("");
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Mivalto--试听"));
    EXPECT_EQ(w.size(), QSize(336, 202));
    EXPECT_EQ(w.windowType(), Qt::Tool);  // not in the taskbar
    EXPECT_TRUE(w.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(w.isModal());
    EXPECT_NE(w.minimumSize(), w.maximumSize()) << "a sizing border";
    const QRect screen = w.screen()->availableGeometry();
    EXPECT_LE((w.frameGeometry().center() - screen.center()).manhattanLength(), 1) << "centred";

    struct Row {
        QWidget* widget;
        QRect rect;
        const char* text;
    } rows[] = {
        {w.LST, {0, 0, 336, 157}, nullptr},
        {w.Command1, {0, 160, 113, 41}, "不满意，删除！"},
        {w.Command2, {112, 160, 113, 41}, "关闭"},
        {w.Command3, {224, 160, 113, 41}, "打开所在文件夹"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text ? r.text : "LST");
        EXPECT_EQ(r.widget->geometry(), r.rect);
        if (r.text) {
            EXPECT_EQ(static_cast<QPushButton*>(r.widget)->text(), QString::fromUtf8(r.text));
        }
    }
    // The player's own controls inside its area, the time readout among them.
    for (QWidget* c : {static_cast<QWidget*>(w.LST->cmdPlay), static_cast<QWidget*>(w.LST->cmdStop),
                       static_cast<QWidget*>(w.LST->sldPosition), static_cast<QWidget*>(w.LST->lblTime)}) {
        EXPECT_TRUE(QRect(0, 0, 336, 157).contains(c->geometry())) << c->metaObject()->className();
    }
    EXPECT_EQ(Text(w.LST->lblTime), "0:00 / 0:00");
    EXPECT_EQ(Text(w.LST->lblStatus), "没有要播放的文件");
    EXPECT_FALSE(w.LST->cmdPlay->isEnabled());

    // Resizing moves nothing.
    w.resize(500, 300);
    Spin();
    for (const Row& r : rows) EXPECT_EQ(r.widget->geometry(), r.rect);
}

TEST_F(PreviewTest, FilesThatCannotBePlayedSayWhy) {
    WriteText(File("empty.wav"), "");
    WriteText(File("notes.wav"), "These are notes, not sound.\n");
    struct Row {
        const char* name;
        MediaPlayer::Problem problem;
    } rows[] = {
        {"missing.wav", MediaPlayer::Problem::NotFound},
        {"empty.wav", MediaPlayer::Problem::EmptyFile},
        {"notes.wav", MediaPlayer::Problem::NotAudio},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FrmST& w = Show(File(r.name));
        EXPECT_EQ(w.LST->Player().playState(), State::Undefined);
        EXPECT_EQ(w.LST->Player().problem(), r.problem);
        // The file is named and the reason shown, in the player and nowhere else.
        EXPECT_EQ(Text(w.LST->lblTitle), r.name);
        EXPECT_EQ(Text(w.LST->lblStatus), Problem(r.problem));
        EXPECT_EQ(Text(w.LST->lblTime), "0:00 / 0:00");
        EXPECT_FALSE(w.LST->cmdPlay->isEnabled());
        EXPECT_TRUE(messages_.empty());
        // The keys do nothing harmful either.
        QTest::keyClick(w.LST, Qt::Key_Space);
        QTest::keyClick(w.LST, Qt::Key_Right);
        EXPECT_EQ(w.LST->Player().playState(), State::Undefined);
    }
    EXPECT_EQ(Problem(MediaPlayer::Problem::NotFound), "无法播放：找不到这个文件。");
}

TEST_F(PreviewTest, WithoutASoundServerTheWindowStillWorks) {
    const std::string path = File("录音1.wav");
    ASSERT_EQ(testsupport::WriteToneFile(path, "", "", 44100, 2, {{2.0, 1000, 0.5}}), "");
    FrmST& w = Show(path);
    EXPECT_EQ(w.LST->Player().playState(), State::Stopped);
    EXPECT_EQ(Text(w.LST->lblStatus), Problem(MediaPlayer::Problem::NoServer));
    // The file itself is known: its format and length.
    EXPECT_EQ(Text(w.LST->lblTime), "0:00 / 0:02");
    EXPECT_EQ(Text(w.LST->lblFormat), "PCM 16 Bit · 44,100 Hz · 立体声");
    // Play tries again and says the same.
    QTest::mouseClick(w.LST->cmdPlay, Qt::LeftButton);
    EXPECT_EQ(w.LST->Player().problem(), MediaPlayer::Problem::NoServer);
    EXPECT_TRUE(messages_.empty());
    // The window's own buttons work: delete takes the file to the trash and closes.
    QTest::mouseClick(w.Command1, Qt::LeftButton);
    Reap();
    EXPECT_TRUE(preview_.isNull());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists(Trashed("录音1.wav")));
}

TEST_F(PreviewTest, FolderButtonShowsTheFileThenCloses) {
    const std::string path = File("录音4.wav");
    ASSERT_EQ(testsupport::WriteToneFile(path, "", "", 44100, 2, {{0.5, 1000, 0.5}}), "");
    FrmST& w = Show(path);
    std::vector<std::string> shown;
    bool openWhenShown = false;
    w.ShowInFolder = [&](const std::string& p) {
        shown.push_back(p);
        openWhenShown = preview_ && preview_->isVisible();
    };
    QTest::mouseClick(w.Command3, Qt::LeftButton);
    EXPECT_EQ(shown, std::vector<std::string>{path});
    EXPECT_TRUE(openWhenShown) << "the file is shown before the window closes";
    Reap();
    EXPECT_TRUE(preview_.isNull());
    EXPECT_TRUE(std::filesystem::exists(path)) << "nothing happens to the file";

    // With no one listening the button still closes the window.
    FrmST& again = Show(path);
    QTest::mouseClick(again.Command3, Qt::LeftButton);
    Reap();
    EXPECT_TRUE(preview_.isNull());
}

TEST_F(PreviewTest, DeleteUsesTheTrashDeletesOnlyWithoutOneAndSparesAFileBeingRecorded) {
    struct Row {
        const char* name;
        enum { Trash, NoTrash, Claimed, Gone } kind;
    } rows[] = {
        {"trash", Row::Trash},
        {"no trash", Row::NoTrash},
        {"being recorded", Row::Claimed},
        {"already gone", Row::Gone},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string name = std::string("take ") + r.name + ".wav";
        const std::string path = File(name);
        ASSERT_EQ(testsupport::WriteToneFile(path, "", "", 8000, 1, {{0.2, 1000, 0.5}}), "");
        std::optional<ScopedEnv> noTrash;
        if (r.kind == Row::NoTrash) {
            // The data folder lies under a plain file: no trash can be made there.
            WriteText((home_ / "blocker").string(), "");
            noTrash.emplace("XDG_DATA_HOME", (home_ / "blocker" / "data").c_str());
        }
        HANDLE claim = INVALID_HANDLE_VALUE;
        if (r.kind == Row::Claimed) claim = ClaimFile(path, false);
        FrmST& w = Show(path);
        if (r.kind == Row::Gone) std::filesystem::remove(path);
        QTest::mouseClick(w.Command1, Qt::LeftButton);
        Reap();
        EXPECT_TRUE(preview_.isNull()) << "the window closes whatever happened to the file";
        switch (r.kind) {
        case Row::Trash:
            EXPECT_FALSE(std::filesystem::exists(path));
            EXPECT_TRUE(std::filesystem::exists(Trashed(name)));
            EXPECT_NE(ReadAll(TrashInfo(name)).find("Path="), std::string::npos);
            break;
        case Row::NoTrash:
            EXPECT_FALSE(std::filesystem::exists(path));
            break;
        case Row::Claimed:
            EXPECT_TRUE(std::filesystem::exists(path));
            EXPECT_FALSE(std::filesystem::exists(Trashed(name)));
            CloseHandle(claim);
            break;
        case Row::Gone:
            EXPECT_FALSE(std::filesystem::exists(Trashed(name)));
            break;
        }
        EXPECT_TRUE(messages_.empty());
    }
}

TEST_F(PreviewTest, ListenButtonOpensOneWindowOnTheLastRecording) {
    sim_->AddDevice(MixerDevice("Card A"));
    Form1& f = Open();
    ChooseDevice(0);
    // Before the first recording the player stays empty.
    QTest::mouseClick(f.CmdST, Qt::LeftButton);
    QPointer<FrmST> first = f.Preview();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->LST->URL(), "");
    EXPECT_EQ(Text(first->LST->lblStatus), "没有要播放的文件");

    RecordTake(f, 0.5);
    ASSERT_EQ(f.strLastFile, Auto(1));
    QTest::mouseClick(f.CmdST, Qt::LeftButton);
    EXPECT_EQ(f.Preview(), first.data()) << "the open window is brought to the front, not opened again";
    EXPECT_EQ(first->LST->URL(), Auto(1));
    EXPECT_EQ(Text(first->LST->lblTitle), "录音1.wav");
    EXPECT_EQ(first->focusWidget(), first->LST) << "the keys go to the player";

    // A recording started while it is open leaves it open.
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    f.tmrVis_Timer();
    EXPECT_FALSE(f.CmdST->isEnabled());
    EXPECT_TRUE(first->isVisible());
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);

    // Closed, it is gone; the next click makes a new one.
    QTest::mouseClick(first->Command2, Qt::LeftButton);
    Reap();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(f.Preview(), nullptr);
    f.tmrVis_Timer();
    QTest::mouseClick(f.CmdST, Qt::LeftButton);
    ASSERT_NE(f.Preview(), nullptr);
    EXPECT_EQ(f.Preview()->LST->URL(), Auto(2));
}

TEST_F(PreviewTest, ProgramEndsWhenThePreviewOutlivesTheMainWindow) {
    sim_->AddDevice(MixerDevice("Card A"));
    Form1& f = Open();
    ProgramLifetime lifetime(f);
    QPointer<FrmST> preview;
    bool openAfterMainClosed = false;
    bool ranPastMain = false;
    QTimer::singleShot(50, [&] {
        QTest::mouseClick(f.CmdST, Qt::LeftButton);
        preview = f.Preview();
    });
    QTimer::singleShot(150, [&] { f.close(); });
    QTimer::singleShot(400, [&] {
        ranPastMain = true;
        openAfterMainClosed = preview && preview->isVisible();
        if (preview) preview->close();
    });
    QTimer::singleShot(3000, [] { QCoreApplication::exit(-1); });  // not ended by the last window
    EXPECT_EQ(App().exec(), 0);
    EXPECT_TRUE(ranPastMain) << "the program ended with the main window";
    EXPECT_TRUE(openAfterMainClosed);
}

// On the test server. Each test plays into a null sink of its own (PULSE_SINK, which libpulse
// uses for streams without a device name) and records its monitor.
class RealServerPreview : public PreviewFixture {
protected:
    void SetUp() override {
        PreviewFixture::SetUp();
        if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no private sound server (run through test.sh)";
        sinkName_ = "preview_" + std::to_string(::getpid()) + "_" + std::to_string(counter_);
        sink_.emplace(sinkName_, sinkName_, "rate=44100 channels=2");
        ASSERT_TRUE(sink_->Loaded());
        sinkEnv_.emplace("PULSE_SINK", sinkName_.c_str());
        ASSERT_TRUE(recorder_.Start(sinkName_ + ".monitor", 44100, 2)) << recorder_.Error();
        ASSERT_TRUE(recorder_.WaitForFrames(4410, 5000)) << "the monitor delivers nothing";
    }
    void TearDown() override {
        PreviewFixture::TearDown();
        recorder_.Stop();
        sinkEnv_.reset();
        sink_.reset();
    }

    MediaPlayer& Player() { return preview_->LST->Player(); }
    bool WaitForPosition(double seconds) {
        return WaitUntil([&] { return Player().currentPosition() >= seconds; }, 10000);
    }
    // Until the end of the file, then long enough for the sink to play out what it holds.
    bool WaitForEnd() {
        const bool ended = WaitUntil([&] { return Player().playState() == State::MediaEnded; }, 20000);
        Spin(400);
        return ended;
    }
    // The largest |sample| of both channels over frames [from, to).
    int Peak(const std::vector<int16_t>& x, size_t from, size_t to) const {
        int peak = 0;
        for (size_t i = from * 2; i < to * 2 && i < x.size(); ++i) peak = std::max(peak, std::abs(int{x[i]}));
        return peak;
    }

    std::string sinkName_;
    std::optional<testsupport::ScopedNullSink> sink_;
    std::optional<ScopedEnv> sinkEnv_;
    testsupport::MonitorRecorder recorder_;
    static constexpr int kLoud = 4000;  // a half-scale tone is louder than this but near its zero crossings
    static constexpr int kQuiet = 100;
};

TEST_F(RealServerPreview, PlaysEveryFormatAsRecorded) {
    struct Row {
        const char* family;
        const char* description;
        int rate, channels;
    } rows[] = {
        {"", "", 44100, 2},
        {"PCM", "8,000 Hz, 8 Bit, Mono", 8000, 1},
        {"CCITT A-Law", "8,000 Hz, 8 Bit, Mono", 8000, 1},
        {"CCITT u-Law", "22,050 Hz, 8 Bit, Stereo", 22050, 2},
        {"IMA ADPCM", "22,050 Hz, 4 Bit, Stereo", 44100, 2},
        {"Microsoft ADPCM", "11,025 Hz, 4 Bit, Mono", 22050, 1},
        {"GSM 6.10", "8,000 Hz, Mono", 8000, 1},
        {"MPEG Layer-3", "128 kBit/s, 44,100 Hz, Stereo", 44100, 2},
        {"MPEG Layer-3", "32 kBit/s, 16,000 Hz, Mono", 44100, 1},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(*r.family ? r.family : "PCM 16 bit") + " " + r.description);
        const std::string path = File("tone" + std::to_string(++n) + ".wav");
        ASSERT_EQ(testsupport::WriteToneFile(path, r.family, r.description, r.rate, r.channels, {{1.5, 1000, 0.5}}), "");
        const size_t mark = recorder_.Frames();
        FrmST& w = Show(path);
        EXPECT_EQ(Player().playState(), State::Playing) << Text(w.LST->lblStatus);
        EXPECT_EQ(Text(w.LST->lblStatus), "正在播放");
        // The format by the chooser's names.
        EXPECT_EQ(Text(w.LST->lblFormat).rfind(*r.family && std::string(r.family) != "PCM" ? r.family : "PCM", 0), 0u)
            << Text(w.LST->lblFormat);
        ASSERT_TRUE(WaitForEnd()) << Text(w.LST->lblStatus);
        EXPECT_EQ(Text(w.LST->lblStatus), "播放完毕");
        const std::string time = Text(w.LST->lblTime);
        EXPECT_EQ(time.substr(0, time.find(" / ")), time.substr(time.find(" / ") + 3)) << time;

        const std::vector<int16_t> heard = recorder_.Samples();
        const auto span = testsupport::FindLoud(heard, 2, 0, kLoud, mark);
        ASSERT_TRUE(span) << "nothing was heard";
        EXPECT_NEAR(span->frames() / 44100.0, FileDuration(path), 0.1);
        // The steady middle: the tone's frequency and level, both channels alike.
        const size_t from = span->first + 11025, to = span->last - 11025;
        EXPECT_NEAR(testsupport::ToneFrequencyMedian(heard, 2, 0, from, to, 44100), 1000, 10);
        const std::vector<int16_t> decoded = FfmpegDecode(path);
        const auto own = testsupport::FindLoud(decoded, r.channels, 0, kLoud);
        ASSERT_TRUE(own);
        const size_t margin = static_cast<size_t>(0.25 * (own->frames() / 1.5));
        const double fileRms = testsupport::ToneRms(decoded, r.channels, 0, own->first + margin, own->last - margin);
        EXPECT_NEAR(testsupport::Decibels(testsupport::ToneRms(heard, 2, 0, from, to) / fileRms), 0, 1.0);
        EXPECT_NEAR(testsupport::Decibels(testsupport::ToneRms(heard, 2, 1, from, to) / fileRms), 0, 1.0);
        w.close();
        Reap();
    }
}

TEST_F(RealServerPreview, PauseHoldsThePositionAndTheSilence) {
    const std::string path = File("pause.wav");
    ASSERT_EQ(testsupport::WriteToneFile(path, "", "", 44100, 2, {{4.0, 1000, 0.5}}), "");
    const size_t mark = recorder_.Frames();
    FrmST& w = Show(path);
    ASSERT_TRUE(WaitForPosition(1.0));
    QTest::keyClick(w.LST, Qt::Key_Space);
    ASSERT_EQ(Player().playState(), State::Paused);
    const double held = Player().currentPosition();
    const std::string time = Text(w.LST->lblTime);
    EXPECT_EQ(Text(w.LST->lblStatus), "已暂停");
    Spin(300);  // what the sink held when the pause came
    const size_t quietFrom = recorder_.Frames();
    Spin(1000);
    const size_t quietTo = recorder_.Frames();
    EXPECT_GT(quietTo - quietFrom, 30000u) << "the monitor went on delivering";
    EXPECT_LT(Peak(recorder_.Samples(), quietFrom, quietTo), kQuiet) << "sound while paused";
    EXPECT_EQ(Player().currentPosition(), held);
    EXPECT_EQ(Text(w.LST->lblTime), time);

    QTest::mouseClick(w.LST->cmdPlay, Qt::LeftButton);
    EXPECT_EQ(Player().playState(), State::Playing);
    ASSERT_TRUE(WaitForEnd());
    // Heard: the part before the pause, a silence, the rest; nothing lost or repeated.
    const std::vector<int16_t> heard = recorder_.Samples();
    const auto span = testsupport::FindLoud(heard, 2, 0, kLoud, mark);
    ASSERT_TRUE(span);
    const auto before = testsupport::FindLoud(
        std::vector<int16_t>(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(quietFrom * 2)), 2, 0, kLoud, mark);
    const auto after = testsupport::FindLoud(heard, 2, 0, kLoud, quietTo);
    ASSERT_TRUE(before && after);
    EXPECT_NEAR(before->frames() / 44100.0, held, 0.1) << "the position held is where the sound stopped";
    EXPECT_NEAR((before->frames() + after->frames()) / 44100.0, 4.0, 0.1);
}

TEST_F(RealServerPreview, SeekToTheMiddlePlaysFromThere) {
    // 500 Hz for two seconds, then 1500 Hz for two.
    const std::string path = File("halves.wav");
    ASSERT_EQ(testsupport::WriteToneFile(path, "", "", 44100, 2, {{2.0, 500, 0.5}, {2.0, 1500, 0.5}}), "");
    const size_t mark = recorder_.Frames();
    FrmST& w = Show(path);
    ASSERT_TRUE(WaitForPosition(0.5));
    QSlider* bar = w.LST->sldPosition;
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() / 2));
    const size_t seekedAt = recorder_.Frames();
    EXPECT_EQ(Player().playState(), State::Playing);
    EXPECT_NEAR(Player().currentPosition(), 2.0, 0.1);
    EXPECT_EQ(Text(w.LST->lblTime), "0:02 / 0:04");
    ASSERT_TRUE(WaitForEnd());

    // 20 ms blocks by their tone: the low one until the seek, then the high one for the
    // second half's two seconds, and the low one never again.
    const std::vector<int16_t> heard = recorder_.Samples();
    constexpr size_t kBlock = 882;
    double lowAfterSeek = 0, high = 0, lowBefore = 0;
    for (size_t b = mark; b + kBlock <= heard.size() / 2; b += kBlock) {
        if (Peak(heard, b, b + kBlock) < kLoud) continue;
        const double hz = testsupport::ToneFrequency(heard, 2, 0, b, b + kBlock, 44100);
        if (std::abs(hz - 500) < 60) (b + kBlock < seekedAt ? lowBefore : lowAfterSeek) += 0.02;
        if (std::abs(hz - 1500) < 100) high += 0.02;
    }
    EXPECT_GT(lowBefore, 0.4);
    EXPECT_LE(lowAfterSeek, 0.3) << "the first half went on after the seek";  // the sink's buffer at most
    EXPECT_NEAR(high, 2.0, 0.1);
}

TEST_F(RealServerPreview, KeysPlayPauseAndStepFiveSeconds) {
    const std::string path = File("long.wav");
    ASSERT_EQ(testsupport::WriteToneFile(path, "", "", 22050, 1, {{12.0, 1000, 0.1}}), "");
    FrmST& w = Show(path);
    EXPECT_EQ(w.focusWidget(), w.LST);
    ASSERT_TRUE(WaitForPosition(0.5));
    const double start = Player().currentPosition();
    QTest::keyClick(w.LST, Qt::Key_Right);
    EXPECT_NEAR(Player().currentPosition(), start + 5, 0.3);
    EXPECT_EQ(Player().playState(), State::Playing);
    Spin(200);
    EXPECT_GT(Player().currentPosition(), start + 5) << "it plays on from there";
    QTest::keyClick(w.LST, Qt::Key_Left);
    EXPECT_NEAR(Player().currentPosition(), start, 0.5);
    QTest::keyClick(w.LST, Qt::Key_Left);
    EXPECT_LT(Player().currentPosition(), 0.3) << "back past the start stops at the start";
    QTest::keyClick(w.LST, Qt::Key_Space);
    EXPECT_EQ(Player().playState(), State::Paused);
    QTest::keyClick(w.LST, Qt::Key_Right);
    EXPECT_EQ(Player().playState(), State::Paused) << "a paused player stays paused where it moved";
    EXPECT_NEAR(Player().currentPosition(), 5, 0.5);
    QTest::keyClick(w.LST, Qt::Key_Space);
    EXPECT_EQ(Player().playState(), State::Playing);
    // Stop goes back to the start; space plays from there.
    QTest::mouseClick(w.LST->cmdStop, Qt::LeftButton);
    EXPECT_EQ(Player().playState(), State::Stopped);
    EXPECT_EQ(Player().currentPosition(), 0);
    EXPECT_EQ(Text(w.LST->lblTime), "0:00 / 0:12");
    QTest::keyClick(w.LST, Qt::Key_Space);
    EXPECT_EQ(Player().playState(), State::Playing);
}

TEST_F(RealServerPreview, DeleteWhilePlayingTrashesTheTakeAndKeepsTheCounter) {
    sim_->AddDevice(MixerDevice("Card A"));
    Form1& f = Open();
    ChooseDevice(0);
    RecordTake(f, 3.0);
    ASSERT_EQ(f.strLastFile, Auto(1));
    const std::string counter = CounterText();
    const auto size = std::filesystem::file_size(Auto(1));

    QTest::mouseClick(f.CmdST, Qt::LeftButton);
    preview_ = f.Preview();
    ASSERT_TRUE(preview_);
    ASSERT_TRUE(WaitForPosition(1.2));
    EXPECT_EQ(Player().playState(), State::Playing);
    if (const char* dir = std::getenv("MIVALTO_SHOT_DIR"); dir && *dir)
        preview_->grab().save(QString::fromUtf8(dir) + "/preview.png");

    QTest::mouseClick(preview_->Command1, Qt::LeftButton);
    Reap();
    EXPECT_TRUE(preview_.isNull());
    EXPECT_EQ(f.Preview(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(Auto(1)));
    ASSERT_TRUE(std::filesystem::exists(Trashed("录音1.wav")));
    EXPECT_EQ(std::filesystem::file_size(Trashed("录音1.wav")), size) << "the take can be restored whole";
    EXPECT_EQ(CounterText(), counter);
    EXPECT_EQ(f.strLastFile, Auto(1));
    EXPECT_EQ(f.txtFile->text().toStdString(), Auto(2));
    // Playback ended with the window.
    Spin(300);
    const size_t quietFrom = recorder_.Frames();
    Spin(700);
    EXPECT_LT(Peak(recorder_.Samples(), quietFrom, recorder_.Frames()), kQuiet);

    // Listening again names the file that is gone.
    QTest::mouseClick(f.CmdST, Qt::LeftButton);
    preview_ = f.Preview();
    ASSERT_TRUE(preview_);
    EXPECT_EQ(Text(preview_->LST->lblTitle), "录音1.wav");
    EXPECT_EQ(Text(preview_->LST->lblStatus), Problem(MediaPlayer::Problem::NotFound));
    EXPECT_TRUE(messages_.empty());
}

TEST_F(RealServerPreview, OpeningAgainStartsOver) {
    const std::string path = File("again.wav");
    ASSERT_EQ(testsupport::WriteToneFile(path, "", "", 44100, 2, {{3.0, 1000, 0.5}}), "");
    const size_t mark = recorder_.Frames();
    FrmST& w = Show(path);
    ASSERT_TRUE(WaitForPosition(1.5));
    const double before = Player().currentPosition();
    FrmST& same = Show(path);
    EXPECT_EQ(&same, &w);
    EXPECT_LT(Player().currentPosition(), 0.3);
    EXPECT_EQ(Player().playState(), State::Playing);
    ASSERT_TRUE(WaitForEnd());
    const std::vector<int16_t> heard = recorder_.Samples();
    const auto span = testsupport::FindLoud(heard, 2, 0, kLoud, mark);
    ASSERT_TRUE(span);
    // Less the silence while the new stream starts (a few ms on PulseAudio, up to a graph
    // cycle or two on PipeWire).
    size_t silent = 0, run = 0;
    for (size_t f = span->first; f <= span->last; ++f) {
        run = Peak(heard, f, f + 1) < kQuiet ? run + 1 : 0;
        if (run == 44) silent += 44;  // a millisecond of silence: no sine stays this quiet so long
        if (run > 44) ++silent;
    }
    EXPECT_NEAR((span->frames() - silent) / 44100.0, before + 3.0, 0.1) << "the whole file once more after the part heard";
}

TEST_F(RealServerPreview, ClosingMidPlaybackEndsIt) {
    const std::string path = File("close.wav");
    ASSERT_EQ(testsupport::WriteToneFile(path, "MPEG Layer-3", "128 kBit/s, 44,100 Hz, Stereo", 44100, 2, {{3.0, 1000, 0.5}}), "");
    FrmST& w = Show(path);
    ASSERT_TRUE(WaitForPosition(0.5));
    w.close();  // the close box
    Reap();
    EXPECT_TRUE(preview_.isNull());
    Spin(300);
    const size_t quietFrom = recorder_.Frames();
    Spin(700);
    EXPECT_LT(Peak(recorder_.Samples(), quietFrom, recorder_.Frames()), kQuiet);
}
