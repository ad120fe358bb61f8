// MessageBoxA shown as a modal Qt message box over the owner's widget.
#pragma once

#include "platform/windef.h"

#include <string>

// The hook for SetMessageBoxHook: the icon follows the MB_ICON* bits, one OK button; returns
// IDOK when the box is closed. The box is modal, so the caller's loop keeps dispatching.
int QtMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);
