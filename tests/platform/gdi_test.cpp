/*
 * Draws on small in-memory surfaces through GDI calls and reads the pixels back to pin down which
 * ones each call may touch. A test selects pens and brushes into the surface's device context,
 * draws, and then compares single pixels or the list that Lit gathers. Selection is state held by
 * the context, so a test that makes its own pen or brush has to take it out again before deleting
 * it. The later tests turn to the surface itself: its raw buffer, change notices, clearing, size
 * and scale.
 */
#include "platform/gdi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

// Found by argument lookup for the global POINT.
bool operator==(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);

// Scans row by row, so the points come out ordered by y and then x. A test that compares the
// result directly must list its points in that order.
std::vector<POINT> Lit(const DrawingSurface& s, COLORREF color) {
    std::vector<POINT> p;
    for (int y = 0; y < s.ClientHeight(); ++y)
        for (int x = 0; x < s.ClientWidth(); ++x)
            if (s.Pixel(x, y) == color) p.push_back({x, y});
    return p;
}

TEST(Gdi, FillRectCoversLeftTopInclusiveRightBottomExclusive) {
    DrawingSurface s(10, 8);
    HBRUSH brush = CreateSolidBrush(kRed);
    // Covers x 2 to 4 on row 3 alone: right 5 and bottom 4 are the first column and row left out.
    const RECT r{2, 3, 5, 4};
    EXPECT_EQ(FillRect(s.hDC(), &r, brush), 1);
    EXPECT_EQ(Lit(s, kRed), (std::vector<POINT>{{2, 3}, {3, 3}, {4, 3}}));
    // Clipped at the edges, nothing for empty or inverted rectangles.
    const RECT big{-5, -5, 100, 1};
    FillRect(s.hDC(), &big, brush);
    // After clipping, only row 0 of the big rectangle is left, 10 pixels wide. It does not overlap
    // the 3 pixels on row 3, so the counts add up to 13.
    EXPECT_EQ(Lit(s, kRed).size(), 3u + 10u);
    // Left 6 is greater than right 4. The edges are not swapped into order, so nothing is filled
    // and the count stays at 13.
    const RECT inverted{6, 6, 4, 7};
    FillRect(s.hDC(), &inverted, brush);
    EXPECT_EQ(Lit(s, kRed).size(), 13u);
    EXPECT_EQ(DeleteObject(brush), TRUE);
}

