#include "platform/qt/X11Flush.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#ifdef MIVALTO_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Whether the server takes this window's pixels as a 32-bit little-endian 0x00RRGGBB image.
bool TakesRgb32(xcb_connection_t* c, xcb_window_t window) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (!setup || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    bool format = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == 24) format = it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
    }
    if (!format) return false;

    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr), &std::free);
    if (!geometry || !attributes || geometry->depth != 24) return false;
    for (auto screen = xcb_setup_roots_iterator(setup); screen.rem; xcb_screen_next(&screen)) {
        for (auto depth = xcb_screen_allowed_depths_iterator(screen.data); depth.rem; xcb_depth_next(&depth)) {
            if (depth.data->depth != 24) continue;
            for (auto v = xcb_depth_visuals_iterator(depth.data); v.rem; xcb_visualtype_next(&v)) {
                if (v.data->visual_id != attributes->visual) continue;
                return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xFF0000u &&
                       v.data->green_mask == 0xFF00u && v.data->blue_mask == 0xFFu;
            }
        }
    }
    return false;
}

// The store's pixels under a rectangle of the window's own: at a whole ratio k exactly k times
// it; at a fractional one every pixel it touches (a pixel shared with a neighbour goes too, as
// the store holds it).
QRect DevicePixels(const QRect& r, double ratio) {
    const int left = int(std::floor(r.left() * ratio));
    const int top = int(std::floor(r.top() * ratio));
    const int right = int(std::ceil((r.right() + 1) * ratio));
    const int bottom = int(std::ceil((r.bottom() + 1) * ratio));
    return {QPoint(left, top), QPoint(right - 1, bottom - 1)};
}

}  // namespace

X11Flush::~X11Flush() {
    // While the application closes, its connection may be gone already; the server frees the
    // context with the connection then.
    auto* c = static_cast<xcb_connection_t*>(connection_);
    if (c && gc_ != 0 && !QCoreApplication::closingDown() && !xcb_connection_has_error(c)) {
        xcb_free_gc(c, gc_);
        xcb_flush(c);
    }
}

bool X11Flush::Takes(QWindow* window) {
    if (!window) return false;
    // The lookup is a search through Qt's native interfaces, a good part of a tick's send.
    if (!lookedUp_) {
        lookedUp_ = true;
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        connection_ = x11 ? x11->connection() : nullptr;
    }
    auto* c = static_cast<xcb_connection_t*>(connection_);
    if (!c || xcb_connection_has_error(c)) return false;
    const auto id = static_cast<xcb_window_t>(window->winId());
    if (id == window_) return usable_;
    // Another X window for the same window (its native window made anew).
    if (gc_ != 0) xcb_free_gc(c, gc_);
    window_ = id;
    gc_ = 0;
    maxPutBytes_ = 0;
    usable_ = TakesRgb32(c, id);
    if (usable_) {
        maxPutBytes_ = xcb_get_maximum_request_length(c) * 4u - uint32_t(sizeof(xcb_put_image_request_t));
        gc_ = xcb_generate_id(c);
        const uint32_t noExposures = 0;
        xcb_create_gc(c, gc_, id, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    }
    return usable_;
}

void X11Flush::Put(const QImage& image, const QRegion& region, double ratio) {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    // Each request stays within what the server takes at once; rows go out whole.
    for (const QRect& logical : region) {
        const QRect r = DevicePixels(logical, ratio) & image.rect();
        if (r.isEmpty()) continue;
        const auto width = static_cast<uint32_t>(r.width());
        const int perPut = std::max(1, static_cast<int>(maxPutBytes_ / (width * 4u)));
        for (int y = r.top(); y <= r.bottom(); y += perPut) {
            const int n = std::min(perPut, r.bottom() + 1 - y);
            rows_.resize(std::size_t(width) * std::size_t(n));
            for (int row = 0; row < n; ++row) {
                std::memcpy(rows_.data() + std::size_t(row) * width,
                            reinterpret_cast<const uint32_t*>(image.constScanLine(y + row)) + r.left(), width * 4u);
            }
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, uint16_t(width), uint16_t(n), int16_t(r.left()),
                          int16_t(y), 0, 24, width * 4u * uint32_t(n), reinterpret_cast<const uint8_t*>(rows_.data()));
        }
    }
    xcb_flush(c);
}

#else

X11Flush::~X11Flush() = default;
bool X11Flush::Takes(QWindow*) { return false; }
void X11Flush::Put(const QImage&, const QRegion&, double) {}

#endif
