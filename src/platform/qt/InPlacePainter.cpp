#include "platform/qt/InPlacePainter.h"

#include <QBackingStore>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include <algorithm>

InPlacePainter::Batch::Batch(std::initializer_list<PaintPart*> boxes, std::initializer_list<PaintPart*> panels) {
    HoldAll(boxes);
    HoldAll(panels);
}

void InPlacePainter::Batch::HoldAll(std::initializer_list<PaintPart*> parts) {
    std::size_t held = 0;
    for (PaintPart* part : parts) {
        if (held++ == kBatchMax) break;
        part->Hold();
        parts_[count_++] = part;
    }
}

InPlacePainter::Batch::~Batch() {
    std::array<PaintPart*, 2 * kBatchMax> changed{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        if (parts_[i]->Release() && parts_[i]->TakeHeldChange()) changed[n++] = parts_[i];
    }
    if (n > 0) Of(changed[0]->PartWidget().window()).Paint({changed.data(), n});
}

InPlacePainter::InPlacePainter(QWidget* top)
    : QObject(top),
      top_(top),
      onX11_(QGuiApplication::platformName() == QLatin1String("xcb")),
      onWayland_(QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    if (onWayland_) top->installEventFilter(this);
}

bool InPlacePainter::eventFilter(QObject*, QEvent* event) {
    // What Qt's own flush follows: a repaint of widgets (asked now or later), an expose.
    // Our buffers copy the whole window from Qt's store before their next send.
    switch (event->type()) {
    case QEvent::UpdateRequest:
    case QEvent::Expose:
    case QEvent::Resize:
        wayland_.Invalidate();
        break;
    default:
        break;
    }
    return false;
}

InPlacePainter& InPlacePainter::Of(QWidget* top) {
    // Made at the first tick, after the window's widgets, the painter is its last child unless
    // a widget came later: looked at first, with no walk through a window of many children.
    const QObjectList& children = top->children();
    if (!children.isEmpty()) {
        if (auto* painter = qobject_cast<InPlacePainter*>(children.constLast())) return *painter;
    }
    if (auto* painter = top->findChild<InPlacePainter*>(QString(), Qt::FindDirectChildrenOnly)) return *painter;
    return *new InPlacePainter(top);
}

InPlacePainter::Route InPlacePainter::Choose(const Facts& f) {
    if (!f.shownWhole) return Route::Repaint;
    if (StoresOpaquePixels(f.storeFormat) && f.windowRatio > 0.0 && f.storeRatio == f.windowRatio && f.x11)
        return Route::X11Send;
    // Wayland takes premultiplied or opaque 32-bit pixels, at a whole pixel ratio only.
    if (f.wayland && f.storeFormat != QImage::Format_ARGB32 && StoresOpaquePixels(f.storeFormat) &&
        f.windowRatio >= 1.0 && f.storeRatio == f.windowRatio && f.windowRatio == double(int(f.windowRatio)))
        return Route::WaylandSend;
    return Route::Store;
}

bool InPlacePainter::StoresOpaquePixels(QImage::Format format) {
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
           format == QImage::Format_ARGB32_Premultiplied;
}

namespace {

qint64 Area(const QRect& r) { return qint64(r.width()) * r.height(); }

// The rectangles joined where the rectangle around two holds little else (at most a quarter
// more than their area): parts side by side become one, distant ones stay apart. The count
// left.
template <std::size_t N>
std::size_t Cluster(std::array<QRect, N>& rects, std::size_t n) {
    for (bool joined = true; joined;) {
        joined = false;
        for (std::size_t i = 0; i < n && !joined; ++i) {
            for (std::size_t j = i + 1; j < n && !joined; ++j) {
                const QRect around = rects[i].united(rects[j]);
                if (4 * Area(around) > 5 * (Area(rects[i]) + Area(rects[j]))) continue;
                rects[i] = around;
                rects[j] = rects[--n];
                joined = true;
            }
        }
    }
    return n;
}

// Whether `part` shows whole in `top`: inside each of its parents and under no visible widget
// stacked above it or above one of its parents. What visibleRegion() == rect() says, without
// making regions at every tick; a see-through widget above counts as covering too.
bool Unobscured(const QWidget* part, const QWidget* top) {
    QRect r = part->rect();
    for (const QWidget* w = part; w != top;) {
        const QWidget* parent = w->parentWidget();
        if (!parent) return false;
        r.translate(w->pos());
        if (!parent->rect().contains(r)) return false;
        bool above = false;
        for (const QObject* o : parent->children()) {
            if (o == w) {
                above = true;
                continue;
            }
            if (!above || !o->isWidgetType()) continue;
            const auto* sibling = static_cast<const QWidget*>(o);
            if (sibling->isVisible() && !sibling->isWindow() && sibling->geometry().intersects(r)) return false;
        }
        w = parent;
    }
    return true;
}

}  // namespace

const QRegion& InPlacePainter::RegionOf(const Rects& rects, std::size_t n) {
    if (n == lastCount_ && std::equal(rects.begin(), rects.begin() + std::ptrdiff_t(n), lastRects_.begin()))
        return region_;
    region_ = QRegion();
    for (std::size_t i = 0; i < n; ++i) region_ += rects[i];
    lastRects_ = rects;
    lastCount_ = n;
    return region_;
}

