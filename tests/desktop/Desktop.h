// A desktop for tests that need a real one: Xvfb, the XEmbed tray `trayer` on it, a private
// session bus (dbus-daemon) and an `xdg-open` that only writes down its arguments, started
// once for the test program and stopped at its end. Qt runs on xcb against it.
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

// What the desktop environment started; empty `failure` when everything runs.
struct DesktopState {
    std::string failure;
    std::string dir;             // private folder of the run (bus socket, logs, bin/)
    std::string display;         // ":N"
    std::string xdgOpenLog;      // one record per call of xdg-open
};
const DesktopState& Desktop();

// Each call of the stand-in xdg-open: its arguments.
std::vector<QStringList> XdgOpenCalls();

class DesktopTest : public shelltest::ShellTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs a program to its end while the Qt loop goes on; its exit status.
    int RunTool(const std::vector<std::string>& argv, int timeoutMs = 10000);
    // Starts a program and returns at once (the Qt loop goes on while it runs).
    void StartTool(const std::vector<std::string>& argv);
    // Spins the Qt loop until `done` holds or timeoutMs passes; whether it holds.
    static bool SpinUntil(const std::function<bool()>& done, int timeoutMs = 5000);

    std::shared_ptr<QtShellBackend> qtShell_;
    std::vector<std::unique_ptr<testsupport::Child>> tools_;
};

}  // namespace desktoptest
