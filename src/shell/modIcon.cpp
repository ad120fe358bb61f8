#include "shell/modIcon.h"

#include <QGuiApplication>
#include <QString>

QIcon ProgramIcon() {
    // Once the application has the icon, every window and the tray share its pixmaps: each
    // QIcon of our own holds all eight sizes, some 360 KB.
    if (const QIcon shared = QGuiApplication::windowIcon(); !shared.isNull()) return shared;
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/mivalto-%1.png").arg(size), QSize(size, size));
    return icon;
}
