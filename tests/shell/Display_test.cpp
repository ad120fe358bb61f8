// The display tick: status texts, level meters, the listen button; the text helpers.
#include "ShellFixture.h"

#include "platform/qt/GdiSurfaceWidget.h"
#include "platform/kernel32.h"
#include "shell/modFormat.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

using namespace shelltest;

// Seconds are rounded half to even: 1500 ms is 1.5 and gives 2, but 2500 ms is 2.5 and also gives
// 2. Rounding comes before the split into minutes, so 59500 ms becomes 60 seconds and reads 1:00.
// Minutes are not folded into hours.
TEST(FormatTime, Rows) {
    const struct {
        int32_t ms;
        const char* text;
    } rows[] = {{0, "0:00"},        {1499, "0:01"},    {1500, "0:02"},   {2500, "0:02"},
                {59400, "0:59"},    {59500, "1:00"},   {60500, "1:00"},  {754000, "12:34"},
                {3600000, "60:00"}, {7200000, "120:00"}};
    for (const auto& r : rows) EXPECT_EQ(FormatTime(r.ms), r.text) << r.ms;
}

// The unit is chosen from the unrounded size, so 1048575 stays in the KB row and reads 1024 KB.
// Halves go away from zero: 3.25 GB gives 3.3. A size that fits no row, such as a negative one,
// gives an empty text.
TEST(FormatFileSize, Rows) {
    const struct {
        double size;
        const char* format;
        const char* text;
    } rows[] = {
        {0, "", "0 bytes"},
        {46, "", "46 bytes"},
        {1023, "", "1023 bytes"},
        {1023.5, "", ""},  // between two rows
        {1024, "", "1 KB"},
        {1536, "", "2 KB"},  // half away from zero
        {2560, "", "3 KB"},
        {1048575, "", "1024 KB"},
        {1048576, "", "1.0 MB"},
        {5.1 * 1048576, "", "5.1 MB"},
        {1073741823, "", "1024.0 MB"},
        {1073741824, "", "1.0 GB"},
        {3.25 * 1073741824, "", "3.3 GB"},
        {-1, "", ""},
        {1536, "0.00", "1.50 KB"},
        {46, "0.00", "46 bytes"},  // the bytes row ignores a format
    };
    for (const auto& r : rows) EXPECT_EQ(FormatFileSize(r.size, r.format), r.text) << r.size;
}

// The arguments are the first index and the step. From 0 by 2 the walk sees 1, 300 and 7, so the
// peak is 300; from 1 by 2 it sees -32768 and -5. A start beyond the end gives 0.
TEST(ChannelPeak, Walks) {
    const std::vector<int16_t> v = {1, -32768, 300, -5, 7};
    EXPECT_EQ(ChannelPeak(v, 0, 1), 32768);
    EXPECT_EQ(ChannelPeak(v, 0, 2), 300);
    EXPECT_EQ(ChannelPeak(v, 1, 2), 32768);
    EXPECT_EQ(ChannelPeak(std::vector<int16_t>{5}, 1, 2), 0);
    EXPECT_EQ(ChannelPeak(v, 4, 2), 7);
}

