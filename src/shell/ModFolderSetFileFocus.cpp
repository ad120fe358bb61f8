/*
 * Turns the path into an item list for the shell, and counts only S_OK as success.
 */
#include "shell/ModFolderSetFileFocus.h"

#include "platform/kernel32.h"
#include "platform/shell32.h"

bool ShowFileInFolder(const std::string& path) {
    const std::size_t first = path.find_first_not_of(' ');
    if (first == std::string::npos) return false;
    // For " a b " first is 1 and the last non-blank is 3, leaving 3 characters.
    const std::string trimmed = path.substr(first, path.find_last_not_of(' ') - first + 1);
    if (!FileExists(trimmed)) return false;
    PIDLIST_ABSOLUTE list = ILCreateFromPathA(trimmed.c_str());
    if (list == nullptr) return false;
    const bool selected = SHOpenFolderAndSelectItems(list, 0, nullptr, 0) == S_OK;
    ILFree(list);
    return selected;
}
