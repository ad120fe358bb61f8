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
// the window's pixel ratio. Otherwise Put refuses and the caller flushes through Qt. At a
// fractional ratio each rectangle goes out with every device pixel it touches.
#pragma once

#include <QImage>
#include <QRegion>

class QWindow;

class X11Flush {
public:
    // `image` is the store's image for `window` (its device pixels), `region` in the window's
    // own pixels, as Qt's flush takes it. False when nothing was sent: flush through Qt.
    static bool Put(QWindow* window, const QImage& image, const QRegion& region);
};
