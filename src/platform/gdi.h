// Drawing: raster surfaces with pixel coordinates, solid brushes, one-pixel pens.
//
// Contract:
// - A DrawingSurface is a raster image of ClientWidth() x ClientHeight() pixels, each a 32-bit
//   colour 0x00BBGGRR (the top byte is always 0). (0, 0) is the top-left pixel; y grows
//   downwards. Drawing is deterministic and clipped to the surface, so a test can read back
//   every pixel; any coordinates are accepted.
// - Rectangles (FillRect, Rectangle) cover left/top inclusive to right/bottom exclusive; an
//   empty or inverted rectangle paints nothing. A line (LineTo) covers its start point but not
//   its end point, as on the original platform; pens are one pixel wide.
// - Pens and brushes are objects made by CreatePen/CreateSolidBrush (or taken from
//   GetStockObject) and selected into a surface's drawing context with SelectObject. The
//   caller deletes what it made with DeleteObject, after selecting it out: deleting a selected
//   object fails and changes nothing. Stock objects are never deleted.
// - Everything runs on the UI thread; nothing is locked.
// - A viewer (the Qt widget) shows Bits(): ClientHeight() rows of StrideBytes() bytes, each
//   pixel a native 32-bit word 0x00BBGGRR (bytes R, G, B, 0 in memory on little-endian); the
//   pointer holds until the next Resize. Every drawing call that can change pixels advances
//   Generation() and then calls Changed, if set, so the viewer knows to repaint.
// - Scale() is how many of these pixels a viewer shows per pixel of its own (the screen's
//   device pixel ratio, 1 unless the viewer says otherwise): drawing code that sizes its
//   picture to the viewer's pixels multiplies its coordinates by it, and every primitive
//   below works in the surface's own pixels whatever the scale.
#pragma once

#include "platform/windef.h"

#include <cstddef>
#include <functional>
#include <vector>

using COLORREF = DWORD;
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return BYTE(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return BYTE((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return BYTE((c >> 16) & 0xFF); }

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct POINT {
    LONG x;
    LONG y;
};

// A pen or a brush. Handles are pointers to these; the fields are the layer's own.
struct GdiObject {
    enum class Kind { Pen, Brush };
    Kind kind;
    COLORREF color;
    bool isNull;       // NULL_PEN / NULL_BRUSH: draws nothing
    bool isStock;      // owned by the layer, DeleteObject leaves it alone
    int selections;    // how many surfaces have it selected
};
using HGDIOBJ = GdiObject*;
using HPEN = GdiObject*;
using HBRUSH = GdiObject*;

class DrawingSurface;
// A drawing context is the surface itself: it carries the selected pen and brush and the
// pen position.
using HDC = DrawingSurface*;

inline constexpr int PS_SOLID = 0;

// Stock objects, the subset the program uses.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;

class DrawingSurface {
public:
    // A surface of the given size (negative sizes count as 0), cleared to the background
    // colour. A new surface has the stock black pen and white brush selected, the pen at (0, 0).
    DrawingSurface(int width, int height, COLORREF background = RGB(0, 0, 0));
    ~DrawingSurface();
    DrawingSurface(const DrawingSurface&) = delete;
    DrawingSurface& operator=(const DrawingSurface&) = delete;

    int ClientWidth() const { return width_; }
    int ClientHeight() const { return height_; }
    // Changes the size (in the surface's own pixels) and the scale (anything not above 0, or
    // not finite, counts as 1); the whole image is cleared to the background colour.
    void Resize(int width, int height, double scale = 1.0);
    double Scale() const { return scale_; }

    COLORREF BackColor() const { return background_; }
    // Stores the background colour; it shows at the next Cls or Resize.
    void BackColor(COLORREF color) { background_ = color & 0x00FFFFFFu; }
    // Clears the whole image to the background colour.
    void Cls();

    HDC hDC() { return this; }

    // The pixel at (x, y), or CLR_INVALID outside the surface.
    COLORREF Pixel(int x, int y) const;

    const uint32_t* Bits() const { return pixels_.data(); }
    std::size_t StrideBytes() const { return std::size_t(width_) * sizeof(uint32_t); }
    uint64_t Generation() const { return generation_; }
    // Called after every change of the pixels.
    std::function<void()> Changed;

    // The drawing context's state and primitives behind the gdi functions below.
    HGDIOBJ Select(HGDIOBJ object);
    void Fill(LONG left, LONG top, LONG right, LONG bottom, COLORREF color);
    void Line(LONG x0, LONG y0, LONG x1, LONG y1, COLORREF color);
    void Plot(LONG x, LONG y, COLORREF color);
    void Touch();

    HPEN pen = nullptr;
    HBRUSH brush = nullptr;
    POINT position{0, 0};

private:
    int width_ = 0;
    int height_ = 0;
    double scale_ = 1.0;
    COLORREF background_ = 0;
    std::vector<uint32_t> pixels_;
    uint64_t generation_ = 0;
};

HGDIOBJ GetStockObject(int which);
// A one-pixel pen of a colour; style and width are accepted as given and drawn as a solid
// one-pixel line.
HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
// Selects a pen or a brush into the context; returns the one of that kind it replaces,
// or nullptr for a null context or object.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
// FALSE for a null handle or an object still selected; TRUE for a stock object (kept).
BOOL DeleteObject(HGDIOBJ object);
// Pens and brushes made and not yet deleted (stock objects excluded).
int GdiObjectsAlive();

// Fills left/top inclusive to right/bottom exclusive with the brush. Returns 0 for a null
// context, rectangle or brush.
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
// The rectangle's interior with the selected brush, then its outline (the outermost pixels
// of the same area) with the selected pen.
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous);
// Draws from the pen position to (x, y), end point excluded, and moves the pen there.
BOOL LineTo(HDC hdc, int x, int y);
// Returns the colour set, or CLR_INVALID outside the surface.
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
COLORREF GetPixel(HDC hdc, int x, int y);
