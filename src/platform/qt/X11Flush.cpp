#include "platform/qt/X11Flush.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#ifdef MIVALTO_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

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

// Memory shared with the X server for the pixels of the sends, used as a ring: each send's
// pixels go after the last one's, and the server's completion event for a send's last request
// frees what that send and every one before it took (it works through the requests in order).
// Every event wakes the program (and Qt's reader thread) once more, so only every few sends
// ask for one, or one that finds the ring filling up.
class X11Flush::Shared : public QAbstractNativeEventFilter {
public:
    static constexpr uint32_t kBytes = 2u << 20;  // some twenty display ticks of the whole main window
    static constexpr int kSendsPerReport = 32;

    // The memory attached to the server on `c`, or nullptr where the server offers none here:
    // no MIT-SHM 1.2 (memory passed as a descriptor), a connection that is no local socket, or
    // a server that refuses it. The server maps it read-only.
    static std::unique_ptr<Shared> Attach(xcb_connection_t* c) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(xcb_get_file_descriptor(c), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            address.ss_family != AF_UNIX)
            return nullptr;
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_shm_id);
        if (!extension || !extension->present) return nullptr;
        std::unique_ptr<xcb_shm_query_version_reply_t, decltype(&std::free)> version(
            xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr), &std::free);
        if (!version || (version->major_version == 1 && version->minor_version < 2) || version->major_version < 1)
            return nullptr;
        const int fd = memfd_create("mivalto-x11-pixels", MFD_CLOEXEC);
        if (fd < 0) return nullptr;
        void* data = MAP_FAILED;
        if (ftruncate(fd, kBytes) == 0) data = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED) {
            close(fd);
            return nullptr;
        }
        const xcb_shm_seg_t segment = xcb_generate_id(c);
        // The request takes the descriptor and closes it once sent; the mapping stays ours.
        std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
            xcb_request_check(c, xcb_shm_attach_fd_checked(c, segment, fd, 1)), &std::free);
        if (error || xcb_connection_has_error(c)) {
            munmap(data, kBytes);
            return nullptr;
        }
        return std::unique_ptr<Shared>(new Shared(c, segment, static_cast<uint8_t*>(data), extension->first_event));
    }

    ~Shared() override {
        if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
        // While the application closes its connection may be gone: the server lets go of the
        // memory with the connection then.
        if (!QCoreApplication::closingDown() && !xcb_connection_has_error(c_)) {
            xcb_shm_detach(c_, segment_);
            xcb_flush(c_);
        }
        munmap(data_, kBytes);
    }

    uint8_t* Data() const { return data_; }
    xcb_shm_seg_t Segment() const { return segment_; }

    // Room for `bytes` of the send being made, after what the sends in flight hold; nothing
    // when the ring has no such room.
    std::optional<uint32_t> Reserve(uint32_t bytes) {
        bytes = (bytes + 63u) & ~63u;
        if (bytes == 0 || bytes > kBytes) return std::nullopt;
        std::optional<uint32_t> tail;  // the start of the oldest pixels in flight
        if (count_ > 0)
            tail = pending_[first_].begin;
        else if (openBegin_)
            tail = *openBegin_;
        if (!tail) head_ = 0;  // the whole ring is free: start at its beginning
        uint32_t at = 0;
        if (!tail || head_ > *tail) {
            // In flight: [tail, head). Free: after head, then before tail.
            if (kBytes - head_ >= bytes)
                at = head_;
            else if (*tail >= bytes)
                at = 0;
            else
                return std::nullopt;
        } else {
            // Wrapped: in flight [tail, end) and [0, head). Free: [head, tail).
            if (*tail - head_ < bytes) return std::nullopt;
            at = head_;
        }
        head_ = at + bytes;
        if (!openBegin_) openBegin_ = at;
        return at;
    }

    // Whether a send can take part of the ring at all (its record of sends in flight has room).
    bool CanSend() const { return count_ < pending_.size(); }

    // Whether the send being made is to ask the server to report its end: every few sends,
    // and each one while the ring or the record of sends in flight is half full.
    bool Reports() const {
        if (sendsUnreported_ + 1 >= kSendsPerReport || 2 * count_ >= pending_.size()) return true;
        if (count_ == 0) return false;
        const uint32_t tail = pending_[first_].begin;
        const uint32_t used = head_ > tail ? head_ - tail : kBytes - tail + head_;
        return 2 * used >= kBytes;
    }

    // The send being made is on its way; its last request is at `lastOffset`, and `reports`
    // says whether the server reports its end.
    void Sent(uint32_t lastOffset, bool reports) {
        if (!openBegin_) return;
        pending_[(first_ + count_) % pending_.size()] = {*openBegin_, lastOffset, reports};
        ++count_;
        openBegin_.reset();
        sendsUnreported_ = reports ? 0 : sendsUnreported_ + 1;
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != firstEvent_ + XCB_SHM_COMPLETION) return false;
        const auto* done = reinterpret_cast<const xcb_shm_completion_event_t*>(event);
        if (done->shmseg != segment_) return false;
        // The server is done with this send and every one before it.
        for (std::size_t i = 0; i < count_; ++i) {
            const InFlight& sent = pending_[(first_ + i) % pending_.size()];
            if (!sent.reports || sent.lastOffset != done->offset) continue;
            first_ = (first_ + i + 1) % pending_.size();
            count_ -= i + 1;
            break;
        }
        return true;
    }

