// The window on a PulseAudio daemon of the test's own, which the test kills and starts again
// with the same sources: the device list follows the server across the restart, a chosen
// source is recorded again without being chosen again, and with no server the window says
// so, in the status bar at start and in the box of a refused start.
#include "ShellFixture.h"

#include "platform/pulse/PulseBackend.h"
#include "platform/pulse/PulseConnection.h"
#include "shell/StatusNotice.h"
#include "support/Processes.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <csignal>
#include <optional>

using namespace shelltest;

namespace {

// pulseaudio on a socket in a folder of its own, with one null sink ("Back"), started and
// killed at will; each start offers the same source, back_sink.monitor.
class OwnPulse {
public:
    OwnPulse() {
        char dir[] = "/tmp/mivalto-own-pulse-XXXXXX";
        if (mkdtemp(dir)) dir_ = dir;
    }
    ~OwnPulse() {
        Kill();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    std::string Server() const { return "unix:" + dir_ + "/pulse.sock"; }

    // Starts it and waits until it answers (at most 10 s).
    bool Start() {
        if (dir_.empty()) return false;
        // Its own runtime folder and home: no pid file or cookie shared with another daemon.
        const std::vector<std::string> argv = {
            "env", "XDG_RUNTIME_DIR=" + dir_, "HOME=" + dir_, "pulseaudio", "-n", "--daemonize=no",
            "--exit-idle-time=-1", "--disallow-exit", "--disable-shm=true",
            "--load=module-native-protocol-unix socket=" + dir_ + "/pulse.sock auth-anonymous=1",
            "--load=module-null-sink sink_name=back_sink rate=44100 channels=2 "
            "sink_properties=device.description=Back"};
        daemon_.emplace();
        if (!daemon_->Start(argv)) return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000 && daemon_->Running()) {
            if (mivalto::pulse::PulseConnection::Connect(std::chrono::milliseconds(500))) return true;
            QTest::qWait(50);
        }
        return false;
    }

    // A crash: SIGKILL, no goodbye to the clients.
    void Kill() {
        if (!daemon_) return;
        if (daemon_->Running()) kill(daemon_->Pid(), SIGKILL);
        daemon_->Wait(5000);
        daemon_.reset();
    }

private:
    std::string dir_;
    std::optional<testsupport::Child> daemon_;
};

class ServerRestartTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        if (!testsupport::FindProgram("pulseaudio")) GTEST_SKIP() << "pulseaudio is not installed";
        if (const char* s = std::getenv("PULSE_SERVER")) oldServer_ = s;
        setenv("PULSE_SERVER", server_.Server().c_str(), 1);
        InstallPulseBackend();
    }

    void TearDown() override {
        ShellTest::TearDown();
        if (oldServer_)
            setenv("PULSE_SERVER", oldServer_->c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
    }

    // Runs the window until done() holds, at most ms; done().
    static bool WaitFor(const std::function<bool()>& done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) Spin(20);
        return done();
    }

    static bool NoticeSays(Form1& f, const char* text) {
        return f.sbarNotice->isVisible() && f.sbarNotice->text() == QString::fromUtf8(text);
    }

    // Records from the chosen device for 2 s through the button; false when it did not start.
    static bool Take(Form1& f) {
        QTest::mouseClick(f.cmdDo, Qt::LeftButton);
        if (!f.clsRecorder->IsRecording()) return false;
        Spin(2000);
        QTest::mouseClick(f.cmdDo, Qt::LeftButton);
        return !f.clsRecorder->IsRecording();
    }

    static constexpr const char* kSource = "back_sink.monitor";
    // Down for this long: the back-off is then past its first steps when the server returns.
    static constexpr int kDownMs = 2000;
    // The back-off's longest wait, the connect and the listing, with room for a loaded machine.
    static constexpr int kBackMs = 12000;

    OwnPulse server_;
    std::optional<std::string> oldServer_;
};

