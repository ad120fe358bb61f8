// The tray icon on a real X server with a real tray: the icon docks, a right click opens the
// menu over it, "显示Mivalto" brings the hidden window back, "退出" during a recording leaves a
// complete file. Mouse clicks come from xdotool, as from a user.
#include "Desktop.h"

#include "platform/pulse/PulseBackend.h"
#include "support/Readers.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstring>

using namespace desktoptest;

namespace {

uint32_t U32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

std::string Coord(int v) { return std::to_string(v); }

}  // namespace

class TrayDesktopTest : public DesktopTest {
protected:
    // The docked icon's place on the screen (empty when it never docked).
    QRect DockedIcon() {
        QSystemTrayIcon* icon = qtShell_->TrayIcon(form_->hWnd(), 0);
        if (icon == nullptr) return {};
        SpinUntil([&] { return icon->isVisible() && icon->geometry().width() > 0; }, 10000);
        Spin(200);  // let the tray lay it out and paint it
        return icon->geometry();
    }

    // Right-clicks the icon and, when the menu is open, clicks `item` in it with the mouse.
    // Keeps a picture of the menu over the icon in `picture`.
    bool ChooseFromTrayMenu(const QRect& icon, QAction* item, QImage* picture = nullptr) {
        bool opened = false;
        bool clicked = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QMenu* menu = form_->Mnu_Menu;
            if (clicked || QApplication::activePopupWidget() != menu || !menu->isVisible()) return;
            opened = true;
            clicked = true;
            Spin(150);  // painted
            if (picture) *picture = MenuOverIcon(icon, menu);
            const QPoint at = menu->mapToGlobal(menu->actionGeometry(item).center());
            StartTool({"xdotool", "mousemove", Coord(at.x()), Coord(at.y()), "click", "1"});
        });
        poll.start();
        const QPoint c = icon.center();
        StartTool({"xdotool", "mousemove", Coord(c.x()), Coord(c.y()), "click", "3"});
        // The menu's own loop runs inside this one until the item is chosen.
        SpinUntil([&] { return clicked && !form_->Mnu_Menu->isVisible(); }, 10000);
        return opened;
    }

    // The screen's top right corner with the menu painted in: popups are windows of another
    // depth, which a grab of the root window leaves black.
    static QImage MenuOverIcon(const QRect& icon, QMenu* menu) {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect menuRect = menu->geometry();
        QRect area = (menuRect | icon).adjusted(-120, 0, 0, 40);
        area.setTop(0);
        area.setRight(screen->geometry().right());
        area &= screen->geometry();
        QImage shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        QPainter p(&shot);
        p.drawPixmap(menuRect.topLeft() - area.topLeft(), menu->grab());
        return shot;
    }
};

