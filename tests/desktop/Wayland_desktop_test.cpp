// The main window on a real Wayland compositor: weston with its headless back end and the
// pixman renderer, in a private runtime folder, started for the test. Qt is chosen the way the
// program chooses it (WAYLAND_DISPLAY set, QT_QPA_PLATFORM not), the window records from the
// real sound server, and what the compositor shows is read back with weston-screenshooter
// (weston --debug allows it). No session bus: there is no tray.
#include "platform/pulse/PulseBackend.h"
#include "platform/qt/GdiSurfaceWidget.h"
#include "platform/qt/InPlacePainter.h"
#include "platform/qt/QtPlatformGlue.h"
#include "platform/qt/QtShell.h"
#include "shell/Module1.h"
#include "shell/ShellFixture.h"
#include "shell/StatusNotice.h"
#include "support/Processes.h"
#include "support/Readers.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QLineEdit>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

struct Compositor {
    std::string failure;
    std::string runtime;  // weston's XDG_RUNTIME_DIR
    std::string socket;   // its socket's name there
};

Compositor g_weston;

class WestonEnvironment : public ::testing::Environment {
public:
    void Ensure() {
        if (started_) return;
        started_ = true;
        g_weston.failure = Start();
        if (!g_weston.failure.empty()) std::fprintf(stderr, "weston: %s\n", g_weston.failure.c_str());
    }

    // The application goes first, and with it Qt's Wayland connection: Qt ends a program whose
    // compositor goes away with status 1. No test runs after this.
    void TearDown() override {
        if (!started_) return;
        delete QCoreApplication::instance();
        weston_.Stop();
        if (!g_weston.runtime.empty()) std::filesystem::remove_all(g_weston.runtime);
    }

private:
    std::string Start() {
        for (const char* tool : {"weston", "weston-screenshooter"})
            if (!testsupport::FindProgram(tool)) return std::string(tool) + " is not installed (scripts/setup.sh installs weston)";
        char tmpl[] = "/tmp/mivalto-weston-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) return "no temporary folder";
        g_weston.runtime = tmpl;
        g_weston.socket = "wayland-mivalto";
        // No fades or zooms: a picture taken at any time shows the windows as they are.
        const std::string config = g_weston.runtime + "/weston.ini";
        std::ofstream(config) << "[shell]\nanimation=none\nclose-animation=none\nstartup-animation=none\n"
                                 "focus-animation=none\n";
        const std::string log = g_weston.runtime + "/weston.log";
        const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // MIVALTO_WESTON_SCALE: the output's scale (a high-density screen), 1 unless given.
        const int scale = std::max(1, qEnvironmentVariableIntValue("MIVALTO_WESTON_SCALE"));
        const bool ok = weston_.Start({"env", "XDG_RUNTIME_DIR=" + g_weston.runtime, "weston",
                                       "--backend=headless-backend.so", "--use-pixman", "--width=1024",
                                       "--height=768", "--scale=" + std::to_string(scale), "--idle-time=0",
                                       "--debug", "--config=" + config, "--socket=" + g_weston.socket},
                                      false, -1, err);
        if (err >= 0) ::close(err);
        if (!ok) return "weston did not start";
        const std::string socket = g_weston.runtime + "/" + g_weston.socket;
        for (int waited = 0; !std::filesystem::exists(socket); waited += 50) {
            if (!weston_.Running() || waited > 15000) return "weston made no socket: " + shelltest::ReadAll(log);
            ::usleep(50000);
        }
        // The client's own runtime folder (the sound server's) stays; the socket is named by
        // its full path.
        setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("DISPLAY");
        // No bus, so no tray; the decorations stay out of the way of nothing.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + g_weston.runtime + "/no-bus").c_str(), 1);
        QtPlatformGlue::PrepareEnvironment();  // as the program does
        return "";
    }

    bool started_ = false;
    testsupport::Child weston_;
};

