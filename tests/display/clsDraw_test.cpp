#include "display/clsDraw.h"
#include "display/modDraw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// The main window's boxes.
constexpr int kSpectrumWidth = 151;
constexpr int kWaveWidth = 159;
constexpr int kBoxHeight = 30;

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

const double kPi = 4.0 * std::atan(1.0);

// Rows of the column that hold the colour, top to bottom.
std::vector<int> RowsOf(const DrawingSurface& s, int x, COLORREF color) {
    std::vector<int> rows;
    for (int y = 0; y < s.ClientHeight(); ++y)
        if (s.Pixel(x, y) == color) rows.push_back(y);
    return rows;
}

int CountNot(const DrawingSurface& s, COLORREF color) {
    int n = 0;
    for (int y = 0; y < s.ClientHeight(); ++y)
        for (int x = 0; x < s.ClientWidth(); ++x) n += s.Pixel(x, y) != color;
    return n;
}

std::vector<int16_t> Sine(int cyclesPer1024, double amplitude, std::size_t size) {
    std::vector<int16_t> v(size);
    for (std::size_t i = 0; i < size; ++i)
        v[i] = int16_t(std::lround(amplitude * std::sin(2.0 * kPi * cyclesPer1024 * double(i) / 1024.0)));
    return v;
}

TEST(modDraw, GradientColorOfTheMeter) {
    const int32_t green = RGB(0, 255, 0), amber = RGB(225, 168, 34), red = RGB(255, 0, 0);
    struct Row {
        float value;
        int32_t color;
    };
    const Row rows[] = {
        {0.0f, green},
        {0.25f, int32_t(RGB(112, 212, 17))},  // 112.5 and 211.5 go to the even neighbour
        {0.5f, amber},                         // the midpoint belongs to the upper half
        {0.75f, int32_t(RGB(240, 84, 17))},
        {1.0f, red},
        {1.5f, red},      // beyond the range: components clamped to 0 ... 255
        {-1.0f, int32_t(RGB(0, 255, 0))},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(GradientColor(1.0f, r.value, green, amber, red), r.color);
    }
    EXPECT_EQ(GradientColor(0.0f, 0.0f, green, amber, red) & ~0xFFFFFF, 0);
}

TEST(clsDraw, DrawRectFillsWithAFreshBrushAndDeletesIt) {
    DrawingSurface s(40, 30, RGB(1, 2, 3));
    clsDraw d;
    const int alive = GdiObjectsAlive();
    d.DrawRect(s.hDC(), 0, 0, 13, 30, int32_t(RGB(225, 168, 34)));
    EXPECT_EQ(GdiObjectsAlive(), alive);
    EXPECT_EQ(s.Pixel(12, 29), RGB(225, 168, 34));
    EXPECT_EQ(s.Pixel(13, 0), RGB(1, 2, 3));
    EXPECT_EQ(CountNot(s, RGB(1, 2, 3)), 13 * 30);
}

TEST(clsDraw, BarsCarryAShareOfTheBarsToTheirLeft) {
    clsDraw d;
    std::array<float, clsDraw::kLines> m{};
    m[1] = 1.0f;
    d.RaiseBarLevels(m);
    EXPECT_NEAR(d.BarLevel(0), 0.3785, 5e-5);
    EXPECT_NEAR(d.BarLevel(1), 0.1555, 5e-5);
    EXPECT_NEAR(d.BarLevel(2), 0.0697, 5e-5);
    EXPECT_NEAR(d.BarLevel(1) / d.BarLevel(0), 0.4107, 5e-5);
    for (int b = 1; b < clsDraw::kBars; ++b) EXPECT_LT(d.BarLevel(b), d.BarLevel(b - 1));
    EXPECT_GT(d.BarLevel(21), 0.0);
    // Line 0 and the line between two bars are read by no bar.
    clsDraw skip;
    std::array<float, clsDraw::kLines> gaps{};
    gaps[0] = gaps[5] = gaps[10] = gaps[110] = 1.0f;
    skip.RaiseBarLevels(gaps);
    for (int b = 0; b < clsDraw::kBars; ++b) EXPECT_EQ(skip.BarLevel(b), 0.0);
    // Bar 21 reads lines 106 ... 109 and is clamped at 1.
    clsDraw last;
    std::array<float, clsDraw::kLines> top{};
    top[106] = top[107] = top[108] = top[109] = 0.25f;
    last.RaiseBarLevels(top);
    EXPECT_NEAR(last.BarLevel(21), (0.5 * (1 - std::cos(2 * kPi * 24 / 25)) + 1) / 3, 1e-12);
    EXPECT_NEAR(last.BarLevel(21), 1.0157 / 3, 1e-4);
    top.fill(1.0f);
    last.RaiseBarLevels(top);
    for (int b = 0; b < clsDraw::kBars; ++b) EXPECT_EQ(last.BarLevel(b), 1.0);
}