void InPlacePainter::Paint(std::span<PaintPart* const> parts) {
    // A part's inside is its own and nothing else's, so where it is unobscured its pixels in
    // the window's backing store are the part's: they are put there and sent to the screen
    // directly, which is what Qt's repaint ends in, without its dirty-region bookkeeping and
    // paint events through the queue. A part covered by another widget, or all of them when
    // the window is not on screen or its store not yet resized, is repainted through Qt.
    QWidget* top = top_;
    QWindow* handle = top->windowHandle();
    if (onWayland_ && handle && handle != watchedHandle_) {
        handle->installEventFilter(this);
        watchedHandle_ = handle;
        wayland_.Invalidate();
    }
    QBackingStore* store = top->backingStore();
    const bool storeReady = handle && store && handle->isExposed() && store->size() == top->size() &&
                            !top->paintingActive();
    std::array<PaintPart*, 2 * kBatchMax> in{};
    std::array<QPoint, 2 * kBatchMax> at{};  // each part's top left corner in the window
    std::size_t n = 0;
    Rects rects{};
    for (PaintPart* part : parts) {
        QWidget& widget = part->PartWidget();
        const QRect inside = widget.contentsRect();
        const bool whole = storeReady && widget.window() == top && widget.isVisible() && !inside.isEmpty() &&
                           Unobscured(&widget, top);
        if (Choose({.shownWhole = whole}) == Route::Repaint) {
            part->StoreLost();
            widget.update(inside);
            continue;
        }
        in[n] = part;
        at[n] = widget.mapTo(top, QPoint());
        rects[n] = inside.translated(at[n]);
        ++n;
    }
    if (n == 0) return;
    std::size_t nr = n;
    // On X11, parts close together are sent as one rectangle around them: one image request
    // to the X server instead of one per part, each a write of its own once it is larger
    // than the connection's buffer. The pixels between them are the window's as they stand;
    // the X11 store clears what is to be painted only for a window with an alpha channel.
    if (onX11_ && !handle->format().hasAlpha()) nr = Cluster(rects, nr);
    const QRegion& region = RegionOf(rects, nr);
    store->beginPaint(region);
    QPaintDevice* device = store->paintDevice();
    // The pictures go in as pixels where the store is a plain image of the window's size at a
    // whole pixel ratio k (1, or 2 on a high-density screen): a point p of the window is pixel
    // k p there. That is what drawImage would leave there, without a painter at each tick. At
    // a fractional ratio Qt's own rounding places each picture: it is drawn by Qt (and then
    // sent as below all the same).
    QImage* image = device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
    const double ratio = top->devicePixelRatio();
    const int k = int(ratio);
    const bool opaqueImage = image && image->devicePixelRatio() == ratio && StoresOpaquePixels(image->format());
    const bool plain = opaqueImage && k >= 1 && double(k) == ratio && image->size() == top->size() * k;
    std::array<bool, 2 * kBatchMax> put{};
    // What each part changed in the store: a part put in as pixels says where they took
    // another value; a painted one counts whole.
    Rects changed{};
    std::size_t painted = 0;
    // The X11 store of a window without an alpha channel keeps its pixels from one paint to
    // the next; any other may clear or swap them at beginPaint.
    const bool kept = onX11_ && !handle->format().hasAlpha();
    for (std::size_t i = 0; plain && i < n; ++i) {
        put[i] = in[i]->PutInside(*image, at[i], k, kept, changed[i]);
        if (put[i]) ++painted;
    }
    if (painted < n) {
        QPainter painter(device);
        for (std::size_t i = 0; i < n; ++i) {
            if (put[i]) continue;
            in[i]->PaintInside(painter, at[i]);
            changed[i] = in[i]->PartWidget().contentsRect().translated(at[i]);
        }
    }
    store->endPaint();
    // On X11 straight to the window, one request per rectangle; the store keeps the region
    // marked for its own upload, so a later flush by Qt shows the same pixels.
    Facts send{.shownWhole = true};
    if (opaqueImage) {
        send.storeFormat = image->format();
        send.storeRatio = image->devicePixelRatio();
        send.windowRatio = handle->devicePixelRatio();
        send.x11 = x11_.Takes(handle);
        send.wayland = onWayland_ && wayland_.Available();
    }
    const Route route = Choose(send);
    if (route == Route::X11Send) {
        // Only what changed goes to the server: the store's pixels are the window's, which the
        // last send or Qt's own flush left on screen, so the rest shows already. A waveform
        // redrawn with a new buffer goes whole, a tick of falling bars only their columns.
        std::size_t ns = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!changed[i].isEmpty()) changed[ns++] = changed[i];
        }
        ns = Cluster(changed, ns);
        if (ns > 0) x11_.Put(*image, {changed.data(), ns}, send.windowRatio);
    } else if (route != Route::WaylandSend || !wayland_.Put(handle, *image, region)) {
        wayland_.Invalidate();
        store->flush(region, handle);
    }
}
