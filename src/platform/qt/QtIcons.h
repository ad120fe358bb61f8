// Icons of the program as HICON handles, so the platform layer can carry them in its records.
// UI thread only. A handle stays valid for the run; the same icon gets the same handle.
#pragma once

#include "platform/windef.h"

#include <QIcon>

HICON QtIconHandle(const QIcon& icon);
// The icon of a handle; a null icon for 0 or an unknown handle.
QIcon QtIconForHandle(HICON handle);
