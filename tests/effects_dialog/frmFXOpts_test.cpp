// The effects dialog offscreen, through its widgets, on a real effects processor.
#include "display/modDraw.h"
#include "effects/clsDSP.h"
#include "effects_dialog/TabStrip.h"
#include "effects_dialog/frmFXOpts.h"
#include "platform/gdi.h"
#include "platform/qt/GdiSurfaceWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QSlider>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Drives the effects dialog through its own widgets on an offscreen Qt platform and checks both
// what the widgets show and what reaches a real effects processor. A test opens a dialog through
// WhileOpen, which queues the checks, lets ShowEx run the dialog and closes it when the checks
// end, so they run while the dialog is up. The processor and the owner window belong to the
// fixture and outlive the dialogs of a test, so settings can be made before an opening and read
// back in a later one. The curve is compared pixel by pixel with a second drawing of the same
// steps.
QApplication& App() {
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these must
    // be static.
    static int argc = 1;
    static char name[] = "effects_dialog_tests";
    static char* argv[] = {name, nullptr};
    // Must be set before the constructor, which is where Qt picks its platform plugin. A value
    // already in the environment wins, so the tests can also run on a visible desktop.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Built on the first call and left allocated, so no QApplication destructor runs among the
    // static destructors at exit.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Processes pending events at least once, even for ms = 0, because the time is tested after the
// pass. A larger ms repeats passes of up to 5 ms until that time has gone by.
void Spin(int ms = 0) {
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } while (t.elapsed() < ms);
}

// GoogleTest builds a new fixture for each test, so band gains and effect bits set on the
// processor in one test do not reach the next.
class FxDialogTest : public ::testing::Test {
protected:
    // App comes first because a QWidget cannot be built without a QApplication. The owner gets a
    // fixed size and place so that the centring of the dialog can be measured against it.
    void SetUp() override {
        App();
        owner_ = std::make_unique<QWidget>();
        owner_->setFixedSize(359, 375);
        owner_->move(200, 150);
        owner_->show();
        dsp_.samplerate(44100);
        dsp_.Channels(2);
    }

    // Opens `d` on the processor with ShowEx and runs `inside` while it is shown; the dialog
    // is closed afterwards however `inside` ends (a failed ASSERT included).
    void WhileOpen(frmFXOpts& d, const std::function<void()>& inside) {
        // Tells a dialog that really ran from a ShowEx that returned at once. Without it all the
        // checks in `inside` could be skipped and the test would still pass.
        bool ran = false;
        // Only queued here: it fires from the event loop that ShowEx enters below. Passing &d as
        // the context drops the call if the dialog is destroyed first. Capturing by reference
        // holds because WhileOpen stays on the stack until ShowEx returns.
        QTimer::singleShot(0, &d, [&] {
            // A failed ASSERT returns from `inside` to this lambda, and the destructor then closes
            // the dialog. A dialog left open would keep ShowEx waiting and hang the whole run.
            struct Closer {
                frmFXOpts& d;
                ~Closer() { d.close(); }
            } closer{d};
            ran = true;
            inside();
        });
        d.ShowEx(dsp_, owner_.get());
        EXPECT_TRUE(ran) << "ShowEx returned before its dialog ran";
    }

    // With MIVALTO_SHOT_DIR set, keeps a picture of the dialog there (for looking at it).
    static void SavePicture(frmFXOpts& d, const char* name) {
        if (const char* dir = std::getenv("MIVALTO_SHOT_DIR"); dir && *dir)
            d.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
    }

    // Copies the captions in band order, so a whole row can be compared with its expected texts in
    // one check.
    static std::vector<QString> Labels(const frmFXOpts& d) {
        std::vector<QString> r;
        for (const QLabel* l : d.lblEQID) r.push_back(l->text());
        return r;
    }

    // Parent of the dialogs. They are locals of the test bodies and so are destroyed before it; a
    // parent destroyed first would try to delete objects that live on the stack.
    std::unique_ptr<QWidget> owner_;
    // Shared by the dialogs a test opens one after another, which is how a value written in one
    // opening is found in the next.
    clsDSP dsp_;
};

// ------------------------------------------------------------------ opening

