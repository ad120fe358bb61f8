// How the program starts in a Wayland session whose compositor Qt cannot use: Qt is asked for
// Wayland, then X11. With an X display (XWayland) the window opens there and the program says
// why; without one it ends with status 1 and says what is missing, instead of Qt's abort.
#include "Desktop.h"

#include <QElapsedTimer>

#include <fcntl.h>
#include <unistd.h>

using namespace desktoptest;

namespace {

class StartupDesktopTest : public DesktopTest {
protected:
    // Starts the program as a Wayland session would (QT_QPA_PLATFORM unset, WAYLAND_DISPLAY
    // naming no compositor), with or without the X display; its standard error goes to err_.
    void StartProgram(bool withX) {
        err_ = Desktop().dir + "/program.err";
        std::vector<std::string> argv = {"env", "-u", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY=" + Desktop().dir + "/no-compositor"};
        if (!withX) argv.insert(argv.begin() + 1, {"-u", "DISPLAY"});
        argv.push_back(MIVALTO_PROGRAM);
        const int fd = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_TRUE(program_.Start(argv, false, -1, fd));
        ::close(fd);
    }

    std::string Said() const { return shelltest::ReadAll(err_); }

    void TearDown() override {
        program_.Stop();
        DesktopTest::TearDown();
    }

    testsupport::Child program_;
    std::string err_;
};

TEST_F(StartupDesktopTest, WithoutAUsableCompositorTheWindowOpensOnX11AndSaysWhy) {
    StartProgram(true);
    bool shown = false;
    SpinUntil([&] {
        shown = testsupport::Run({"xwininfo", "-root", "-tree"}).out.find("\"MivaltoV3.9\"") != std::string::npos;
        return shown || !program_.Running();
    }, 30000);
    EXPECT_TRUE(shown) << "no window on the X display; the program said: " << Said();
    EXPECT_TRUE(SpinUntil([&] { return Said().find("the window runs on xcb instead") != std::string::npos; }, 5000))
        << Said();
}

TEST_F(StartupDesktopTest, WithNoDisplayAtAllTheProgramEndsSayingWhatIsMissing) {
    StartProgram(false);
    const auto status = program_.Wait(30000);
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(*status, 1) << Said();
    const std::string said = Said();
    EXPECT_NE(said.find("mivalto: cannot open its window"), std::string::npos) << said;
    EXPECT_NE(said.find("did not answer, and there is no X display (DISPLAY) to fall back to"), std::string::npos) << said;
}

}  // namespace
