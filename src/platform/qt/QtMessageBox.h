// MessageBoxA shown as a modal Qt message box over the owner's widget.
#pragma once

#include "platform/windef.h"

#include <string>

// The hook for SetMessageBoxHook: the icon follows the MB_ICON* bits. MB_OK: one button,
// IDOK when the box is closed. MB_YESNO: IDYES or IDNO (closing the box answers no),
// MB_DEFBUTTON2 makes no the default. The box is modal, so the caller's loop keeps
// dispatching.
int QtMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);
