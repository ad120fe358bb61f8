#include "platform/qt/GdiSurfaceWidget.h"


#include <QColor>
#include <QImage>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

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
    stored_ = {};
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
    if (ChangeHeld()) return;
    // Drawing calls come in bursts (a clear and 22 bars); one check after the burst.
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(this, [this] { Refresh(); }, Qt::QueuedConnection);
}

void GdiSurfaceWidget::Refresh() {
    refreshQueued_ = false;
    if (TakeChange()) update(contentsRect());
}

namespace {

// 0x00BBGGRR words into 0xFFRRGGBB: an opaque pixel in any of the 32-bit store formats. Eight
// pixels per instruction where the processor has AVX2.
__attribute__((target_clones("avx2", "default"))) void OpaqueRow(const uint32_t* from, uint32_t* to, int n) {
    for (int x = 0; x < n; ++x) {
        const uint32_t p = from[x];
        to[x] = 0xFF000000u | ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
    }
}

// The first index where a and b differ, n when they do not: whole pieces compared at once.
int FirstDifference(const uint32_t* a, const uint32_t* b, int n) {
    constexpr int kPiece = 16;
    int i = 0;
    while (i + kPiece <= n && std::memcmp(a + i, b + i, kPiece * sizeof(uint32_t)) == 0) i += kPiece;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// The last index where a and b differ; they differ at `first` or before.
int LastDifference(const uint32_t* a, const uint32_t* b, int n) {
    constexpr int kPiece = 16;
    int end = n;
    while (end >= kPiece && std::memcmp(a + end - kPiece, b + end - kPiece, kPiece * sizeof(uint32_t)) == 0)
        end -= kPiece;
    int i = end - 1;
    while (a[i] == b[i]) --i;
    return i;
}

}  // namespace

bool GdiSurfaceWidget::TakeChange() {
    const int w = surface_.ClientWidth();
    const int h = surface_.ClientHeight();
    const std::size_t n = std::size_t(w) * std::size_t(h);
    const uint32_t* bits = surface_.Bits();
    if (shown_.size() != n) {
        shown_.assign(bits, bits + n);
        changedSinceShown_ = QRect(0, 0, w, h);
        return true;
    }
    // Row by row, each row's changed stretch copied: a tick changes a few bars or a meter's end.
    int left = w, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < h; ++y) {
        const uint32_t* now = bits + std::size_t(y) * std::size_t(w);
        uint32_t* was = shown_.data() + std::size_t(y) * std::size_t(w);
        const int first = FirstDifference(now, was, w);
        if (first == w) continue;
        const int last = LastDifference(now, was, w);
        std::memcpy(was + first, now + first, std::size_t(last - first + 1) * sizeof(uint32_t));
        left = std::min(left, first);
        right = std::max(right, last);
        if (top < 0) top = y;
        bottom = y;
    }
    if (top < 0) return false;
    changedSinceShown_ = QRect(QPoint(left, top), QPoint(right, bottom));
    return true;
}

bool GdiSurfaceWidget::TakeHeldChange() {
    // A check queued before the batch began would only repeat this one.
    return !refreshQueued_ && TakeChange();
}

bool GdiSurfaceWidget::PutInside(QImage& image, QPoint at, int k, bool kept, QRect& changed) {
    // A surface holding k x k pixels per pixel of the inside goes in one to one.
    changed = QRect();
    const QRect inside = contentsRect();
    const Stored before = std::exchange(stored_, {});
    if (surface_.Scale() != double(k) || surface_.ClientWidth() != inside.width() * k ||
        surface_.ClientHeight() != inside.height() * k)
        return false;
    const QPoint origin = (at + inside.topLeft()) * k;
    QRect pixels;
    if (kept && before.image == image.constBits() && before.at == at && before.k == k) {
        // The store holds the picture last taken (shown_): only what changed since goes in.
        pixels = changedSinceShown_.translated(origin) & image.rect();
        PutPixels(image, origin, surface_, changedSinceShown_);
    } else {
        pixels = PutPicture(image, origin, surface_);
    }
    if (kept) stored_ = {image.constBits(), at, k};
    if (!pixels.isEmpty()) {
        // Every pixel of the window that holds one of them (device pixels k x k each).
        const QPoint topLeft(pixels.left() / k, pixels.top() / k);
        const QPoint bottomRight(pixels.right() / k, pixels.bottom() / k);
        changed = QRect(topLeft, bottomRight);
    }
    return true;
}

