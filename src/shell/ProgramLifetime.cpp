#include "shell/ProgramLifetime.h"

#include "shell/Form1.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

ProgramLifetime::ProgramLifetime(Form1& main)
    : main_(main), quitOnLastWindowClosed_(QGuiApplication::quitOnLastWindowClosed()) {
    QGuiApplication::setQuitOnLastWindowClosed(false);
    connect(qApp, &QGuiApplication::lastWindowClosed, this, &ProgramLifetime::Check, Qt::QueuedConnection);
    main_.installEventFilter(this);
}

ProgramLifetime::~ProgramLifetime() {
    main_.removeEventFilter(this);
    QGuiApplication::setQuitOnLastWindowClosed(quitOnLastWindowClosed_);
}

bool ProgramLifetime::eventFilter(QObject* watched, QEvent* event) {
    // Looked at once the close has been handled (and accepted or not).
    if (watched == &main_ && event->type() == QEvent::Close) QTimer::singleShot(0, this, &ProgramLifetime::Check);
    return QObject::eventFilter(watched, event);
}

void ProgramLifetime::Check() {
    if (!main_.Unloaded()) return;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        // The same windows Qt counts: shown, of the kind that keeps a program (not a menu, a
        // tip or the tray icon's own window).
        if (w == &main_ || !w->isVisible() || !w->testAttribute(Qt::WA_QuitOnClose)) continue;
        const Qt::WindowType type = w->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen) continue;
        return;
    }
    QCoreApplication::quit();
}
