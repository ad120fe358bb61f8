/*
 * Draws filled rectangles, outlines, lines and single pixels into an in-memory image of 32-bit
 * colours. The free functions check their handles, read the colour from the selected pen or brush,
 * and pass the work to the surface's clipping primitives Fill, Line and Plot. Those primitives
 * only write pixels; the calling function ends with Touch, so one call that draws several parts
 * notifies the viewer once. Each pen and brush counts the surfaces that have it selected, and
 * DeleteObject relies on that count to refuse objects still in use.
 */
#include "platform/gdi.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace {

// GetStockObject refers to these entries by position, and the positions differ from the constants
// (BLACK_BRUSH is 4 but sits at index 1), so reordering the table means changing that switch too.
// The entries are not const because Select counts selections on them as well.
GdiObject g_stock[] = {
    {GdiObject::Kind::Brush, RGB(255, 255, 255), false, true, 0},  // WHITE_BRUSH
    {GdiObject::Kind::Brush, RGB(0, 0, 0), false, true, 0},        // BLACK_BRUSH
    {GdiObject::Kind::Brush, 0, true, true, 0},                    // NULL_BRUSH
    {GdiObject::Kind::Pen, RGB(255, 255, 255), false, true, 0},    // WHITE_PEN
    {GdiObject::Kind::Pen, RGB(0, 0, 0), false, true, 0},          // BLACK_PEN
    {GdiObject::Kind::Pen, 0, true, true, 0},                      // NULL_PEN
};

int g_alive = 0;

// Objects deleted, kept for the next to be made: drawing makes and deletes a brush per fill
// (the spectrum's 22 bars at every tick), which then costs no allocation. Drawing happens on
// one thread; each thread keeps its own.
struct Spares {
    static constexpr std::size_t kMax = 64;
    std::array<GdiObject*, kMax> objects{};
    std::size_t count = 0;
    ~Spares() {
        // Only the slots below count are owned here. Those above may still hold pointers that
        // MakeObject has already handed out.
        for (std::size_t i = 0; i < count; ++i) delete objects[i];
    }
};
thread_local Spares g_spares;

HGDIOBJ MakeObject(GdiObject::Kind kind, COLORREF color) {
    ++g_alive;
    // The whole object is overwritten on reuse, so a recycled one keeps no kind, colour or
    // selection count from its earlier life.
    const GdiObject made{kind, color & 0x00FFFFFFu, false, false, 0};
    if (g_spares.count > 0) {
        GdiObject* o = g_spares.objects[--g_spares.count];
        *o = made;
        return o;
    }
    return new GdiObject(made);
}

void Release(GdiObject* object) {
    if (g_spares.count < Spares::kMax) {
        g_spares.objects[g_spares.count++] = object;
    } else {
        delete object;
    }
}

}  // namespace

DrawingSurface::DrawingSurface(int width, int height, COLORREF background)
    : background_(background & 0x00FFFFFFu) {
    // Select replaces a pen or brush but never empties the slot, so after these two calls
    // Rectangle and LineTo can use both without a null check.
    Select(GetStockObject(BLACK_PEN));
    Select(GetStockObject(WHITE_BRUSH));
    Resize(width, height);
}

DrawingSurface::~DrawingSurface() {
    // Gives back the counts, so the caller can delete its objects once the surface is gone. They
    // must still exist at this point.
    if (pen) --pen->selections;
    if (brush) --brush->selections;
}

void DrawingSurface::Resize(int width, int height, double scale) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    scale_ = std::isfinite(scale) && scale > 0.0 ? scale : 1.0;
    pixels_.assign(std::size_t(width_) * std::size_t(height_), background_);
    Touch();
}

void DrawingSurface::Cls() {
    std::fill(pixels_.begin(), pixels_.end(), background_);
    Touch();
}

COLORREF DrawingSurface::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return CLR_INVALID;
    return pixels_[std::size_t(y) * std::size_t(width_) + std::size_t(x)];
}

