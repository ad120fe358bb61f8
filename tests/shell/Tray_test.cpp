// The tray icon offscreen: its record, the window procedure's install and removal, the mouse
// events through TrayWindowProc, the menu, and hiding with and without a notification area.
#include "ShellFixture.h"

#include "platform/kernel32.h"
#include "platform/qt/GdiSurfaceWidget.h"
#include "platform/qt/QtIcons.h"
#include "platform/shell32.h"
#include "shell/Module1.h"
#include "shell/StatusNotice.h"
#include "shell/modFormat.h"

#include <QAction>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace shelltest;

namespace {

std::vector<int16_t> Tone(size_t frames) {
    std::vector<int16_t> v(frames * 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(std::lround(12000 * std::sin(double(i / 2) * 0.1)));
    return v;
}

// A stereo sine of `frequency` Hz at 44,100 Hz, `amplitude` peak.
std::vector<int16_t> Sine(size_t frames, double frequency, double amplitude) {
    std::vector<int16_t> v(frames * 2);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * frequency * double(i / 2) / 44100)));
    return v;
}

std::vector<COLORREF> Pixels(const DrawingSurface& s) {
    std::vector<COLORREF> p;
    for (int y = 0; y < s.ClientHeight(); ++y)
        for (int x = 0; x < s.ClientWidth(); ++x) p.push_back(s.Pixel(x, y));
    return p;
}

uint32_t U32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

}  // namespace

class TrayTest : public ShellTest {
protected:
    // What the menu looked like when it popped up, and where.
    struct PoppedMenu {
        bool seen = false;
        QStringList items;
        QPoint at;
        bool windowInFrontFirst = false;
    };

    // Sends the icon's mouse messages as the backend does and lets the pump deliver them.
    // When the menu pops up, `choose` picks an item (nullptr: closes it with Escape).
    PoppedMenu Mouse(std::initializer_list<UINT> messages, QAction* choose = nullptr) {
        PoppedMenu popped;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr || popped.seen) return;
            popped.seen = menu == form_->Mnu_Menu;
            for (QAction* a : menu->actions()) popped.items << (a->isSeparator() ? QStringLiteral("-") : a->text());
            popped.at = menu->pos();
            popped.windowInFrontFirst = foreground_ == form_->hWnd();
            if (choose)
                choose->trigger();
            menu->close();
        });
        poll.start();
        for (UINT m : messages) NotifyIconMouseEvent(form_->hWnd(), 0, m);
        Spin(60);
        return popped;
    }

    void SetUp() override {
        ShellTest::SetUp();
        SetForegroundWindowHook([this](HWND h) {
            foreground_ = h;
            return TRUE;
        });
    }

    HWND foreground_ = 0;
};

TEST_F(TrayTest, RecordAndProcedureAreInstalledAndRemovedInOrder) {
    std::vector<std::string> order;
    shell_->onCall = [&](const std::string& entry) {
        const auto proc = GetWindowLongA(form_ ? form_->hWnd() : 0, GWL_WNDPROC);
        order.push_back(entry + (proc == reinterpret_cast<LONG_PTR>(&TrayWindowProc) ? " [tray proc]" : " [old proc]"));
    };
    // The icon is added before the procedure is replaced: look at the window when it is.
    Form1& f = Open();
    const HWND h = f.hWnd();
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(order[0], "SetNotifyIcon Mivalto [old proc]") << "the window procedure was replaced before the icon was added";
    EXPECT_EQ(GetWindowLongA(h, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&TrayWindowProc));
    const LONG_PTR old = lngOldWndProc;
    EXPECT_EQ(old, reinterpret_cast<LONG_PTR>(&Form1::WindowProc));  // the window's own

    // The record, byte for byte.
    const std::string bytes(reinterpret_cast<const char*>(&f.nidTray), sizeof f.nidTray);
    ASSERT_EQ(bytes.size(), 88u);
    EXPECT_EQ(U32(bytes, 0), 88u);
    EXPECT_EQ(U32(bytes, 4), h);
    EXPECT_EQ(U32(bytes, 8), 0u);
    EXPECT_EQ(U32(bytes, 12), 7u);
    EXPECT_EQ(U32(bytes, 16), 1147u);
    EXPECT_EQ(bytes.substr(24), std::string("Mivalto") + '\0' + std::string(56, ' '));
    // The icon is the window's own.
    const HICON icon = U32(bytes, 20);
    EXPECT_EQ(icon, QtIconHandle(f.windowIcon()));
    EXPECT_FALSE(QtIconForHandle(icon).isNull());
    EXPECT_FALSE(f.windowIcon().pixmap(16, 16).isNull());
    ASSERT_EQ(shell_->icons.size(), 1u);
    EXPECT_EQ(shell_->icons.begin()->second.tip, "Mivalto");
    EXPECT_EQ(shell_->icons.begin()->second.icon, icon);

    // Shutdown: the icon goes while the tray procedure is still in place, then the old one
    // comes back.
    f.close();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[1], "RemoveNotifyIcon [tray proc]");
    EXPECT_EQ(GetWindowLongA(h, GWL_WNDPROC), old);
    EXPECT_TRUE(shell_->icons.empty());
}