auto* const kWeston = static_cast<WestonEnvironment*>(::testing::AddGlobalTestEnvironment(new WestonEnvironment));

// The compositor's picture of its output, nullopt when the screenshooter failed.
// The compositor's output; `processEvents` false takes it with the window's thread stopped, so
// nothing the window does changes what is on screen meanwhile.
std::optional<QImage> Screenshot(bool processEvents = true) {
    const std::string dir = g_weston.runtime + "/shots";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    testsupport::Child shooter;
    if (!shooter.Start({"env", "-C", dir, "XDG_RUNTIME_DIR=" + g_weston.runtime, "WAYLAND_DISPLAY=" + g_weston.socket,
                        "weston-screenshooter"}))
        return std::nullopt;
    // The compositor answers while this process goes on drawing: the Qt loop runs meanwhile.
    std::optional<int> status;
    QElapsedTimer waited;
    waited.start();
    if (!processEvents) status = shooter.Wait(10000);
    while (!status && !(status = shooter.Wait(0)) && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ::usleep(2000);
    }
    if (status != 0) return std::nullopt;
    for (const auto& f : std::filesystem::directory_iterator(dir)) {
        QImage shot(QString::fromStdString(f.path().string()));
        if (!shot.isNull()) return shot.convertToFormat(QImage::Format_ARGB32);
    }
    return std::nullopt;
}

// Where `window` (its own picture) sits in `shot`: the offset at which nine in ten sample
// pixels of the window match (a focus frame or a caret may differ), nullopt when none does.
std::optional<QPoint> Locate(const QImage& shot, const QImage& window) {
    std::vector<QPoint> samples;
    for (int y = 4; y < window.height() - 4; y += 23)
        for (int x = 4; x < window.width() - 4; x += 31) samples.emplace_back(x, y);
    // The best match, not the first good enough: a window of mostly even grey also nearly
    // matches a pixel beside its place.
    std::size_t allowed = samples.size() / 10;
    std::optional<QPoint> best;
    for (int oy = 0; oy + window.height() <= shot.height(); ++oy)
        for (int ox = 0; ox + window.width() <= shot.width(); ++ox) {
            std::size_t missed = 0;
            for (const QPoint& p : samples)
                if (shot.pixel(ox + p.x(), oy + p.y()) != window.pixel(p) && ++missed > allowed) break;
            if (missed <= allowed) {
                best = QPoint(ox, oy);
                if (missed == 0) return best;
                allowed = missed - 1;
            }
        }
    return best;
}

uint32_t U32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

class WaylandDesktopTest : public shelltest::ShellTest {
protected:
    void SetUp() override {
        kWeston->Ensure();
        ASSERT_TRUE(g_weston.failure.empty()) << g_weston.failure;
        ShellTest::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), "wayland") << "this test program runs on another platform already";
        qtShell_ = std::make_shared<QtShellBackend>();
        SetShellBackend(qtShell_);
    }

    void TearDown() override {
        ShellTest::TearDown();
        qtShell_.reset();
    }

    static bool SpinUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > timeoutMs) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    // The box's inside as the compositor shows it, with the window at `at` in `shot`.
    static QImage Inside(const QImage& shot, QPoint at, QWidget* box) {
        const int b = GdiSurfaceWidget::kBorder;
        const QPoint p = at + box->mapTo(box->window(), QPoint(b, b));
        return shot.copy(QRect(p, box->size() - QSize(2 * b, 2 * b)));
    }

    static int Count(const QImage& part, const std::function<bool(QRgb)>& test) {
        int n = 0;
        for (int y = 0; y < part.height(); ++y)
            for (int x = 0; x < part.width(); ++x) n += test(part.pixel(x, y));
        return n;
    }

    std::shared_ptr<QtShellBackend> qtShell_;
};