TEST(clsDraw, FewerThan1024ValuesDrawNothingAndKeepTheLevels) {
    clsDraw d;
    std::array<float, clsDraw::kLines> m{};
    m.fill(1.0f);
    d.RaiseBarLevels(m);
    DrawingSurface s(kSpectrumWidth, kBoxHeight);
    SetPixel(s.hDC(), 10, 10, RGB(9, 9, 9));
    const uint64_t generation = s.Generation();
    const std::vector<int16_t> loud(1023, 32767);
    d.DrawFrequencies(loud, s);
    EXPECT_EQ(s.Generation(), generation);
    EXPECT_EQ(s.Pixel(10, 10), RGB(9, 9, 9));
    for (int b = 0; b < clsDraw::kBars; ++b) EXPECT_EQ(d.BarLevel(b), 1.0);
}

TEST(clsDraw, BarsFallOnSilenceAndAreDrawnAsThreePixelColumns) {
    clsDraw d;
    std::array<float, clsDraw::kLines> m{};
    m.fill(1.0f);
    d.RaiseBarLevels(m);
    DrawingSurface s(kSpectrumWidth, kBoxHeight, RGB(200, 200, 200));
    s.BackColor(kBlack);
    const std::vector<int16_t> silence(5120, 0);

    d.DrawFrequencies(silence, s);  // level 0.93: rows 2 ... 27, green nearest(237.15)
    for (int b = 0; b < clsDraw::kBars; ++b) EXPECT_NEAR(d.BarLevel(b), 0.93, 1e-12);
    const COLORREF tall = RGB(255, 237, 50);
    std::vector<int> expectRows;
    for (int y = 2; y <= 27; ++y) expectRows.push_back(y);
    for (int x = 0; x < kSpectrumWidth; ++x) {
        SCOPED_TRACE(x);
        const bool inBar = x >= 4 && x <= 90 && (x - 4) % 4 != 3;
        EXPECT_EQ(RowsOf(s, x, tall), inBar ? expectRows : std::vector<int>{});
    }
    EXPECT_EQ(CountNot(s, kBlack), 22 * 3 * 26);

    for (int i = 0; i < 6; ++i) d.DrawFrequencies(silence, s);  // level 0.51
    // top = nearest(30 - 15.3) - 2 = 13; green nearest(130.05) = 130
    EXPECT_EQ(RowsOf(s, 4, RGB(255, 130, 50)).front(), 13);
    EXPECT_EQ(RowsOf(s, 4, RGB(255, 130, 50)).back(), 27);

    for (int i = 0; i < 7; ++i) d.DrawFrequencies(silence, s);  // 14 calls: about 0.02
    EXPECT_GT(d.BarLevel(0), 0.0);
    d.DrawFrequencies(silence, s);  // 15th call: nothing left
    for (int b = 0; b < clsDraw::kBars; ++b) EXPECT_EQ(d.BarLevel(b), 0.0);
    EXPECT_EQ(CountNot(s, kBlack), 0);
}

