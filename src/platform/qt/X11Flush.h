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
// The pixels go through memory shared with the server (MIT-SHM) where it offers that on this
// machine: the request carries where they are, the server copies them from there, and nothing
// of them passes the socket. A ring of that memory holds the pixels of the sends the server
// has not said it is done with (its completion event, which the event loop hands over); a send
// that finds no room there, or a server without shared memory (one on another machine, over
// TCP), carries its pixels in the request as before. Nothing ever waits for the server.
//
// One per top-level window: what the server said of the window and the graphics context made
// for it are kept until the window's X window changes.
#pragma once

#include <QImage>
#include <QRect>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class QWindow;

class X11Flush {
public:
    X11Flush();
    ~X11Flush();
    X11Flush(const X11Flush&) = delete;
    X11Flush& operator=(const X11Flush&) = delete;

    // Whether `window` is on an X server that takes its store's 32-bit pixels as they are.
    // Asked of the server once for each X window the window has.
    bool Takes(QWindow* window);
    // `image` is the store's image for the window Takes() last said yes to (its device pixels
    // at `ratio`), `rects` in the window's own pixels, as Qt's flush takes them.
    void Put(const QImage& image, std::span<const QRect> rects, double ratio);
    // The X window the requests go to; 0 before the first Takes() or off X11.
    uint32_t Window() const { return window_; }
    // Whether the sends go through memory shared with the server (known after Takes()).
    bool SharedMemory() const { return shm_ != nullptr; }
    // Image requests sent so far that carried their pixels through the shared memory, and
    // those that carried them in the request.
    uint64_t SharedPuts() const { return sharedPuts_; }
    uint64_t PlainPuts() const { return plainPuts_; }
    // Device pixels sent so far, by either way.
    uint64_t SentPixels() const { return sentPixels_; }

    class Shared;  // the shared memory, its ring and its completion events

private:
    void PutPlain(const QImage& image, const QRect& r);

    void* connection_ = nullptr;  // the application's xcb connection, looked up once
    bool lookedUp_ = false;
    uint32_t window_ = 0;
    uint32_t gc_ = 0;
    uint32_t maxPutBytes_ = 0;  // image bytes one request may carry
    bool usable_ = false;
    bool shmTried_ = false;
    std::unique_ptr<Shared> shm_;
    std::vector<uint32_t> rows_;  // one request's rows
    uint64_t sharedPuts_ = 0;
    uint64_t plainPuts_ = 0;
    uint64_t sentPixels_ = 0;
};