void DrawingSurface::Touch() {
    // Advanced before the callback, so a viewer that reads Generation() inside Changed sees the
    // new value.
    ++generation_;
    if (Changed) Changed();
}

HGDIOBJ DrawingSurface::Select(HGDIOBJ object) {
    HGDIOBJ& slot = object->kind == GdiObject::Kind::Pen ? pen : brush;
    HGDIOBJ previous = slot;
    // Selecting the object that already fills the slot takes one off and adds one, leaving its
    // count as it was.
    if (previous) --previous->selections;
    ++object->selections;
    slot = object;
    return previous;
}

void DrawingSurface::Fill(LONG left, LONG top, LONG right, LONG bottom, COLORREF color) {
    const int l = int(std::clamp<LONG>(left, 0, width_));
    const int r = int(std::clamp<LONG>(right, 0, width_));
    const int t = int(std::clamp<LONG>(top, 0, height_));
    const int b = int(std::clamp<LONG>(bottom, 0, height_));
    color &= 0x00FFFFFFu;
    for (int y = t; y < b; ++y) {
        uint32_t* row = pixels_.data() + std::size_t(y) * std::size_t(width_);
        // For an inverted rectangle l can exceed r; max turns that into an empty range, where
        // std::fill would otherwise run past its end.
        std::fill(row + l, row + std::max(l, r), color);
    }
}

void DrawingSurface::Plot(LONG x, LONG y, COLORREF color) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    pixels_[std::size_t(y) * std::size_t(width_) + std::size_t(x)] = color & 0x00FFFFFFu;
}

// Steps along the longer axis from the start point, end point excluded; the other coordinate
// is the exact one rounded, a half rounding away from the start. Computed in closed form
// for the steps that fall on the surface, so far-off end points cost nothing.
void DrawingSurface::Line(LONG x0, LONG y0, LONG x1, LONG y1, COLORREF color) {
    // Widened before subtracting, since the distance between two far-apart coordinates may not fit
    // in a LONG.
    const int64_t dx = int64_t(x1) - x0;
    const int64_t dy = int64_t(y1) - y0;
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const int64_t len = xMajor ? std::llabs(dx) : std::llabs(dy);
    if (len == 0) return;
    const int64_t major0 = xMajor ? x0 : y0;
    const int64_t minor0 = xMajor ? y0 : x0;
    const int64_t majorStep = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const int64_t minorDelta = xMajor ? dy : dx;
    const int64_t minorStep = minorDelta < 0 ? -1 : 1;
    const int64_t minorAbs = std::llabs(minorDelta);
    const int64_t majorExtent = xMajor ? width_ : height_;
    // Steps i in [0, len) whose major coordinate major0 + majorStep * i lies in [0, extent).
    int64_t lo, hi;
    // With an extent of 10, a rising line from -3 is on the surface for steps 3 to 12, and a
    // falling line from 12 for the same steps. The clamp below then cuts this to the line's own
    // length.
    if (majorStep > 0) {
        lo = -major0;
        hi = majorExtent - 1 - major0;
    } else {
        lo = major0 - (majorExtent - 1);
        hi = major0;
    }
    lo = std::max<int64_t>(lo, 0);
    hi = std::min<int64_t>(hi, len - 1);
    if (lo > hi) return;
    color &= 0x00FFFFFFu;
    // offset(i) = floor((2 i minorAbs + len) / (2 len)); minorAbs <= len, so it grows by 0 or 1
    // per step. The first one is divided out, the rest follow exactly from the remainder.
    const int64_t twoLen = 2 * len;
    int64_t offset = 0;
    int64_t rem = len;  // a line starting on the surface (lo = 0) needs no division
    if (lo > 0) {
        // The product of two lengths can exceed 64 bits when the end points are far off.
        const __int128 first = __int128(2) * lo * minorAbs + len;
        offset = int64_t(first / twoLen);
        rem = int64_t(first % twoLen);
    }
    for (int64_t i = lo; i <= hi; ++i) {
        const int64_t major = major0 + majorStep * i;
        const int64_t minor = minor0 + minorStep * offset;
        const int64_t x = xMajor ? major : minor;
        const int64_t y = xMajor ? minor : major;
        // Only the major axis was clipped above, so the minor coordinate still needs testing at
        // each step.
        if (x >= 0 && y >= 0 && x < width_ && y < height_)
            pixels_[std::size_t(y) * std::size_t(width_) + std::size_t(x)] = color;
        // From (0, 0) to (4, 2), len is 4 and twoLen 8: rem starts at 4, reaches 8 after the first
        // step and wraps to 0, so the pixels are (0,0), (1,1), (2,1), (3,2).
        rem += 2 * minorAbs;
        if (rem >= twoLen) {
            rem -= twoLen;
            ++offset;
        }
    }
}

