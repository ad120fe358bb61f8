/*
 * Sends changed parts of a window's picture to a Wayland compositor from shared-memory buffers of
 * its own, beside Qt's own sending. Available binds wl_shm once, on a private event queue. Each
 * Put then handles the events waiting there, picks a buffer the compositor is not using, copies in
 * what that buffer lacks, and attaches, damages and commits it. The release and frame answers
 * decide which buffers are free and whether sending goes on. When Put returns false, nothing was
 * committed.
 */
#include "platform/qt/WaylandFlush.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#ifdef MIVALTO_HAVE_WAYLAND
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <climits>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const wl_registry_listener kRegistry{&WaylandFlush::OnGlobal, [](void*, wl_registry*, uint32_t) {}};
const wl_buffer_listener kBuffer{&WaylandFlush::OnRelease};
const QByteArray kSurface = QByteArrayLiteral("surface");
const wl_callback_listener kFrame{&WaylandFlush::OnFrame};

}  // namespace

WaylandFlush::~WaylandFlush() {
    // The connection is the application's: while it closes the connection may be gone
    // already, and everything made on it goes with it.
    if (!queue_ || !QCoreApplication::instance() || QCoreApplication::closingDown()) return;
    // The objects that live on the queue go before the queue itself; events still waiting for them
    // are then discarded without running a listener.
    DropAll();
    if (frame_) wl_callback_destroy(frame_);
    if (shm_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(shm_));
    wl_display_dispatch_queue_pending(display_, queue_);
    wl_event_queue_destroy(queue_);
}

void WaylandFlush::OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* self = static_cast<WaylandFlush*>(data);
    if (!self->shm_ && std::strcmp(interface, wl_shm_interface.name) == 0)
        self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
}

void WaylandFlush::OnRelease(void* data, wl_buffer*) {
    auto* b = static_cast<Buffer*>(data);
    b->busy = false;
    WaylandFlush* self = b->owner;
    // The buffer the surface showed let go of with no other of ours sent: Qt sent its own.
    if (self->attached_ >= 0 && &self->buffers_[std::size_t(self->attached_)] == b) {
        self->attached_ = -1;
        // Qt's frame is in none of our buffers, so the next Put must copy and damage everything.
        self->Invalidate();
    }
}

void WaylandFlush::OnFrame(void* data, wl_callback* callback, uint32_t) {
    auto* self = static_cast<WaylandFlush*>(data);
    wl_callback_destroy(callback);
    if (self->frame_ == callback) self->frame_ = nullptr;
}

bool WaylandFlush::Available() {
    if (lookedUp_) return shm_ != nullptr;
    // Set before the checks, so a refusal sticks too: shm_ stays null and later calls return false
    // at once.
    lookedUp_ = true;
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return false;
    // Qt scaling of its own on top of the compositor's would put the store's pixels elsewhere.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR") || qEnvironmentVariableIsSet("QT_SCREEN_SCALE_FACTORS"))
        return false;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (!native) return false;
    display_ = static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
    if (!display_) return false;
    // Our objects' events go to a queue of our own, dispatched here only: Qt's thread reading
    // the connection never runs our code.
    queue_ = wl_display_create_queue(display_);
    // The queue is set on a wrapper, since setting it on the display itself would move Qt's events
    // as well. The registry is created on our queue from the start, and what is bound or made from
    // it inherits that queue.
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue_);
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(registry, &kRegistry, this);
    // Blocks until the compositor has announced its globals, so OnGlobal has run and shm_ is final
    // here.
    wl_display_roundtrip_queue(display_, queue_);
    wl_registry_destroy(registry);
    return shm_ != nullptr;
}

bool WaylandFlush::Make(Buffer& b, QSize size, uint32_t format) {
    // Four bytes a pixel with no padding: 100 x 50 pixels give a stride of 400 and 20000 bytes.
    // The protocol carries sizes as signed 32-bit numbers, hence the upper limit.
    const std::size_t stride = std::size_t(size.width()) * 4;
    const std::size_t bytes = stride * std::size_t(size.height());
    if (bytes == 0 || bytes > std::size_t(INT32_MAX)) return false;
    const int fd = memfd_create("mivalto-surface", MFD_CLOEXEC);
    if (fd < 0) return false;
    void* data = MAP_FAILED;
    if (ftruncate(fd, off_t(bytes)) == 0) data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        close(fd);
        return false;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, int32_t(bytes));
    b.buffer = wl_shm_pool_create_buffer(pool, 0, size.width(), size.height(), int32_t(stride), format);
    wl_shm_pool_destroy(pool);
    // The mapping and the compositor's copy of the descriptor keep the memory alive.
    close(fd);
    b.data = static_cast<uint8_t*>(data);
    b.bytes = bytes;
    b.busy = false;
    b.stale = QRegion(QRect(QPoint(), size));
    b.owner = this;
    // The listener keeps the address of b, so the elements of buffers_ must not move while their
    // buffers exist.
    wl_buffer_add_listener(b.buffer, &kBuffer, &b);
    return true;
}

void WaylandFlush::Drop(Buffer& b) {
    if (b.buffer) wl_buffer_destroy(b.buffer);
    if (b.data) munmap(b.data, b.bytes);
    // An empty slot is what makes Put call Make again.
    b = Buffer{};
}

void WaylandFlush::DropAll() {
    for (Buffer& b : buffers_) Drop(b);
    attached_ = -1;
    damageAll_ = true;
}

void WaylandFlush::Invalidate() {
    for (Buffer& b : buffers_) {
        if (b.buffer) b.stale = QRegion(QRect(QPoint(), size_));
    }
    damageAll_ = true;
}

