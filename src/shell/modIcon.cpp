/*
 * Gathers eight PNG sizes, 16 to 256 pixels, into one icon.
 */
#include "shell/modIcon.h"

#include <QString>

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/mivalto-%1.png").arg(size), QSize(size, size));
    return icon;
}
