// The sleep lock of a take: asked of logind (or the desktop portal) at the start, given back at
// the stop, never in the way of the recording. A private system bus and session bus with a
// lock service of the test's own (helpers/fake_inhibitor.cpp) stand in for the machine's.
#include "ShellFixture.h"

#include "platform/qt/SleepInhibitor.h"
#include "support/Processes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstring>
#include <optional>

using namespace shelltest;

namespace {

// Template for a private bus, filled in by StartBus, which replaces only the first @TYPE@ and the
// first @SOCKET@, so each may occur just once. The policy lets a client own whatever name it asks
// for and send to every destination, which a system bus would not grant without such rules.
constexpr char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>@TYPE@</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// The size the WAV header declares for its samples, not the length of the file. The offsets hold
// for an 18-byte format chunk: 12 bytes of RIFF header, 8 of chunk header and 18 of format put
// "data" at 38 and its size at 42. A missing file, one shorter than 46 bytes or another layout
// gives 0.
uint32_t DataSize(const std::string& path) {
    const std::string b = ReadAll(path);
    uint32_t size = 0;
    if (b.size() >= 46 && b.compare(38, 4, "data") == 0) std::memcpy(&size, b.data() + 42, 4);
    return size;
}

}  // namespace

// Runs the window against two private buses whose addresses reach it through the environment. The
// buses must therefore be up before a window or lock service is created, and the tests follow the
// service's side through its log file.
class SleepLockTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        if (!testsupport::FindProgram("dbus-daemon"))
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup.sh installs it)";
        char tmpl[] = "/tmp/mivalto-sleeplock-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Kept before StartBus overwrites them. A variable that was not set gets no entry, so
        // TearDown leaves it unset.
        for (const char* v : {"DBUS_SYSTEM_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
            if (const char* value = std::getenv(v)) saved_.emplace_back(v, value);
        ASSERT_TRUE(StartBus(systemBus_, "system"));
        ASSERT_TRUE(StartBus(sessionBus_, "session"));
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }

    void TearDown() override {
        form_.reset();  // its connections go before the buses
        services_.clear();
        systemBus_.Stop();
        sessionBus_.Stop();
        // Unset all first, then put back the saved ones: a variable absent before the test is
        // absent again after it.
        for (const char* v : {"DBUS_SYSTEM_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) unsetenv(v);
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
        ShellTest::TearDown();
    }

    // Writes the configuration, starts the daemon and exports the address it prints. That line
    // also shows that the bus is listening, so no polling for the socket is needed. For "session"
    // the files are session.conf and session-bus in dir_.
    bool StartBus(testsupport::Child& bus, const std::string& type) {
        std::string text = kBusConfig;
        text.replace(text.find("@TYPE@"), 6, type);
        text.replace(text.find("@SOCKET@"), 8, dir_ + "/" + type + "-bus");
        const std::string config = dir_ + "/" + type + ".conf";
        WriteText(config, text);
        if (!bus.Start({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address"}, true))
            return false;
        const auto address = testsupport::ReadLine(bus.StdoutFd(), 10000);
        if (!address || address->empty()) return false;
        setenv(type == "system" ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        return true;
    }

    // Starts a lock service with these options; its events go to the log `name`.
    void StartService(const std::string& name, std::vector<std::string> options = {}) {
        // Waiting for "ready" keeps a test from asking before the service can answer. It joins
        // services_ only then; after a failed start the local pointer drops it.
        auto service = std::make_unique<testsupport::Child>();
        std::vector<std::string> argv{MIVALTO_FAKE_INHIBITOR, "--log", LogPath(name)};
        argv.insert(argv.end(), options.begin(), options.end());
        ASSERT_TRUE(service->Start(argv, true));
        const auto line = testsupport::ReadLine(service->StdoutFd(), 10000);
        ASSERT_EQ(line.value_or("(nothing)"), "ready");
        services_.push_back(std::move(service));
    }

    std::string LogPath(const std::string& name) const { return dir_ + "/" + name + ".log"; }

    // Reads the whole log anew at each call, one JSON object a line, in the order written. A log
    // that does not exist yet gives no events.
    std::vector<QJsonObject> Events(const std::string& name) const {
        std::vector<QJsonObject> events;
        for (const QByteArray& line : QByteArray::fromStdString(ReadAll(LogPath(name))).split('\n'))
            if (!line.isEmpty()) events.push_back(QJsonDocument::fromJson(line).object());
        return events;
    }

    // Finds the first event of that name only, so a later take's events have to be told apart by
    // position or count in Events.
    std::optional<QJsonObject> Event(const std::string& name, const char* event) const {
        for (const QJsonObject& e : Events(name))
            if (e.value("event").toString() == QLatin1String(event)) return e;
        return std::nullopt;
    }

    // Spins the loop until the log has the event (at most timeoutMs).
    bool WaitFor(const std::string& name, const char* event, int timeoutMs = 5000) {
        QElapsedTimer t;
        t.start();
        while (!Event(name, event)) {
            if (t.elapsed() > timeoutMs) return false;
            // Spinning instead of sleeping keeps the window's event loop running, so D-Bus answers
            // are delivered while the test waits.
            Spin(10);
        }
        return true;
    }

    // The device is added before the window opens, so that index 0 exists to be chosen. Repeated
    // calls in one test add further devices of the same name behind it.
    Form1& OpenWithDevice() {
        sim_->AddDevice(MixerDevice("Card A"));
        Form1& f = Open();
        ChooseDevice(0);
        return f;
    }
    void Click() { QTest::mouseClick(form_->cmdDo, Qt::LeftButton); }
    bool Recording() const { return form_->clsRecorder->IsRecording(); }

    // One take of three full stereo buffers into the next automatic file; its path.
    std::string Take() {
        // Read before the click, while the field still names the file this take will write.
        const std::string path = form_->txtFile->text().toStdString();
        Click();
        EXPECT_TRUE(Recording());
        // 2560 frames of two 16-bit channels are 10,240 bytes, one buffer; three make the 30,720
        // bytes the tests expect in the file.
        Feed(std::vector<int16_t>(2560 * 3 * 2, 1000));
        Click();
        EXPECT_FALSE(Recording());
        return path;
    }

    std::string dir_;
    testsupport::Child systemBus_;
    testsupport::Child sessionBus_;
    std::vector<std::unique_ptr<testsupport::Child>> services_;
    // Only the variables that were set before the test, with their old values.
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(SleepLockTest, LogindLockIsHeldFromTheStartToTheStop) {
    StartService("login1");
    Form1& f = OpenWithDevice();
    const std::string path = f.txtFile->text().toStdString();
    Click();
    ASSERT_TRUE(Recording());
    ASSERT_TRUE(WaitFor("login1", "handed"));
    Spin(50);  // the answer reaches the window
    // The wait for "handed" makes this dereference valid, since the service logs "inhibit"
    // earlier.
    const QJsonObject call = *Event("login1", "inhibit");
    EXPECT_EQ(call.value("what").toString(), "sleep:idle");
    EXPECT_EQ(call.value("who").toString(), "Mivalto");
    EXPECT_EQ(call.value("why").toString(), QString::fromUtf8("正在录音"));
    EXPECT_EQ(call.value("mode").toString(), "block");
    EXPECT_EQ(f.sleepInhibitor->Held(), SleepInhibitor::Holder::Login1);

    Feed(std::vector<int16_t>(2560 * 2, 500));
    // Leaves time for a wrongly early release to reach the log before its absence is checked.
    Spin(200);
    EXPECT_FALSE(Event("login1", "released")) << "the lock ended during the take";
    Click();
    ASSERT_FALSE(Recording());
    ASSERT_TRUE(WaitFor("login1", "released"));
    // A logind lock is a file descriptor and ends when its last copy is closed, which the service
    // sees as end of file.
    EXPECT_EQ(Event("login1", "released")->value("how").toString(), "eof");
    EXPECT_EQ(f.sleepInhibitor->Held(), SleepInhibitor::Holder::None);
    EXPECT_EQ(DataSize(path), 10240u);

    // Every take asks anew, and each lock ends with its take.
    Take();
    ASSERT_TRUE(WaitFor("login1", "handed"));
    // The first take already left a "handed" and a "released" in the log, so the second is awaited
    // by count: inhibit, handed and released for each of two takes make six.
    QElapsedTimer t;
    t.start();
    while (Events("login1").size() < 6 && t.elapsed() < 5000) Spin(10);
    const auto events = Events("login1");
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[5].value("event").toString(), "released");
    EXPECT_EQ(events[5].value("id").toInt(), 2);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(SleepLockTest, LockThatArrivesAfterTheStopIsGivenBackAtOnce) {
    StartService("login1", {"--delay", "2500"});
    Form1& f = OpenWithDevice();
    const std::string path = Take();
    // The start did not wait for the answer: the whole take is done before it comes.
    ASSERT_TRUE(WaitFor("login1", "inhibit"));
    // Nothing handed over yet, although the take is complete: the stop came while the request was
    // still open.
    EXPECT_FALSE(Event("login1", "handed"));
    EXPECT_EQ(DataSize(path), 3u * 10240u);
    ASSERT_TRUE(WaitFor("login1", "handed"));
    ASSERT_TRUE(WaitFor("login1", "released", 2000));
    Spin(50);
    EXPECT_EQ(f.sleepInhibitor->Held(), SleepInhibitor::Holder::None);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(SleepLockTest, TakeRecordsWhateverTheServiceDoes) {
    struct Row {
        const char* name;
        std::vector<std::string> options;  // no service when empty and `service` false
        bool service;
        bool bus;
    };
    const std::vector<Row> rows = {
        {"no service on the buses", {}, false, true},
        {"no buses at all", {}, false, false},
        {"a service that refuses", {"--fail"}, true, true},
        {"a service that never answers", {"--silent"}, true, true},
    };
    // Kept because the row without buses overwrites both; each row starts by setting them back.
    const std::string systemAddress = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string sessionAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        services_.clear();
        messages_.clear();
        setenv("DBUS_SYSTEM_BUS_ADDRESS", systemAddress.c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", sessionAddress.c_str(), 1);
        if (!row.bus) {
            // An address nobody listens on, rather than an unset variable, with which the client
            // would fall back to the machine's default bus.
            setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_ + "/none").c_str(), 1);
            setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_ + "/none").c_str(), 1);
        }
        // A log for each row, so that WaitFor cannot be satisfied by an earlier row's "inhibit".
        const std::string log = "row" + std::to_string(n++);
        if (row.service) StartService(log, row.options);
        if (!form_) OpenWithDevice();
        const std::string path = Take();
        EXPECT_EQ(DataSize(path), 3u * 10240u);
        EXPECT_TRUE(messages_.empty());
        EXPECT_EQ(form_->sleepInhibitor->Held(), SleepInhibitor::Holder::None);
        if (row.service) {
            // Checked after the take, which does not wait for the service; it proves that the
            // refusing or silent service was really asked.
            EXPECT_TRUE(WaitFor(log, "inhibit"));
        }
        form_.reset();  // a new window connects to the buses of the next row
    }
}

TEST_F(SleepLockTest, PortalTakesOverWhereLogindRefuses) {
    StartService("login1", {"--fail"});
    StartService("portal", {"--portal"});
    Form1& f = OpenWithDevice();
    Click();
    ASSERT_TRUE(WaitFor("portal", "handed"));
    Spin(50);
    EXPECT_TRUE(Event("login1", "inhibit"));
    const QJsonObject call = *Event("portal", "inhibit");
    EXPECT_EQ(call.value("window").toString(), "");
    EXPECT_EQ(call.value("flags").toInt(), 4 | 8);  // suspend and idle
    EXPECT_EQ(call.value("reason").toString(), QString::fromUtf8("正在录音"));
    EXPECT_EQ(f.sleepInhibitor->Held(), SleepInhibitor::Holder::Portal);
    Click();
    ASSERT_TRUE(WaitFor("portal", "released"));
    // A portal lock ends by a Close call on its request object, not by closing a descriptor as
    // with logind.
    EXPECT_EQ(Event("portal", "released")->value("how").toString(), "close");
    EXPECT_TRUE(messages_.empty());
}

// Uses the lock object directly, without a window. The first Acquire is released before the 300 ms
// answer, so the late lock must be closed; the second is left to settle.
TEST_F(SleepLockTest, PortalRouteAsksThePortalOnlyAndLateLocksAreClosed) {
    StartService("login1");
    StartService("portal", {"--portal", "--delay", "300"});
    SleepInhibitor lock(SleepInhibitor::Route::Portal);
    lock.Acquire(QStringLiteral("test"));
    lock.Release();
    ASSERT_TRUE(WaitFor("portal", "released"));
    EXPECT_EQ(Event("portal", "released")->value("how").toString(), "close");

    std::optional<bool> settled;
    QObject::connect(&lock, &SleepInhibitor::Settled, [&](bool held) { settled = held; });
    lock.Acquire(QStringLiteral("test"));
    QElapsedTimer t;
    t.start();
    while (!settled && t.elapsed() < 5000) Spin(10);
    // Fails both when no signal came, as settled is then empty, and when it reported that no lock
    // is held.
    EXPECT_EQ(settled, std::optional<bool>(true));
    EXPECT_EQ(lock.Held(), SleepInhibitor::Holder::Portal);
    // The logind service is running and would have answered, so an empty log shows that the route
    // left it out.
    EXPECT_FALSE(Event("login1", "inhibit"));
}
