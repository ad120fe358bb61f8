// Mivalto: a sound recorder. Starts the main window on the user's sound server and display.
#include "platform/kernel32.h"
#include "platform/pulse/PulseBackend.h"
#include "platform/pulse/PulsePlaybackStream.h"
#include "platform/qt/QtPlatformGlue.h"
#include "platform/user32.h"
#include "shell/Form1.h"
#include "shell/ProgramLifetime.h"
#include "shell/SessionEnd.h"
#include "shell/modIcon.h"

#include <QApplication>
#include <QPixmapCache>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

constexpr char kNoFolderText[] =
    "无法确定保存录音的文件夹：没有设置 HOME 或 XDG_DATA_HOME，用户数据库里也没有可用的主文件夹。\n"
    "请设置 HOME（或用 MIVALTO_HOME 指定一个可写的文件夹）后再启动 Mivalto。";

}  // namespace

int main(int argc, char** argv) {
    // A write past a file size limit must fail with EFBIG (a write error the window reports),
    // not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    QtPlatformGlue::PrepareEnvironment();
    QApplication app(argc, argv);
    if (const std::string notice = QtPlatformGlue::PlatformNotice(); !notice.empty())
        std::fprintf(stderr, "%s\n", notice.c_str());
    // The style keeps what it draws in Qt's pixmap cache (up to 10 MB by default, for as long
    // as the program runs): in a take it held some 400 KB of our controls' pictures. 256 KB
    // keeps the recent ones; the others are drawn again when asked for.
    QPixmapCache::setCacheLimit(256);  // KB
    QGuiApplication::setDesktopFileName(QStringLiteral(MIVALTO_APP_ID));
    QApplication::setWindowIcon(ProgramIcon());
    InstallPulseBackend();
    InstallPulsePlayback();
    QtPlatformGlue glue;
    // An installed copy whose user has no home has nowhere to keep recordings: it says so
    // rather than write beside its executable or at the root.
    if (ProgramDirectory().empty()) {
        std::fprintf(stderr, "mivalto: %s\n", kNoFolderText);
        MessageBoxA(0, kNoFolderText, "Mivalto", MB_OK | MB_ICONEXCLAMATION);
        return 1;
    }
    // Closing the window runs its unload; the program ends when its last window is closed.
    Form1 form;
    ProgramLifetime lifetime(form);
    SessionEnd sessionEnd(form);
    return app.exec();
}
