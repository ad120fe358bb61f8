// Puts parts of a window (picture boxes, status panels: PaintPart.h) into the window's backing
// store and sends them to the screen at once, together, with no paint event and nothing
// through Qt's queue. What the display tick uses, through a Batch around its drawing.
//
// One painter per top-level window, made at its first use and living as long as the window:
// it keeps the window's X11 state (X11Flush.h) and the region of its last send.
//
// Each part's pixels take one of three ways to the screen (Choose): a part not shown whole
// (covered by another widget, hidden, or the window not on screen) is repainted by Qt through
// its queue; the others are put into the store and flushed by Qt, or, where the X server
// takes the store's pixels as they are, sent to the X window directly, or on Wayland sent to
// the window's surface in buffers of our own (WaylandFlush.h).
#pragma once

#include "platform/qt/PaintPart.h"
#include "platform/qt/WaylandFlush.h"
#include "platform/qt/X11Flush.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QRect>
#include <QRegion>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>

class QWidget;

class InPlacePainter : public QObject {
    Q_OBJECT
public:
    // While a Batch lives, a change to its parts (at most kBatchMax boxes and kBatchMax
    // panels) queues nothing; at its end each part checks once whether it changed, and the
    // parts that did are painted, the boxes first.
    static constexpr std::size_t kBatchMax = 8;
    class Batch {
    public:
        explicit Batch(std::initializer_list<PaintPart*> boxes, std::initializer_list<PaintPart*> panels = {});
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        void HoldAll(std::initializer_list<PaintPart*> parts);

        std::array<PaintPart*, 2 * kBatchMax> parts_{};
        std::size_t count_ = 0;
    };

    enum class Route {
        Repaint,  // through Qt: an update, a paint event, Qt's flush
        Store,    // put into the backing store, flushed by Qt
        X11Send,  // put into the backing store, sent to the X window by X11Flush
        WaylandSend,  // put into the backing store, sent to the Wayland surface by WaylandFlush
    };
    // What decides a part's route.
    struct Facts {
        bool shownWhole = false;  // on screen in the window, under no other widget; store ready
        QImage::Format storeFormat = QImage::Format_Invalid;  // Format_Invalid: the store is no image
        double storeRatio = 0.0;   // the store image's device pixel ratio
        double windowRatio = 0.0;  // the window's
        bool x11 = false;          // the X server takes the window's 32-bit pixels as they are
        bool wayland = false;      // on Wayland, with what WaylandFlush needs
    };
    static Route Choose(const Facts& facts);
    // Whether a picture can go into an image of this format as plain opaque pixels.
    static bool StoresOpaquePixels(QImage::Format format);

    // The painter of the top-level window `top`, made at the first call.
    static InPlacePainter& Of(QWidget* top);
    // The X window this window's pictures go to, 0 before the first send or off X11.
    uint32_t X11Window() const { return x11_.Window(); }
    // What went to the X server so far.
    const X11Flush& X11Sends() const { return x11_; }
    // Sends to the Wayland surface so far (for tests).
    int WaylandSends() const { return wayland_.Sends(); }

    // Paints `parts`, all in this painter's window.
    void Paint(std::span<PaintPart* const> parts);

protected:
    // Notes Qt showing the window itself (Wayland: our buffers are behind then).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit InPlacePainter(QWidget* top);
    using Rects = std::array<QRect, 2 * kBatchMax>;
    // The region of these rectangles: the same as the last time's gives back the region made
    // then, with no allocation (the display tick sends the same boxes tick after tick).
    const QRegion& RegionOf(const Rects& rects, std::size_t n);

    QWidget* top_;
    const bool onX11_;
    X11Flush x11_;
    const bool onWayland_;
    WaylandFlush wayland_;
    QPointer<QWindow> watchedHandle_;  // the window handle whose events eventFilter sees
    Rects lastRects_{};
    std::size_t lastCount_ = 0;
    QRegion region_;
};