TEST(clsDraw, ToneLightsItsBarAndCarriesToTheRight) {
    // 52 cycles in 1024 values: lines 50 ... 54, the skipped line 50 and bar 10's 51 ... 54.
    clsDraw d;
    DrawingSurface s(kSpectrumWidth, kBoxHeight);
    const auto tone = Sine(52, 16000.0, 5120);
    d.DrawFrequencies(tone, s);
    for (int b = 0; b < 10; ++b) EXPECT_LT(d.BarLevel(b), 0.01) << b;
    EXPECT_EQ(d.BarLevel(10), 1.0);
    // Bar 10's sum is carried unclamped: bar 11 is full from it alone.
    EXPECT_EQ(d.BarLevel(11), 1.0);
    EXPECT_LT(d.BarLevel(21), d.BarLevel(11));
    // The full bar: x = 44 ... 46, y = 2 ... H - 3, yellow.
    for (int x = 44; x <= 46; ++x) {
        const auto rows = RowsOf(s, x, RGB(255, 255, 50));
        ASSERT_EQ(rows.size(), 26u);
        EXPECT_EQ(rows.front(), 2);
        EXPECT_EQ(rows.back(), kBoxHeight - 3);
    }
    EXPECT_EQ(RowsOf(s, 47, kBlack).size(), std::size_t(kBoxHeight));
    // In stereo the 1024 values are 512 frames: a tone shows at half the line it has in mono.
    clsDraw stereo;
    std::vector<int16_t> frames(5120);
    const auto mono = Sine(104, 16000.0, 2560);
    for (std::size_t i = 0; i < 2560; ++i) frames[2 * i] = frames[2 * i + 1] = mono[i];
    stereo.DrawFrequencies(frames, s);
    for (int b = 0; b < 10; ++b) EXPECT_LT(stereo.BarLevel(b), 0.01) << b;
    EXPECT_EQ(stereo.BarLevel(10), 1.0);
}

TEST(clsDraw, SilentWaveformIsTheMiddleRow) {
    clsDraw d;
    for (std::size_t size : {std::size_t(5120), std::size_t(1024)}) {
        SCOPED_TRACE(size);
        DrawingSurface s(kWaveWidth, kBoxHeight, RGB(7, 7, 7));
        s.Cls();
        const std::vector<int16_t> silence(size, 0);
        d.DrawAmplitudes(silence, s);
        // n = 156 columns; the line runs on to x = n + 2, which as an end point is not drawn.
        for (int x = 0; x <= 157; ++x) EXPECT_EQ(RowsOf(s, x, kWhite), std::vector<int>{15}) << x;
        EXPECT_EQ(s.Pixel(158, 15), kBlack);
        EXPECT_EQ(CountNot(s, kBlack), 158);
    }
}

TEST(clsDraw, FullScaleWaveformRunsAtTheEdges) {
    clsDraw d;
    DrawingSurface s(kWaveWidth, kBoxHeight);
    const std::vector<int16_t> high(5120, 32767);
    d.DrawAmplitudes(high, s);
    // Value +1 is 2 mid - 2 = 28, below the middle. The first segment falls from (0, 15)
    // to (1, 28): rows 15 ... 21 in column 0, 22 ... 27 in column 1.
    EXPECT_EQ(RowsOf(s, 1, kWhite), (std::vector<int>{22, 23, 24, 25, 26, 27, 28}));
    for (int x = 2; x <= 155; ++x) EXPECT_EQ(RowsOf(s, x, kWhite), std::vector<int>{28}) << x;
    EXPECT_EQ(s.Pixel(0, 15), kWhite);  // the start point
    EXPECT_EQ(s.Pixel(157, 15), kWhite);  // back to the middle after the last column

    const std::vector<int16_t> low(5120, -32768);  // below -1: clamped
    d.DrawAmplitudes(low, s);
    for (int x = 2; x <= 155; ++x) EXPECT_EQ(RowsOf(s, x, kWhite), std::vector<int>{2}) << x;
}

