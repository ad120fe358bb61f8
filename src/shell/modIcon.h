// The program's icon (data/icons, built into the program): main window, tray, about window.
#pragma once

#include <QIcon>

QIcon ProgramIcon();