// Buffers of display length and around the eight-sample lanes: the same peak as a walk one
// by one, with the loudest sample (-32768 among them) in the whole lanes and in the rest.
TEST(ChannelPeak, LongBuffersAgreeWithAWalkOneByOne) {
    // The plain reference. The peak is kept in 32 bits because 32768 does not fit in an int16_t.
    const auto walk = [](const std::vector<int16_t>& s, std::size_t first, std::size_t step) {
        int32_t peak = 0;
        for (std::size_t i = first; i < s.size(); i += step) peak = std::max(peak, std::abs(int32_t(s[i])));
        return peak;
    };
    // A fixed seed, so a failure repeats with the same samples.
    uint32_t seed = 12345;
    for (const std::size_t n : {7u, 8u, 9u, 15u, 17u, 5119u, 5120u, 5121u}) {
        for (const std::size_t loud : {std::size_t{0}, std::size_t{3}, n / 2, n - 1}) {
            for (const int16_t value : {int16_t(-32768), int16_t(32767), int16_t(-20000)}) {
                std::vector<int16_t> s(n);
                for (auto& x : s) {
                    seed = seed * 1664525u + 1013904223u;
                    // The noise lies between -4500 and 4499, well below the planted values, so the
                    // planted sample is the peak wherever the walk meets it.
                    x = int16_t(int32_t(seed >> 16) % 9000 - 4500);
                }
                s[loud] = value;
                // A walk that steps over the loud sample must not report it: with the loud one at
                // 3, start 0 step 2 misses it and start 1 step 2 finds it.
                for (const auto& [first, step] : {std::pair{0, 1}, {0, 2}, {1, 2}, {2, 2}, {1, 3}}) {
                    EXPECT_EQ(ChannelPeak(s, first, step), walk(s, std::size_t(first), std::size_t(step)))
                        << "n " << n << " loud at " << loud << " first " << first << " step " << step;
                }
            }
        }
    }
}

class DisplayTest : public ShellTest {
protected:
    // Brings the form to a running recording. The device is added before the form opens, and the
    // channel choice is made before the click that starts.
    Form1& Recording(bool stereo) {
        sim_->AddDevice(MixerDevice("Card A"));
        Form1& f = Open();
        ChooseDevice(0);
        f.chkStereo->setChecked(stereo);
        QTest::mouseClick(f.cmdDo, Qt::LeftButton);
        EXPECT_TRUE(f.clsRecorder->IsRecording());
        return f;
    }
    // Width of the bar drawn in a meter box, and its colour.
    static int BarWidth(GdiSurfaceWidget* box) {
        // Counts along the middle row from the left until the background shows, so no bar gives 0
        // and a full one gives the whole width.
        const DrawingSurface& s = box->Surface();
        int w = 0;
        while (w < s.ClientWidth() && s.Pixel(w, s.ClientHeight() / 2) != s.BackColor()) ++w;
        return w;
    }
    // Gives the bar's colour only if a bar is drawn; with none, this pixel is background.
    static COLORREF BarColour(GdiSurfaceWidget* box) { return box->Surface().Pixel(0, 0); }
};

TEST_F(DisplayTest, IdleTextsAndTheFirstTickOfARecording) {
    sim_->AddDevice(MixerDevice("Card A"));
    Form1& f = Open();
    // Called directly, so the test gets its tick without waiting for the timer.
    f.tmrVis_Timer();
    EXPECT_EQ(f.sbarPanel1->text(), "文件大小: 0 Bytes");
    EXPECT_EQ(f.sbarPanel2->text(), "时间: 0:00");
    EXPECT_TRUE(f.CmdST->isEnabled());

    ChooseDevice(0);
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    f.tmrVis_Timer();
    EXPECT_EQ(f.sbarPanel1->text(), "文件大小: 46 bytes");
    EXPECT_EQ(f.sbarPanel2->text(), "时间: 0:00");
    EXPECT_FALSE(f.CmdST->isEnabled());

    // Together about 1045 ms, which rounds to one second.
    for (int i = 0; i < 18; ++i) Feed(std::vector<int16_t>(5120, 1000));  // 18 x 58 ms
    f.tmrVis_Timer();
    EXPECT_EQ(f.sbarPanel2->text(), "时间: 0:01");
    // Measured from the file itself, so the panel has to agree with what has been written so far.
    EXPECT_EQ(f.sbarPanel1->text().toStdString(),
              "文件大小: " + FormatFileSize(double(FileLength(f.txtFile->text().toStdString()))));

    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    EXPECT_FALSE(f.CmdST->isEnabled()) << "follows the caption at the next tick";
    f.tmrVis_Timer();
    EXPECT_TRUE(f.CmdST->isEnabled());
    EXPECT_EQ(f.sbarPanel1->text(), "文件大小: 0 Bytes");
}

