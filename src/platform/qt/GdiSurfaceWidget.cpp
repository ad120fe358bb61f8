#include "platform/qt/GdiSurfaceWidget.h"

#include "platform/qt/TextPanel.h"
#include "platform/qt/X11Flush.h"

#include <QBackingStore>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>

GdiSurfaceWidget::GdiSurfaceWidget(COLORREF background, QWidget* parent)
    : QFrame(parent), surface_(0, 0, background) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(kBorder);
    setAttribute(Qt::WA_OpaquePaintEvent);
    surface_.Changed = [this] { SurfaceChanged(); };
}

void GdiSurfaceWidget::DrawAtDevicePixels(bool on) {
    if (devicePixels_ == on) return;
    devicePixels_ = on;
    FitSurface();
    update();
}

double GdiSurfaceWidget::SurfaceScale() const { return devicePixels_ ? devicePixelRatio() : 1.0; }

void GdiSurfaceWidget::FitSurface() {
    const QSize inside = contentsRect().size();
    const bool sameBox = inside == fittedInside_;
    fittedInside_ = inside;
    const double scale = SurfaceScale();
    // Every device pixel the inside touches, so the picture covers it whole at a fractional
    // ratio too (the small margin keeps a whole product from rounding up).
    const auto devicePixels = [scale](int n) { return std::max(int(std::ceil(double(n) * scale - 1e-6)), 0); };
    const int w = devicePixels(inside.width());
    const int h = devicePixels(inside.height());
    if (w == surface_.ClientWidth() && h == surface_.ClientHeight() && scale == surface_.Scale()) return;
    const QSize before(surface_.ClientWidth(), surface_.ClientHeight());
    if (!sameBox || before.isEmpty() || w == 0 || h == 0) {
        surface_.Resize(w, h, scale);
        shown_.clear();
        return;
    }
    // The same box at another pixel ratio (another screen): the picture is kept until the
    // next drawing, each new pixel taking the old one under its centre.
    const std::vector<uint32_t> old(surface_.Bits(), surface_.Bits() + std::size_t(before.width()) * std::size_t(before.height()));
    surface_.Resize(w, h, scale);
    shown_.clear();
    for (int y = 0; y < h; ++y) {
        const int oy = std::min(before.height() - 1, int((y + 0.5) * before.height() / h));
        for (int x = 0; x < w; ++x) {
            const int ox = std::min(before.width() - 1, int((x + 0.5) * before.width() / w));
            surface_.Plot(x, y, old[std::size_t(oy) * std::size_t(before.width()) + std::size_t(ox)]);
        }
    }
    surface_.Touch();
}

bool GdiSurfaceWidget::event(QEvent* event) {
    // Sent to every widget of a window moved to another screen, whose pixel ratio may differ.
    if (event->type() == QEvent::ScreenChangeInternal && devicePixels_) {
        FitSurface();
        update();
    }
    return QFrame::event(event);
}

void GdiSurfaceWidget::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    FitSurface();
    update();
}

void GdiSurfaceWidget::SurfaceChanged() {
    if (holds_ > 0) {
        heldDirty_ = true;
        return;
    }
    // Drawing calls come in bursts (a clear and 22 bars); one check after the burst.
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(this, [this] { Refresh(); }, Qt::QueuedConnection);
}

void GdiSurfaceWidget::Refresh() {
    refreshQueued_ = false;
    if (TakeChange()) update(contentsRect());
}

bool GdiSurfaceWidget::TakeChange() {
    const std::size_t n = std::size_t(surface_.ClientWidth()) * std::size_t(surface_.ClientHeight());
    const uint32_t* bits = surface_.Bits();
    if (shown_.size() == n && std::equal(shown_.begin(), shown_.end(), bits)) return false;
    shown_.assign(bits, bits + n);
    return true;
}

template <typename Part, std::size_t N>
void GdiSurfaceWidget::Batch::HoldAll(std::initializer_list<Part*> parts, std::array<Part*, N>& held, std::size_t& count) {
    for (Part* part : parts) {
        if (count == held.size()) break;
        ++part->holds_;
        held[count++] = part;
    }
}

template <typename Part>
bool GdiSurfaceWidget::Batch::LastHoldDirty(Part* part) {
    if (--part->holds_ > 0 || !part->heldDirty_) return false;
    part->heldDirty_ = false;
    return true;
}

GdiSurfaceWidget::Batch::Batch(std::initializer_list<GdiSurfaceWidget*> boxes, std::initializer_list<TextPanel*> panels) {
    HoldAll(boxes, boxes_, count_);
    HoldAll(panels, panels_, panelCount_);
}

