// Mivalto: a sound recorder. Starts the main window on the user's sound server and display.
#include "platform/pulse/PulseBackend.h"
#include "platform/pulse/PulsePlaybackStream.h"
#include "platform/qt/QtPlatformGlue.h"
#include "shell/Form1.h"
#include "shell/ProgramLifetime.h"
#include "shell/SessionEnd.h"
#include "shell/modIcon.h"

#include <QApplication>

#include <csignal>

int main(int argc, char** argv) {
    // A write past a file size limit must fail with EFBIG (a write error the window reports),
    // not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    QtPlatformGlue::PrepareEnvironment();
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral(MIVALTO_APP_ID));
    QApplication::setWindowIcon(ProgramIcon());
    InstallPulseBackend();
    InstallPulsePlayback();
    QtPlatformGlue glue;
    // Closing the window runs its unload; the program ends when its last window is closed.
    Form1 form;
    ProgramLifetime lifetime(form);
    SessionEnd sessionEnd(form);
    return app.exec();
}