TEST_F(WaylandDesktopTest, TheWindowShowsBlackBoxesRecordsAndDrawsTheTake) {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no private PulseAudio server (run through test.sh)";
    InstallPulseBackend();
    Form1& f = Open();
    ASSERT_TRUE(SpinUntil([&] { return f.windowHandle() && f.windowHandle()->isExposed(); }, 10000));
    ShellTest::Spin(300);

    // Before the first take: the waveform and spectrum black, the meters their grey, every
    // pixel opaque on the compositor's output.
    auto shot = Screenshot();
    ASSERT_TRUE(shot) << "weston-screenshooter gave no picture";
    const QImage own = f.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    if (const char* dir = std::getenv("MIVALTO_SHOT_DIR"); dir && *dir) {
        shot->save(QString::fromUtf8(dir) + "/wayland-output.png");
        own.save(QString::fromUtf8(dir) + "/wayland-window.png");
    }
    const auto at = Locate(*shot, own);
    ASSERT_TRUE(at) << "the window is not on the compositor's output";
    for (const auto& [name, box] : {std::pair{"picAmpl", f.picAmpl}, {"picFreq", f.picFreq}}) {
        const QImage inside = Inside(*shot, *at, box);
        EXPECT_EQ(Count(inside, [](QRgb p) { return p == qRgba(0, 0, 0, 255); }), inside.width() * inside.height())
            << name << " is not black before the first take";
    }
    const QImage meter = Inside(*shot, *at, f.picVUL);
    EXPECT_EQ(Count(meter, [](QRgb p) { return qAlpha(p) == 255 && qGray(p) > 150; }), meter.width() * meter.height())
        << "the meter is not its opaque grey";

    // A take from the real server: the tone shows in the waveform while it records.
    const int monitor = f.cboDev->findText(QStringLiteral("Monitor of Null Output"));
    ASSERT_GE(monitor, 0);
    ChooseDevice(monitor);
    Spin(2500);  // the sink takes the chosen device's latency: the first audio comes at once
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_TRUE(f.clsRecorder->IsRecording()) << (messages_.empty() ? "" : messages_[0].text);
    const std::string file = f.txtFile->text().toStdString();
    ASSERT_TRUE(SpinUntil([&] { return f.lngRecordedMs >= 1000; }, 15000));
    shot = Screenshot();
    ASSERT_TRUE(shot);
    const QImage wave = Inside(*shot, *at, f.picAmpl);
    EXPECT_GT(Count(wave, [](QRgb p) { return qGray(p) > 60; }), wave.width()) << "the waveform is not drawn";
    const QImage bars = Inside(*shot, *at, f.picFreq);
    EXPECT_GT(Count(bars, [](QRgb p) { return qGray(p) > 60; }), 20) << "the spectrum is not drawn";

    // No tray here: the button cannot hide the window and does not claim to have minimised it.
    EXPECT_FALSE(NotifyAreaAvailable());
    QTest::mouseClick(f.Command4, Qt::LeftButton);
    ShellTest::Spin(100);
    EXPECT_FALSE(f.isHidden());
    EXPECT_EQ(f.sbarNotice->text().toStdString(), Form1::kNoTrayCannotHideNotice);
    EXPECT_TRUE(f.clsRecorder->IsRecording());

    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_FALSE(f.clsRecorder->IsRecording());
    const std::string b = shelltest::ReadAll(file);
    ASSERT_GE(b.size(), 46u + 176400u);
    EXPECT_EQ(U32(b, 4), b.size() - 8);
    EXPECT_EQ(U32(b, 42), b.size() - 46);
    const auto info = testsupport::ProbeWav(file);
    ASSERT_TRUE(info) << "ffprobe or sox refused the file";
    EXPECT_GE(info->duration, 1.0);
}