TEST_F(TrayDesktopTest, IconDocksAndItsMenuShowsTheHiddenWindow) {
    Form1& f = Open();
    ASSERT_TRUE(NotifyAreaAvailable());
    const QRect icon = DockedIcon();
    ASSERT_GT(icon.width(), 0) << "the icon did not dock in the tray";
    // The tray is at the screen's top right; the icon is drawn there (our blue tile).
    EXPECT_LT(icon.top(), 32);
    EXPECT_GT(icon.left(), 900);
    const QImage docked = QGuiApplication::primaryScreen()->grabWindow(0, icon.x(), icon.y(), icon.width(), icon.height()).toImage();
    int blue = 0;
    for (int y = 0; y < docked.height(); ++y)
        for (int x = 0; x < docked.width(); ++x) {
            const QColor c = docked.pixelColor(x, y);
            blue += c.blue() > 120 && c.blue() > c.red() + 40;
        }
    EXPECT_GT(blue, icon.width() * icon.height() / 8) << "the icon is not drawn in the tray";
    EXPECT_EQ(qtShell_->TrayIcon(f.hWnd(), 0)->toolTip(), "Mivalto");
    // An XEmbed icon: no Qt menu of its own, which Qt would pop on the press beside ours.
    EXPECT_EQ(QtShellBackend::IconsAreStatusNotifierItems(), std::optional<bool>(false));
    EXPECT_EQ(qtShell_->TrayIcon(f.hWnd(), 0)->contextMenu(), nullptr);

    QTest::mouseClick(f.Command4, Qt::LeftButton);
    ASSERT_TRUE(f.isHidden());
    Spin(100);

    QImage picture;
    ASSERT_TRUE(ChooseFromTrayMenu(icon, f.显示Mivalto, &picture)) << "no menu after a right click on the icon";
    ASSERT_TRUE(SpinUntil([&] { return f.isVisible() && f.windowHandle() && f.windowHandle()->isExposed(); }));
    EXPECT_FALSE(f.isMinimized());
    if (const char* dir = std::getenv("MIVALTO_SHOT_DIR"); dir && *dir)
        picture.save(QString::fromUtf8(dir) + "/tray-menu.png");

    // A left click on the icon changes nothing.
    QTest::mouseClick(f.Command4, Qt::LeftButton);
    ASSERT_TRUE(f.isHidden());
    EXPECT_EQ(RunTool({"xdotool", "mousemove", Coord(icon.center().x()), Coord(icon.center().y()), "click", "1"}), 0);
    Spin(300);
    EXPECT_TRUE(f.isHidden());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(TrayDesktopTest, ExitDuringARecordingLeavesACompleteFile) {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no private PulseAudio server (run through test.sh)";
    InstallPulseBackend();
    Form1& f = Open();
    const QRect icon = DockedIcon();
    ASSERT_GT(icon.width(), 0);
    const int monitor = f.cboDev->findText(QStringLiteral("Monitor of Null Output"));
    ASSERT_GE(monitor, 0);
    ChooseDevice(monitor);
    Spin(2500);  // the sink takes the chosen device's latency: the first audio comes at once
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_TRUE(f.clsRecorder->IsRecording()) << (messages_.empty() ? "" : messages_[0].text);
    const std::string file = f.txtFile->text().toStdString();

    QTest::mouseClick(f.Command4, Qt::LeftButton);
    ASSERT_TRUE(f.isHidden());
    // A second of audio while hidden.
    ASSERT_TRUE(SpinUntil([&] { return f.lngRecordedMs >= 1000; }, 15000));

    ASSERT_TRUE(ChooseFromTrayMenu(icon, f.退出));
    EXPECT_FALSE(f.clsRecorder) << "the window was not unloaded";
    EXPECT_EQ(qtShell_->TrayIcon(f.hWnd(), 0), nullptr) << "the icon outlived the window";
    EXPECT_TRUE(messages_.empty());

    const std::string b = shelltest::ReadAll(file);
    ASSERT_GE(b.size(), 46u + 176400u);
    EXPECT_EQ(U32(b, 4), b.size() - 8);
    EXPECT_EQ(U32(b, 42), b.size() - 46);
    const auto info = testsupport::ProbeWav(file);
    ASSERT_TRUE(info) << "ffprobe or sox refused the file";
    EXPECT_EQ(info->sampleRate, 44100);
    EXPECT_GE(info->duration, 1.0);
}

// The same on a StatusNotifierItem host, xfce4-panel's systray plugin: it shows the item's
// exported menu and chooses from it over D-Bus (as the panel does on a click in its menu).
class StatusNotifierTrayTest : public TrayDesktopTest {
protected:
    TrayHost Host() const override { return TrayHost::StatusNotifier; }

    // What the host sees of this process's item (sni_menu.py show), once it has registered.
    std::string Item() {
        std::string out;
        SpinUntil([&] { return RunTool({"/usr/bin/python3", kSniMenu, "show", Pid()}, out) == 0; }, 10000);
        return out;
    }

    // The host's "clicked" event on the menu entry labelled `label`.
    int Choose(const std::string& label) { return RunTool({"/usr/bin/python3", kSniMenu, "click", Pid(), label}); }

    // Pixels of our blue tile in the panel along the top of the screen.
    static int BluePixelsInThePanel() {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QImage panel = screen->grabWindow(0, 0, 0, screen->geometry().width(), 31).toImage();
        int blue = 0;
        for (int y = 0; y < panel.height(); ++y)
            for (int x = 0; x < panel.width(); ++x) {
                const QColor c = panel.pixelColor(x, y);
                blue += c.blue() > 120 && c.blue() > c.red() + 40;
            }
        return blue;
    }

    // The centre of our blue tile in the panel, nullopt when it is not drawn there.
    static std::optional<QPoint> IconInThePanel() {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QImage panel = screen->grabWindow(0, 0, 0, screen->geometry().width(), 31).toImage();
        QRect found;
        for (int y = 0; y < panel.height(); ++y)
            for (int x = 0; x < panel.width(); ++x) {
                const QColor c = panel.pixelColor(x, y);
                if (c.blue() > 120 && c.blue() > c.red() + 40) found |= QRect(x, y, 1, 1);
            }
        if (found.isEmpty()) return std::nullopt;
        return found.center();
    }

    static std::string Pid() { return std::to_string(::getpid()); }
    static constexpr const char* kSniMenu = MIVALTO_SNI_MENU;
};

TEST_F(StatusNotifierTrayTest, TheHostShowsTheExportedMenuAndItsItemShowsTheHiddenWindow) {
    Form1& f = Open();
    ASSERT_TRUE(NotifyAreaAvailable());
    const std::string item = Item();
    ASSERT_NE(item.find("item "), std::string::npos) << "the item did not register with xfce4-panel";
    EXPECT_EQ(QtShellBackend::IconsAreStatusNotifierItems(), std::optional<bool>(true));
    EXPECT_EQ(item.find("menu /NO_DBUSMENU"), std::string::npos) << item;
    // The menu's entries, in order: ids, then type and label.
    QStringList entries;
    for (const QString& line : QString::fromStdString(item).split('\n'))
        if (line.startsWith("entry ")) entries << line.section(' ', 2);
    EXPECT_EQ(entries, (QStringList{"standard 显示Mivalto", "separator ", "standard 退出"})) << item;
    // The panel draws the icon.
    EXPECT_TRUE(SpinUntil([] { return BluePixelsInThePanel() > 100; }, 5000)) << "the icon is not drawn in the panel";

    QTest::mouseClick(f.Command4, Qt::LeftButton);
    ASSERT_TRUE(f.isHidden());
    Spin(100);
    ASSERT_EQ(Choose("显示Mivalto"), 0);
    ASSERT_TRUE(SpinUntil([&] { return f.isVisible() && f.windowHandle() && f.windowHandle()->isExposed(); }));
    EXPECT_FALSE(f.isMinimized());
    EXPECT_TRUE(f.clsRecorder) << "the window was unloaded";
}

TEST_F(StatusNotifierTrayTest, ExitFromTheHostsMenuDuringARecordingLeavesACompleteFile) {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no private PulseAudio server (run through test.sh)";
    InstallPulseBackend();
    Form1& f = Open();
    ASSERT_NE(Item().find("item "), std::string::npos) << "the item did not register with xfce4-panel";
    const int monitor = f.cboDev->findText(QStringLiteral("Monitor of Null Output"));
    ASSERT_GE(monitor, 0);
    ChooseDevice(monitor);
    Spin(2500);  // the sink takes the chosen device's latency: the first audio comes at once
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_TRUE(f.clsRecorder->IsRecording()) << (messages_.empty() ? "" : messages_[0].text);
    const std::string file = f.txtFile->text().toStdString();

    QTest::mouseClick(f.Command4, Qt::LeftButton);
    ASSERT_TRUE(f.isHidden());
    ASSERT_TRUE(SpinUntil([&] { return f.lngRecordedMs >= 1000; }, 15000));

    ASSERT_EQ(Choose("退出"), 0);
    ASSERT_TRUE(SpinUntil([&] { return !f.clsRecorder; }, 10000)) << "the window was not unloaded";
    EXPECT_EQ(qtShell_->TrayIcon(f.hWnd(), 0), nullptr) << "the icon outlived the window";
    EXPECT_TRUE(messages_.empty());
    std::string out;
    EXPECT_TRUE(SpinUntil([&] { return RunTool({"/usr/bin/python3", kSniMenu, "show", Pid()}, out) == 1; }, 5000))
        << "the item is still registered: " << out;

    const std::string b = shelltest::ReadAll(file);
    ASSERT_GE(b.size(), 46u + 176400u);
    EXPECT_EQ(U32(b, 4), b.size() - 8);
    EXPECT_EQ(U32(b, 42), b.size() - 46);
    const auto info = testsupport::ProbeWav(file);
    ASSERT_TRUE(info) << "ffprobe or sox refused the file";
    EXPECT_EQ(info->sampleRate, 44100);
    EXPECT_GE(info->duration, 1.0);
}

// What a user does: a right click on the icon in the panel opens the panel's own menu, built
// from the exported one; its first entry, chosen with the keyboard, brings the window back.
TEST_F(StatusNotifierTrayTest, ARightClickInThePanelOpensTheMenuWhoseFirstEntryShowsTheWindow) {
    Form1& f = Open();
    ASSERT_NE(Item().find("item "), std::string::npos) << "the item did not register with xfce4-panel";
    std::optional<QPoint> icon;
    ASSERT_TRUE(SpinUntil([&] { return (icon = IconInThePanel()).has_value(); }, 5000)) << "the icon is not in the panel";
    QTest::mouseClick(f.Command4, Qt::LeftButton);
    ASSERT_TRUE(f.isHidden());
    Spin(100);

    const auto windows = [] { return testsupport::Run({"xwininfo", "-root", "-children"}).out; };
    const std::string before = windows();
    EXPECT_EQ(RunTool({"xdotool", "mousemove", Coord(icon->x()), Coord(icon->y()), "click", "3"}), 0);
    // The panel's menu is a window of its own that comes up over the panel.
    EXPECT_TRUE(SpinUntil([&] { return windows() != before; }, 5000)) << "no menu after a right click on the icon";
    Spin(300);
    EXPECT_EQ(RunTool({"xdotool", "key", "Down", "Return"}), 0);
    EXPECT_TRUE(SpinUntil([&] { return f.isVisible() && f.windowHandle() && f.windowHandle()->isExposed(); }, 5000))
        << "the panel's menu did not bring the window back";
    EXPECT_TRUE(f.clsRecorder) << "the window was unloaded";
}

// A host that shows no menu of its own asks the item for one (ContextMenu): the window's menu
// pops up at the cursor, by the icon's right-button messages, as on an XEmbed tray.
TEST_F(StatusNotifierTrayTest, AHostThatAsksForTheMenuGetsItPoppedAtTheCursor) {
    Form1& f = Open();
    ASSERT_NE(Item().find("item "), std::string::npos) << "the item did not register with xfce4-panel";
    QTest::mouseClick(f.Command4, Qt::LeftButton);
    ASSERT_TRUE(f.isHidden());
    EXPECT_EQ(RunTool({"xdotool", "mousemove", "500", "300"}), 0);
    bool popped = false;
    QPoint at;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QMenu* menu = f.Mnu_Menu;
        if (popped || QApplication::activePopupWidget() != menu || !menu->isVisible()) return;
        popped = true;
        at = menu->pos();
        menu->close();
    });
    poll.start();
    // The call returns while the menu is still open: its own loop runs inside this one.
    StartTool({"/usr/bin/python3", kSniMenu, "context", Pid(), "500", "300"});
    ASSERT_TRUE(SpinUntil([&] { return popped; }, 10000)) << "no menu for the host's ContextMenu";
    EXPECT_LE((at - QPoint(500, 300)).manhattanLength(), 2);
    EXPECT_TRUE(f.isHidden());
}