TEST_F(DisplayTest, StereoMetersFollowTheirOwnChannel) {
    Form1& f = Recording(true);
    std::vector<int16_t> frames(2560 * 2);
    for (size_t i = 0; i < frames.size(); i += 2) {
        frames[i] = 16384;       // left: half scale
        frames[i + 1] = -32768;  // right: full scale, negative
    }
    sim_->Fill(frames);
    Spin();
    // The meters average the last three levels, so three ticks are needed before a new level
    // stands alone.
    for (int i = 0; i < 3; ++i) f.tmrVis_Timer();
    const int width = f.picVUL->Surface().ClientWidth();
    // 16384 of 32768 is half the width.
    EXPECT_EQ(BarWidth(f.picVUL), int(std::nearbyint(0.5 * width)));
    EXPECT_EQ(BarColour(f.picVUL), RGB(225, 168, 34));
    EXPECT_EQ(BarWidth(f.picVUR), width);
    EXPECT_EQ(BarColour(f.picVUR), RGB(255, 0, 0));
    SavePicture("meters");
}

TEST_F(DisplayTest, MonoMetersShowTheSameBarAndSilenceShowsNone) {
    Form1& f = Recording(false);
    std::vector<int16_t> samples(5120, 0);
    // One loud sample among 5120 is enough, as the meter follows the peak: 8192 of 32768 is a
    // quarter of the width.
    samples[100] = 8192;
    sim_->Fill(samples);
    Spin();
    for (int i = 0; i < 3; ++i) f.tmrVis_Timer();
    EXPECT_EQ(BarWidth(f.picVUL), BarWidth(f.picVUR));
    EXPECT_EQ(BarWidth(f.picVUL), int(std::nearbyint(0.25 * f.picVUL->Surface().ClientWidth())));

    sim_->Fill(std::vector<int16_t>(5120, 0));
    Spin();
    // Three silent ticks push the old peak out of the average.
    for (int i = 0; i < 3; ++i) f.tmrVis_Timer();
    EXPECT_EQ(BarWidth(f.picVUL), 0);
    EXPECT_EQ(BarWidth(f.picVUR), 0);
}

TEST_F(DisplayTest, WaveformAndSpectrumDrawWhileRecordingAndStayAfterTheStop) {
    Form1& f = Recording(true);
    // 2560 stereo frames of a 1000 Hz tone. Halving the index gives both channels of a frame the
    // same value.
    std::vector<int16_t> tone(5120);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(std::lround(20000 * std::sin(2 * M_PI * 1000 * double(i / 2) / 44100)));
    sim_->Fill(tone);
    Spin();
    f.tmrVis_Timer();
    auto count = [](const DrawingSurface& s, auto pred) {
        int n = 0;
        for (int y = 0; y < s.ClientHeight(); ++y)
            for (int x = 0; x < s.ClientWidth(); ++x) n += pred(s.Pixel(x, y)) ? 1 : 0;
        return n;
    };
    const int white = count(f.picAmpl->Surface(), [](COLORREF c) { return c == RGB(255, 255, 255); });
    const int bars = count(f.picFreq->Surface(), [](COLORREF c) { return c != RGB(0, 0, 0); });
    // A flat line one pixel high would give exactly the width, so more white than that means the
    // trace rises and falls.
    EXPECT_GT(white, f.picAmpl->Surface().ClientWidth());
    EXPECT_GT(bars, 0);
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    f.tmrVis_Timer();
    // The tick after the stop must leave the spectrum standing, so the count is the same as
    // before.
    EXPECT_EQ(count(f.picFreq->Surface(), [](COLORREF c) { return c != RGB(0, 0, 0); }), bars);
}