TEST(clsDraw, EachColumnIsTheMeanOfItsOwnSamples) {
    // step = nearest(5119 / 159) = 32: column x averages samples 32 (x - 1) ... 32 x - 1.
    // Odd blocks of 32 are at full scale, even blocks silent, one block half scale.
    std::vector<int16_t> v(5120, 0);
    for (std::size_t i = 0; i < v.size(); ++i)
        if ((i / 32) % 2 == 1) v[i] = 32767;
    for (std::size_t i = 64; i < 96; ++i) v[i] = i % 2 ? 32767 : 0;  // block 2: mean 0.5
    clsDraw d;
    DrawingSurface s(kWaveWidth, kBoxHeight);
    d.DrawAmplitudes(v, s);
    for (int x = 1; x <= 156; ++x) {
        SCOPED_TRACE(x);
        const int block = x - 1;
        const int y = block == 2 ? 22 : (block % 2 ? 28 : 15);  // 13 * 0.5 + 15 = 21.5 -> 22
        EXPECT_EQ(s.Pixel(x, y), kWhite);
    }
    // Vertical runs between columns: from (1, 15) down to (2, 28), end point excluded.
    EXPECT_EQ(RowsOf(s, 1, kWhite), (std::vector<int>{15, 16, 17, 18, 19, 20, 21}));
}

TEST(clsDraw, ShortOrEmptyBuffersStayInside) {
    clsDraw d;
    DrawingSurface s(kWaveWidth, kBoxHeight);
    // 100 values: step 1, so columns past value 99 read nothing and stay at the middle.
    std::vector<int16_t> shortBuf(100, 32767);
    d.DrawAmplitudes(shortBuf, s);
    EXPECT_EQ(s.Pixel(50, 28), kWhite);
    EXPECT_EQ(RowsOf(s, 120, kWhite), std::vector<int>{15});
    // No values: step 0, every column counts as -1.
    d.DrawAmplitudes({}, s);
    EXPECT_EQ(RowsOf(s, 80, kWhite), std::vector<int>{2});
    DrawingSurface none(0, 0);
    d.DrawAmplitudes(shortBuf, none);
    d.DrawFrequencies(std::vector<int16_t>(1024, 0), none);
}


// The display tick draws one buffer several times. Drawn again onto a box nothing touched
// since, it changes nothing and is skipped; onto a box drawn over since, or as another
// buffer, it is drawn in full.
TEST(clsDraw, TheSameBufferAgainIsDrawnOnlyWhereItsPictureIsGone) {
    clsDraw d;
    DrawingSurface wave(kWaveWidth, kBoxHeight);
    DrawingSurface bars(kSpectrumWidth, kBoxHeight);
    const auto tone = Sine(52, 16000.0, 5120);
    d.DrawAmplitudes(tone, wave);
    d.DrawFrequencies(tone, bars);
    const std::vector<uint32_t> wavePicture(wave.Bits(), wave.Bits() + kWaveWidth * kBoxHeight);
    const std::vector<uint32_t> barsPicture(bars.Bits(), bars.Bits() + kSpectrumWidth * kBoxHeight);
    const uint64_t waveDrawn = wave.Generation();
    const uint64_t barsDrawn = bars.Generation();

    d.DrawAmplitudes(tone, wave);
    d.DrawFrequencies(tone, bars);
    EXPECT_EQ(wave.Generation(), waveDrawn) << "the same waveform drawn again";
    EXPECT_EQ(bars.Generation(), barsDrawn) << "bars at the same levels drawn again";

    wave.Cls();
    bars.Cls();
    d.DrawAmplitudes(tone, wave);
    d.DrawFrequencies(tone, bars);
    EXPECT_EQ(std::vector<uint32_t>(wave.Bits(), wave.Bits() + kWaveWidth * kBoxHeight), wavePicture);
    EXPECT_EQ(std::vector<uint32_t>(bars.Bits(), bars.Bits() + kSpectrumWidth * kBoxHeight), barsPicture);

    // One value changed in the first 1024: a new waveform and a new spectrum.
    auto other = tone;
    other[100] = int16_t(-other[100]);
    const uint64_t before = wave.Generation();
    d.DrawAmplitudes(other, wave);
    EXPECT_NE(wave.Generation(), before);
    const double level = d.BarLevel(0);
    d.DrawFrequencies(other, bars);
    EXPECT_NE(d.BarLevel(0), level) << "the spectrum of the changed values";
}

