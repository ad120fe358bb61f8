/*
 * Builds a small fixed-size dialog whose children are placed by hand in pixels, and wires its two
 * buttons. One closes the window, which also deletes it; the other passes the help page's path to
 * the shell and turns a failure into a message box. Window texts go through Q() into QString,
 * while the help path and its messages stay UTF-8 std::string up to the platform calls.
 */
#include "shell/About.h"

#include "platform/kernel32.h"
#include "platform/qt/ProgramFont.h"
#include "platform/qt/WindowPlacement.h"
#include "platform/shell32.h"
#include "platform/user32.h"
#include "shell/modIcon.h"

#include <QLabel>
#include <QPushButton>

namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Sized at once, without waiting for a layout, so a caller can use width() to place the next
// label.
QLabel* Label(QWidget* parent, const char* text, int x, int y) {
    auto* l = new QLabel(Q(text), parent);
    l->adjustSize();
    l->move(x, y);
    return l;
}

}  // namespace

// The leading :: is needed: without it the name finds this member, which takes no argument.
void About::ShowCentred() { ::ShowCentred(this); }

About::About(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("About"));
    // Since closing deletes the object, it must be created with new, and pointers to it are dead
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Q("Mivalto-关于我们"));
    setWindowIcon(ProgramIcon());
    // CustomizeWindowHint drops the default title bar hints, leaving just the ones listed.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kWidth, kHeight);
    // 11 px is 8.25 pt at 96 dpi; the CJK faces carry the Chinese texts.
    setFont(ProgramFont({QStringLiteral("Tahoma")}, 11));

    lblTitle = Label(this, "Mivalto3.9", 12, 8);
    {
        lblTitle->setFont(ProgramFont({QStringLiteral("NSimSun")}, 29, true));  // 21.75 pt
        QPalette p = lblTitle->palette();
        p.setColor(QPalette::WindowText, Qt::black);
        lblTitle->setPalette(p);
        // Label() measured the text in the 11 px font; without a second measurement the 29 px
        // title would be cut off.
        lblTitle->adjustSize();
    }
    auto* picture = new QLabel(this);
    picture->setPixmap(ProgramIcon().pixmap(48, 48));
    // x is 278 - 64 = 214, so the 48 px icon ends at 262, 16 px from the right edge.
    picture->setGeometry(kWidth - 64, 6, 48, 48);

    lblContact = Label(this, "联系我们：", 16, 52);
    lblMaker = Label(this, "Mivalto 项目组", 16 + lblContact->width() + 4, 52);
    lblThanks = Label(this, "感谢您使用我们的软件！！", 16, 72);
    lblHint = Label(this, "录音前请先对系统和软件设置，详见帮助！", 16, 92);

    Command2 = new QPushButton(Q("帮助(&H)"), this);
    Command2->setGeometry(8, 120, 113, 25);
    // Otherwise this button would become the default while focused, and Enter would open the help.
    Command2->setAutoDefault(false);
    Command1 = new QPushButton(Q("确定"), this);
    Command1->setGeometry(120, 120, 129, 25);
    Command1->setDefault(true);
    Command1->setFocus();

    lblCustom = Label(this, "需要定制版本？欢迎联系 Mivalto 项目组。", 16, 154);
    lblCopyright = Label(this, "Mivalto 项目组  2025-2026", 16, 174);

    connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
    connect(Command1, &QPushButton::clicked, this, &QDialog::close);
    PinFonts(this);
}

std::string About::HelpPagePath() { return DataDirectory() + "/bangzhu.htm"; }

std::string About::HelpPageCannotOpenText(const std::string& page) {
    return "无法打开帮助页面 \"" + page + "\"：没有浏览器或其他程序可以打开它。";
}

void About::Command2_Click() {
    const std::string page = HelpPagePath();
    const intptr_t opened = ShellExecuteA(0, "open", page.c_str());
    // ShellExecuteA reports success as a value above 32; smaller values are error codes.
    if (opened > 32) return;
    // Said, or the click would seem lost.
    const std::string text = opened == SE_ERR_FNF
                                 ? "找不到帮助页面 \"" + page + "\"。"
                                 : HelpPageCannotOpenText(page);
    MessageBoxA(0, text.c_str(), "Mivalto", MB_OK | MB_ICONEXCLAMATION);
}