HGDIOBJ GetStockObject(int which) {
    switch (which) {
        case WHITE_BRUSH: return &g_stock[0];
        case BLACK_BRUSH: return &g_stock[1];
        case NULL_BRUSH: return &g_stock[2];
        case WHITE_PEN: return &g_stock[3];
        case BLACK_PEN: return &g_stock[4];
        case NULL_PEN: return &g_stock[5];
        default: return nullptr;
    }
}

HPEN CreatePen(int /*style*/, int /*width*/, COLORREF color) {
    return MakeObject(GdiObject::Kind::Pen, color);
}

HBRUSH CreateSolidBrush(COLORREF color) { return MakeObject(GdiObject::Kind::Brush, color); }

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    if (!hdc || !object) return nullptr;
    return hdc->Select(object);
}

BOOL DeleteObject(HGDIOBJ object) {
    if (!object) return FALSE;
    // Tested before the selection count, so a stock object gives TRUE even while selected.
    if (object->isStock) return TRUE;
    if (object->selections > 0) return FALSE;
    Release(object);
    --g_alive;
    return TRUE;
}

int GdiObjectsAlive() { return g_alive; }

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    // Pens and brushes share one handle type, so the compiler would let a pen through; the kind is
    // checked here.
    if (!hdc || !rect || !brush || brush->kind != GdiObject::Kind::Brush) return 0;
    if (!brush->isNull) hdc->Fill(rect->left, rect->top, rect->right, rect->bottom, brush->color);
    hdc->Touch();
    return 1;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    if (!hdc) return FALSE;
    if (right <= left || bottom <= top) return TRUE;
    // Fills the full area, border included; the pen then paints over the outermost pixels. With a
    // null pen the brush colour therefore reaches the edge.
    if (!hdc->brush->isNull) hdc->Fill(left, top, right, bottom, hdc->brush->color);
    if (!hdc->pen->isNull) {
        const COLORREF c = hdc->pen->color;
        hdc->Fill(left, top, right, top + 1, c);
        // Right and bottom are exclusive, so for a bottom of 5 the last row painted is 4.
        hdc->Fill(left, bottom - 1, right, bottom, c);
        hdc->Fill(left, top, left + 1, bottom, c);
        hdc->Fill(right - 1, top, right, bottom, c);
    }
    hdc->Touch();
    return TRUE;
}

BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous) {
    if (!hdc) return FALSE;
    if (previous) *previous = hdc->position;
    hdc->position = {x, y};
    return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
    if (!hdc) return FALSE;
    if (!hdc->pen->isNull) hdc->Line(hdc->position.x, hdc->position.y, x, y, hdc->pen->color);
    // The pen moves even when it is a null pen. As the end point was left unpainted, a following
    // LineTo starts by painting it.
    hdc->position = {x, y};
    hdc->Touch();
    return TRUE;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    // Pixel serves as the bounds test: stored colours have a zero top byte, so none can equal
    // CLR_INVALID.
    if (!hdc || hdc->Pixel(x, y) == CLR_INVALID) return CLR_INVALID;
    hdc->Plot(x, y, color);
    hdc->Touch();
    return color & 0x00FFFFFFu;
}

COLORREF GetPixel(HDC hdc, int x, int y) { return hdc ? hdc->Pixel(x, y) : CLR_INVALID; }