// On a high-density screen the surface holds the box's device pixels and Scale() of them per
// pixel of the box: the same picture, its points scaled and rounded to the finer pixels, with
// lines one of them wide (no doubled pixels). Boxes of 159 x 30 and 151 x 30 as above.
TEST(clsDraw, AtAScaleThePointsAreScaledToTheSurfacesOwnPixels) {
    struct Row {
        double scale;
        int waveWidth, spectrumWidth, height;  // device pixels
        int mid, full, half;                   // rows: silence, +1, mean 0.5 (21.5 in the box)
        int lineEnd;                           // first column after the silent line
        int bar0Left, bar0Right, bar21Left;    // columns: bar 0's first and last, bar 21's first
        int tallTop, halfTop, bottom;          // rows at levels 0.93 and 0.51, first row below
    };
    const Row rows[] = {
        // 21.5 x 2 = 43 and 12.7 x 2 = 25.4: odd rows, finer than the box's doubled pixels.
        {2.0, 318, 302, 60, 30, 56, 43, 316, 8, 13, 176, 4, 25, 56},
        {1.5, 238, 226, 45, 22, 42, 32, 237, 6, 9, 132, 3, 19, 42},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.scale);
        clsDraw d;
        DrawingSurface wave(0, 0);
        wave.Resize(r.waveWidth, r.height, r.scale);
        ASSERT_EQ(wave.Scale(), r.scale);

        d.DrawAmplitudes(std::vector<int16_t>(5120, 0), wave);
        for (int x = 0; x < r.lineEnd; ++x) ASSERT_EQ(RowsOf(wave, x, kWhite), std::vector<int>{r.mid}) << x;
        EXPECT_EQ(CountNot(wave, kBlack), r.lineEnd);

        // Blocks of 32 samples as in EachColumnIsTheMeanOfItsOwnSamples: the box's columns and
        // their means are the same, each point lands on its scaled row.
        std::vector<int16_t> v(5120, 0);
        for (std::size_t i = 0; i < v.size(); ++i)
            if ((i / 32) % 2 == 1) v[i] = 32767;
        for (std::size_t i = 64; i < 96; ++i) v[i] = i % 2 ? 32767 : 0;
        d.DrawAmplitudes(v, wave);
        for (int x = 1; x <= 156; ++x) {
            const int block = x - 1;
            const int y = block == 2 ? r.half : (block % 2 ? r.full : r.mid);
            ASSERT_EQ(wave.Pixel(int(std::nearbyint(x * r.scale)), y), kWhite) << x;
        }
        // One line: every column's white pixels are one unbroken run.
        for (int x = 0; x < wave.ClientWidth(); ++x) {
            const auto white = RowsOf(wave, x, kWhite);
            if (!white.empty()) EXPECT_EQ(white.back() - white.front() + 1, int(white.size())) << x;
        }

        DrawingSurface bars(0, 0);
        bars.Resize(r.spectrumWidth, r.height, r.scale);
        std::array<float, clsDraw::kLines> m{};
        m.fill(1.0f);
        d.RaiseBarLevels(m);
        const std::vector<int16_t> silence(5120, 0);
        d.DrawFrequencies(silence, bars);  // level 0.93
        const COLORREF tall = RGB(255, 237, 50);
        std::vector<int> tallRows;
        for (int y = r.tallTop; y < r.bottom; ++y) tallRows.push_back(y);
        EXPECT_EQ(RowsOf(bars, r.bar0Left - 1, tall), std::vector<int>{});
        EXPECT_EQ(RowsOf(bars, r.bar0Left, tall), tallRows);
        EXPECT_EQ(RowsOf(bars, r.bar0Right, tall), tallRows);
        EXPECT_EQ(RowsOf(bars, r.bar0Right + 1, tall), std::vector<int>{});
        EXPECT_EQ(RowsOf(bars, r.bar21Left, tall), tallRows);
        for (int i = 0; i < 6; ++i) d.DrawFrequencies(silence, bars);  // level 0.51
        const auto halfRows = RowsOf(bars, r.bar0Left, RGB(255, 130, 50));
        ASSERT_FALSE(halfRows.empty());
        EXPECT_EQ(halfRows.front(), r.halfTop);
        EXPECT_EQ(halfRows.back(), r.bottom - 1);
    }
}

