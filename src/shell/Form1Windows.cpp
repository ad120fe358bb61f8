// The main window's tray button, output file choice, folder and about window.
#include "shell/Form1.h"

#include "encoder/EncoderWAV.h"
#include "platform/qt/QtPlatformGlue.h"
#include "platform/kernel32.h"
#include "platform/user32.h"
#include "shell/About.h"
#include "shell/Form1Shared.h"
#include "shell/ModFolderSetFileFocus.h"
#include "shell/Module1.h"
#include "shell/StatusNotice.h"

#include <QLineEdit>

#include <cctype>
#include <filesystem>
#include <string>

using namespace form1;

void Form1::Command4_Click() {
    if (NotifyAreaAvailable()) {
        hide();
        return;
    }
    // Hidden with no icon to click, the window could not come back. Minimising is a request:
    // a Wayland compositor may ignore it (sway does) and never says, so there the notice does
    // not claim it happened.
    showMinimized();
    if (!noTrayNoticeGiven_) {
        noTrayNoticeGiven_ = true;
        sbarNotice->Say(Q(QtPlatformGlue::MinimizedStateKnown() ? kNoTrayNotice : kNoTrayCannotHideNotice));
    }
}

void Form1::ShowFromTray() {
    showNormal();
    raise();
    activateWindow();
}

void Form1::cmdBrowse_Click() {
    dlg.FileName.clear();
    dlg.Filter = clsEncoder->Description() + " (*." + clsEncoder->Extension() + ")|*." + clsEncoder->Extension();
    dlg.ShowOpen(hWnd_);
    if (dlg.FileName.empty()) return;
    std::string path = dlg.FileName;
    std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : path;
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail != ".wav") path += ".wav";
    // The next start would empty the file: a recording there is only replaced on request.
    if (FileLength(path) > 0 &&
        MessageBoxA(hWnd_, "文件已存在，要覆盖吗？", kTitleProduct, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    SetOutputPath(path);
}

void Form1::Command3_Click() { ShowInFolder(txtFile->text().toStdString()); }

void Form1::ShowInFolder(const std::string& path) {
    // A file not made yet shows nothing, as there is nothing to show; a folder that nothing
    // could open is said, or the click would seem lost.
    const std::string message = FolderShownMessage(ShowFileInFolderAs(path), path);
    if (!message.empty()) Warn(message, kTitleProduct);
}

void Form1::Command1_Click() {
    if (!frmAbout) frmAbout = new About;
    frmAbout->ShowCentred();
}

void Form1::OpenRefused(const std::string& path) {
    if (unloaded_) return;
    std::error_code ec;
    const std::string text = std::filesystem::is_directory(path, ec) ? FolderCannotOpenText(path)
                             : path == About::HelpPagePath()          ? About::HelpPageCannotOpenText(path)
                                                                      : "无法打开 \"" + path + "\"：没有程序可以打开它。";
    Warn(text, kTitleProduct);
}
