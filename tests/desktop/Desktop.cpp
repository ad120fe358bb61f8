#include "Desktop.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace desktoptest {

namespace {

DesktopState g_state;

// The bus of a session, with nothing to activate: only the services a test starts exist.
constexpr char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Writes its argument count, then each argument, one per line, in one write.
constexpr char kXdgOpen[] = R"(#!/bin/sh
printf '%s\n' "$#" "$@" >> "$MIVALTO_XDG_OPEN_LOG"
)";

// A line from a pipe that the child writes to: its read end, the write end passed on.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fd[2];
        if (::pipe2(fd, O_CLOEXEC) == 0) {
            read = fd[0];
            write = fd[1];
        }
    }
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
    void CloseWrite() {
        ::close(write);
        write = -1;
    }
};

class DesktopEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_state.failure = Start();
        if (!g_state.failure.empty()) std::fprintf(stderr, "desktop: %s\n", g_state.failure.c_str());
    }

    void TearDown() override {
        tray_.Stop();
        bus_.Stop();
        x_.Stop();
        if (!g_state.dir.empty()) std::filesystem::remove_all(g_state.dir);
    }

private:
    std::string Start() {
        char tmpl[] = "/tmp/mivalto-desktop-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) return "no temporary folder";
        g_state.dir = tmpl;
        for (const char* tool : {"Xvfb", "trayer", "dbus-daemon", "xwininfo", "xdotool"})
            if (!testsupport::FindProgram(tool)) return std::string(tool) + " is not installed (scripts/setup.sh installs it)";

        // The X server picks a free display and names it on the pipe; it is taken once a
        // client gets through to it. It never resets: a server whose last client left resets,
        // and drops whoever connects meanwhile (trayer then ends with status 1, "cannot open
        // display"). Should a start still fail, another one is tried.
        if (std::string failure = UpToThreeTimes([this] { return StartX(); }); !failure.empty()) return failure;

        {
            const std::string config = g_state.dir + "/bus.conf";
            std::string text = kBusConfig;
            text.replace(text.find("@SOCKET@"), 8, g_state.dir + "/bus");
            std::ofstream(config) << text;
            Pipe p;
            if (!bus_.Start({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                             "--print-address=" + std::to_string(p.write)},
                            false, p.write))
                return "dbus-daemon did not start";
            p.CloseWrite();
            const auto address = testsupport::ReadLine(p.read, 10000);
            if (!address || address->empty()) return "dbus-daemon named no address";
            setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        }

        // The tray first: Qt looks for it once, when the first icon is made.
        // A tray that ends before its panel appears is started once more; what it said is
        // kept for the message.
        if (std::string failure = UpToThreeTimes([this] { return StartTray(); }); !failure.empty()) return failure;

        const std::string bin = g_state.dir + "/bin";
        std::filesystem::create_directories(bin);
        std::ofstream(bin + "/xdg-open") << kXdgOpen;
        std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
        g_state.xdgOpenLog = g_state.dir + "/xdg-open.log";
        setenv("MIVALTO_XDG_OPEN_LOG", g_state.xdgOpenLog.c_str(), 1);
        const char* path = std::getenv("PATH");
        setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);

        // Qt on the X server, as on a desktop it does not know: the opener is xdg-open.
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        for (const char* v : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                              "GNOME_DESKTOP_SESSION_ID", "WAYLAND_DISPLAY", "BROWSER", "DEFAULT_BROWSER"})
            unsetenv(v);
        return "";
    }

    // Runs `start` until it says "" (started), three times at most; the last reason otherwise.
    static std::string UpToThreeTimes(const std::function<std::string()>& start) {
        std::string failure;
        for (int attempt = 0; attempt < 3; ++attempt) {
            failure = start();
            if (failure.empty()) break;
            std::fprintf(stderr, "desktop: %s\n", failure.c_str());
            ::usleep(200000);
        }
        return failure;
    }

    // Starts the X server and waits for a client to get through: "" then, else why not.
    std::string StartX() {
        x_.Stop();
        unsetenv("DISPLAY");
        Pipe p;
        if (!x_.Start({"Xvfb", "-displayfd", std::to_string(p.write), "-screen", "0", "1024x768x24", "-wr", "-noreset", "-nolisten",
                       "tcp"},
                      false, p.write))
            return "Xvfb did not start";
        p.CloseWrite();
        const auto n = testsupport::ReadLine(p.read, 15000);
        if (!n || n->empty()) return "Xvfb named no display";
        g_state.display = ":" + *n;
        setenv("DISPLAY", g_state.display.c_str(), 1);
        QElapsedTimer waited;
        waited.start();
        while (testsupport::Run({"xwininfo", "-root"}).status != 0) {
            if (!x_.Running()) return "Xvfb on " + g_state.display + " ended before a client got through";
            if (waited.elapsed() > 10000) return "no client got through to Xvfb on " + g_state.display;
            ::usleep(50000);
        }
        return "";
    }

    // Starts the tray and waits for its panel: "" once it is there, else why not.
    std::string StartTray() {
        tray_.Stop();
        const std::string trayLog = g_state.dir + "/trayer.log";
        const int err = ::open(trayLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool started = tray_.Start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                          "--height", "32", "--SetDockType", "true", "--transparent", "false"},
                                         false, -1, err);
        if (err >= 0) ::close(err);
        if (!started) return "trayer did not start";
        QElapsedTimer waited;
        waited.start();
        while (testsupport::Run({"xwininfo", "-root", "-tree"}).out.find("(\"panel\" \"trayer\")") == std::string::npos) {
            if (waited.elapsed() > 15000) return "the tray's panel did not appear";
            if (!tray_.Running()) {
                std::ifstream log(trayLog);
                const std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
                return "the tray ended before its panel appeared (status " +
                       std::to_string(tray_.Wait(0).value_or(-1)) + ")" + (said.empty() ? "" : ": " + said);
            }
            ::usleep(50000);
        }
        return "";
    }

    testsupport::Child x_;
    testsupport::Child bus_;
    testsupport::Child tray_;
};

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

}  // namespace

