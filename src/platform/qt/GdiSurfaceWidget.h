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
// display tick), at the end of a Batch around its drawing: no queued event at all, the picture
// put into the window by InPlacePainter.
#pragma once

#include "platform/gdi.h"
#include "platform/qt/InPlacePainter.h"
#include "platform/qt/PaintPart.h"

#include <QFrame>
#include <QImage>

#include <cstdint>
#include <vector>

class GdiSurfaceWidget : public QFrame, public PaintPart {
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

    // Drawing into a box held by a Batch (InPlacePainter.h) queues nothing: at the batch's end
    // the box checks its picture once and, when it changed, is put into the window with the
    // batch's other parts.
    using Batch = InPlacePainter::Batch;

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
    // PaintPart: the inside is the picture.
    QWidget& PartWidget() override { return *this; }
    bool TakeHeldChange() override;
    bool PutInside(QImage& image, QPoint at, int k, bool kept, QRect& changed) override;
    void StoreLost() override { stored_ = {}; }
    void PaintInside(QPainter& painter, QPoint at) override;
    // The surface's pixels into `image` at `at`, as drawImage of Picture() leaves them there.
    // Returns the rectangle of `image` around the pixels that took another value.
    static QRect PutPicture(QImage& image, QPoint at, const DrawingSurface& surface);
    // The surface's pixels of `pixels` (the surface's own) into `image`, the surface at `at`.
    static void PutPixels(QImage& image, QPoint at, const DrawingSurface& surface, const QRect& pixels);

    DrawingSurface surface_;
    bool devicePixels_ = false;
    QSize fittedInside_;  // the inside the surface was last sized for, in the widget's pixels
    std::vector<uint32_t> shown_;  // the pixels of the last repaint request
    QRect changedSinceShown_;      // the surface's pixels that the last TakeChange found changed
    // Where the last put into a store that keeps its pixels left the picture of shown_: the
    // next put there writes only what changed since. Reset when anything else paints the box.
    struct Stored {
        const uchar* image = nullptr;  // the store image's pixels
        QPoint at;
        int k = 0;
    } stored_;
    QImage picture_;               // the surface's pixels as Picture() paints them
    bool refreshQueued_ = false;
};

// 0x00BBGGRR of a Qt colour.
COLORREF ColorRefFromQColor(const class QColor& color);
