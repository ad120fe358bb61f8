// Where the windows open on a real X server: centred in the screen's available area, as the
// server places them.
#include "Desktop.h"

#include "shell/About.h"
#include "shell/FrmST.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

using namespace desktoptest;

namespace {

// The window's outer rectangle as the X server has it (xwininfo), or an empty one.
QRect ServerRect(QWidget* w) {
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(w->winId())});
    // Blocks the Qt loop for at most 5 s; a tool that fails to start or overruns gives the empty
    // rectangle.
    if (!xwininfo.waitForFinished(5000)) return {};
    const QString out = QString::fromLocal8Bit(xwininfo.readAllStandardOutput());
    // Takes the number after "name:", minus sign included, or -1 when the label is absent. Without
    // any labels the width and height are -1, which the caller's isEmpty() check catches.
    const auto field = [&](const char* name) {
        const auto m = QRegularExpression(QString::fromLatin1(name) + QStringLiteral(":\\s+(-?\\d+)")).match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

class PlacementDesktopTest : public DesktopTest {
protected:
    // A failed ASSERT here leaves only this helper; the calling test goes on to its next window.
    void ExpectCentred(QWidget* w, const char* name) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(SpinUntil([&] { return w->windowHandle() && w->windowHandle()->isExposed(); }));
    Spin(50);
    const QRect area = w->screen()->availableGeometry();
    const QRect onServer = ServerRect(w);
    ASSERT_FALSE(onServer.isEmpty());
    // Centres are whole pixels: a 400x300 window at 440,362 in a 1280x1024 area at 0,0 has centre
    // 639,511, as the area has, so the offset is 0.
    const QPoint off = onServer.center() - area.center();
    // The limit is on both axes' offsets added: 1 and 1 passes, 2 and 1 fails.
    EXPECT_LE(off.manhattanLength(), 2) << "at " << onServer.x() << "," << onServer.y() << " " << onServer.width()
                                        << "x" << onServer.height();
    }
};

}  // namespace

TEST_F(PlacementDesktopTest, MainAboutAndListenBackWindowsOpenCentred) {
    Form1& f = Open();
    ExpectCentred(&f, "main window");
    f.Command1_Click();
    ASSERT_TRUE(f.frmAbout);
    ExpectCentred(f.frmAbout, "about");
    f.CmdST_Click();
    ASSERT_NE(f.Preview(), nullptr);
    ExpectCentred(f.Preview(), "listen-back");
}