// The display tick sends its pictures to the surface in buffers of its own, each given what
// changed since it was last shown: on the output the boxes are the window's own pixels, and
// so is a label Qt repainted between two ticks (the buffers take it from Qt's store).
TEST_F(WaylandDesktopTest, TheTickSendsItsOwnBuffersAndTheOutputIsTheWindowPixelForPixel) {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no private PulseAudio server (run through test.sh)";
    InstallPulseBackend();
    Form1& f = Open();
    ASSERT_TRUE(SpinUntil([&] { return f.windowHandle() && f.windowHandle()->isExposed(); }, 10000));
    ShellTest::Spin(300);
    const int monitor = f.cboDev->findText(QStringLiteral("Monitor of Null Output"));
    ASSERT_GE(monitor, 0);
    ChooseDevice(monitor);
    Spin(2500);  // the sink takes the chosen device's latency: the first audio comes at once
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_TRUE(f.clsRecorder->IsRecording()) << (messages_.empty() ? "" : messages_[0].text);
    const InPlacePainter& painter = InPlacePainter::Of(&f);
    ASSERT_TRUE(SpinUntil([&] { return painter.WaylandSends() >= 10; }, 15000))
        << "the tick's pictures did not go to the surface in buffers of its own";

    // Qt shows a new label itself; the ticks after it send their buffers again.
    f.lblVolPer->setText(QStringLiteral("12%"));
    const int before = painter.WaylandSends();
    ASSERT_TRUE(SpinUntil([&] { return painter.WaylandSends() >= before + 6; }, 5000));
    // The compositor draws again only what a commit damages: a tip over the whole window, gone
    // again, has it draw all of the window from the buffer it holds now.
    {
        QWidget tip(&f, Qt::ToolTip);
        tip.setFixedSize(f.size());
        tip.setStyleSheet(QStringLiteral("background: #ff00ff"));
        tip.move(f.mapToGlobal(QPoint()));
        tip.show();
        ShellTest::Spin(300);
    }
    const int afterTip = painter.WaylandSends();
    ASSERT_TRUE(SpinUntil([&] { return painter.WaylandSends() >= afterTip + 6; }, 5000));

    const QImage own = f.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const auto shot = Screenshot(false);
    ASSERT_TRUE(shot) << "weston-screenshooter gave no picture";
    if (const char* dir = std::getenv("MIVALTO_SHOT_DIR"); dir && *dir) {
        shot->save(QString::fromUtf8(dir) + "/wayland-own-buffers-output.png");
        own.save(QString::fromUtf8(dir) + "/wayland-own-buffers-window.png");
    }
    const auto at = Locate(*shot, own);
    ASSERT_TRUE(at) << "the window is not on the compositor's output";
    // The grab and the output in device pixels (k of them a side for each of the window's).
    const int k = int(f.devicePixelRatio());
    ASSERT_EQ(own.size(), f.size() * k);
    const auto region = [&](const QImage& from, QPoint origin, const QWidget* w) {
        return from.copy(QRect(origin + w->mapTo(w->window(), QPoint()) * k, w->size() * k));
    };
    for (const auto& [name, w] : {std::pair<const char*, const QWidget*>{"picAmpl", f.picAmpl},
                                  {"picFreq", f.picFreq}, {"picVUL", f.picVUL}, {"picVUR", f.picVUR},
                                  {"lblVolPer", f.lblVolPer}}) {
        const QImage onScreen = region(*shot, *at, w);
        const QImage drawn = region(own, QPoint(), w);
        int differ = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) differ += onScreen.pixel(x, y) != drawn.pixel(x, y);
        EXPECT_EQ(differ, 0) << name << ": pixels on the output that are not the window's";
    }
    // And the rest of the window, but for the size and the time, which may have moved on
    // since the grab.
    const auto rectOf = [k](const QWidget* w) { return QRect(w->mapTo(w->window(), QPoint()) * k, w->size() * k); };
    const QRect size = rectOf(f.sbarPanel1);
    const QRect time = rectOf(f.sbarPanel2);
    int differ = 0;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x)
            if (!size.contains(x, y) && !time.contains(x, y))
                differ += shot->pixel(*at + QPoint(x, y)) != own.pixel(x, y);
    EXPECT_EQ(differ, 0) << "pixels of the window on the output that are not the window's";
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    EXPECT_FALSE(f.clsRecorder->IsRecording());
}

