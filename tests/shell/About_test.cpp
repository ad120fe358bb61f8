// The about window and the help page beside the program.
#include "ShellFixture.h"

#include "platform/kernel32.h"
#include "shell/About.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

using namespace shelltest;

// The main window's fixture under this file's own suite name.
class AboutTest : public shelltest::ShellTest {};

TEST_F(AboutTest, AboutWindowTextsButtonsAndHelp) {
    Form1& f = Open();
    QTest::mouseClick(f.Command1, Qt::LeftButton);
    Spin();
    ASSERT_TRUE(f.frmAbout);
    About& a = *f.frmAbout;
    EXPECT_TRUE(a.isVisible());
    EXPECT_FALSE(a.isModal());
    EXPECT_EQ(a.windowTitle(), "Mivalto-关于我们");
    EXPECT_EQ(a.size(), QSize(278, 199));
    EXPECT_EQ(a.minimumSize(), a.maximumSize());
    EXPECT_FALSE(a.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(a.windowIcon().isNull());
    // Centred (within what the window frame adds).
    EXPECT_LE((a.frameGeometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center())
                  .manhattanLength(), 8);

    EXPECT_EQ(a.lblTitle->text(), "Mivalto3.9");
    EXPECT_TRUE(a.lblTitle->font().bold());
    EXPECT_EQ(a.lblTitle->font().pixelSize(), 29);
    EXPECT_EQ(a.lblContact->text(), "联系我们：");
    EXPECT_EQ(a.lblThanks->text(), "感谢您使用我们的软件！！");
    EXPECT_EQ(a.lblHint->text(), "录音前请先对系统和软件设置，详见帮助！");
    // The maker labels: this project's own, with no address in them.
    for (QLabel* l : {a.lblMaker, a.lblCustom, a.lblCopyright}) {
        EXPECT_FALSE(l->text().isEmpty());
        EXPECT_FALSE(l->text().contains('@')) << l->text().toStdString();
        EXPECT_LE(l->geometry().right(), a.width() - 1) << l->text().toStdString() << " is cut off";
    }
    EXPECT_EQ(a.Command2->text(), "帮助(&H)");
    EXPECT_EQ(a.Command2->geometry(), QRect(8, 120, 113, 25));
    EXPECT_EQ(a.Command1->text(), "确定");
    EXPECT_EQ(a.Command1->geometry(), QRect(120, 120, 129, 25));
    EXPECT_TRUE(a.Command1->isDefault());
    if (const char* dir = std::getenv("MIVALTO_SHOT_DIR"); dir && *dir)
        a.grab().save(QString::fromUtf8(dir) + "/about.png");

    // A second click brings the same window forward.
    QTest::mouseClick(f.Command1, Qt::LeftButton);
    EXPECT_EQ(f.frmAbout.data(), &a);

    // Help: the page beside the program, handed to the desktop's handler.
    QTest::mouseClick(a.Command2, Qt::LeftButton);
    EXPECT_EQ(shell_->opened, std::vector<std::string>{DataDirectory() + "/bangzhu.htm"});

    // The about window outlives the main window; Enter closes it.
    f.close();
    EXPECT_TRUE(a.isVisible());
    QPointer<About> gone(&a);
    QTest::keyClick(&a, Qt::Key_Return);
    Spin(10);
    EXPECT_FALSE(gone) << "closing did not release the window";
    EXPECT_TRUE(messages_.empty());
}

TEST_F(AboutTest, HelpPageDescribesEveryCommand) {
    Form1& f = Open();
    const std::string page = ReadAll(About::HelpPagePath());
    ASSERT_FALSE(page.empty()) << About::HelpPagePath() << " is missing";
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_TRUE(QString::fromUtf8(page.data(), qsizetype(page.size())).toUtf8() == QByteArray::fromStdString(page))
        << "not UTF-8";
    // Every button, the tray menu and the messages a user looks up.
    std::vector<std::string> terms;
    for (QPushButton* b : f.findChildren<QPushButton*>())
        if (b->text() != "...") terms.push_back(b->text().remove('&').toStdString());
    for (const char* t : {"显示Mivalto", "退出", "停止录音", "没有找到设备！", "没有选择硬件设备!",
                          "文件已存在，要覆盖吗？", "nu.ini", "录音", "MPEG Layer-3", "GSM 6.10", "IMA ADPCM"})
        terms.push_back(t);
    ASSERT_GE(terms.size(), 6u);
    for (const auto& t : terms) EXPECT_NE(page.find(t), std::string::npos) << "the help page does not mention " << t;
}

TEST_F(AboutTest, HelpPageThatNothingCanOpenIsSaid) {
    Form1& f = Open();
    f.Command1_Click();
    ASSERT_TRUE(f.frmAbout);
    shell_->handlerOpens = false;
    QTest::mouseClick(f.frmAbout->Command2, Qt::LeftButton);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].caption, "Mivalto");
    EXPECT_EQ(messages_[0].type, UINT(MB_OK | MB_ICONEXCLAMATION));
    EXPECT_NE(messages_[0].text.find(About::HelpPagePath()), std::string::npos) << messages_[0].text;
    EXPECT_NE(messages_[0].text.find("无法打开帮助页面"), std::string::npos);
    f.frmAbout->close();
}