TEST_F(FxDialogTest, OpensOnTheProcessorDefaultsAsAModalToolWindowOverItsOwner) {
    frmFXOpts d;
    WhileOpen(d, [&] {
        // Holds only while ShowEx is running; the check after WhileOpen shows that the modal state
        // ends with the dialog.
        EXPECT_EQ(QApplication::activeModalWidget(), &d);
        EXPECT_EQ(d.parentWidget(), owner_.get());
        EXPECT_EQ(d.windowTitle(), QStringLiteral("特效设置"));
        // The window type is a field of several bits, so it is masked out and compared whole.
        // Testing with & Qt::Tool alone would also accept a plain window or dialog, which share
        // some of its bits.
        EXPECT_EQ(d.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        EXPECT_FALSE(d.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        EXPECT_TRUE(d.windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_EQ(d.size(), QSize(439, 250));
        EXPECT_EQ(d.minimumSize(), d.maximumSize());
        // Centres are compared, not corners, because the dialog (439 wide) is larger than its
        // owner (359 wide). Two pixels of slack cover the rounding when sizes are halved.
        const QPoint off = d.frameGeometry().center() - owner_->frameGeometry().center();
        EXPECT_LE(off.manhattanLength(), 2) << off.x() << "," << off.y();

        // The first tab and its panel.
        EXPECT_EQ(d.strip->SelectedIndex(), 0);
        // isVisible needs the ancestors to be shown too, so this check has a meaning only while
        // the dialog is open.
        EXPECT_TRUE(d.picReverb->isVisible());
        EXPECT_FALSE(d.picShift->isVisible() || d.picEQ->isVisible() || d.picAmpl->isVisible());

        struct Row {
            const char* name;
            QSlider* slider;
            int value;
        };
        // Positions are tenths where the handlers divide by ten: an echo amount of 0.4 stands at 4
        // and a feedback of 0.5 at 5. Echo length, frequency and amplifier gain are shown
        // unscaled.
        const Row rows[] = {
            {"sldReverbAmp", d.sldReverbAmp, 4}, {"sldReverbLen", d.sldReverbLen, 100},
            {"sldShDry", d.sldShDry, 10},        {"sldShWet", d.sldShWet, 10},
            {"sldShFb", d.sldShFb, 5},           {"sldShSwpRate", d.sldShSwpRate, 10},
            {"sldShSwpRange", d.sldShSwpRange, 40}, {"sldShFreq", d.sldShFreq, 100},
            {"sldAmplDB", d.sldAmplDB, 3},
        };
        for (const Row& r : rows) EXPECT_EQ(r.slider->value(), r.value) << r.name;
        EXPECT_EQ(d.lblAmplDB->text(), QStringLiteral("3 dB"));
        ASSERT_EQ(d.sldEQ.size(), 7u);
        for (QSlider* s : d.sldEQ) EXPECT_EQ(s->value(), 0);
        for (QCheckBox* box : d.chkFXOn) EXPECT_FALSE(box->isChecked());
        // Opening wrote nothing the user did not move.
        EXPECT_EQ(dsp_.EchoAmp(), 0.4f);
        EXPECT_EQ(dsp_.PhaseShiftFeedback(), 0.5f);
    });
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// geometry() and pos() are relative to the parent widget, so the places of the sliders and labels
// count from the corner of what holds them. The four panels share one rectangle, which is why
// switching tabs swaps them in place.
TEST_F(FxDialogTest, ControlsStandAtTheirPlacesWithTheirRangesAndSteps) {
    frmFXOpts d;
    WhileOpen(d, [&] {
        EXPECT_EQ(d.strip->geometry(), QRect(8, 8, 427, 236));
        for (QWidget* p : {d.picReverb, d.picShift, d.picEQ, d.picAmpl}) EXPECT_EQ(p->geometry(), QRect(16, 32, 415, 206));

        struct SliderRow {
            const char* name;
            QSlider* s;
            QRect rect;
            int min, max;
            QSlider::TickPosition ticks;
            Qt::Orientation o;
        };
        // Band sliders stand 55 pixels apart from x = 24. Band 6 is thus at 24 + 6 * 55 = 354 and
        // ends at 389, inside the 415-pixel panel.
        const SliderRow sliders[] = {
            {"sldReverbLen", d.sldReverbLen, {118, 26, 241, 27}, 1, 1000, QSlider::NoTicks, Qt::Horizontal},
            {"sldReverbAmp", d.sldReverbAmp, {118, 78, 241, 27}, 1, 9, QSlider::TicksBelow, Qt::Horizontal},
            {"sldShDry", d.sldShDry, {102, 17, 275, 18}, -10, 10, QSlider::NoTicks, Qt::Horizontal},
            {"sldShWet", d.sldShWet, {102, 38, 275, 18}, -10, 10, QSlider::NoTicks, Qt::Horizontal},
            {"sldShFb", d.sldShFb, {102, 59, 275, 18}, -9, 9, QSlider::NoTicks, Qt::Horizontal},
            {"sldShSwpRate", d.sldShSwpRate, {102, 80, 275, 18}, 1, 15, QSlider::NoTicks, Qt::Horizontal},
            {"sldShSwpRange", d.sldShSwpRange, {102, 101, 275, 18}, 30, 60, QSlider::NoTicks, Qt::Horizontal},
            {"sldShFreq", d.sldShFreq, {102, 122, 275, 18}, -10, 150, QSlider::NoTicks, Qt::Horizontal},
            {"sldAmplDB", d.sldAmplDB, {104, 35, 246, 26}, -12, 12, QSlider::TicksBelow, Qt::Horizontal},
            {"sldEQ(0)", d.sldEQ[0], {24, 56, 35, 101}, -12, 12, QSlider::TicksBothSides, Qt::Vertical},
            {"sldEQ(6)", d.sldEQ[6], {24 + 6 * 55, 56, 35, 101}, -12, 12, QSlider::TicksBothSides, Qt::Vertical},
        };
        for (const SliderRow& r : sliders) {
            SCOPED_TRACE(r.name);
            EXPECT_EQ(r.s->geometry(), r.rect);
            EXPECT_EQ(r.s->minimum(), r.min);
            EXPECT_EQ(r.s->maximum(), r.max);
            EXPECT_EQ(r.s->singleStep(), 1);
            EXPECT_EQ(r.s->pageStep(), 5);
            EXPECT_EQ(r.s->tickPosition(), r.ticks);
            // Without tick marks the interval has no visible effect, so it is left unchecked for
            // those sliders.
            if (r.ticks != QSlider::NoTicks) {
                EXPECT_EQ(r.s->tickInterval(), 1);
            }
            EXPECT_EQ(r.s->orientation(), r.o);
        }

        struct LabelRow {
            QLabel* l;
            QPoint at;
            const char* text;
        };
        const LabelRow labels[] = {
            {d.lblReverbLen, {52, 28}, "长度 (毫秒):"}, {d.lbl1ms, {125, 51}, "1 ms"},
            {d.lbl1000ms, {310, 51}, "1000 ms"},        {d.lblReverbFactor, {52, 79}, "音效增强:"},
            {d.lblShDry, {18, 17}, "Dry:"},             {d.lblShWet, {18, 38}, "Wet:"},
            {d.lblShFb, {18, 59}, "回放:"},             {d.lblSwpRt, {18, 80}, "扫描速度:"},
            {d.lblShSwpRange, {18, 101}, "扫描范围:"},  {d.lblShFreq, {18, 122}, "频率:"},
            {d.lbl12DB, {30, 20}, "[-12;12] dB"},       {d.lblAmplBy, {39, 35}, "增强:"},
            {d.lblAmplDB, {366, 35}, "3 dB"},
        };
        for (const LabelRow& r : labels) {
            SCOPED_TRACE(r.text);
            EXPECT_EQ(r.l->pos(), r.at);
            EXPECT_EQ(r.l->text(), QString::fromUtf8(r.text));
            // Sized to its text: nothing of it is cut.
            EXPECT_GE(r.l->width(), r.l->fontMetrics().horizontalAdvance(r.l->text()));
        }
        EXPECT_EQ(d.picEQAmp->geometry(), QRect(129, 15, 181, 23));
        // Works only while both fonts are set in pixels: pixelSize() gives -1 for a font set in
        // points.
        EXPECT_LT(d.lbl12DB->font().pixelSize(), d.lblShDry->font().pixelSize());
        // A label starts 15 pixels into its slider; for band 2 that is 24 + 2 * 55 + 15 = 149.
        for (std::size_t i = 0; i < d.lblEQID.size(); ++i)
            EXPECT_EQ(d.lblEQID[i]->pos(), QPoint(24 + int(i) * 55 + 15, 155)) << "band " << i;
    });
}

// Captions, keys, picture names and panels are parallel arrays indexed by tab position, so a new
// or moved tab has to change in all of them.
TEST_F(FxDialogTest, TabsShowTheirPanels) {
    frmFXOpts d;
    const char* captions[] = {"回响", "周相移动", "均衡器", "放大器"};
    const char* keys[] = {"ECHO", "SHIFT", "EQ", "AMPL"};
    const char* pictures[] = {"effects-echo", "effects-shift", "effects-eq", "effects-ampl"};
    // The pictures show a boosted and a cut band and one effect switched on.
    dsp_.EqualizerBandGainDB(2, 9);
    // Gains and effect bits are set before WhileOpen because the dialog takes its positions from
    // the processor when it opens.
    dsp_.EqualizerBandGainDB(5, -6);
    dsp_.EffectsUsed(clsDSP::Equalizer);
    WhileOpen(d, [&] {
        QWidget* panels[] = {d.picReverb, d.picShift, d.picEQ, d.picAmpl};
        QTabBar* tabs = d.strip->Tabs();
        ASSERT_EQ(tabs->count(), 4);
        // Tab 0 comes last: it is already selected on opening, so clicking it first would not show
        // that a click switches anything.
        for (int i : {1, 3, 2, 0}) {
            SCOPED_TRACE(keys[i]);
            EXPECT_EQ(tabs->tabText(i), QString::fromUtf8(captions[i]));
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
            EXPECT_EQ(d.strip->SelectedKey(), QString::fromUtf8(keys[i]));
            // All four panels are looked at after each click, so one left visible beside the new
            // one is caught as well.
            for (int k = 0; k < 4; ++k) EXPECT_EQ(panels[k]->isVisible(), k == i) << "panel " << k;
            Spin();
            SavePicture(d, pictures[i]);
        }
    });
}

// Seven comes twice before the count changes: a reused dialog that kept its old sliders would have
// 14 on its second opening. The later counts cover shrinking and growing. Children of the panel
// are counted, not entries of sldEQ, so a slider that left the vector but still lives on the panel
// is noticed.
TEST_F(FxDialogTest, EveryOpeningHasExactlyTheBandCountOfSliders) {
    // A new dialog per opening, as the main window does, and one dialog opened again.
    auto count = [](const frmFXOpts& d) { return d.picEQ->findChildren<QSlider*>().size(); };
    for (int bands : {7, 7, 5, 10}) {
        SCOPED_TRACE(bands);
        dsp_.EqualizerBands(bands);
        frmFXOpts d;
        WhileOpen(d, [&] { EXPECT_EQ(count(d), bands); });
    }
    frmFXOpts again;
    for (int bands : {7, 7, 3, 8}) {
        SCOPED_TRACE(bands);
        dsp_.EqualizerBands(bands);
        WhileOpen(again, [&] {
            EXPECT_EQ(count(again), bands);
            EXPECT_EQ(again.sldEQ.size(), std::size_t(bands));
            EXPECT_EQ(again.picEQ->findChildren<QLabel*>().size(), bands + 1);  // and lbl12DB
            EXPECT_EQ(again.curvePoints.size(), std::size_t(bands));
            // The last band's slider still writes its own band.
            again.sldEQ.back()->setValue(-4);
            // A band slider has its minimum at the top, so the gain is the negated position: -4
            // gives 4 dB.
            EXPECT_EQ(dsp_.EqualizerBandGainDB(bands - 1), 4.0f);
        });
    }
}

// ------------------------------------------------------------------ handlers

TEST_F(FxDialogTest, SliderHandlersWriteTheProcessor) {
    frmFXOpts d;
    WhileOpen(d, [&] {
        // One slider move: the position to set, how to read the result back from the processor,
        // and the value it must give there.
        struct Case {
            const char* name;
            QSlider* slider;
            int v;
            std::function<double()> read;
            // A double takes the float results and the 0.9f literals without rounding, so both
            // sides widen to the same number. An expected value written as 0.9 would fail the
            // exact comparison.
            double expected;
        };
        // The rows run in order on one processor, and the last write of each slider is what the
        // second dialog below finds: 1 for the echo amount after 9, and 9 for the feedback after
        // -9.
        const Case cases[] = {
            {"echo amount 9", d.sldReverbAmp, 9, [&] { return dsp_.EchoAmp(); }, 0.9f},
            {"echo amount 1", d.sldReverbAmp, 1, [&] { return dsp_.EchoAmp(); }, 0.1f},
            {"echo length 1000", d.sldReverbLen, 1000, [&] { return dsp_.EchoLength(); }, 1000},
            {"echo length 1", d.sldReverbLen, 1, [&] { return dsp_.EchoLength(); }, 1},
            {"dry -10", d.sldShDry, -10, [&] { return dsp_.PhaseShiftDry(); }, -1.0f},
            {"wet 3", d.sldShWet, 3, [&] { return dsp_.PhaseShiftWet(); }, 0.3f},
            {"feedback -9", d.sldShFb, -9, [&] { return dsp_.PhaseShiftFeedback(); }, -0.9f},
            {"feedback 9", d.sldShFb, 9, [&] { return dsp_.PhaseShiftFeedback(); }, 0.9f},
            {"sweep rate 15", d.sldShSwpRate, 15, [&] { return dsp_.PhaseShiftSweepRate(); }, 1.5f},
            {"sweep range 45", d.sldShSwpRange, 45, [&] { return dsp_.PhaseShiftSweepRange(); }, 4.5f},
            {"frequency -10", d.sldShFreq, -10, [&] { return dsp_.PhaseShiftFrequency(); }, -10.0f},
            {"frequency 150", d.sldShFreq, 150, [&] { return dsp_.PhaseShiftFrequency(); }, 150.0f},
            {"amplifier -5", d.sldAmplDB, -5, [&] { return dsp_.AmplifyDB(); }, -5},
            {"band 2 at the top", d.sldEQ[2], -12, [&] { return dsp_.EqualizerBandGainDB(2); }, 12.0f},
            {"band 6 at the bottom", d.sldEQ[6], 12, [&] { return dsp_.EqualizerBandGainDB(6); }, -12.0f},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Qt signals a change only when the value differs, so a row must not use the position
            // its slider already has, or the handler would not run.
            c.slider->setValue(c.v);
            EXPECT_EQ(c.read(), c.expected);  // exactly the single-precision tenth
        }
        EXPECT_EQ(d.lblAmplDB->text(), QStringLiteral("-5 dB"));
        // The label keeps its place although its text has changed length.
        EXPECT_EQ(d.lblAmplDB->pos(), QPoint(366, 35));
    });
    // The next opening shows what the processor kept.
    frmFXOpts next;
    WhileOpen(next, [&] {
        // A new dialog can only know these positions from the processor, so this is the way back:
        // 4.5 is shown as 45 and a gain of 12 dB as position -12.
        EXPECT_EQ(next.sldReverbAmp->value(), 1);
        EXPECT_EQ(next.sldShFb->value(), 9);
        EXPECT_EQ(next.sldShSwpRange->value(), 45);
        EXPECT_EQ(next.sldShFreq->value(), 150);
        EXPECT_EQ(next.lblAmplDB->text(), QStringLiteral("-5 dB"));
        EXPECT_EQ(next.sldEQ[2]->value(), -12);
        EXPECT_EQ(next.sldEQ[6]->value(), 12);
    });
}

TEST_F(FxDialogTest, KeysMoveBySingleAndPageStepsAndUpRaisesABand) {
    frmFXOpts d;
    WhileOpen(d, [&] {
        QTest::mouseClick(d.strip->Tabs(), Qt::LeftButton, {}, d.strip->Tabs()->tabRect(3).center());
        // From the default of 3 a single step gives 4, and the page step of 5 then gives -1.
        QTest::keyClick(d.sldAmplDB, Qt::Key_Right);
        EXPECT_EQ(dsp_.AmplifyDB(), 4);
        QTest::keyClick(d.sldAmplDB, Qt::Key_PageDown);
        EXPECT_EQ(dsp_.AmplifyDB(), -1);
        EXPECT_EQ(d.lblAmplDB->text(), QStringLiteral("-1 dB"));

        QTest::mouseClick(d.strip->Tabs(), Qt::LeftButton, {}, d.strip->Tabs()->tabRect(2).center());
        QSlider* band = d.sldEQ[2];
        // Up must raise the gain although the slider's minimum is at the top: the position goes 0,
        // -1, -6 while the gain goes 0, 1, 6 dB.
        QTest::keyClick(band, Qt::Key_Up);
        EXPECT_EQ(dsp_.EqualizerBandGainDB(2), 1.0f);
        QTest::keyClick(band, Qt::Key_PageUp);
        EXPECT_EQ(dsp_.EqualizerBandGainDB(2), 6.0f);
        QTest::keyClick(band, Qt::Key_Home);  // the top
        EXPECT_EQ(band->value(), -12);
        EXPECT_EQ(dsp_.EqualizerBandGainDB(2), 12.0f);
        // The second member is the height in surface pixels, counted downwards: half the height
        // minus half the height is 0 at 12 dB.
        EXPECT_EQ(d.curvePoints[2].second, 0.0);  // the third point at the top
    });
}

TEST_F(FxDialogTest, RightButtonReleaseResetsABandToZero) {
    dsp_.EqualizerBandGainDB(4, -7);
    frmFXOpts d;
    WhileOpen(d, [&] {
        QTest::mouseClick(d.strip->Tabs(), Qt::LeftButton, {}, d.strip->Tabs()->tabRect(2).center());
        // The opening has negated the gain of -7 dB. The start must differ from 0, or the reset
        // below would prove nothing.
        ASSERT_EQ(d.sldEQ[4]->value(), 7);
        d.sldEQ[1]->setValue(-3);
        QTest::mouseClick(d.sldEQ[4], Qt::RightButton, {}, d.sldEQ[4]->rect().center());
        EXPECT_EQ(d.sldEQ[4]->value(), 0);
        EXPECT_EQ(dsp_.EqualizerBandGainDB(4), 0.0f);
        // Position 0 lies at half the height, 9.5 on the 19-pixel surface. The point keeps the
        // fraction; rounding comes only with the drawing.
        EXPECT_EQ(d.curvePoints[4].second, d.picEQAmp->Surface().ClientHeight() / 2.0);
        EXPECT_EQ(dsp_.EqualizerBandGainDB(1), 3.0f);  // the others stay
        // A band already at 0 dB is written again (its filter memory cleared) and stays 0.
        QTest::mouseClick(d.sldEQ[4], Qt::RightButton, {}, d.sldEQ[4]->rect().center());
        EXPECT_EQ(dsp_.EqualizerBandGainDB(4), 0.0f);
        // The left button does not reset.
        QTest::mouseClick(d.sldEQ[1], Qt::LeftButton, {}, d.sldEQ[1]->rect().center());
        // Only a value other than 0 is asked for, because how far a left click moves a slider
        // depends on the widget style.
        EXPECT_NE(dsp_.EqualizerBandGainDB(1), 0.0f);
    });
}

TEST_F(FxDialogTest, BandLabelsFollowTheSampleRate) {
    struct Case {
        int rate;
        std::vector<const char*> labels;
    };
    // The expected texts fit frequencies that grow by a constant factor from 80 Hz to a third of
    // the sample rate. At 44100 Hz the top is 14700, the factor is the sixth root of 14700 / 80,
    // about 2.38, and the bands fall at 80, 191, 455, 1084, 2586, 6165 and 14700 Hz.
    const Case cases[] = {
        {44100, {"80 Hz", "191 Hz", "455 Hz", "1 kHz", "2 kHz", "6 kHz", "14 kHz"}},
        {22050, {"80 Hz", "170 Hz", "361 Hz", "767 Hz", "1 kHz", "3 kHz", "7 kHz"}},
        {8000, {"80 Hz", "144 Hz", "257 Hz", "462 Hz", "829 Hz", "1 kHz", "2 kHz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        dsp_.samplerate(c.rate);
        frmFXOpts d;
        WhileOpen(d, [&] {
            std::vector<QString> expected;
            for (const char* l : c.labels) expected.push_back(QString::fromUtf8(l));
            EXPECT_EQ(Labels(d), expected);
            // Each label starts 15 pixels into its slider and is wide enough for its text.
            for (std::size_t i = 0; i < d.lblEQID.size(); ++i) {
                EXPECT_EQ(d.lblEQID[i]->x(), d.sldEQ[i]->x() + 15);
                EXPECT_GE(d.lblEQID[i]->width(), d.lblEQID[i]->fontMetrics().horizontalAdvance(expected[i]));
                // The last of seven labels has the least room: it starts at 24 + 6 * 55 + 15 =
                // 369, which leaves 46 pixels of the 415-pixel panel.
                EXPECT_LE(d.lblEQID[i]->geometry().right(), d.picEQ->width());
            }
        });
    }
    // The change to kHz comes above 1000, not at it, and kilohertz are cut, not rounded: 1999
    // gives 1 kHz and 14700 gives 14 kHz.
    const std::pair<int, const char*> edges[] = {
        {0, "0 Hz"}, {455, "455 Hz"}, {1000, "1000 Hz"}, {1001, "1 kHz"}, {1999, "1 kHz"}, {2000, "2 kHz"}, {14700, "14 kHz"},
    };
    for (const auto& [hz, text] : edges) EXPECT_EQ(frmFXOpts::BandLabel(hz), QString::fromUtf8(text)) << hz;
}

// Box index and tab position differ. The boxes run echo, phase shifter, amplifier, equalizer,
// while the tabs have the equalizer third and the amplifier fourth, so index 2 is the amplifier's
// box but the equalizer's tab. That is why the tab to click is picked by the box's parent panel
// and not by its index.
TEST_F(FxDialogTest, EnableBoxesSwitchTheirEffectsBitAndOverlapNothing) {
    dsp_.EffectsUsed(16 | clsDSP::Amplifier);  // an unknown bit is kept
    frmFXOpts d;
    std::vector<int> switched;
    d.EffectSwitched = [&](int index) { switched.push_back(index); };
    WhileOpen(d, [&] {
        struct Row {
            const char* panel;
            QWidget* parent;
            int index;
            int32_t bit;
        };
        const Row rows[] = {
            {"echo", d.picReverb, 0, clsDSP::Echo},
            {"phase shift", d.picShift, 1, clsDSP::PhaseShifter},
            {"amplifier", d.picAmpl, 2, clsDSP::Amplifier},
            {"equalizer", d.picEQ, 3, clsDSP::Equalizer},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.panel);
            QCheckBox* box = d.chkFXOn[std::size_t(r.index)];
            EXPECT_EQ(box->parentWidget(), r.parent);
            EXPECT_EQ(box->text(), QStringLiteral("启用"));
            EXPECT_EQ(box->isChecked(), r.bit == clsDSP::Amplifier);
            // Inside its panel, clear of every other control on it.
            EXPECT_TRUE(r.parent->rect().contains(box->geometry()));
            // Direct children only: the geometry of a deeper widget is relative to another parent
            // and could not be compared with that of the box.
            for (QWidget* other : r.parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (other != box) {
                    EXPECT_FALSE(other->geometry().intersects(box->geometry())) << other->metaObject()->className();
                }
            EXPECT_GE(box->width(), box->sizeHint().width());

            const int32_t before = dsp_.EffectsUsed();
            QTest::mouseClick(d.strip->Tabs(), Qt::LeftButton, {}, d.strip->Tabs()->tabRect(r.parent == d.picReverb ? 0 : r.parent == d.picShift ? 1 : r.parent == d.picEQ ? 2 : 3).center());
            // Aims 8 pixels from the left edge, at the tick mark, instead of the middle of the
            // box.
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
            // XOR fits both directions: the amplifier starts switched on and its click clears the
            // bit, while the other three start off and their clicks set it.
            EXPECT_EQ(dsp_.EffectsUsed(), before ^ r.bit);
            ASSERT_FALSE(switched.empty());
            EXPECT_EQ(switched.back(), r.index);
        }
        EXPECT_EQ(dsp_.EffectsUsed(), 16 | clsDSP::Echo | clsDSP::PhaseShifter | clsDSP::Equalizer);
    });
    // Exactly four calls, one for each click. Giving the amplifier's box its initial tick on
    // opening must not be reported as a switch.
    EXPECT_EQ(switched, (std::vector<int>{0, 1, 2, 3}));
}

// ------------------------------------------------------------------ the curve

// The curve's steps written out plainly on a surface of the same size: background, band
// lines, the first point, then the cosine pieces in fifth-pixel steps, each with its own pen
// of GradientColor at its height.
std::unique_ptr<DrawingSurface> ReferenceCurve(int W, int H, const std::vector<int>& sliders) {
    auto s = std::make_unique<DrawingSurface>(W, H, RGB(24, 31, 44));
    HDC dc = s->hDC();
    const int n = int(sliders.size());
    // Ten pixels are held back and the rest is divided among the bands and rounded: (177 - 10) / 7
    // = 23.86 gives 24, so the bands stand at 24 * i - 4, which is 20, 44 and so on up to 164.
    const double dx = std::nearbyint((W - 10) / double(n));
    // Bands count from 1 here, so both arrays have one element more than there are bands and
    // element 0 stays unused.
    std::vector<double> x(std::size_t(n) + 1), y(std::size_t(n) + 1);
    for (int i = 1; i <= n; ++i) {
        x[std::size_t(i)] = dx * i - 4;
        // Position -12 gives 0, position 0 gives 9.5 and position 12 gives 19 on a surface 19
        // high. Dividing by 12 as an integer would turn the positions between the ends into 0.
        y[std::size_t(i)] = H / 2.0 + sliders[std::size_t(i - 1)] / 12.0 * (H / 2.0);
    }
    HPEN grid = CreatePen(PS_SOLID, 1, RGB(94, 88, 66));
    HGDIOBJ old = SelectObject(dc, grid);
    for (int i = 1; i <= n; ++i) {
        MoveToEx(dc, int(x[std::size_t(i)]), 2, nullptr);
        // LineTo leaves out its end point: with H = 19 the last row painted is 16, not 17.
        LineTo(dc, int(x[std::size_t(i)]), H - 2);
    }
    // The old pen goes back first, because GDI does not delete a pen that is still selected into a
    // device context.
    SelectObject(dc, old);
    DeleteObject(grid);
    // Rounded without the half pixel that the steps below take off. At 0 dB a y of 9.5 gives row
    // 10 here but row 9 in the first step, so the first LineTo runs one pixel upwards and paints
    // this pixel again with its own pen.
    SetPixel(dc, int(x[1]), int(std::nearbyint(y[1])), RGB(167, 158, 131));
    MoveToEx(dc, int(x[1]), int(std::nearbyint(y[1])), nullptr);
    // One piece for each pair of neighbours, so a single band gets none; the flat line for that
    // case has a test of its own.
    for (int i = 1; i < n; ++i) {
        // Both ends are included: with dx = 24 the last step is j = 120, where t is 120 / 5 / 24 =
        // 1, the next band's point. The next piece goes on from there because LineTo moves the
        // current position.
        for (int j = 0; j <= 5 * int(dx); ++j) {
            const double t = j / 5.0 / dx;
            // Runs from 0 to 1 with a level start and end, so the pieces join without a corner at
            // the bands; at t = 0.5 it is 0.5, midway between the two heights.
            const double c = (1 - std::cos(std::numbers::pi * t)) / 2;
            const double yy = (1 - c) * y[std::size_t(i)] + c * y[std::size_t(i + 1)];
            // The half pixel keeps the lowest point on the surface: 19 becomes 18.5 and rounds to
            // the even 18, the last row. 9.5 becomes row 9, and 0 becomes -0.5, which rounds to
            // row 0.
            const int yp = int(std::nearbyint(yy - 0.5));
            // The colours are COLORREF values with red in the lowest byte: 0x000122BC is red 188,
            // green 34, blue 1, the pixel the curve test finds at the top.
            HPEN pen = CreatePen(PS_SOLID, 1, COLORREF(GradientColor(float(H), float(yp), 0x000122BC, 0x0022A8E1, 0x0000CC00)));
            old = SelectObject(dc, pen);
            LineTo(dc, int(std::nearbyint(x[std::size_t(i)] + j / 5.0)), yp);
            SelectObject(dc, old);
            DeleteObject(pen);
        }
    }
    return s;
}

// Pixels where two surfaces differ, as "x,y" for the failure message.
std::vector<std::string> Differences(const DrawingSurface& a, const DrawingSurface& b) {
    // The loops take their bounds from `a`, so both surfaces must have the same size. An empty
    // result means equal pictures.
    std::vector<std::string> r;
    for (int y = 0; y < a.ClientHeight(); ++y)
        for (int x = 0; x < a.ClientWidth(); ++x)
            if (a.Pixel(x, y) != b.Pixel(x, y)) r.push_back(std::to_string(x) + "," + std::to_string(y));
    return r;
}

// Wide bounds around the gradient's three colours, red at the top, orange in the middle and green
// at the bottom. The three ranges do not overlap, so a pixel passes at most one of these checks.
bool Reddish(COLORREF c) { return GetRValue(c) > 150 && GetGValue(c) < 80 && GetBValue(c) < 40; }
bool Orangeish(COLORREF c) { return GetRValue(c) > 200 && GetGValue(c) > 130 && GetGValue(c) < 190 && GetBValue(c) < 60; }
bool Greenish(COLORREF c) { return GetGValue(c) > 150 && GetRValue(c) < 80 && GetBValue(c) < 40; }

TEST_F(FxDialogTest, CurveIsTheSmoothedPictureOfTheSliders) {
    frmFXOpts d;
    WhileOpen(d, [&] {
        // Bound to the live surface, so each comparison below sees what the dialog drew after the
        // latest slider move.
        const DrawingSurface& s = d.picEQAmp->Surface();
        ASSERT_EQ(s.ClientWidth(), 177);
        ASSERT_EQ(s.ClientHeight(), 19);
        const int H = 19;
        const COLORREF back = RGB(24, 31, 44);
        const int xs[] = {20, 44, 68, 92, 116, 140, 164};  // dx = 24
        // Reads the sliders at each call, because they are moved between the comparisons.
        auto values = [&] {
            std::vector<int> v;
            for (QSlider* sl : d.sldEQ) v.push_back(sl->value());
            return v;
        };

        // All bands at 0 dB: a flat line at y 9 from the first band up to the last (a line
        // ends short of its end point), orange.
        EXPECT_EQ(Differences(s, *ReferenceCurve(177, H, values())), std::vector<std::string>{});
        for (int x = xs[0]; x < xs[6]; ++x) EXPECT_TRUE(Orangeish(s.Pixel(x, 9))) << x;
        EXPECT_EQ(s.Pixel(xs[0] - 1, 9), back);
        EXPECT_EQ(s.Pixel(xs[6], 9), RGB(94, 88, 66));
        for (int x : xs) {  // the band lines, end point excluded
            EXPECT_EQ(s.Pixel(x, 1), back);
            EXPECT_EQ(s.Pixel(x, 2), RGB(94, 88, 66));
            EXPECT_EQ(s.Pixel(x, H - 3), RGB(94, 88, 66));
            EXPECT_EQ(s.Pixel(x, H - 2), back);
        }

        // Band 2 at +12 dB: the third point at the top, red there, orange at mid height.
        QTest::keyClick(d.sldEQ[2], Qt::Key_Home);
        EXPECT_EQ(Differences(s, *ReferenceCurve(177, H, values())), std::vector<std::string>{});
        // Third band: x = 24 * 3 - 4 = 68 and y = 9.5 - 9.5 = 0. Both are exact in a double, so
        // equality can be asked for.
        EXPECT_EQ(d.curvePoints[2], std::make_pair(68.0, 0.0));
        EXPECT_EQ(s.Pixel(68, 0), RGB(188, 34, 1));
        // Around the peak only pixels of the curve are judged; the background and the band line at
        // x = 68 are skipped by their colour.
        for (int x = 60; x <= 76; ++x)
            for (int y = 0; y < 3; ++y)
                if (s.Pixel(x, y) != back && s.Pixel(x, y) != RGB(94, 88, 66)) {
                    EXPECT_TRUE(Reddish(s.Pixel(x, y))) << x << "," << y;
                }
        int risingAtMid = 0;
        for (int x = 45; x < 68; ++x) risingAtMid += Orangeish(s.Pixel(x, 9)) || Orangeish(s.Pixel(x, 10));
        EXPECT_GT(risingAtMid, 0);
        // Band 2 shapes only the two pieces beside it, from x = 44 to 92, so the curve is level
        // again well before x = 116.
        for (int x = xs[4]; x < xs[6]; ++x) EXPECT_TRUE(Orangeish(s.Pixel(x, 9))) << x;  // the rest flat

        // All bands at -12 dB: the curve along the bottom row, green.
        for (QSlider* sl : d.sldEQ) sl->setValue(12);
        EXPECT_EQ(Differences(s, *ReferenceCurve(177, H, values())), std::vector<std::string>{});
        for (int x = xs[0]; x < xs[6]; ++x) EXPECT_TRUE(Greenish(s.Pixel(x, H - 1))) << x;
        // Nothing but background and band lines may stand above the bottom row, which also shows
        // that the earlier peak was wiped before the new curve was drawn.
        for (int x = 0; x < 177; ++x)
            for (int y = 0; y < H - 1; ++y) {
                const COLORREF c = s.Pixel(x, y);
                EXPECT_TRUE(c == back || c == RGB(94, 88, 66)) << x << "," << y;
            }

        // The widget shows the surface.
        Spin();
        // The dialog opens on the first tab, so the surface was drawn and checked so far while the
        // equalizer panel was hidden. It is brought up now to look at the widget itself.
        QTest::mouseClick(d.strip->Tabs(), Qt::LeftButton, {}, d.strip->Tabs()->tabRect(2).center());
        Spin();
        const QImage shown = d.picEQAmp->grab().toImage();
        const int b = GdiSurfaceWidget::kBorder;
        // The surface begins inside the border, so its pixel (30, 18) is found b pixels further
        // right and down in the picture.
        EXPECT_EQ(shown.pixelColor(b + 30, b + H - 1).green(), GetGValue(s.Pixel(30, H - 1)));
    });
}

TEST_F(FxDialogTest, OneBandDrawsAFlatLineAtItsLevel) {
    dsp_.EqualizerBands(1);
    dsp_.EqualizerBandGainDB(0, 6);
    frmFXOpts d;
    WhileOpen(d, [&] {
        ASSERT_EQ(d.sldEQ.size(), 1u);
        EXPECT_EQ(d.sldEQ[0]->value(), -6);
        EXPECT_EQ(d.lblEQID[0]->text(), QStringLiteral("80 Hz"));
        const DrawingSurface& s = d.picEQAmp->Surface();
        // y = 9.5 - 9.5 / 2 = 4.75, drawn at nearest(4.25) = 4, two pixels in from either side.
        const COLORREF line = COLORREF(GradientColor(19.0f, 4.0f, 0x000122BC, 0x0022A8E1, 0x0000CC00));
        for (int x = 2; x <= 174; ++x) EXPECT_EQ(s.Pixel(x, 4), line) << x;
        EXPECT_EQ(s.Pixel(1, 4), RGB(24, 31, 44));
        EXPECT_EQ(s.Pixel(175, 4), RGB(24, 31, 44));
        // With one band dx is (177 - 10) / 1 = 167, hence x = 163. Row 10 lies below the flat
        // line, so the band line still shows there.
        EXPECT_EQ(s.Pixel(163, 10), RGB(94, 88, 66));  // its band line at dx - 4
        d.sldEQ[0]->setValue(12);
        EXPECT_EQ(dsp_.EqualizerBandGainDB(0), -12.0f);
        // Position 12 puts y at 19, which is drawn on row 18, the last one.
        EXPECT_TRUE(Greenish(s.Pixel(90, 18)));
    });
}

}  // namespace
