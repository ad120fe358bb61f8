#include "platform/qt/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

QPoint CentredFrameOrigin(const QWidget* window, const QScreen* screen) {
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    return area.topLeft() + QPoint((area.width() - frame.width()) / 2, (area.height() - frame.height()) / 2);
}

}  // namespace

void ShowCentred(QWidget* window) {
    if (!window->isVisible()) {
        const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        if (screen) window->move(CentredFrameOrigin(window, screen));
        window->show();
        // Shown, the frame is known where the window manager has told it already: centred again
        // with it (move() places a window by its frame).
        if (screen) window->move(CentredFrameOrigin(window, screen));
    }
    window->raise();
    window->activateWindow();
}