TEST(Gdi, LinesLeaveOutTheirEndPoint) {
    struct Case {
        const char* name;
        POINT from, to;
        std::vector<POINT> pixels;
    };
    // The steep and shallow rows fix the rounding. From (0,0) to (1,4), x grows by a quarter per
    // row: 0, 0.25, 0.5, 0.75. The half goes up, which gives 0, 0, 1, 1.
    const Case cases[] = {
        {"horizontal", {1, 2}, {4, 2}, {{1, 2}, {2, 2}, {3, 2}}},
        {"leftwards", {4, 2}, {1, 2}, {{4, 2}, {3, 2}, {2, 2}}},
        {"vertical up", {3, 5}, {3, 2}, {{3, 5}, {3, 4}, {3, 3}}},
        {"diagonal", {0, 0}, {3, 3}, {{0, 0}, {1, 1}, {2, 2}}},
        {"steep", {0, 0}, {1, 4}, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {"shallow", {0, 0}, {4, 1}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {"same point", {2, 2}, {2, 2}, {}},
        {"entering from outside", {-2, 1}, {2, 1}, {{0, 1}, {1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new surface for each case, so that no red pixel of an earlier line is counted.
        DrawingSurface s(6, 6);
        HPEN pen = CreatePen(PS_SOLID, 1, kRed);
        HGDIOBJ old = SelectObject(s.hDC(), pen);
        MoveToEx(s.hDC(), c.from.x, c.from.y, nullptr);
        LineTo(s.hDC(), c.to.x, c.to.y);
        std::vector<POINT> lit = Lit(s, kRed);
        std::vector<POINT> expected = c.pixels;
        // The cases list pixels in drawing order while Lit reports them by row, so both lists are
        // sorted the same way before they are compared.
        auto order = [](const POINT& a, const POINT& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; };
        std::sort(lit.begin(), lit.end(), order);
        std::sort(expected.begin(), expected.end(), order);
        EXPECT_EQ(lit, expected);
        // The old pen goes back first, because DeleteObject refuses a pen that is still selected.
        SelectObject(s.hDC(), old);
        DeleteObject(pen);
    }
}

TEST(Gdi, PolylineContinuesFromThePenPosition) {
    DrawingSurface s(8, 4);
    HPEN pen = CreatePen(PS_SOLID, 1, kRed);
    HGDIOBJ old = SelectObject(s.hDC(), pen);
    POINT previous{};
    MoveToEx(s.hDC(), 0, 1, &previous);
    EXPECT_EQ(previous, (POINT{0, 0}));
    LineTo(s.hDC(), 3, 1);
    LineTo(s.hDC(), 6, 1);
    EXPECT_EQ(Lit(s, kRed).size(), 6u);  // 0 ... 5: each joint drawn once, the last end not
    // Far-off end points are clipped, not walked.
    LineTo(s.hDC(), INT_MAX, 1);
    // The pen now stands at x = INT_MAX, so the distance to INT_MIN does not fit in an int. Line
    // code that subtracts the two must do so in a wider type.
    LineTo(s.hDC(), INT_MIN, INT_MIN);
    EXPECT_EQ(s.Pixel(7, 1), kRed);
    SelectObject(s.hDC(), old);
    DeleteObject(pen);
}

TEST(Gdi, ClippedLinesLightTheSamePixelsAsUnclippedOnes) {
    // The same lines on a small surface (end points far outside) and on a large one that
    // holds them whole, shifted by 100: the small one must show exactly its window.
    std::mt19937 rng(3);
    // Shifted by 100, these coordinates run from 10 to 210 and stay inside the 400 by 400 surface,
    // so the large surface has nothing to clip.
    std::uniform_int_distribution<int> coord(-90, 110);
    for (int n = 0; n < 300; ++n) {
        const POINT a{coord(rng), coord(rng)}, b{coord(rng), coord(rng)};
        DrawingSurface small(20, 20), large(400, 400);
        for (DrawingSurface* s : {&small, &large}) {
            const int shift = s == &large ? 100 : 0;
            SelectObject(s->hDC(), GetStockObject(WHITE_PEN));
            MoveToEx(s->hDC(), a.x + shift, a.y + shift, nullptr);
            LineTo(s->hDC(), b.x + shift, b.y + shift);
            SelectObject(s->hDC(), GetStockObject(BLACK_PEN));
        }
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(small.Pixel(x, y), large.Pixel(x + 100, y + 100))
                    << a.x << "," << a.y << " -> " << b.x << "," << b.y << " at " << x << "," << y;
        // The start point is lit, the end point is not (unless the line comes back to it).
        EXPECT_EQ(large.Pixel(b.x + 100, b.y + 100), kBlack);
    }
}

TEST(Gdi, ObjectsAreDeletedOnlyWhenNotSelected) {
    // Objects made elsewhere may already be alive, so the counts below are compared with this
    // starting value.
    const int alive = GdiObjectsAlive();
    {
        DrawingSurface s(2, 2);
        HPEN pen = CreatePen(PS_SOLID, 1, kRed);
        HBRUSH brush = CreateSolidBrush(kRed);
        EXPECT_EQ(GdiObjectsAlive(), alive + 2);
        HGDIOBJ oldPen = SelectObject(s.hDC(), pen);
        EXPECT_EQ(oldPen, GetStockObject(BLACK_PEN));
        // SelectObject returns the previous object of the same kind: selecting a brush gives back
        // the default brush and leaves the pen selected.
        EXPECT_EQ(SelectObject(s.hDC(), brush), GetStockObject(WHITE_BRUSH));
        EXPECT_EQ(DeleteObject(pen), FALSE);
        EXPECT_EQ(SelectObject(s.hDC(), oldPen), pen);
        EXPECT_EQ(DeleteObject(pen), TRUE);
        EXPECT_EQ(DeleteObject(GetStockObject(BLACK_BRUSH)), TRUE);  // stock: kept
        EXPECT_EQ(DeleteObject(nullptr), FALSE);
        // Selecting a stock brush releases the red one, which can then be deleted.
        SelectObject(s.hDC(), GetStockObject(NULL_BRUSH));
        EXPECT_EQ(DeleteObject(brush), TRUE);
        // Back at the starting count: deleting the stock brush reported success but did not lower
        // it.
        EXPECT_EQ(GdiObjectsAlive(), alive);
    }
}

TEST(Gdi, RectangleFillsWithTheBrushAndOutlinesWithThePen) {
    // The background differs from both the white pen and the black brush, so outline, interior and
    // untouched pixels can be told apart.
    DrawingSurface s(6, 6, RGB(1, 1, 1));
    SelectObject(s.hDC(), GetStockObject(WHITE_PEN));
    SelectObject(s.hDC(), GetStockObject(BLACK_BRUSH));
    // Right and bottom are exclusive: the outline runs along 1 and 4, the brush fills 2 to 3, and
    // (5,5) stays background.
    Rectangle(s.hDC(), 1, 1, 5, 5);
    EXPECT_EQ(s.Pixel(1, 1), RGB(255, 255, 255));
    EXPECT_EQ(s.Pixel(4, 4), RGB(255, 255, 255));
    EXPECT_EQ(s.Pixel(2, 2), kBlack);
    EXPECT_EQ(s.Pixel(5, 5), RGB(1, 1, 1));
    EXPECT_EQ(s.Pixel(0, 0), RGB(1, 1, 1));
    SelectObject(s.hDC(), GetStockObject(BLACK_PEN));
    SelectObject(s.hDC(), GetStockObject(WHITE_BRUSH));
}

TEST(Gdi, PixelsBufferAndChangeNotice) {
    DrawingSurface s(3, 2, RGB(10, 20, 30));
    int notices = 0;
    s.Changed = [&] { ++notices; };
    const uint64_t g = s.Generation();
    EXPECT_EQ(SetPixel(s.hDC(), 2, 1, RGB(1, 2, 3)), RGB(1, 2, 3));
    EXPECT_EQ(SetPixel(s.hDC(), 3, 0, kRed), CLR_INVALID);
    EXPECT_EQ(GetPixel(s.hDC(), -1, 0), CLR_INVALID);
    // Of the three calls only the first changed a pixel. Calls outside the surface return
    // CLR_INVALID and give no notice.
    EXPECT_EQ(notices, 1);
    EXPECT_GT(s.Generation(), g);
    // Rows of StrideBytes, pixels 0x00BBGGRR.
    const auto* row1 = reinterpret_cast<const uint32_t*>(
        reinterpret_cast<const unsigned char*>(s.Bits()) + s.StrideBytes());
    // Red is in the lowest byte, so RGB(1, 2, 3) reads as 03 02 01 from the top.
    EXPECT_EQ(row1[2], 0x00030201u);
    EXPECT_EQ(s.Bits()[0], 0x001E140Au);
    // Cls and Resize clear to the background colour as it is now.
    s.BackColor(RGB(5, 5, 5));
    s.Cls();
    // Setting the background colour and clearing add one notice between them.
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(s.Pixel(2, 1), RGB(5, 5, 5));
    s.Resize(4, 1);
    EXPECT_EQ(s.ClientWidth(), 4);
    EXPECT_EQ(s.ClientHeight(), 1);
    // Column 3 did not exist at the old width of 3, so this pixel shows that new area gets the
    // background too. Row 1 existed before and is now outside.
    EXPECT_EQ(s.Pixel(3, 0), RGB(5, 5, 5));
    EXPECT_EQ(s.Pixel(0, 1), CLR_INVALID);
}

// The scale a viewer shows the surface at goes with each Resize; a size alone means 1, and a
// scale that could size nothing counts as 1.
TEST(Gdi, ResizeSetsTheScale) {
    DrawingSurface s(3, 2);
    EXPECT_EQ(s.Scale(), 1.0);
    const struct {
        double given, kept;
    } rows[] = {{2.0, 2.0}, {1.5, 1.5}, {0.0, 1.0}, {-2.0, 1.0}, {std::nan(""), 1.0}, {HUGE_VAL, 1.0}};
    for (const auto& r : rows) {
        s.Resize(6, 4, r.given);
        EXPECT_EQ(s.Scale(), r.kept) << r.given;
        // The new size is taken even when the scale given with it is replaced by 1.
        EXPECT_EQ(s.ClientWidth(), 6);
    }
    s.Resize(6, 4, 2.0);
    s.Resize(3, 2);
    EXPECT_EQ(s.Scale(), 1.0);
}

}  // namespace
