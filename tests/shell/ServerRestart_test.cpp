// The window on a sound server of the test's own (PulseAudio, or pipewire-pulse in front of
// PipeWire), whose PulseAudio side the test kills and starts again with the same sources: the
// device list follows the server across the restart, a chosen source is recorded again
// without being chosen again, a take cut by the crash keeps what was recorded, and with no
// server the window says so, in the status bar at start and in the box of a refused start.
#include "ShellFixture.h"

#include "platform/pulse/PulseBackend.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseSources.h"
#include "shell/StatusNotice.h"
#include "support/Processes.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

using namespace shelltest;

namespace {

enum class Kind { PulseAudio, PipeWire };

// A sound server in a folder of its own with one null sink ("Back"), whose PulseAudio side
// the test crashes and starts again: the pulseaudio daemon itself, or pipewire-pulse in
// front of a PipeWire session (a session bus, pipewire, wireplumber) that keeps running, as
// when a desktop restarts pipewire-pulse. Each start offers the same source,
// back_sink.monitor: on PipeWire the sink is made by pipewire's own configuration, so it
// outlives pipewire-pulse.
class OwnServer {
public:
    static constexpr const char* kSource = "back_sink.monitor";

    explicit OwnServer(Kind kind) : kind_(kind) {
        char dir[] = "/tmp/mivalto-own-server-XXXXXX";
        if (!mkdtemp(dir)) return;
        dir_ = dir;
        std::filesystem::create_directories(dir_ + "/run");
        std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
        if (kind_ == Kind::PipeWire) {
            std::filesystem::create_directories(dir_ + "/config/pipewire/pipewire.conf.d");
            std::ofstream(dir_ + "/config/pipewire/pipewire.conf.d/50-back.conf")
                << "context.objects = [\n"
                   "  { factory = adapter\n"
                   "    args = { factory.name = support.null-audio-sink node.name = back_sink\n"
                   "             node.description = Back media.class = Audio/Sink\n"
                   "             audio.rate = 44100 audio.channels = 2 audio.position = [ FL FR ]\n"
                   "             object.linger = true } }\n"
                   "]\n";
        }
    }
    ~OwnServer() {
        Kill();
        while (!session_.empty()) session_.pop_back();  // the last started first
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    static bool Installed(Kind kind) {
        if (kind == Kind::PulseAudio) return testsupport::FindProgram("pulseaudio").has_value();
        for (const char* p : {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse"})
            if (!testsupport::FindProgram(p)) return false;
        return true;
    }

    std::string Server() const {
        return kind_ == Kind::PulseAudio ? "unix:" + dir_ + "/run/pulse.sock" : "unix:" + dir_ + "/run/pulse/native";
    }

    // Starts the PulseAudio side (and on PipeWire the session behind it, the first time) and
    // waits until it lists the source (at most 15 s).
    bool Start() {
        if (dir_.empty()) return false;
        if (kind_ == Kind::PipeWire && session_.empty() && !StartSession()) return false;
        front_ = std::make_unique<testsupport::Child>();
        const bool started = kind_ == Kind::PulseAudio
            ? front_->Start(Env({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                 "--disable-shm=true",
                                 "--load=module-native-protocol-unix socket=" + dir_ +
                                     "/run/pulse.sock auth-anonymous=1",
                                 "--load=module-null-sink sink_name=back_sink rate=44100 channels=2 "
                                 "sink_properties=device.description=Back"}))
            : front_->Start(Env({"pipewire-pulse"}));
        if (!started) return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 15000 && front_->Running()) {
            if (const auto c = mivalto::pulse::PulseConnection::Connect(std::chrono::milliseconds(500))) {
                if (mivalto::pulse::GetSource(*c, kSource)) return true;
            }
            QTest::qWait(50);
        }
        return false;
    }

    // A crash of the PulseAudio side: SIGKILL, no goodbye to the clients.
    void Kill() {
        if (!front_) return;
        if (front_->Running()) kill(front_->Pid(), SIGKILL);
        front_->Wait(5000);
        front_.reset();
    }

private:
    // The command with the server's private folders: its runtime folder, home, configuration
    // and state, and the session bus; nothing shared with the machine's or the suite's server.
    std::vector<std::string> Env(std::vector<std::string> command) const {
        std::vector<std::string> argv = {"env", "XDG_RUNTIME_DIR=" + dir_ + "/run", "HOME=" + dir_,
                                         "XDG_CONFIG_HOME=" + dir_ + "/config", "XDG_STATE_HOME=" + dir_ + "/state",
                                         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_ + "/bus"};
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }

    static bool WaitForPath(const std::string& path) {
        QElapsedTimer t;
        t.start();
        while (!std::filesystem::exists(path) && t.elapsed() < 5000) QTest::qWait(20);
        return std::filesystem::exists(path);
    }

    // The bus first (wireplumber ends without one), pipewire, then once its socket is there
    // wireplumber (which links the streams).
    bool StartSession() {
        const auto start = [&](std::vector<std::string> command) {
            session_.push_back(std::make_unique<testsupport::Child>());
            return session_.back()->Start(Env(std::move(command)));
        };
        return start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + dir_ + "/bus"}) &&
               WaitForPath(dir_ + "/bus") && start({"pipewire"}) && WaitForPath(dir_ + "/run/pipewire-0") &&
               start({"wireplumber"});
    }

