// The floor of bench/memory.sh: a bare Qt window with the program's font set-up (its pixel
// fonts with the CJK faces behind them) showing a label in Latin and Chinese, and nothing else:
// no sound server, no codecs, no displays. What Qt, the X connection and the fonts cost alone.
#include "platform/qt/ProgramFont.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("MivaltoV3.9 开始录音 停止录音 设置 试听 关于 00:00:00 0 KB"));
    label.setFont(ProgramFont({QStringLiteral("Tahoma")}, 11));
    label.setWindowTitle(QStringLiteral("BareQtWindow"));
    label.resize(380, 250);
    label.show();
    return app.exec();
}
