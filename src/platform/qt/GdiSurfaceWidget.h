// A picture box: a framed widget that shows a DrawingSurface (gdi.h) and nothing else.
//
// The surface is sized to the widget's inside (its outer size less the frame), so drawing
// code sees the client width and height in pixels. Drawing goes into the surface; after a
// burst of drawing calls the widget compares the picture with the one it shows last and
// repaints only when it differs (a display redrawn with the same buffer costs no repaint).
#pragma once

#include "platform/gdi.h"

#include <QFrame>

#include <cstdint>
#include <vector>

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

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void SurfaceChanged();
    void Refresh();

    DrawingSurface surface_;
    std::vector<uint32_t> shown_;  // the pixels of the last repaint request
    bool refreshQueued_ = false;
};

// 0x00BBGGRR of a Qt colour.
COLORREF ColorRefFromQColor(const class QColor& color);
