// The floor of a Qt Widgets program's resident memory and idle CPU: one window with one label,
// nothing else (no sound server, no timers). bench/desktop_recorders.sh runs it beside the
// recorders as "qt-label".
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("开始录音"));
    label.setWindowTitle(QStringLiteral("bare-label"));
    label.resize(360, 376);
    label.show();
    return app.exec();
}