// A window the compositor draws no more (minimised) costs no sends: the frame callback asked
// now and then goes unanswered, the window is handed back to Qt, which finds it not exposed.
// Shown again (as the tray's "显示Mivalto" does: hidden, then shown), the sends go on.
TEST_F(WaylandDesktopTest, AMinimisedWindowGetsNoSendsAndGetsThemAgainWhenShown) {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no private PulseAudio server (run through test.sh)";
    InstallPulseBackend();
    Form1& f = Open();
    ASSERT_TRUE(SpinUntil([&] { return f.windowHandle() && f.windowHandle()->isExposed(); }, 10000));
    const int monitor = f.cboDev->findText(QStringLiteral("Monitor of Null Output"));
    ASSERT_GE(monitor, 0);
    ChooseDevice(monitor);
    Spin(2500);  // the sink takes the chosen device's latency: the first audio comes at once
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_TRUE(f.clsRecorder->IsRecording()) << (messages_.empty() ? "" : messages_[0].text);
    const InPlacePainter& painter = InPlacePainter::Of(&f);
    ASSERT_TRUE(SpinUntil([&] { return painter.WaylandSends() >= 10; }, 15000));

    f.showMinimized();
    ShellTest::Spin(3000);
    const int minimised = painter.WaylandSends();
    ShellTest::Spin(1500);
    EXPECT_LE(painter.WaylandSends() - minimised, 1) << "a minimised window still gets its pictures sent";

    f.hide();
    ShellTest::Spin(100);
    f.showNormal();
    ASSERT_TRUE(SpinUntil([&] { return painter.WaylandSends() >= minimised + 10; }, 10000))
        << "the window back on screen gets no sends";
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    EXPECT_FALSE(f.clsRecorder->IsRecording());
}

}  // namespace

namespace {

// A host that asks the item to pop its menu (swaybar calls ContextMenu) while the window is
// hidden: the menu opens as a pop-up of the window, brought back for it, not as a window of
// its own; its items work.
TEST_F(WaylandDesktopTest, TheTrayMenuOpensAsAPopupOfTheWindow) {
    Form1& f = Open();
    ASSERT_TRUE(SpinUntil([&] { return f.windowHandle() && f.windowHandle()->isExposed(); }, 10000));
    f.hide();
    ShellTest::Spin(100);

    bool seen = false;
    QWindow* parent = nullptr;
    bool windowShown = false;
    std::optional<QPoint> onOutput;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QMenu* menu = f.Mnu_Menu;
        if (seen || QApplication::activePopupWidget() != menu || !menu->windowHandle() ||
            !menu->windowHandle()->isExposed())
            return;
        seen = true;
        parent = menu->windowHandle()->transientParent();
        windowShown = f.isVisible();
        ShellTest::Spin(200);  // drawn and shown by the compositor
        if (auto shot = Screenshot()) onOutput = Locate(*shot, menu->grab().toImage().convertToFormat(QImage::Format_ARGB32));
        f.显示Mivalto->trigger();
        menu->close();
    });
    poll.start();
    // What the backend posts for the host's request.
    NotifyIconMouseEvent(f.hWnd(), 0, WM_RBUTTONDOWN);
    NotifyIconMouseEvent(f.hWnd(), 0, WM_RBUTTONUP);
    ASSERT_TRUE(SpinUntil([&] { return seen && !f.Mnu_Menu->isVisible(); }, 10000)) << "the menu did not open";
    EXPECT_TRUE(windowShown) << "the menu opened with the window hidden";
    EXPECT_EQ(parent, f.windowHandle()) << "the menu is not a pop-up of the window";
    EXPECT_TRUE(onOutput) << "the menu is not on the compositor's output";
    EXPECT_TRUE(f.isVisible());
}

}  // namespace