    Kind kind_;
    std::string dir_;
    std::vector<std::unique_ptr<testsupport::Child>> session_;
    std::unique_ptr<testsupport::Child> front_;  // pulseaudio or pipewire-pulse
};

class ServerRestartTest : public ShellTest, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        if (!OwnServer::Installed(GetParam())) GTEST_SKIP() << "the server's programs are not installed";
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

    static constexpr const char* kSource = OwnServer::kSource;
    // Down for this long: the back-off is then past its first steps when the server returns.
    static constexpr int kDownMs = 2000;
    // The back-off's longest wait, the connect and the listing, with room for a loaded machine.
    static constexpr int kBackMs = 12000;

    OwnServer server_{GetParam()};
    std::optional<std::string> oldServer_;
};

// The chosen source through a crash of the server and its restart: marked gone while the
// server is away, a start refused with the reason, then back in the list by itself, chosen as
// before, and recorded at the next click.
TEST_P(ServerRestartTest, ChosenSourceIsRecordedAfterRestart) {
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
    QElapsedTimer down;
    down.start();
    ASSERT_TRUE(WaitFor([&] { return f.cboDev->currentData(Form1::kDeviceGoneRole).toBool(); }, 5000))
        << "the list still shows " << f.cboDev->currentText().toStdString();
    const qint64 markedMs = down.elapsed();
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
    QElapsedTimer back;
    back.start();
    ASSERT_TRUE(WaitFor([&] { return !f.cboDev->currentData(Form1::kDeviceGoneRole).toBool(); }, kBackMs))
        << "still " << f.cboDev->currentText().toStdString();
    std::printf("[figures] %s: marked gone %lld ms after the crash; back in the list %lld ms after the "
                "restarted server answered (%lld ms after the crash)\n",
                GetParam() == Kind::PulseAudio ? "pulseaudio" : "pipewire-pulse", static_cast<long long>(markedMs),
                static_cast<long long>(back.elapsed()), static_cast<long long>(down.elapsed()));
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

// A crash during a take: the take ends with what was recorded before it, the user is told,
// and once the server is back the next take records the same source.
TEST_P(ServerRestartTest, TakeCutByACrashThenTheNextAfterRestart) {
    ASSERT_TRUE(server_.Start());
    Form1& f = Open();
    f.cboDev->setCurrentIndex(f.cboDev->findData(QString::fromUtf8(kSource), Form1::kDeviceKeyRole));
    ASSERT_GE(f.cboDev->currentIndex(), 0);
    f.cboDev_Click();
    Spin(2500);  // the new sink takes the chosen device's latency: the first audio comes at once
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_TRUE(f.clsRecorder->IsRecording());
    Spin(2000);

    server_.Kill();
    ASSERT_TRUE(WaitFor([&] { return !f.clsRecorder->IsRecording(); }, 5000));
    ASSERT_TRUE(WaitFor([&] { return f.cboDev->currentData(Form1::kDeviceGoneRole).toBool(); }, 5000));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].caption, Form1::kTitleProduct) << "the device-lost warning";
    EXPECT_FALSE(messages_[0].recording) << "told after the take was completed";
    EXPECT_GT(FileLength(Auto(1)), 44 + 50000) << "what was recorded before the crash";

    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(WaitFor([&] { return !f.cboDev->currentData(Form1::kDeviceGoneRole).toBool(); }, kBackMs));
    Spin(2500);  // as before the first take
    ASSERT_TRUE(Take(f));
    EXPECT_EQ(messages_.size(), 1u) << messages_.back().text;
    EXPECT_GT(FileLength(Auto(2)), 44 + 100000);
}

// No server at all when the window opens: a notice in the status bar (no box), a start
// refused with the reason, and once a server starts the list fills without a click.
TEST_P(ServerRestartTest, ListFillsWhenServerStartsLate) {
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

INSTANTIATE_TEST_SUITE_P(Servers, ServerRestartTest, ::testing::Values(Kind::PulseAudio, Kind::PipeWire),
                         [](const ::testing::TestParamInfo<Kind>& i) {
                             return i.param == Kind::PulseAudio ? "PulseAudio" : "PipeWire";
                         });

}  // namespace
