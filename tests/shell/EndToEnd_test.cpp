// The program against a real PulseAudio server (the private one of test.sh, a null sink
// playing a 1 kHz tone): record 3 s from the sink's monitor through the window.
#include "ShellFixture.h"

#include "platform/pulse/PulseBackend.h"
#include "platform/qt/GdiSurfaceWidget.h"
#include "support/Readers.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cmath>

using namespace shelltest;

// The main window's fixture under this file's own suite name.
class EndToEndTest : public shelltest::ShellTest {};

TEST_F(EndToEndTest, RecordsTheToneFromTheMonitorEndToEnd) {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no private PulseAudio server (run through test.sh)";
    InstallPulseBackend();
    Form1& f = Open();
    const int monitor = f.cboDev->findText(QStringLiteral("Monitor of Null Output"));
    ASSERT_GE(monitor, 0) << "devices: " << f.cboDev->count();
    ChooseDevice(monitor);
    EXPECT_TRUE(messages_.empty());
    EXPECT_GE(f.cboRecLine->count(), 1);
    // As a user takes a moment between choosing and clicking: the server needs up to the sink's
    // old latency (its player's 2 s) to run it at the short one the chosen device asks for;
    // before that the first audio comes late.
    Spin(2500);

    QElapsedTimer take;
    take.start();
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    const double startTook = take.elapsed() / 1000.0;  // the take begins within the click
    ASSERT_TRUE(f.clsRecorder->IsRecording()) << (messages_.empty() ? "" : messages_[0].text);
    // Three seconds of audio, however long the server takes to start delivering.
    QElapsedTimer waited;
    waited.start();
    while (f.lngRecordedMs < 3000 && waited.elapsed() < 15000) Spin(20);
    ASSERT_GE(f.lngRecordedMs, 3000);
    // The displays move: a bar in each meter, a waveform, spectrum bars.
    const DrawingSurface& vu = f.picVUL->Surface();
    EXPECT_NE(vu.Pixel(0, vu.ClientHeight() / 2), vu.BackColor());
    const DrawingSurface& spec = f.picFreq->Surface();
    int lit = 0;
    for (int x = 0; x < spec.ClientWidth(); ++x) lit += spec.Pixel(x, spec.ClientHeight() - 4) != RGB(0, 0, 0);
    EXPECT_GT(lit, 0);
    SavePicture("recording");
    // The handler keeps up: at most a trace of input found no queued buffer (a loaded machine).
    EXPECT_LE(f.clsRecorder->LostInputBytes(), 176400 / 10);
    const double between = take.elapsed() / 1000.0;
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    EXPECT_FALSE(f.clsRecorder->IsRecording());
    EXPECT_TRUE(messages_.empty());

    EXPECT_EQ(CounterText(), "2\r\n");
    EXPECT_EQ(f.txtFile->text().toStdString(), Auto(2));
    const auto info = testsupport::ProbeWav(Auto(1));
    ASSERT_TRUE(info) << "ffprobe or sox refused the file";
    EXPECT_EQ(info->codec, "pcm_s16le");
    EXPECT_EQ(info->sampleRate, 44100);
    EXPECT_EQ(info->channels, 2);
    // The take holds the time between the two clicks: audio still on its way at the stop
    // is waited for, not dropped.
    EXPECT_GE(info->duration, between - startTook - 0.06);
    EXPECT_LE(info->duration, between + 0.06);

    const auto samples = testsupport::DecodeWithSox(Auto(1));
    ASSERT_TRUE(samples);
    // Left channel of the middle second: 1 kHz gives 2,000 sign changes, half scale a peak
    // near 16,384.
    const size_t frames = samples->size() / 2;
    ASSERT_GT(frames, 44100u * 2);
    const size_t from = frames / 2 - 22050;
    int crossings = 0;
    int peak = 0;
    for (size_t i = from; i < from + 44100; ++i) {
        const int a = (*samples)[2 * i];
        const int b = (*samples)[2 * (i + 1)];
        crossings += (a < 0) != (b < 0);
        peak = std::max(peak, std::abs(a));
    }
    EXPECT_NEAR(crossings, 2000, 20);
    EXPECT_NEAR(peak, 16384, 1200);
}
