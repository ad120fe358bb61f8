// Mivalto: starts the main window. Until the shell lands this shows the bare window.
#include <QApplication>
#include <QWidget>
#include <csignal>

int main(int argc, char** argv) {
    // A write past a file size limit must fail with EFBIG, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(QStringLiteral("MivaltoV3.9"));
    w.show();
    return app.exec();
}
