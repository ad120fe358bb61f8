// When the program ends: with its last window, counting the main window while it is loaded,
// also when it is hidden behind the tray icon.
#include "ShellFixture.h"

#include "platform/qt/QtMessageBox.h"
#include "shell/About.h"
#include "shell/ProgramLifetime.h"

#include <QAction>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace shelltest;

// The main window's fixture under this file's own suite name.
class LifetimeTest : public shelltest::ShellTest {};

namespace {

// Runs the application's loop through `steps` (each after the one before, `gapMs` apart);
// what the loop returned, or -1 when it had not ended a second after the last step.
int RunProgram(std::vector<std::function<void()>> steps, std::vector<bool>* runningAfter, int gapMs = 100) {
    bool ended = false;
    // The timers go with this call: a step or the time-out firing in a later test would run on
    // a frame gone, or its exit() would end that test's next modal loop at once.
    QObject scope;
    for (size_t i = 0; i < steps.size(); ++i)
        QTimer::singleShot(int(i + 1) * gapMs, &scope, [&, i] {
            runningAfter->push_back(!ended);
            steps[i]();
        });
    QTimer::singleShot(int(steps.size()) * gapMs + 1000, &scope, [] { QCoreApplication::exit(-1); });
    const int rc = QApplication::exec();
    ended = true;
    return rc;
}

}  // namespace

TEST_F(LifetimeTest, HiddenMainWindowKeepsTheProgramAfterADialogCloses) {
    Form1& f = Open();
    ProgramLifetime lifetime(f);
    std::vector<bool> running;
    bool aboutClosedWhileHidden = false;
    const int rc = RunProgram({
        [&] { QTest::mouseClick(f.Command1, Qt::LeftButton); },
        [&] { QTest::mouseClick(f.Command4, Qt::LeftButton); },  // into the tray
        [&] {
            aboutClosedWhileHidden = f.isHidden() && f.frmAbout;
            f.frmAbout->close();
        },
        [&] {
            // A message box while the main window is hidden has no parent window.
            QTimer::singleShot(50, [] { QApplication::activeModalWidget()->close(); });
            QtMessageBox(f.hWnd(), "Write error (no disk space left?)!", "Mivalto", MB_OK | MB_ICONEXCLAMATION);
        },
        [&] { f.退出->trigger(); },  // from the tray: the last window goes, the program ends
    }, &running);
    EXPECT_TRUE(aboutClosedWhileHidden);
    EXPECT_EQ(rc, 0) << "the program did not end with its last window";
    // Still running when each step came, so none ended the program early.
    EXPECT_EQ(running, std::vector<bool>(5, true));
}

TEST_F(LifetimeTest, ProgramEndsWhenTheAboutWindowOutlivesTheMainWindow) {
    Form1& f = Open();
    ProgramLifetime lifetime(f);
    std::vector<bool> running;
    QPointer<About> about;
    const int rc = RunProgram({
        [&] { QTest::mouseClick(f.Command1, Qt::LeftButton); about = f.frmAbout; },
        [&] { QTest::mouseClick(f.Command4, Qt::LeftButton); },
        [&] { f.退出->trigger(); },  // hidden main window unloaded; the about window stays
        [&] { EXPECT_TRUE(about && about->isVisible()); about->close(); },
    }, &running);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(running, std::vector<bool>(4, true));
}