private:
    Shared(xcb_connection_t* c, xcb_shm_seg_t segment, uint8_t* data, uint8_t firstEvent)
        : c_(c), segment_(segment), data_(data), firstEvent_(firstEvent) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    struct InFlight {
        uint32_t begin = 0;       // where its pixels start in the ring
        uint32_t lastOffset = 0;  // the offset of its last request
        bool reports = false;     // whether the server sends a completion event for it
    };
    xcb_connection_t* c_;
    xcb_shm_seg_t segment_;
    uint8_t* data_;
    uint8_t firstEvent_;
    uint32_t head_ = 0;  // where the next pixels go
    std::optional<uint32_t> openBegin_;  // the start of the send being made
    std::array<InFlight, 64> pending_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    int sendsUnreported_ = 0;  // sends since the last one that asked for a report
};

X11Flush::X11Flush() = default;

X11Flush::~X11Flush() {
    // While the application closes, its connection may be gone already; the server frees the
    // context with the connection then.
    shm_.reset();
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
        // The memory is the connection's, for every X window the window has.
        if (!shmTried_) {
            shmTried_ = true;
            shm_ = Shared::Attach(c);
        }
    }
    return usable_;
}

void X11Flush::PutPlain(const QImage& image, const QRect& r) {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    // Each request stays within what the server takes at once; rows go out whole.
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
        ++plainPuts_;
    }
}

void X11Flush::Put(const QImage& image, std::span<const QRect> rects, double ratio) {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    // Each rectangle's rows go into the shared ring one after the other, as an image of its
    // own; the requests follow, the last one asking the server to say when it is done (Reports).
    struct Placed {
        QRect r;
        uint32_t offset;
    };
    std::array<Placed, 32> placed{};
    std::size_t n = 0;
    for (const QRect& logical : rects) {
        const QRect r = DevicePixels(logical, ratio) & image.rect();
        if (r.isEmpty()) continue;
        sentPixels_ += uint64_t(r.width()) * uint64_t(r.height());
        const auto rowBytes = static_cast<std::size_t>(r.width()) * 4u;
        std::optional<uint32_t> offset;
        if (shm_ && n < placed.size() && shm_->CanSend())
            offset = shm_->Reserve(static_cast<uint32_t>(rowBytes * std::size_t(r.height())));
        if (!offset) {
            PutPlain(image, r);
            continue;
        }
        uint8_t* to = shm_->Data() + *offset;
        for (int y = r.top(); y <= r.bottom(); ++y, to += rowBytes)
            std::memcpy(to, reinterpret_cast<const uint32_t*>(image.constScanLine(y)) + r.left(), rowBytes);
        placed[n++] = {r, *offset};
    }
    const bool reports = n > 0 && shm_->Reports();
    for (std::size_t i = 0; i < n; ++i) {
        const QRect& r = placed[i].r;
        const auto w = uint16_t(r.width());
        const auto h = uint16_t(r.height());
        xcb_shm_put_image(c, window_, gc_, w, h, 0, 0, w, h, int16_t(r.left()), int16_t(r.top()), 24,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, reports && i + 1 == n ? 1 : 0, shm_->Segment(),
                          placed[i].offset);
        ++sharedPuts_;
    }
    if (n > 0) shm_->Sent(placed[n - 1].offset, reports);
    xcb_flush(c);
}

#else

class X11Flush::Shared {};
X11Flush::X11Flush() = default;
X11Flush::~X11Flush() = default;
bool X11Flush::Takes(QWindow*) { return false; }
void X11Flush::PutPlain(const QImage&, const QRect&) {}
void X11Flush::Put(const QImage&, std::span<const QRect>, double) {}

#endif
