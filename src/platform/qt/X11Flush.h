// Sends part of a window's backing store to an X server window in one image request per
// rectangle, with no round trip through Qt's own flush.
//
// Qt's X11 flush uploads the painted region into a server-side copy of the store first and
// then copies that to the window: two writes to the X server each time, and clip changes
// around both. A display tick that changes one picture needs only the picture itself on
// screen. The store keeps what was painted marked for upload, so whenever Qt flushes that
// region itself (an expose), its server-side copy takes the same pixels first.
//
// Only where the pixels can go as they are: Qt on xcb, a 24-bit TrueColor window of the usual
// masks, a little-endian image byte order with 32 bits per pixel, and a 32-bit store image at
// the window's pixel ratio (the caller's part, InPlacePainter). At a fractional ratio each
// rectangle goes out with every device pixel it touches.
//
// One per top-level window: what the server said of the window and the graphics context made
// for it are kept until the window's X window changes.
#pragma once

#include <QImage>
#include <QRegion>

#include <cstdint>
#include <vector>

class QWindow;

class X11Flush {
public:
    X11Flush() = default;
    ~X11Flush();
    X11Flush(const X11Flush&) = delete;
    X11Flush& operator=(const X11Flush&) = delete;

    // Whether `window` is on an X server that takes its store's 32-bit pixels as they are.
    // Asked of the server once for each X window the window has.
    bool Takes(QWindow* window);
    // `image` is the store's image for the window Takes() last said yes to (its device pixels
    // at `ratio`), `region` in the window's own pixels, as Qt's flush takes it.
    void Put(const QImage& image, const QRegion& region, double ratio);
    // The X window the requests go to; 0 before the first Takes() or off X11.
    uint32_t Window() const { return window_; }

private:
    void* connection_ = nullptr;  // the application's xcb connection, looked up once
    bool lookedUp_ = false;
    uint32_t window_ = 0;
    uint32_t gc_ = 0;
    uint32_t maxPutBytes_ = 0;  // image bytes one request may carry
    bool usable_ = false;
    std::vector<uint32_t> rows_;  // one request's rows
};