std::vector<uint32_t> Picture(const DrawingSurface& s) {
    return {s.Bits(), s.Bits() + std::size_t(s.ClientWidth()) * std::size_t(s.ClientHeight())};
}

// The display rests while more calls with the same buffer would change no pixel, and makes up
// the calls it skipped before the next buffer: the bars must then be where every call would
// have left them, and "settled" must never hide a picture a call would still draw.
TEST(clsDraw, SkippedCallsAreMadeUpExactlyAndSettledHidesNoPicture) {
    // Loud, quieter, silent, a tone, noise: the bars jump, fall slowly and settle.
    std::vector<std::vector<int16_t>> buffers = {Sine(52, 30000.0, 5120), Sine(52, 12000.0, 5120),
                                                 std::vector<int16_t>(5120, 0), Sine(130, 20000.0, 5120)};
    std::vector<int16_t> noise(5120);
    uint32_t x = 12345;
    for (auto& v : noise) v = int16_t((x = x * 1103515245u + 12345u) >> 16);
    buffers.push_back(noise);
    buffers.push_back(Sine(52, 30000.0, 5120));
    const int callsPerBuffer[] = {1, 2, 3, 7, 16, 40};

    for (int calls : callsPerBuffer) {
        clsDraw every, skipping;
        DrawingSurface a(kSpectrumWidth, kBoxHeight), b(kSpectrumWidth, kBoxHeight);
        for (const auto& buffer : buffers) {
            for (int i = 0; i < calls; ++i) every.DrawFrequencies(buffer, a);
            skipping.DrawFrequencies(buffer, b);
            skipping.AdvanceBars(calls - 1);
            for (int bar = 0; bar < clsDraw::kBars; ++bar)
                ASSERT_EQ(skipping.BarLevel(bar), every.BarLevel(bar)) << calls << " calls, bar " << bar;
        }
    }

    for (const auto& buffer : buffers) {
        clsDraw d;
        DrawingSurface s(kSpectrumWidth, kBoxHeight);
        d.DrawFrequencies(Sine(52, 32000.0, 5120), s);  // from full bars
        bool settledSeen = false;
        for (int call = 0; call < 20; ++call) {
            d.DrawFrequencies(buffer, s);
            if (!d.BarsSettled(s)) continue;
            settledSeen = true;
            const auto picture = Picture(s);
            for (int more = 0; more < 20; ++more) d.DrawFrequencies(buffer, s);
            ASSERT_EQ(Picture(s), picture) << "settled after call " << call;
            break;
        }
        EXPECT_TRUE(settledSeen) << "the bars settle within 15 calls";
    }

    // A surface drawn on by someone else is not settled: the next call draws the bars again.
    clsDraw d;
    DrawingSurface s(kSpectrumWidth, kBoxHeight);
    d.DrawFrequencies(buffers[0], s);
    for (int call = 0; call < 16; ++call) d.DrawFrequencies(buffers[0], s);
    ASSERT_TRUE(d.BarsSettled(s));
    s.Cls();
    EXPECT_FALSE(d.BarsSettled(s));
    // Before any spectrum there is nothing a call would draw.
    clsDraw fresh;
    EXPECT_TRUE(fresh.BarsSettled(s));
}

}  // namespace