GdiSurfaceWidget::Batch::~Batch() {
    std::array<GdiSurfaceWidget*, kBatchMax> changed{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        // A check queued before the batch began would only repeat this one.
        if (LastHoldDirty(boxes_[i]) && !boxes_[i]->refreshQueued_ && boxes_[i]->TakeChange())
            changed[n++] = boxes_[i];
    }
    std::array<TextPanel*, kBatchMax> retexted{};
    std::size_t t = 0;
    for (std::size_t i = 0; i < panelCount_; ++i) {
        if (LastHoldDirty(panels_[i])) retexted[t++] = panels_[i];
    }
    if (n + t > 0) PaintInPlace({changed.data(), n}, {retexted.data(), t});
}

namespace {

using Rects = std::array<QRect, 2 * GdiSurfaceWidget::kBatchMax>;

qint64 Area(const QRect& r) { return qint64(r.width()) * r.height(); }

// The rectangles joined where the rectangle around two holds little else (at most a quarter
// more than their area): parts side by side become one, distant ones stay apart. The count
// left.
std::size_t Cluster(Rects& rects, std::size_t n) {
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

// The region of these rectangles. The display tick sends the same boxes tick after tick: the
// same rectangles as the last time give back the region made then, with no allocation.
const QRegion& RegionOf(const Rects& rects, std::size_t n) {
    static Rects last{};
    static std::size_t lastCount = 0;
    static QRegion region;
    if (n == lastCount && std::equal(rects.begin(), rects.begin() + std::ptrdiff_t(n), last.begin())) return region;
    region = QRegion();
    for (std::size_t i = 0; i < n; ++i) region += rects[i];
    last = rects;
    lastCount = n;
    return region;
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

void GdiSurfaceWidget::PaintInPlace(std::span<GdiSurfaceWidget* const> boxes, std::span<TextPanel* const> panels) {
    // A box's inside is its picture and nothing else, so where it is unobscured its pixels in
    // the window's backing store are the picture's: they are put there and sent to the screen
    // directly, which is what Qt's repaint ends in, without its dirty-region bookkeeping and
    // paint events through the queue; a panel is drawn there as its own paint draws it. A
    // part covered by another widget, or all of them when the window is not on screen or its
    // store not yet resized, is repainted through Qt instead.
    QWidget* top = boxes.empty() ? panels.front()->window() : boxes.front()->window();
    QWindow* handle = top->windowHandle();
    QBackingStore* store = top->backingStore();
    const bool storeReady = handle && store && handle->isExposed() && store->size() == top->size() &&
                            !top->paintingActive();
    const auto inPlace = [&](QWidget* part, const QRect& area) {
        if (storeReady && part->window() == top && part->isVisible() && !area.isEmpty() && Unobscured(part, top))
            return true;
        part->update(area);
        return false;
    };
    std::array<GdiSurfaceWidget*, kBatchMax> boxesIn{};
    std::array<TextPanel*, kBatchMax> panelsIn{};
    std::array<QPoint, kBatchMax> boxesAt{};
    std::size_t nb = 0;
    std::size_t np = 0;
    Rects rects{};
    std::size_t nr = 0;
    for (GdiSurfaceWidget* box : boxes) {
        const QRect inside = box->contentsRect();
        if (!inPlace(box, inside)) continue;
        const QPoint at = box->mapTo(top, QPoint());
        boxesIn[nb] = box;
        boxesAt[nb++] = at + inside.topLeft();
        rects[nr++] = inside.translated(at);
    }
    for (TextPanel* panel : panels) {
        const QRect inside = panel->contentsRect();
        if (!inPlace(panel, inside)) continue;
        panelsIn[np++] = panel;
        rects[nr++] = inside.translated(panel->mapTo(top, QPoint()));
    }
    if (nr == 0) return;
    // On X11, parts close together are sent as one rectangle around them: one image request
    // to the X server instead of one per part, each a write of its own once it is larger
    // than the connection's buffer. The pixels between them are the window's as they stand;
    // the X11 store clears what is to be painted only for a window with an alpha channel.
    static const bool onX11 = QGuiApplication::platformName() == QLatin1String("xcb");
    if (onX11 && !handle->format().hasAlpha()) nr = Cluster(rects, nr);
    const QRegion& region = RegionOf(rects, nr);
    store->beginPaint(region);
    QPaintDevice* device = store->paintDevice();
    // The pictures go in as pixels where the store is a plain image of the window's size at a
    // whole pixel ratio k (1, or 2 on a high-density screen): a point p of the window is pixel
    // k p there, and a box whose surface holds k x k pixels per pixel of its inside goes in
    // one to one. That is what drawImage would leave there, without a painter at each tick.
    // At a fractional ratio Qt's own rounding places each picture: it is drawn by Qt (and then
    // sent as below all the same).
    QImage* image = device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
    const double ratio = top->devicePixelRatio();
    const int k = int(ratio);
    const bool opaqueImage = image && image->devicePixelRatio() == ratio && StoresOpaquePixels(image->format());
    const bool plain = opaqueImage && k >= 1 && double(k) == ratio && image->size() == top->size() * k;
    std::array<bool, kBatchMax> put{};
    std::size_t painted = 0;
    for (std::size_t i = 0; plain && i < nb; ++i) {
        const DrawingSurface& s = boxesIn[i]->surface_;
        const QSize inside = boxesIn[i]->contentsRect().size();
        if (s.Scale() != ratio || s.ClientWidth() != inside.width() * k || s.ClientHeight() != inside.height() * k) continue;
        PutPicture(*image, boxesAt[i] * k, s);
        put[i] = true;
        ++painted;
    }
    if (painted < nb || np > 0) {
        QPainter painter(device);
        for (std::size_t i = 0; i < nb; ++i) {
            if (!put[i]) painter.drawImage(boxesAt[i], boxesIn[i]->Picture());
        }
        for (std::size_t i = 0; i < np; ++i) panelsIn[i]->PaintInsideAt(painter, panelsIn[i]->mapTo(top, QPoint()));
    }
    store->endPaint();
    // On X11 straight to the window, one request per rectangle; the store keeps the region
    // marked for its own upload, so a later flush by Qt shows the same pixels.
    if (!(opaqueImage && X11Flush::Put(handle, *image, region))) store->flush(region, handle);
}

bool GdiSurfaceWidget::StoresOpaquePixels(QImage::Format format) {
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
           format == QImage::Format_ARGB32_Premultiplied;
}

void GdiSurfaceWidget::PutPicture(QImage& image, QPoint at, const DrawingSurface& surface) {
    // 0x00BBGGRR words become 0xFFRRGGBB: an opaque pixel in any of the 32-bit formats above.
    const QRect target = QRect(at, QSize(surface.ClientWidth(), surface.ClientHeight())) & image.rect();
    if (target.isEmpty()) return;
    const int dx = target.left() - at.x();
    const int dy = target.top() - at.y();
    const std::size_t stride = surface.StrideBytes() / sizeof(uint32_t);
    uchar* bits = image.bits();
    const auto line = static_cast<std::size_t>(image.bytesPerLine());
    for (int y = 0; y < target.height(); ++y) {
        const uint32_t* from = surface.Bits() + std::size_t(y + dy) * stride + std::size_t(dx);
        auto* to = reinterpret_cast<uint32_t*>(bits + std::size_t(target.top() + y) * line) + target.left();
        for (int x = 0; x < target.width(); ++x) {
            const uint32_t p = from[x];
            to[x] = 0xFF000000u | ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
        }
    }
}

const QImage& GdiSurfaceWidget::Picture() {
    // 0x00BBGGRR words are bytes R, G, B, 0 in memory: RGBX8888 but for the fourth byte, which
    // Qt copies through into a store with an alpha channel (Wayland's), leaving see-through
    // pixels. Painted from an opaque copy, kept for the next paint, tagged with the surface's
    // scale: drawn at the inside's size, one pixel per device pixel.
    const QSize size(surface_.ClientWidth(), surface_.ClientHeight());
    if (picture_.size() != size) picture_ = QImage(size, QImage::Format_RGB32);
    PutPicture(picture_, QPoint(), surface_);
    picture_.setDevicePixelRatio(surface_.Scale());
    return picture_;
}

void GdiSurfaceWidget::paintEvent(QPaintEvent* event) {
    // A pixel ratio changed with no word to the widget (the screen's own setting).
    if (devicePixels_ && SurfaceScale() != surface_.Scale()) FitSurface();
    // The border, unless only the picture is to be painted (a new picture repaints just that).
    if (!contentsRect().contains(event->rect())) QFrame::paintEvent(event);
    if (surface_.ClientWidth() <= 0 || surface_.ClientHeight() <= 0) return;
    QPainter painter(this);
    painter.drawImage(contentsRect().topLeft(), Picture());
}

COLORREF ColorRefFromQColor(const QColor& color) {
    return RGB(static_cast<BYTE>(color.red()), static_cast<BYTE>(color.green()),
               static_cast<BYTE>(color.blue()));
}
