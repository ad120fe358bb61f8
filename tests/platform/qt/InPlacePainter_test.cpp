// The way a part's new pixels take to the screen.
#include "platform/qt/InPlacePainter.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

using Route = InPlacePainter::Route;

// Only a part shown whole goes into the store; only a store of 32-bit opaque pixels at the
// window's own pixel ratio, on an X server that takes them as they are, is sent by us.
TEST(InPlacePainterTest, ChoosesRepaintStoreOrX11SendByWhatThePartAndTheStoreAre) {
    const struct {
        const char* what;
        bool shownWhole;
        QImage::Format format;
        double storeRatio, windowRatio;
        bool x11;
        Route route;
    } cases[] = {
        {"a covered part", false, QImage::Format_RGB32, 1.0, 1.0, true, Route::Repaint},
        {"a covered part off X11", false, QImage::Format_RGB32, 1.0, 1.0, false, Route::Repaint},
        {"RGB32 on X11", true, QImage::Format_RGB32, 1.0, 1.0, true, Route::X11Send},
        {"ARGB32 on X11", true, QImage::Format_ARGB32, 1.0, 1.0, true, Route::X11Send},
        {"premultiplied ARGB32 on X11", true, QImage::Format_ARGB32_Premultiplied, 1.0, 1.0, true, Route::X11Send},
        {"a 16-bit store", true, QImage::Format_RGB16, 1.0, 1.0, true, Route::Store},
        {"a 24-bit store", true, QImage::Format_RGB888, 1.0, 1.0, true, Route::Store},
        {"bytes RGBA, not words", true, QImage::Format_RGBA8888, 1.0, 1.0, true, Route::Store},
        {"a store that is no image", true, QImage::Format_Invalid, 1.0, 1.0, true, Route::Store},
        {"ratio 2", true, QImage::Format_RGB32, 2.0, 2.0, true, Route::X11Send},
        {"ratio 1.5", true, QImage::Format_RGB32, 1.5, 1.5, true, Route::X11Send},
        {"a store at another ratio than the window", true, QImage::Format_RGB32, 1.0, 2.0, true, Route::Store},
        {"a window of no ratio yet", true, QImage::Format_RGB32, 0.0, 0.0, true, Route::Store},
        {"no X11 (Wayland, offscreen, a 32-bit visual)", true, QImage::Format_RGB32, 1.0, 1.0, false, Route::Store},
    };
    for (const auto& c : cases) {
        InPlacePainter::Facts facts;
        facts.shownWhole = c.shownWhole;
        facts.storeFormat = c.format;
        facts.storeRatio = c.storeRatio;
        facts.windowRatio = c.windowRatio;
        facts.x11 = c.x11;
        EXPECT_EQ(InPlacePainter::Choose(facts), c.route) << c.what;
    }
}

// On Wayland our own buffers take premultiplied or opaque 32-bit pixels at a whole ratio; the
// rest goes through Qt's flush, and X11 keeps its own send.
TEST(InPlacePainterTest, ChoosesWaylandSendOnlyForPixelsTheSurfaceTakesAsTheyAre) {
    const struct {
        const char* what;
        bool shownWhole;
        QImage::Format format;
        double storeRatio, windowRatio;
        Route route;
    } cases[] = {
        {"Qt's Wayland store", true, QImage::Format_ARGB32_Premultiplied, 1.0, 1.0, Route::WaylandSend},
        {"an opaque store", true, QImage::Format_RGB32, 1.0, 1.0, Route::WaylandSend},
        {"ratio 2", true, QImage::Format_ARGB32_Premultiplied, 2.0, 2.0, Route::WaylandSend},
        {"ratio 1.5", true, QImage::Format_ARGB32_Premultiplied, 1.5, 1.5, Route::Store},
        {"not premultiplied", true, QImage::Format_ARGB32, 1.0, 1.0, Route::Store},
        {"bytes RGBA", true, QImage::Format_RGBA8888_Premultiplied, 1.0, 1.0, Route::Store},
        {"a store at another ratio than the window", true, QImage::Format_ARGB32_Premultiplied, 1.0, 2.0, Route::Store},
        {"a window of no ratio yet", true, QImage::Format_ARGB32_Premultiplied, 0.0, 0.0, Route::Store},
        {"a covered part", false, QImage::Format_ARGB32_Premultiplied, 1.0, 1.0, Route::Repaint},
    };
    for (const auto& c : cases) {
        InPlacePainter::Facts facts;
        facts.shownWhole = c.shownWhole;
        facts.storeFormat = c.format;
        facts.storeRatio = c.storeRatio;
        facts.windowRatio = c.windowRatio;
        facts.wayland = true;
        EXPECT_EQ(InPlacePainter::Choose(facts), c.route) << c.what;
    }
}

}  // namespace
