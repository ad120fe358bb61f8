// Sends part of a window's backing store to its Wayland surface in shared-memory buffers of
// our own, with no frame callback and no whole-window copy.
//
// Qt's Wayland flush asks the compositor for a frame callback at every commit (a second
// message back, and the wake-ups of Qt's event thread and the window's thread it brings) and,
// where the compositor still holds the buffer it showed last (weston's pixman renderer holds
// it until the next one comes), paints the next frame into another buffer after copying the
// whole window into it. At the display tick's 40 frames a second that is most of what the
// window costs there. Here two buffers of ours take turns: each gets only what changed since
// it was last shown (what was painted into the store since then), is attached, damaged where
// the parts are and committed. The compositor answers with the release of the buffer before.
//
// Qt's store stays the whole window as it is shown (the parts go in there first, as for
// Qt's own flush), so whenever Qt shows the window itself (a widget repainted by Qt, an
// expose, its decorations) its buffer holds every pixel; the caller says so (Invalidate),
// and the next send copies the whole window into our buffer first.
//
// The compositor is still asked now and then whether it draws the surface (a frame callback
// every few sends); one that stays unanswered hands the window back to Qt's flush.
//
// Only where the pixels can go as they are: Qt on Wayland, the store a 32-bit image at the
// window's whole pixel ratio inside Qt's buffer (client-side decorations around it), the
// compositor offering wl_shm.
#pragma once

#include <QImage>
#include <QRegion>
#include <QSize>

#include <array>
#include <cstdint>

class QWindow;
struct wl_buffer;
struct wl_callback;
struct wl_display;
struct wl_event_queue;
struct wl_registry;
struct wl_shm;
struct wl_surface;

class WaylandFlush {
public:
    WaylandFlush() = default;
    ~WaylandFlush();
    WaylandFlush(const WaylandFlush&) = delete;
    WaylandFlush& operator=(const WaylandFlush&) = delete;

    // Whether the application runs on Wayland with what a send needs (looked up once).
    bool Available();
    // Shows `region` (the window's own pixels) of `image`, the store's image of `window` at
    // its device pixel ratio, just painted. False when it cannot (nothing sent then: the
    // caller flushes through Qt and calls Invalidate).
    bool Put(QWindow* window, const QImage& image, const QRegion& region);
    // Qt shows or has shown the window itself: every buffer of ours is behind as a whole.
    void Invalidate();
    // Sends done since the start (for tests).
    int Sends() const { return sends_; }

    static void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    static void OnRelease(void* data, wl_buffer* buffer);
    static void OnFrame(void* data, wl_callback* callback, uint32_t time);

    // A frame callback is asked with every kFrameEvery-th send; one still unanswered
    // kFrameOverdue sends later says the compositor draws the surface no more (hidden,
    // minimised, on another workspace): the sends stop and Qt's flush takes over, whose own
    // frame callbacks tell Qt the window is not exposed, so the tick paints nothing.
    static constexpr int kFrameEvery = 8;
    static constexpr int kFrameOverdue = 40;

private:
    struct Buffer {
        wl_buffer* buffer = nullptr;
        uint8_t* data = nullptr;
        std::size_t bytes = 0;
        bool busy = false;
        QRegion stale;  // device pixels of the whole surface behind Qt's buffer
        WaylandFlush* owner = nullptr;
    };
    bool Make(Buffer& b, QSize size, uint32_t format);
    void Drop(Buffer& b);
    void DropAll();

    bool lookedUp_ = false;
    wl_display* display_ = nullptr;
    wl_event_queue* queue_ = nullptr;
    wl_shm* shm_ = nullptr;
    wl_surface* surface_ = nullptr;  // the surface the buffers went to last
    QSize size_;                     // the buffers' size in device pixels
    uint32_t format_ = 0;
    std::array<Buffer, 2> buffers_{};
    int attached_ = -1;        // the buffer of ours the surface shows, -1 for none
    bool damageAll_ = true;    // the next send damages the whole surface
    int sends_ = 0;
    wl_callback* frame_ = nullptr;  // the frame callback asked and not answered yet
    int frameAskedAt_ = 0;          // sends_ when it was asked
};
