// Shows a file selected in its folder in the desktop's file manager.
#pragma once

#include <string>

// Leading and trailing blanks of path are ignored. False (and nothing shown) when the file
// does not exist or no file manager selected it; when only its folder could be opened, that
// is done and the result is false too.
bool ShowFileInFolder(const std::string& path);
