// The effects dialog from the main window: the "设置" button, the effect switches kept in
// step, and a slider moved during a recording changing the next buffer written.
#include "ShellFixture.h"

#include "effects/clsDSP.h"
#include "effects_dialog/TabStrip.h"
#include "effects_dialog/frmFXOpts.h"
#include "platform/qt/GdiSurfaceWidget.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <cstring>

using namespace shelltest;

// The main window's fixture under this file's own suite name.
class EffectsButtonTest : public shelltest::ShellTest {};

namespace {

// Runs `inside` on the effects dialog once the click on "设置" has opened it, then closes it
// however `inside` ends. Returns whether the dialog came up.
bool WithDialog(Form1& f, const std::function<void(frmFXOpts&)>& inside) {
    bool opened = false;
    QTimer::singleShot(0, &f, [&] {
        auto* d = qobject_cast<frmFXOpts*>(QApplication::activeModalWidget());
        if (!d) return;
        opened = true;
        struct Closer {
            frmFXOpts* d;
            ~Closer() { d->close(); }
        } closer{d};
        inside(*d);
    });
    QTest::mouseClick(f.cmdFXOpts, Qt::LeftButton);
    return opened;
}

void SelectTab(frmFXOpts& d, const char* key) {
    QTabBar* tabs = d.strip->Tabs();
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabData(i).toString() == QLatin1String(key))
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
}

// The samples of the data chunk of a PCM WAV file with an 18-byte format record.
std::vector<int16_t> WavSamples(const std::string& path) {
    const std::string b = ReadAll(path);
    if (b.size() < 46) return {};
    std::vector<int16_t> s((b.size() - 46) / 2);
    std::memcpy(s.data(), b.data() + 46, s.size() * 2);
    return s;
}

}  // namespace

TEST_F(EffectsButtonTest, SettingsButtonOpensTheDialogOnTheMainWindowsProcessorWithTheSwitchesInStep) {
    Form1& f = Open();
    f.chkFX[2]->click();  // the amplifier switched on from the main window's own box
    ASSERT_EQ(f.clsEffects->EffectsUsed(), clsDSP::Amplifier);
    f.clsEffects->EchoLength(250);

    ASSERT_TRUE(WithDialog(f, [&](frmFXOpts& d) {
        EXPECT_EQ(d.parentWidget(), &f);
        EXPECT_EQ(d.sldReverbLen->value(), 250);
        EXPECT_TRUE(d.chkFXOn[2]->isChecked());
        EXPECT_FALSE(d.chkFXOn[3]->isChecked());

        SelectTab(d, "EQ");
        QTest::mouseClick(d.chkFXOn[3], Qt::LeftButton, {}, QPoint(8, d.chkFXOn[3]->height() / 2));
        EXPECT_TRUE(f.chkFX[3]->isChecked());
        SelectTab(d, "AMPL");
        QTest::mouseClick(d.chkFXOn[2], Qt::LeftButton, {}, QPoint(8, d.chkFXOn[2]->height() / 2));
        EXPECT_FALSE(f.chkFX[2]->isChecked());
        EXPECT_EQ(f.clsEffects->EffectsUsed(), clsDSP::Equalizer);
        d.sldReverbLen->setValue(700);
    }));
    EXPECT_EQ(f.clsEffects->EchoLength(), 700);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Clearing the main window's box shows in the next opening.
    f.chkFX[3]->click();
    EXPECT_EQ(f.clsEffects->EffectsUsed(), 0);
    ASSERT_TRUE(WithDialog(f, [&](frmFXOpts& d) {
        for (QCheckBox* box : d.chkFXOn) EXPECT_FALSE(box->isChecked());
        EXPECT_EQ(d.sldReverbLen->value(), 700);
        EXPECT_EQ(d.sldEQ.size(), 7u);
    }));
}

TEST_F(EffectsButtonTest, DuringARecordingTheDialogIsModalAndASliderChangesTheNextBufferWritten) {
    sim_->AddDevice(MixerDevice("Card A"));
    Form1& f = Open();
    ChooseDevice(0);
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_TRUE(f.clsRecorder->IsRecording());
    const std::vector<int16_t> buffer(5120, 1000);  // one capture buffer of 10,240 bytes
    Feed(buffer);                                   // A: no effect on

    ASSERT_TRUE(WithDialog(f, [&](frmFXOpts& d) {
        EXPECT_EQ(QApplication::activeModalWidget(), &d);
        // A click on the main window's start/stop button, through its window as a user's
        // comes, is blocked: the recording goes on.
        QTest::mouseClick(f.windowHandle(), Qt::LeftButton, {}, f.cmdDo->mapTo(&f, f.cmdDo->rect().center()));
        Spin();
        EXPECT_TRUE(f.clsRecorder->IsRecording());

        SelectTab(d, "AMPL");
        QTest::mouseClick(d.chkFXOn[2], Qt::LeftButton, {}, QPoint(8, d.chkFXOn[2]->height() / 2));
        const int32_t before = f.lngRecordedMs;
        const uint64_t drawn = f.picAmpl->Surface().Generation();
        Feed(buffer);  // B: amplified by the 3 dB the dialog opened with
        EXPECT_GT(f.lngRecordedMs, before);
        QTest::keyClick(d.sldAmplDB, Qt::Key_End);  // 12 dB
        EXPECT_EQ(f.clsEffects->AmplifyDB(), 12);
        Feed(buffer);  // C: the very next buffer at 12 dB
        Spin(80);      // the display timer keeps drawing
        EXPECT_GT(f.picAmpl->Surface().Generation(), drawn);
        EXPECT_TRUE(f.clsRecorder->IsRecording());
    }));
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_FALSE(f.clsRecorder->IsRecording());
    EXPECT_TRUE(messages_.empty());

    const std::vector<int16_t> s = WavSamples(Auto(1));
    ASSERT_EQ(s.size(), 3u * 5120u);
    const int16_t expected[] = {1000, 1413, 3981};  // 1000 x 10^(dB / 20), rounded
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        for (size_t i = 0; i < 5120; i += 511) EXPECT_EQ(s[size_t(k) * 5120 + i], expected[k]) << i;
        EXPECT_EQ(s[size_t(k) * 5120 + 5119], expected[k]);
    }
}