const DesktopState& Desktop() { return g_state; }

std::vector<QStringList> XdgOpenCalls() {
    std::vector<QStringList> calls;
    QFile f(QString::fromStdString(g_state.xdgOpenLog));
    if (!f.open(QIODevice::ReadOnly)) return calls;
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    // Only whole calls: the last element is what follows the last line's end.
    const qsizetype complete = lines.size() - 1;
    for (qsizetype i = 0; i < complete && !lines[i].isEmpty();) {
        const int n = lines[i].toInt();
        if (i + 1 + n > complete) break;
        calls.push_back(lines.mid(i + 1, n));
        i += n + 1;
    }
    return calls;
}

void DesktopTest::SetUp() {
    ASSERT_TRUE(Desktop().failure.empty()) << Desktop().failure;
    ShellTest::SetUp();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    qtShell_ = std::make_shared<QtShellBackend>();
    SetShellBackend(qtShell_);
    std::filesystem::remove(Desktop().xdgOpenLog);
}

void DesktopTest::TearDown() {
    ShellTest::TearDown();
    qtShell_.reset();
    for (auto& t : tools_) t->Stop();
    tools_.clear();
}

void DesktopTest::StartTool(const std::vector<std::string>& argv) {
    auto child = std::make_unique<testsupport::Child>();
    ASSERT_TRUE(child->Start(argv)) << argv[0];
    tools_.push_back(std::move(child));
}

int DesktopTest::RunTool(const std::vector<std::string>& argv, int timeoutMs) {
    testsupport::Child child;
    if (!child.Start(argv)) return -1;
    std::optional<int> status;
    SpinUntil([&] { return (status = child.Wait(0)).has_value(); }, timeoutMs);
    return status.value_or(-1);
}

bool DesktopTest::SpinUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ::usleep(2000);
    }
    return true;
}

}  // namespace desktoptest
