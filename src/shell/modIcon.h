// The program's icon (data/icons, built into the program): main window, tray, about window.
// The application's icon when it has one (main sets it), so all of them share it.
#pragma once

#include <QIcon>

QIcon ProgramIcon();