void GdiSurfaceWidget::PaintInside(QPainter& painter, QPoint at) {
    stored_ = {};
    painter.drawImage(at + contentsRect().topLeft(), Picture());
}

QRect GdiSurfaceWidget::PutPicture(QImage& image, QPoint at, const DrawingSurface& surface) {
    // 0x00BBGGRR words become 0xFFRRGGBB: an opaque pixel in any of the 32-bit formats above.
    // What the image holds already stays untouched, and the rectangle around the pixels that
    // differ is what the caller needs to send: a display tick changes a few bars or a meter.
    const QRect target = QRect(at, QSize(surface.ClientWidth(), surface.ClientHeight())) & image.rect();
    if (target.isEmpty()) return {};
    const int dx = target.left() - at.x();
    const int dy = target.top() - at.y();
    const std::size_t stride = surface.StrideBytes() / sizeof(uint32_t);
    uchar* bits = image.bits();
    const auto line = static_cast<std::size_t>(image.bytesPerLine());
    const int w = target.width();
    int left = w, right = -1, top = -1, bottom = -1;
    // In pieces converted into a small buffer first, so both the conversion and the compare
    // run many pixels per instruction; only a piece that differs is searched and written.
    constexpr int kPiece = 64;
    std::array<uint32_t, kPiece> piece;
    for (int y = 0; y < target.height(); ++y) {
        const uint32_t* from = surface.Bits() + std::size_t(y + dy) * stride + std::size_t(dx);
        auto* to = reinterpret_cast<uint32_t*>(bits + std::size_t(target.top() + y) * line) + target.left();
        int first = -1, last = -1;
        for (int x0 = 0; x0 < w; x0 += kPiece) {
            const int m = std::min(kPiece, w - x0);
            OpaqueRow(from + x0, piece.data(), m);
            uint32_t* held = to + x0;
            if (std::memcmp(held, piece.data(), std::size_t(m) * sizeof(uint32_t)) == 0) continue;
            if (first < 0) {
                int i = 0;
                while (held[i] == piece[std::size_t(i)]) ++i;
                first = x0 + i;
            }
            int j = m - 1;
            while (held[j] == piece[std::size_t(j)]) --j;
            last = x0 + j;
            std::memcpy(held, piece.data(), std::size_t(m) * sizeof(uint32_t));
        }
        if (first < 0) continue;
        left = std::min(left, first);
        right = std::max(right, last);
        if (top < 0) top = y;
        bottom = y;
    }
    if (top < 0) return {};
    return {QPoint(target.left() + left, target.top() + top), QPoint(target.left() + right, target.top() + bottom)};
}

void GdiSurfaceWidget::PutPixels(QImage& image, QPoint at, const DrawingSurface& surface, const QRect& pixels) {
    const QRect target = pixels.translated(at) & image.rect();
    if (target.isEmpty()) return;
    const std::size_t stride = surface.StrideBytes() / sizeof(uint32_t);
    uchar* bits = image.bits();
    const auto line = static_cast<std::size_t>(image.bytesPerLine());
    for (int y = target.top(); y <= target.bottom(); ++y) {
        const uint32_t* from = surface.Bits() + std::size_t(y - at.y()) * stride + std::size_t(target.left() - at.x());
        OpaqueRow(from, reinterpret_cast<uint32_t*>(bits + std::size_t(y) * line) + target.left(), target.width());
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
    // Qt paints the store itself: what the last put left there is gone.
    stored_ = {};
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