// The chosen source through a crash of the server and its restart: marked gone while the
// server is away, a start refused with the reason, then back in the list by itself, chosen as
// before, and recorded at the next click.
TEST_F(ServerRestartTest, ChosenSourceIsRecordedAfterRestart) {
    ASSERT_TRUE(server_.Start());
    Form1& f = Open();
    const int i = f.cboDev->findData(QString::fromUtf8(kSource), Form1::kDeviceKeyRole);
    ASSERT_GE(i, 0);
    f.cboDev->setCurrentIndex(i);
    f.cboDev_Click();
    const QString name = f.cboDev->currentText();
    ASSERT_TRUE(messages_.empty());
    EXPECT_FALSE(f.sbarNotice->isVisible());

    server_.Kill();
    ASSERT_TRUE(WaitFor([&] { return f.cboDev->currentData(Form1::kDeviceGoneRole).toBool(); }, 5000))
        << "the list still shows " << f.cboDev->currentText().toStdString();
    EXPECT_EQ(f.cboDev->currentText(), name + QString::fromUtf8("（已移除）"));
    EXPECT_TRUE(NoticeSays(f, Form1::kNoServerNotice));
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    EXPECT_FALSE(f.clsRecorder->IsRecording());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text.substr(0, std::string(Form1::kNoServerNotice).size()), Form1::kNoServerNotice);
    EXPECT_NE(messages_[0].text.find('\n'), std::string::npos) << "a second line with the reason";
    EXPECT_EQ(messages_[0].caption, Form1::kTitleNotice);
    Spin(kDownMs);

    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(WaitFor([&] { return !f.cboDev->currentData(Form1::kDeviceGoneRole).toBool(); }, kBackMs))
        << "still " << f.cboDev->currentText().toStdString();
    EXPECT_EQ(f.cboDev->currentText(), name);
    EXPECT_EQ(f.cboDev->findText(name + QString::fromUtf8("（已移除）")), -1);
    EXPECT_FALSE(f.sbarNotice->isVisible()) << "the notice is no longer true";
    EXPECT_GT(f.cboRecLine->count(), 0) << "the lines of the source, read anew";

    Spin(1000);  // a new null sink's monitor hands over its first audio late
    ASSERT_TRUE(Take(f));
    EXPECT_EQ(messages_.size(), 1u) << messages_.back().text;
    // 2 s of 44,100 Hz stereo is 352,800 bytes; most of it, whatever the server's start.
    EXPECT_GT(FileLength(Auto(1)), 44 + 100000);
}

// No server at all when the window opens: a notice in the status bar (no box), a start
// refused with the reason, and once a server starts the list fills without a click.
TEST_F(ServerRestartTest, ListFillsWhenServerStartsLate) {
    Form1& f = Open();
    EXPECT_EQ(f.cboDev->count(), 0);
    EXPECT_TRUE(messages_.empty()) << "no box at start";
    EXPECT_TRUE(NoticeSays(f, Form1::kNoServerNotice));
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text.rfind(Form1::kNoServerNotice, 0), 0u) << messages_[0].text;
    EXPECT_EQ(messages_[0].caption, Form1::kTitleNotice);
    Spin(kDownMs);

    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(WaitFor([&] { return f.cboDev->findData(QString::fromUtf8(kSource), Form1::kDeviceKeyRole) >= 0; },
                        kBackMs));
    EXPECT_EQ(f.cboDev->currentIndex(), -1) << "nothing is chosen for the user";
    EXPECT_FALSE(f.sbarNotice->isVisible());
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[1].text, "没有选择硬件设备!");

    f.cboDev->setCurrentIndex(f.cboDev->findData(QString::fromUtf8(kSource), Form1::kDeviceKeyRole));
    f.cboDev_Click();
    Spin(1000);
    ASSERT_TRUE(Take(f));
    EXPECT_EQ(messages_.size(), 2u) << messages_.back().text;
    EXPECT_GT(FileLength(Auto(1)), 44 + 100000);
}

}  // namespace
