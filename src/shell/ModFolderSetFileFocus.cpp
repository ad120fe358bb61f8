/*
 * Turns a path into a request that the desktop show that file, and words the one outcome worth
 * telling the user, an unopenable folder.
 */
#include "shell/ModFolderSetFileFocus.h"

#include "platform/kernel32.h"
#include "platform/shell32.h"

#include <filesystem>

namespace {

// Strips spaces only, not tabs; the early return keeps npos out of substr, which would throw.
std::string Trimmed(const std::string& path) {
    const std::size_t first = path.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return path.substr(first, path.find_last_not_of(' ') - first + 1);
}

}  // namespace

FolderShown ShowFileInFolderAs(const std::string& path) {
    const std::string trimmed = Trimmed(path);
    if (trimmed.empty() || !FileExists(trimmed)) return FolderShown::NoFile;
    PIDLIST_ABSOLUTE list = ILCreateFromPathA(trimmed.c_str());
    if (list == nullptr) return FolderShown::NoFile;
    // With a count of 0, the list itself names the item to select.
    const HRESULT shown = SHOpenFolderAndSelectItems(list, 0, nullptr, 0);
    ILFree(list);
    // S_FALSE is also a success code, so SUCCEEDED could not tell these apart.
    return shown == S_OK ? FolderShown::Selected : shown == S_FALSE ? FolderShown::FolderOnly : FolderShown::Failed;
}

bool ShowFileInFolder(const std::string& path) { return ShowFileInFolderAs(path) == FolderShown::Selected; }

std::string FolderShownMessage(FolderShown result, const std::string& path) {
    if (result != FolderShown::Failed) return {};
    // Trimmed again because callers pass the raw path: " /a/b.wav" gives "/a".
    return FolderCannotOpenText(std::filesystem::path(Trimmed(path)).parent_path().string());
}

std::string FolderCannotOpenText(const std::string& folder) {
    return "无法打开文件夹 \"" + folder + "\"：没有文件管理器或其他程序可以打开它。";
}
