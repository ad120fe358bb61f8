// A picture box: a framed widget that shows a DrawingSurface (gdi.h) and nothing else.
//
// The surface is sized to the widget's inside (its outer size less the frame), so drawing
// code sees the client width and height in pixels. A box drawn at device pixels
// (DrawAtDevicePixels) holds the inside's pixels on the screen instead, with the window's
// device pixel ratio as the surface's Scale(): its drawing scales its coordinates and shows
// one surface pixel per screen pixel, crisp on a high-density screen. Any other box is drawn
// at the widget's own pixels and enlarged by Qt there. Drawing goes into the surface; after a
// burst of drawing calls the widget compares the picture with the one it shows last and
// repaints only when it differs (a display redrawn with the same buffer costs no repaint).
// The check runs from a queued call after the burst, or, for a caller that draws often (the
// display tick), at the end of a Batch around its drawing: no queued event at all.
#pragma once

#include "platform/gdi.h"

#include <QFrame>
#include <QImage>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

class TextPanel;

class GdiSurfaceWidget : public QFrame {
    Q_OBJECT
public:
    // A sunken 3-D border as on a picture box; the surface starts in `background`.
    explicit GdiSurfaceWidget(COLORREF background, QWidget* parent = nullptr);

    DrawingSurface& Surface() { return surface_; }
    const DrawingSurface& Surface() const { return surface_; }
    HDC hDC() { return surface_.hDC(); }

    // Frame width in pixels on each side (2, as a picture box with a 3-D border).
    static constexpr int kBorder = 2;

    // Whether the surface holds the screen's pixels (see above); off for a new box. Turning it
    // on or off, like a move to a screen of another pixel ratio, resizes the surface and keeps
    // the picture, enlarged or reduced to the new pixels.
    void DrawAtDevicePixels(bool on);

    // While a Batch lives, drawing into its `boxes` (at most kBatchMax) queues nothing; at its
    // end each box checks its picture once, and the boxes that changed are put into the
    // window and sent to the screen at once, together, with no paint event and nothing
    // through Qt's queue. A box partly covered (or a window not on screen) is repainted by Qt
    // through its queue.
    static constexpr std::size_t kBatchMax = 8;
    // `panels` (at most kBatchMax) given a new text meanwhile are put in with the pictures.
    class Batch {
    public:
        explicit Batch(std::initializer_list<GdiSurfaceWidget*> boxes, std::initializer_list<TextPanel*> panels = {});
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        template <typename Part, std::size_t N>
        static void HoldAll(std::initializer_list<Part*> parts, std::array<Part*, N>& held, std::size_t& count);
        // Whether `part` was drawn into (or given a new text) while held and is held no more.
        template <typename Part>
        static bool LastHoldDirty(Part* part);

        std::array<GdiSurfaceWidget*, kBatchMax> boxes_{};
        std::size_t count_ = 0;
        std::array<TextPanel*, kBatchMax> panels_{};
        std::size_t panelCount_ = 0;
    };

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Sizes the surface to the inside at the scale the box is drawn at: a new size clears it,
    // a new scale alone keeps the picture.
    void FitSurface();
    // The scale the surface is to have: the window's device pixel ratio, or 1.
    double SurfaceScale() const;
    void SurfaceChanged();
    void Refresh();
    bool TakeChange();  // whether the picture differs from the one last shown; it is shown now
    const QImage& Picture();  // the surface's pixels, opaque (a copy kept in picture_)
    static void PaintInPlace(std::span<GdiSurfaceWidget* const> boxes, std::span<TextPanel* const> panels);
    // Whether a picture can go into an image of this format as plain opaque pixels.
    static bool StoresOpaquePixels(QImage::Format format);
    // The surface's pixels into `image` at `at`, as drawImage of Picture() leaves them there.
    static void PutPicture(QImage& image, QPoint at, const DrawingSurface& surface);

    DrawingSurface surface_;
    bool devicePixels_ = false;
    QSize fittedInside_;  // the inside the surface was last sized for, in the widget's pixels
    std::vector<uint32_t> shown_;  // the pixels of the last repaint request
    QImage picture_;               // the surface's pixels as Picture() paints them
    bool refreshQueued_ = false;
    int holds_ = 0;       // Batches alive that hold this box
    bool heldDirty_ = false;  // drawn into while held
};

// 0x00BBGGRR of a Qt colour.
COLORREF ColorRefFromQColor(const class QColor& color);
