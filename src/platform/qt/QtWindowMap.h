// Which Qt widget stands for a window of the in-process window table.
//
// The program's own windows (the main window) get a handle in the window table so that
// window procedures and message boxes can name them; the Qt glue looks the widget up here to
// parent a message box or bring the window to the front. UI thread only.
#pragma once

#include "platform/windef.h"

class QWidget;

void RegisterQtWindow(HWND hwnd, QWidget* widget);
void UnregisterQtWindow(HWND hwnd);
// The widget registered for hwnd, or nullptr.
QWidget* QtWidgetForWindow(HWND hwnd);
