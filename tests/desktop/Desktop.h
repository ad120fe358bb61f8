// A desktop for tests that need a real one: Xvfb, a tray on it, a private session bus
// (dbus-daemon) and an `xdg-open` that only writes down its arguments, started at the first
// test that asks for it and stopped at the end of the test program. Qt runs on xcb against it.
// The tray is the XEmbed tray `trayer`, or xfce4-panel with its systray plugin, a
// StatusNotifierItem host (with xfconfd on the bus for its settings, in a private HOME):
// Qt picks XEmbed or StatusNotifierItem once per process, so one test program runs one kind
// (ctest runs each test alone). With MIVALTO_TEST_X_NO_SHM set the X server offers no shared
// memory (MIT-SHM).
//
// The fixture DesktopTest is the main window's fixture with the real shell backend (tray
// icon, D-Bus file manager, QDesktopServices) instead of the recorder.
#pragma once

#include "shell/ShellFixture.h"

#include "platform/qt/QtShell.h"
#include "support/Processes.h"
#include "support/Readers.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace desktoptest {

enum class TrayHost {
    XEmbed,          // trayer
    StatusNotifier,  // xfce4-panel's systray plugin, on the session bus
};

// What the desktop environment started; empty `failure` when everything runs.
struct DesktopState {
    TrayHost host = TrayHost::XEmbed;
    std::string failure;
    std::string dir;             // private folder of the run (bus socket, logs, bin/)
    std::string display;         // ":N"
    std::string xdgOpenLog;      // one record per call of xdg-open
};
// Starts the desktop with this tray at the first call; a later call for another tray fails.
const DesktopState& Desktop(TrayHost host = TrayHost::XEmbed);

// Each call of the stand-in xdg-open: its arguments.
std::vector<QStringList> XdgOpenCalls();

class DesktopTest : public shelltest::ShellTest {
protected:
    // The tray the fixture's tests need.
    virtual TrayHost Host() const { return TrayHost::XEmbed; }

    void SetUp() override;
    void TearDown() override;

    // Runs a program to its end while the Qt loop goes on; its exit status.
    int RunTool(const std::vector<std::string>& argv, int timeoutMs = 10000);
    // The same, with what it wrote to its standard output (at most a pipe's worth).
    int RunTool(const std::vector<std::string>& argv, std::string& out, int timeoutMs = 10000);
    // Starts a program and returns at once (the Qt loop goes on while it runs).
    void StartTool(const std::vector<std::string>& argv);
    // Spins the Qt loop until `done` holds or timeoutMs passes; whether it holds.
    static bool SpinUntil(const std::function<bool()>& done, int timeoutMs = 5000);

    std::shared_ptr<QtShellBackend> qtShell_;
    std::vector<std::unique_ptr<testsupport::Child>> tools_;
};

}  // namespace desktoptest
