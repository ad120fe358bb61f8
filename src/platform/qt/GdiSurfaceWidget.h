// A picture box: a framed widget that shows a DrawingSurface (gdi.h) and nothing else.
//
// The surface is sized to the widget's inside (its outer size less the frame), so drawing
// code sees the client width and height in pixels. Drawing goes into the surface; after a
// burst of drawing calls the widget compares the picture with the one it shows last and
// repaints only when it differs (a display redrawn with the same buffer costs no repaint).
// The check runs from a queued call after the burst, or, for a caller that draws often (the
// display tick), at the end of a Hold around its drawing: no queued event at all.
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

    // While a Hold lives, drawing into the widget queues nothing; its end checks the picture
    // once and repaints the widget if it changed.
    class Hold {
    public:
        explicit Hold(GdiSurfaceWidget& widget) : widget_(widget) { ++widget_.holds_; }
        ~Hold() { widget_.EndHold(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        GdiSurfaceWidget& widget_;
    };

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void SurfaceChanged();
    void Refresh();
    void EndHold();

    DrawingSurface surface_;
    std::vector<uint32_t> shown_;  // the pixels of the last repaint request
    bool refreshQueued_ = false;
    int holds_ = 0;       // Holds alive
    bool heldDirty_ = false;  // drawn into while held
};

// 0x00BBGGRR of a Qt colour.
COLORREF ColorRefFromQColor(const class QColor& color);
