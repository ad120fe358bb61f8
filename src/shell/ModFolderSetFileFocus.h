// Shows a file selected in its folder in the desktop's file manager.
#pragma once

#include <string>

// What showing a file in its folder came to.
enum class FolderShown {
    Selected,    // a file manager shows the file selected
    FolderOnly,  // no file manager took it; the folder was opened without a selection
    NoFile,      // the file does not exist: nothing was tried
    Failed,      // nothing could open the folder
};

// Leading and trailing blanks of path are ignored.
FolderShown ShowFileInFolderAs(const std::string& path);

// The same, true only for Selected. Shows no message.
bool ShowFileInFolder(const std::string& path);

// The user's message for a folder that nothing could open ("" for any other result).
std::string FolderShownMessage(FolderShown result, const std::string& path);
// The same message for the folder itself.
std::string FolderCannotOpenText(const std::string& folder);