TEST_F(TrayTest, RightButtonPopsTheMenuAndOtherButtonsChangeNothing) {
    Form1& f = Open();
    QTest::mouseClick(f.Command4, Qt::LeftButton);
    ASSERT_TRUE(f.isHidden());

    // Left click and double click: no menu, the window stays hidden.
    for (auto messages : {std::initializer_list<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP},
                          std::initializer_list<UINT>{WM_LBUTTONDBLCLK, WM_LBUTTONUP}, {WM_MOUSEMOVE}}) {
        const PoppedMenu popped = Mouse(messages);
        EXPECT_FALSE(popped.seen);
        EXPECT_TRUE(f.isHidden());
        EXPECT_EQ(foreground_, 0u);
    }

    // Right button: the window is brought forward on the press, the menu opens at the cursor
    // on the release. Closing the menu changes nothing.
    QCursor::setPos(300, 200);
    PoppedMenu popped = Mouse({WM_RBUTTONDOWN, WM_RBUTTONUP});
    ASSERT_TRUE(popped.seen);
    EXPECT_TRUE(popped.windowInFrontFirst);
    EXPECT_EQ(popped.items, (QStringList{"显示Mivalto", "-", "退出"}));
    EXPECT_LE((popped.at - QCursor::pos()).manhattanLength(), 2);
    EXPECT_TRUE(f.isHidden());

    // "显示Mivalto" brings the window back.
    popped = Mouse({WM_RBUTTONDOWN, WM_RBUTTONUP}, f.显示Mivalto);
    ASSERT_TRUE(popped.seen);
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.isMinimized());
}

