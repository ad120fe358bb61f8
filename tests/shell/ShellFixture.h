// The main window offscreen on the simulated capture backend, in a sandboxed program
// directory (MIVALTO_HOME), with message boxes and the format chooser answered by the test.
#pragma once

#include "capture/WaveInRecorder.h"
#include "platform/msacm.h"
#include "platform/qt/QtPlatformGlue.h"
#include "platform/sim/SimShell.h"
#include "platform/sim/SimWinmm.h"
#include "platform/user32.h"
#include "platform/winmm.h"
#include "shell/Form1.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shelltest {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "shell_tests";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

struct ShownMessage {
    std::string text;
    std::string caption;
    UINT type;
    bool recording;  // what the capture object said when the box came up
};

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A device with a mixer: a recording destination with three lines, the selector on line 1
// (items are in reverse line order, so item 1 of 3 is on), each line at its own volume.
inline mivalto::sim::SimDevice MixerDevice(const std::string& name) {
    mivalto::sim::SimDestination rec;
    rec.name = "Recording Control";
    const char* names[] = {"Microphone", "Line In", "Stereo Mix"};
    const DWORD volumes[] = {1000, 32767, 50000};
    for (int i = 0; i < 3; ++i) {
        mivalto::sim::SimLine line;
        line.name = names[i];
        line.volume = {volumes[i], volumes[i]};
        rec.sources.push_back(line);
    }
    rec.selectorValues = {0, 1, 0};
    mivalto::sim::SimMixer mixer{name + " mixer", {rec}};
    return {name, mixer};
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        home_ = std::filesystem::temp_directory_path() /
                ("mivalto-shell-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        setenv("MIVALTO_HOME", home_.c_str(), 1);
        sim_ = std::make_shared<mivalto::sim::SimWinmm>();
        SetWinmmBackend(sim_);
        glue_ = std::make_unique<QtPlatformGlue>();
        // The desktop (tray, file manager, handlers) is a recorder unless a test installs more.
        shell_ = std::make_shared<mivalto::sim::SimShell>();
        SetShellBackend(shell_);
        SetMessageBoxHook([this](HWND, const std::string& text, const std::string& caption, UINT type) {
            const bool rec = form_ && form_->clsRecorder && form_->clsRecorder->IsRecording();
            messages_.push_back({text, caption, type, rec});
            return (type & 0xF) == MB_YESNO ? yesNoAnswer_ : IDOK;
        });
        AcmSetChooserHook([this](ACMFORMATCHOOSEA& afc) -> MMRESULT {
            chooserSources_.push_back(afc.pwfxEnum ? *afc.pwfxEnum : WAVEFORMATEX{});
            chooserTitles_.push_back(afc.pszTitle ? afc.pszTitle : "");
            if (!chooserAnswer_) return ACMERR_CANCELED;
            return chooserAnswer_(afc);
        });
    }

    void TearDown() override {
        form_.reset();
        glue_.reset();
        AcmSetChooserHook(nullptr);
        SetMessageBoxHook(nullptr);
        SetWinmmBackend(nullptr);
        std::filesystem::remove_all(home_);
    }

    Form1& Open() {
        form_ = std::make_unique<Form1>();
        return *form_;
    }

    // Runs the event loop (and with it the message pump) for a while.
    static void Spin(int ms = 0) {
        QElapsedTimer t;
        t.start();
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        } while (t.elapsed() < ms);
    }

    // Selects device `index` as the user does.
    void ChooseDevice(int index) {
        form_->cboDev->setCurrentIndex(index);
        form_->cboDev_Click();
    }

    // Hands `samples` to the running capture and lets the window take them.
    void Feed(const std::vector<int16_t>& samples) {
        sim_->Fill(samples);
        Spin();
    }

    // With MIVALTO_SHOT_DIR set, keeps a picture of the window there (for looking at it).
    void SavePicture(const char* name) {
        if (const char* dir = std::getenv("MIVALTO_SHOT_DIR"); dir && *dir)
            form_->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
    }

    std::string Home() const { return home_.string(); }
    std::string Auto(int n) const { return (home_ / "file" / ("录音" + std::to_string(n) + ".wav")).string(); }
    std::string CounterText() const { return ReadAll((home_ / "nu.ini").string()); }
    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> r;
        for (const auto& m : messages_) r.push_back(m.text);
        return r;
    }

    std::filesystem::path home_;
    std::shared_ptr<mivalto::sim::SimWinmm> sim_;
    std::shared_ptr<mivalto::sim::SimShell> shell_;
    int yesNoAnswer_ = IDNO;  // what a yes/no question is answered
    std::unique_ptr<QtPlatformGlue> glue_;
    std::unique_ptr<Form1> form_;
    std::vector<ShownMessage> messages_;
    std::vector<WAVEFORMATEX> chooserSources_;
    std::vector<std::string> chooserTitles_;
    std::function<MMRESULT(ACMFORMATCHOOSEA&)> chooserAnswer_;
    static inline int counter_ = 0;
};

}  // namespace shelltest