bool WaylandFlush::Put(QWindow* window, const QImage& image, const QRegion& region) {
    if (!Available()) return false;
    auto* surface = static_cast<wl_surface*>(
        QGuiApplication::platformNativeInterface()->nativeResourceForWindow(kSurface, window));
    if (!surface) return false;
    if (surface != surface_) {
        // A surface Qt made anew: what was asked of the one before is never answered.
        surface_ = surface;
        attached_ = -1;
        if (frame_) wl_callback_destroy(frame_);
        frame_ = nullptr;
        Invalidate();
    }
    const double ratio = image.devicePixelRatio();
    const int k = int(ratio);
    // Whole ratios only: 1.5 gives k = 1, which differs from 1.5, and is refused.
    if (k < 1 || double(k) != ratio || window->devicePixelRatio() != ratio) return false;
    uint32_t format = 0;
    if (image.format() == QImage::Format_ARGB32_Premultiplied)
        format = WL_SHM_FORMAT_ARGB8888;
    else if (image.format() == QImage::Format_RGB32)
        format = WL_SHM_FORMAT_XRGB8888;
    else
        return false;
    // The store is the inside of Qt's buffer, its decorations around it: the buffer's rows are
    // the store's rows, wider by the side margins.
    const QMargins margins = window->frameMargins();
    const QMargins m = margins * k;
    // With k = 2, an 800 x 600 image and margins of 5 at the sides and bottom and 30 on top, m is
    // 10, 10 and 60, and full is 820 x 670. Rows must then be 3280 bytes long, and base lies 60
    // rows and 40 bytes before the image. Equal row lengths let one offset serve both buffers in
    // the copy below.
    const QSize full(image.width() + m.left() + m.right(), image.height() + m.top() + m.bottom());
    const auto line = std::size_t(image.bytesPerLine());
    if (line != std::size_t(full.width()) * 4) return false;
    const auto* base = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(image.constBits()) -
                                                        std::size_t(m.top()) * line - std::size_t(m.left()) * 4);
    if (full != size_ || format != format_) {
        DropAll();
        size_ = full;
        format_ = format;
    }

    // Runs the releases and frame answers already read, so the busy flags and frame_ are up to
    // date before a buffer is chosen.
    wl_display_dispatch_queue_pending(display_, queue_);
    // sends_ grows only on success, so once overdue, Put keeps refusing until OnFrame clears
    // frame_ or the surface changes.
    if (frame_ && sends_ - frameAskedAt_ >= kFrameOverdue) return false;
    Buffer* b = nullptr;
    int index = -1;
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
        if (int(i) == attached_ || buffers_[i].busy) continue;
        if (!buffers_[i].buffer && !Make(buffers_[i], size_, format_)) return false;
        b = &buffers_[i];
        index = int(i);
        break;
    }
    if (!b) return false;

    const QRect whole(QPoint(), size_);
    QRegion changed;
    for (const QRect& r : region) changed += QRect(r.topLeft() * k + QPoint(m.left(), m.top()), r.size() * k) & whole;
    // The buffers take turns, so each misses what went out with another. A rectangle sent with the
    // first is added to the second's stale part and copied when the second is next used.
    for (const QRect& r : b->stale + changed) {
        const std::size_t bytes = std::size_t(r.width()) * 4;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const std::size_t at = std::size_t(y) * line + std::size_t(r.left()) * 4;
            std::memcpy(b->data + at, base + at, bytes);
        }
    }
    b->stale = QRegion();
    for (Buffer& other : buffers_) {
        if (&other != b && other.buffer) other.stale += changed;
    }

    // The request takes effect with the next commit, so it must come before the one below. While
    // one is unanswered no other is made.
    if (!frame_ && sends_ % kFrameEvery == 0) {
        // Answered on our queue, like the releases.
        auto* wrapper = static_cast<wl_surface*>(wl_proxy_create_wrapper(surface));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue_);
        frame_ = wl_surface_frame(wrapper);
        wl_proxy_wrapper_destroy(wrapper);
        wl_callback_add_listener(frame_, &kFrame, this);
        frameAskedAt_ = sends_;
    }
    wl_surface_attach(surface, b->buffer, 0, 0);
    if (damageAll_) {
        wl_surface_damage(surface, 0, 0, INT32_MAX, INT32_MAX);
        damageAll_ = false;
    } else {
        // Damage is in surface coordinates, so region stays unscaled, unlike the copy: with the
        // margins above, a rectangle at (10, 20) is damaged at (15, 50) but copied at pixel (30,
        // 100).
        for (const QRect& r : region)
            wl_surface_damage(surface, r.x() + margins.left(), r.y() + margins.top(), r.width(), r.height());
    }
    wl_surface_commit(surface);
    // From here the compositor may read the memory; it must not be written until OnRelease clears
    // the flag.
    b->busy = true;
    attached_ = index;
    // Pushes the requests out now without waiting for an answer.
    wl_display_flush(display_);
    ++sends_;
    return true;
}

#else

// Built without Wayland, Put refuses every call and no queue or buffer is made, so nothing needs
// freeing.
WaylandFlush::~WaylandFlush() = default;
void WaylandFlush::OnGlobal(void*, wl_registry*, uint32_t, const char*, uint32_t) {}
void WaylandFlush::OnRelease(void*, wl_buffer*) {}
void WaylandFlush::OnFrame(void*, wl_callback*, uint32_t) {}
bool WaylandFlush::Available() { return false; }
bool WaylandFlush::Put(QWindow*, const QImage&, const QRegion&) { return false; }
void WaylandFlush::Invalidate() {}
bool WaylandFlush::Make(Buffer&, QSize, uint32_t) { return false; }
void WaylandFlush::Drop(Buffer&) {}
void WaylandFlush::DropAll() {}

#endif
