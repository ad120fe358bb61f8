/*
 * Lays a short text over the status bar and hides it by a single-shot timer; the window's show,
 * hide and state events lead back to the check that runs the timer while the window is on screen
 * and stops it otherwise.
 */
#include "shell/StatusNotice.h"

#include <QEvent>
#include <QTimer>

StatusNotice::StatusNotice(QWidget* statusBar) : QLabel(statusBar), timer_(new QTimer(this)) {
    setObjectName(QStringLiteral("StatusNotice"));
    setGeometry(statusBar->rect().adjusted(1, 1, -1, -1));
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setIndent(3);
    setAutoFillBackground(true);
    hide();
    timer_->setSingleShot(true);
    timer_->setInterval(kShowMs);
    connect(timer_, &QTimer::timeout, this, &QWidget::hide);
    statusBar->window()->installEventFilter(this);
}

void StatusNotice::Say(const QString& text) {
    setText(text);
    raise();
    show();
    timer_->stop();  // each notice gets its whole time, also one said again with a new figure
    Follow();
}

void StatusNotice::Withdraw(const QString& what) {
    if (isHidden() || text() != what) return;
    timer_->stop();
    hide();
}

void StatusNotice::Follow() {
    // isHidden() tells of the notice's own hide(), not of a hidden parent, so a notice waiting in
    // a hidden window still counts.
    if (isHidden()) return;
    const QWidget* w = window();
    if (w->isVisible() && !w->isMinimized()) {
        // A running countdown is left alone; a stopped one starts over with the full kShowMs.
        if (!timer_->isActive()) timer_->start();
    } else {
        timer_->stop();
    }
}

bool StatusNotice::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
        // The window's state is settled when the event has been handled.
        QTimer::singleShot(0, this, &StatusNotice::Follow);
        break;
    default:
        break;
    }
    return QLabel::eventFilter(watched, event);
}
