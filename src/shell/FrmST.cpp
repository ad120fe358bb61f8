#include "shell/FrmST.h"

#include "platform/kernel32.h"
#include "platform/qt/MediaPlayerWidget.h"
#include "platform/qt/ProgramFont.h"
#include "platform/qt/WindowPlacement.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QStandardPaths>

namespace {

constexpr int kWidth = 336;
constexpr int kHeight = 202;
constexpr int kButtonY = 160;
constexpr int kButtonWidth = 113;
constexpr int kButtonHeight = 41;

QPushButton* Button(QWidget* parent, const char* text, int x) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setAutoDefault(false);
    b->setGeometry(x, kButtonY, kButtonWidth, kButtonHeight);
    return b;
}

}  // namespace

FrmST::FrmST(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FrmST"));
    setWindowTitle(QString::fromUtf8(kCaption));
    // A tool window: sizing border and close box only, not in the taskbar.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Qt leaves tool windows out of "the last window closed"; this one is a window of the
    // program in its own right.
    setAttribute(Qt::WA_QuitOnClose, true);
    setAttribute(Qt::WA_DeleteOnClose, true);
    resize(kWidth, kHeight);
    setFont(ProgramFont({QStringLiteral("Tahoma")}, 11));

    LST = new MediaPlayerWidget(this);
    LST->setGeometry(0, 0, kWidth, 157);
    Command1 = Button(this, "不满意，删除！", 0);
    Command2 = Button(this, "关闭", 112);
    Command3 = Button(this, "打开所在文件夹", 224);
    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
    connect(Command3, &QPushButton::clicked, this, [this] { Command3_Click(); });
    PinFonts(this);  // the player's display has a style sheet, which stops Qt's propagation
}

FrmST::~FrmST() = default;

void FrmST::Open(const std::string& file) {
    file_ = file;
    ShowCentred(this);
    LST->URL(file);
    LST->setFocus();  // space and the arrows go to the player
}

void FrmST::closeEvent(QCloseEvent* event) {
    LST->URL("");  // playback ends and the file is released before the window goes
    event->accept();
}

void FrmST::Command1_Click() {
    // Each step goes on when the one before fails; none is reported.
    LST->URL("");
    MoveToTrash(file_);
    close();
}

void FrmST::Command2_Click() { close(); }

void FrmST::Command3_Click() {
    if (ShowInFolder) ShowInFolder(file_);
    close();
}

bool FrmST::MoveToTrash(const std::string& path) {
    if (path.empty() || !FileExists(path)) return false;
    // Another window records into it now: deleting would lose that recording.
    if (FileClaimed(path)) return false;
    // The home trash lives in the data folder, which a fresh account may not have yet.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    if (QFile::moveToTrash(QString::fromStdString(path))) return true;
    if (!FileExists(path)) return true;
    // No trash for this file (no home trash, nor one on its disk): deleted for good.
    return DeleteFileA(path.c_str()) != 0;
}