// The timer stops while every tick would draw what the window shows already (idle, or a
// buffer whose pictures have settled) and starts again when something can change them.
TEST_F(DisplayTest, TheTickRestsWhileNothingChangesAndMakesUpTheTicksItSkipped) {
    sim_->AddDevice(MixerDevice("Card A"));
    Form1& f = Open();
    Spin(100);
    EXPECT_TRUE(f.Resting()) << "idle: nothing to refresh";
    EXPECT_FALSE(f.tmrVis->isActive());

    ChooseDevice(0);
    f.chkStereo->setChecked(false);
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    // From here the ticks come from the form itself and not from direct calls, since its waking
    // and resting are under test.
    Spin();
    EXPECT_FALSE(f.CmdST->isEnabled()) << "a start wakes the tick at once";
    EXPECT_EQ(f.sbarPanel1->text(), "文件大小: 46 bytes");

    // A steady level: after three ticks the meters stand and the tick rests.
    Feed(std::vector<int16_t>(5120, 10000));
    Spin(200);
    ASSERT_TRUE(f.Resting());
    // A level a hair higher leaves every picture as it is: the tick rests again after one.
    Feed(std::vector<int16_t>(5120, 10010));
    // Far shorter than the wait above, as one tick should do: 10 more out of 32768 moves the bar
    // by much less than a pixel.
    Spin(20);
    ASSERT_TRUE(f.Resting());
    // A buffer after a rest wakes it and shows at once; the ticks skipped meanwhile each put
    // 10010 into the smoothers, as a running timer would have.
    Spin(200);
    Feed(std::vector<int16_t>(5120, 20000));
    Spin(10);
    // The smoother held 10000, 10000, 10010 when the rest began. The skipped ticks replace the
    // older two, giving 40020 / 3 = 13340; without them the sum would still contain a 10000.
    EXPECT_FLOAT_EQ(f.clsSmoothL.SmoothGetMax(), (10010.0f + 10010.0f + 20000.0f) / 3.0f);
    EXPECT_EQ(BarWidth(f.picVUL),
              int(std::nearbyint((10010.0 + 10010.0 + 20000.0) / 3.0 / 32768.0 * f.picVUL->Surface().ClientWidth())));
    EXPECT_NE(f.sbarPanel1->text(), "文件大小: 46 bytes");
    // Time for two more ticks, after which all three levels in the average are 20000.
    Spin(200);
    EXPECT_TRUE(f.Resting());
    EXPECT_EQ(BarWidth(f.picVUL), int(std::nearbyint(20000.0 / 32768.0 * f.picVUL->Surface().ClientWidth())))
        << "the meter reached the new level before resting";

    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    // No direct tick here either: the stop itself has to bring the button and the time back to
    // idle.
    Spin();
    EXPECT_TRUE(f.CmdST->isEnabled()) << "a stop wakes the tick at once";
    EXPECT_EQ(f.sbarPanel2->text(), "时间: 0:00");
    Spin(100);
    EXPECT_TRUE(f.Resting());
}

// Two main windows in one process: the tray's window procedure, installed on each while its
// icon shows, must not carry the other's ticks. Closing the first leaves the second drawing.
TEST_F(DisplayTest, ClosingOneOfTwoWindowsLeavesTheOtherDrawing) {
    sim_->AddDevice(MixerDevice("Card A"));
    Form1& first = Open();
    auto second = std::make_unique<Form1>();
    Spin(100);
    first.close();
    ASSERT_TRUE(first.Unloaded());
    Spin(50);

    second->cboDev->setCurrentIndex(0);
    second->cboDev_Click();
    second->chkStereo->setChecked(false);
    QTest::mouseClick(second->cmdDo, Qt::LeftButton);
    Spin();
    EXPECT_FALSE(second->CmdST->isEnabled()) << "the start showed at once";
    Feed(std::vector<int16_t>(5120, 20000));
    Spin(200);
    EXPECT_EQ(BarWidth(second->picVUL), int(std::nearbyint(20000.0 / 32768.0 * second->picVUL->Surface().ClientWidth())))
        << "the second window's meter follows its audio";
    EXPECT_NE(second->sbarPanel1->text(), "文件大小: 46 bytes");
    QTest::mouseClick(second->cmdDo, Qt::LeftButton);
    Spin();
    EXPECT_TRUE(second->CmdST->isEnabled()) << "the stop showed at once";
    second.reset();
}
