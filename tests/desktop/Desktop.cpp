#include "Desktop.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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
// It answers as MIVALTO_XDG_OPEN_STATUS says (xdg-open's 3: no program for the file's kind).
constexpr char kXdgOpen[] = R"(#!/bin/sh
printf '%s\n' "$#" "$@" >> "$MIVALTO_XDG_OPEN_LOG"
exit "${MIVALTO_XDG_OPEN_STATUS:-0}"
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

// One panel along the top with a separator that takes the room and the systray plugin (XEmbed
// icons and StatusNotifierItems) at the right end.
constexpr char kPanelConfig[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
)";

// xfconfd is not on PATH: it lives in the multiarch library folder.
std::optional<std::string> FindXfconfd() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", ec)) {
        const auto candidate = entry.path() / "xfce4/xfconf/xfconfd";
        if (std::filesystem::exists(candidate, ec)) return candidate.string();
    }
    return std::nullopt;
}

// A session-bus call through dbus-send: its output, nullopt when it failed.
std::optional<std::string> BusCall(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"dbus-send", "--session", "--print-reply"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = testsupport::Run(argv);
    if (r.status != 0) return std::nullopt;
    return r.out;
}

bool NameHasOwner(const std::string& name) {
    const auto out = BusCall({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.NameHasOwner", "string:" + name});
    return out && out->find("boolean true") != std::string::npos;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DesktopEnvironment : public ::testing::Environment {
public:
    void Ensure(TrayHost host) {
        if (started_) {
            if (g_state.failure.empty() && g_state.host != host)
                g_state.failure = "this test program runs a desktop with another tray already: run this test alone "
                                  "(ctest does)";
            return;
        }
        started_ = true;
        g_state.host = host;
        g_state.failure = Start();
        if (!g_state.failure.empty()) std::fprintf(stderr, "desktop: %s\n", g_state.failure.c_str());
    }

    void TearDown() override {
        tray_.Stop();
        xfconf_.Stop();
        bus_.Stop();
        x_.Stop();
        if (!g_state.dir.empty()) std::filesystem::remove_all(g_state.dir);
    }

private:
    std::string Start() {
        char tmpl[] = "/tmp/mivalto-desktop-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) return "no temporary folder";
        g_state.dir = tmpl;
        const bool sni = g_state.host == TrayHost::StatusNotifier;
        for (const char* tool : {"Xvfb", sni ? "xfce4-panel" : "trayer", "dbus-daemon", "dbus-send", "xwininfo", "xdotool"})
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
        if (std::string failure = UpToThreeTimes([this, sni] { return sni ? StartPanel() : StartTray(); });
            !failure.empty())
            return failure;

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
        std::vector<std::string> argv{"Xvfb", "-displayfd", std::to_string(p.write), "-screen", "0", "1024x768x24", "-wr",
                                      "-noreset", "-nolisten", "tcp"};
        // A server without shared memory, as one on another machine is to its clients.
        if (getenv("MIVALTO_TEST_X_NO_SHM")) argv.insert(argv.end(), {"-extension", "MIT-SHM"});
        if (!x_.Start(argv, false, p.write))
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

    // Starts xfconfd and xfce4-panel with its systray plugin, in a private HOME and
    // configuration, and waits for the plugin to host StatusNotifierItems: "" then, else why not.
    std::string StartPanel() {
        tray_.Stop();
        xfconf_.Stop();
        const auto xfconfd = FindXfconfd();
        if (!xfconfd) return "xfconfd is not installed (scripts/setup.sh installs xfce4-panel, which needs it)";
        const std::string home = g_state.dir + "/xfce-home";
        const std::string config = home + "/.config";
        std::filesystem::create_directories(config + "/xfce4/xfconf/xfce-perchannel-xml");
        std::ofstream(config + "/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml") << kPanelConfig;
        const std::vector<std::string> env = {"env", "HOME=" + home, "XDG_CONFIG_HOME=" + config,
                                              "XDG_DATA_HOME=" + home + "/.local/share",
                                              "XDG_CACHE_HOME=" + home + "/.cache", "SESSION_MANAGER="};
        const auto started = [&](testsupport::Child& child, std::vector<std::string> argv, const std::string& log) {
            argv.insert(argv.begin(), env.begin(), env.end());
            const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const bool ok = child.Start(argv, false, -1, err);
            if (err >= 0) ::close(err);
            return ok;
        };
        const std::string xfconfLog = g_state.dir + "/xfconfd.log";
        if (!started(xfconf_, {*xfconfd}, xfconfLog)) return "xfconfd did not start";
        QElapsedTimer waited;
        waited.start();
        while (!NameHasOwner("org.xfce.Xfconf")) {
            if (!xfconf_.Running()) return "xfconfd ended: " + ReadFile(xfconfLog);
            if (waited.elapsed() > 10000) return "xfconfd did not take its name on the bus";
            ::usleep(50000);
        }
        const std::string panelLog = g_state.dir + "/xfce4-panel.log";
        if (!started(tray_, {"xfce4-panel"}, panelLog)) return "xfce4-panel did not start";
        waited.restart();
        for (;;) {
            const auto registered = BusCall({"--dest=org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                             "org.freedesktop.DBus.Properties.Get",
                                             "string:org.kde.StatusNotifierWatcher",
                                             "string:IsStatusNotifierHostRegistered"});
            if (registered && registered->find("boolean true") != std::string::npos) break;
            if (!tray_.Running()) return "xfce4-panel ended: " + ReadFile(panelLog);
            if (waited.elapsed() > 20000)
                return "xfce4-panel's systray registered no StatusNotifierItem host: " + ReadFile(panelLog);
            ::usleep(100000);
        }
        return "";
    }

    bool started_ = false;
    testsupport::Child x_;
    testsupport::Child bus_;
    testsupport::Child tray_;
    testsupport::Child xfconf_;
};

auto* const kEnvironment =
    static_cast<DesktopEnvironment*>(::testing::AddGlobalTestEnvironment(new DesktopEnvironment));

}  // namespace

const DesktopState& Desktop(TrayHost host) {
    kEnvironment->Ensure(host);
    return g_state;
}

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
    ASSERT_TRUE(Desktop(Host()).failure.empty()) << Desktop(Host()).failure;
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

int DesktopTest::RunTool(const std::vector<std::string>& argv, std::string& out, int timeoutMs) {
    out.clear();
    testsupport::Child child;
    if (!child.Start(argv, true)) return -1;
    ::fcntl(child.StdoutFd(), F_SETFL, O_NONBLOCK);
    std::optional<int> status;
    const auto drain = [&] {
        char buf[4096];
        for (ssize_t n; (n = ::read(child.StdoutFd(), buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    };
    SpinUntil([&] {
        drain();
        return (status = child.Wait(0)).has_value();
    }, timeoutMs);
    drain();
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