TEST_F(TrayTest, ExitFromTheMenuDuringARecordingCompletesTheFile) {
    sim_->AddDevice(MixerDevice("Card A"));
    Form1& f = Open();
    ChooseDevice(0);
    const HWND h = f.hWnd();
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_TRUE(f.clsRecorder->IsRecording());
    const std::string file = f.txtFile->text().toStdString();

    // Hidden, the recording goes on: buffers are encoded, the timer shows size and time.
    QTest::mouseClick(f.Command4, Qt::LeftButton);
    ASSERT_TRUE(f.isHidden());
    Feed(Tone(2560 * 4));
    Spin(60);
    EXPECT_EQ(f.lngRecordedMs, 232);
    EXPECT_EQ(f.sbarPanel2->text(), "时间: 0:00");
    EXPECT_TRUE(f.sbarPanel1->text().startsWith("文件大小: ")) << f.sbarPanel1->text().toStdString();
    EXPECT_NE(f.sbarPanel1->text(), "文件大小: 0 Bytes");

    const PoppedMenu popped = Mouse({WM_RBUTTONDOWN, WM_RBUTTONUP}, f.退出);
    ASSERT_TRUE(popped.seen);
    EXPECT_FALSE(f.clsRecorder) << "the window was not unloaded";
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(shell_->icons.empty());
    EXPECT_EQ(GetWindowLongA(h, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&Form1::WindowProc));
    EXPECT_TRUE(messages_.empty());

    // Four buffers of 10,240 bytes behind a 46-byte header whose sizes are filled in.
    const std::string b = ReadAll(file);
    ASSERT_EQ(b.size(), 46u + 4 * 10240u);
    EXPECT_EQ(b.compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(U32(b, 4), b.size() - 8);
    EXPECT_EQ(b.compare(38, 4, "data"), 0);
    EXPECT_EQ(U32(b, 42), 4u * 10240u);
    EXPECT_EQ(CounterText(), "2\r\n");
}

TEST_F(TrayTest, HidingNeedsANotificationArea) {
    sim_->AddDevice(MixerDevice("Card A"));
    Form1& f = Open();
    ChooseDevice(0);

    // With a notification area: hidden, the icon stays as it was.
    QTest::mouseClick(f.Command4, Qt::LeftButton);
    EXPECT_TRUE(f.isHidden());
    EXPECT_EQ(shell_->log.size(), 1u);
    EXPECT_FALSE(f.sbarNotice->isVisible());
    f.ShowFromTray();
    Spin();
    ASSERT_TRUE(f.isVisible());

    // Without one: minimised, never hidden, and the status bar says why, once. The notice
    // covers the panels and the timer does not write over it.
    shell_->trayAvailable = false;
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_TRUE(f.clsRecorder->IsRecording());
    QTest::mouseClick(f.Command4, Qt::LeftButton);
    Spin(60);
    EXPECT_FALSE(f.isHidden());
    EXPECT_TRUE(f.isMinimized());
    EXPECT_TRUE(f.clsRecorder->IsRecording());
    EXPECT_EQ(f.sbarNotice->text(), "桌面没有系统托盘，窗口已最小化到任务栏");
    EXPECT_FALSE(f.sbarNotice->isHidden());
    EXPECT_EQ(f.sbarNotice->geometry(), f.sbar->rect().adjusted(1, 1, -1, -1));
    SavePicture("no-tray-notice");
    Feed(Tone(2560));
    Spin(60);
    EXPECT_FALSE(f.sbarNotice->isHidden());
    EXPECT_EQ(f.sbarNotice->text(), "桌面没有系统托盘，窗口已最小化到任务栏");

    // Back on screen the notice goes after a while; a second click minimises without it.
    f.showNormal();
    Spin(20);
    f.sbarNotice->hide();
    QTest::mouseClick(f.Command4, Qt::LeftButton);
    Spin(20);
    EXPECT_TRUE(f.isMinimized());
    EXPECT_TRUE(f.sbarNotice->isHidden());
    EXPECT_EQ(shell_->log.size(), 1u) << "the icon was added again or changed";
}

// In the tray nothing is drawn for the take; back on screen the window shows at once what it
// would have shown had it never left: the spectrum and meters of the audio that came while it
// was hidden (none of what it showed before), and the status bar of the take as it is now.
TEST_F(TrayTest, AHiddenTakeDrawsNothingAndIsShownAsItIsTheMomentTheWindowIsBack) {
    sim_->AddDevice(MixerDevice("Card A"));
    Form1& f = Open();
    ChooseDevice(0);
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_TRUE(f.clsRecorder->IsRecording());
    // On screen: a loud low tone, drawn until it stands.
    for (int i = 0; i < 4; ++i) Feed(Sine(2560, 1000, 24000));
    Spin(600);
    ASSERT_TRUE(f.Resting());
    const std::vector<GdiSurfaceWidget*> boxes{f.picAmpl, f.picFreq, f.picVUL, f.picVUR};
    std::vector<uint64_t> drawn;
    for (GdiSurfaceWidget* b : boxes) drawn.push_back(b->Surface().Generation());

    // Hidden: a quieter high tone for longer than any bar remembers.
    QTest::mouseClick(f.Command4, Qt::LeftButton);
    ASSERT_TRUE(f.isHidden());
    const std::vector<int16_t> quiet = Sine(2560, 6000, 8000);
    int peak = 0;
    for (int16_t v : quiet) peak = std::max(peak, std::abs(int(v)));
    for (int i = 0; i < 10; ++i) {
        Feed(quiet);
        Spin(50);
    }
    EXPECT_TRUE(f.Resting()) << "the tick ran for a window nobody sees";
    for (size_t i = 0; i < boxes.size(); ++i)
        EXPECT_EQ(boxes[i]->Surface().Generation(), drawn[i]) << "box " << i << " was drawn while hidden";
    EXPECT_EQ(f.lngRecordedMs, 14 * 58) << "every buffer was taken";

    f.ShowFromTray();
    Spin(20);
    ASSERT_TRUE(f.isVisible());
    const std::string file = f.txtFile->text().toStdString();
    EXPECT_EQ(f.sbarPanel1->text().toStdString(), "文件大小: " + FormatFileSize(double(FileLength(file))));
    EXPECT_EQ(f.sbarPanel2->text().toStdString(), "时间: " + FormatTime(f.lngRecordedMs));
    const int width = f.picVUL->Surface().ClientWidth();
    const auto bar = [](GdiSurfaceWidget* box) {
        const DrawingSurface& s = box->Surface();
        int w = 0;
        while (w < s.ClientWidth() && s.Pixel(w, s.ClientHeight() / 2) != s.BackColor()) ++w;
        return w;
    };
    EXPECT_EQ(bar(f.picVUL), int(std::nearbyint(peak / 32768.0 * width))) << "the meter still holds the loud tone";
    EXPECT_EQ(bar(f.picVUR), bar(f.picVUL));
    // What it shows now is what the quiet tone, shown all along, settles to: more ticks change nothing.
    const std::vector<COLORREF> spectrum = Pixels(f.picFreq->Surface());
    const std::vector<COLORREF> waveform = Pixels(f.picAmpl->Surface());
    Spin(600);
    EXPECT_TRUE(f.Resting());
    EXPECT_TRUE(Pixels(f.picFreq->Surface()) == spectrum) << "the bars of the loud tone were still falling when shown";
    EXPECT_TRUE(Pixels(f.picAmpl->Surface()) == waveform);
    EXPECT_EQ(bar(f.picVUL), int(std::nearbyint(peak / 32768.0 * width)));

    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    EXPECT_FALSE(f.clsRecorder->IsRecording());
}
