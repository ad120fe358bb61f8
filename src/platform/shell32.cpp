/*
 * Keeps a record of each notification icon and hands icon, file-manager and open requests to the
 * one installed backend. Adding, changing and removing an icon all go through the record map,
 * which a mouse event later reads to find the message to post. Item lists carry a path normalised
 * once at creation, so the folder view can compare paths as text. The backend has to be installed
 * before the first icon call, as the records belong to it and are dropped when it is replaced.
 */
#include "platform/shell32.h"

#include "platform/kernel32.h"
#include "platform/user32.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

struct ITEMIDLIST {
    std::string path;  // absolute, lexically normal
};

namespace {

struct IconRecord {
    bool hasMessage = false;
    UINT callbackMessage = 0;
    HICON icon = 0;
    std::string tip;
};

std::shared_ptr<ShellBackend> g_backend;
// An entry is written only after the backend has accepted the icon.
std::map<std::pair<HWND, UINT>, IconRecord> g_icons;

std::string TipOf(const NOTIFYICONDATAA& d) {
    // A tip that fills all 64 bytes has no NUL, so the length is bounded by the array.
    return std::string(d.szTip, strnlen(d.szTip, sizeof d.szTip));
}

// True for direct children only: "/a/b/c" is inside "/a/b" but not inside "/a".
bool IsInside(const std::filesystem::path& item, const std::filesystem::path& folder) {
    return item.parent_path() == folder;
}

}  // namespace

void SetShellBackend(std::shared_ptr<ShellBackend> backend) {
    g_backend = std::move(backend);
    // Icons have to be added anew after this; NIM_MODIFY on an old key fails.
    g_icons.clear();
}

std::shared_ptr<ShellBackend> GetShellBackend() { return g_backend; }

namespace {
std::function<void(const std::string&)>& OpenRefusedHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}
}  // namespace

void SetOpenRefusedHook(std::function<void(const std::string& path)> hook) { OpenRefusedHook() = std::move(hook); }

void NotifyOpenRefused(const std::string& path) {
    // Calls a copy, so a hook may replace or remove itself while it runs.
    if (const auto hook = OpenRefusedHook()) hook(path);
}

BOOL Shell_NotifyIconA(DWORD message, NOTIFYICONDATAA* data) {
    if (data == nullptr || data->cbSize != sizeof(NOTIFYICONDATAA) || !g_backend) return FALSE;
    const HWND hwnd = data->hWnd;
    if (!IsWindow(hwnd)) return FALSE;
    const auto key = std::make_pair(hwnd, data->uID);
    auto it = g_icons.find(key);
    switch (message) {
    case NIM_ADD:
    case NIM_MODIFY: {
        // For a known key the right side is false: NIM_ADD gives true != false and fails,
        // NIM_MODIFY gives false != false and goes on.
        if ((message == NIM_ADD) != (it == g_icons.end())) return FALSE;
        // Fields the flags leave out keep their values (none on NIM_ADD).
        IconRecord r = it == g_icons.end() ? IconRecord{} : it->second;
        if (data->uFlags & NIF_ICON) r.icon = data->hIcon;
        if (data->uFlags & NIF_TIP) r.tip = TipOf(*data);
        if (data->uFlags & NIF_MESSAGE) {
            r.hasMessage = true;
            r.callbackMessage = data->uCallbackMessage;
        }
        // The backend gets the merged icon and tip, not just the changed fields. If it refuses,
        // the old record stays as it was.
        if (!g_backend->SetNotifyIcon(hwnd, data->uID, r.icon, r.tip)) return FALSE;
        g_icons[key] = std::move(r);
        return TRUE;
    }
    case NIM_DELETE:
        if (it == g_icons.end()) return FALSE;
        // Erased first, so a mouse event reported during the backend's removal finds no icon.
        g_icons.erase(it);
        g_backend->RemoveNotifyIcon(hwnd, data->uID);
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL NotifyAreaAvailable() { return g_backend && g_backend->NotifyAreaAvailable() ? TRUE : FALSE; }

BOOL NotifyIconMouseEvent(HWND hwnd, UINT id, UINT mouseMessage) {
    auto it = g_icons.find({hwnd, id});
    if (it == g_icons.end() || !it->second.hasMessage) return FALSE;
    return PostMessageA(hwnd, it->second.callbackMessage, id, static_cast<LPARAM>(mouseMessage));
}

PIDLIST_ABSOLUTE ILCreateFromPathA(const char* path) {
    if (path == nullptr || *path == '\0' || !FileExists(path)) return nullptr;
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return nullptr;
    // Works on the text alone, so symbolic links stay unresolved. "/tmp/x/../a/" becomes
    // "/tmp/a/", then "/tmp/a" below; with the slash left on, parent_path() would give "/tmp/a"
    // instead of "/tmp".
    std::string normal = absolute.lexically_normal().string();
    // "/dir/" names the folder itself; keep the root as "/".
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return new ITEMIDLIST{std::move(normal)};
}

void ILFree(PIDLIST_ABSOLUTE pidl) { delete pidl; }

std::string ILGetPath(PCIDLIST_ABSOLUTE pidl) { return pidl ? pidl->path : std::string(); }

std::string FileUriFromPath(const std::string& absolutePath) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char ch : absolutePath) {
        // Where char is signed, bytes from 0x80 up would be negative and index outside kHex. Byte
        // 0xC3 gives 12 and 3, so "%C3".
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += ch;
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0xF];
        }
    }
    return uri;
}

HRESULT SHOpenFolderAndSelectItems(PCIDLIST_ABSOLUTE pidlFolder, UINT cidl, const PCUITEMID_CHILD* apidl,
                                   DWORD) {
    if (pidlFolder == nullptr || (cidl > 0 && apidl == nullptr)) return E_INVALIDARG;
    std::vector<std::string> uris;
    std::string folder;
    if (cidl == 0) {
        const std::filesystem::path item(pidlFolder->path);
        folder = item.has_parent_path() ? item.parent_path().string() : item.string();
        uris.push_back(FileUriFromPath(pidlFolder->path));
    } else {
        folder = pidlFolder->path;
        for (UINT i = 0; i < cidl; ++i) {
            // Every item is checked before the backend is asked, so one bad item means nothing is
            // shown.
            if (apidl[i] == nullptr || !IsInside(apidl[i]->path, folder)) return E_INVALIDARG;
            uris.push_back(FileUriFromPath(apidl[i]->path));
        }
    }
    if (!g_backend) return E_FAIL;
    if (g_backend->ShowItems(uris)) return S_OK;
    // S_FALSE passes a SUCCEEDED() test; a caller that needs the selection must compare with S_OK.
    return g_backend->OpenWithHandler(folder) ? S_FALSE : E_FAIL;
}

intptr_t ShellExecuteA(HWND, const char* operation, const char* file) {
    // The match is case-sensitive: "Open" is refused.
    if (operation != nullptr && std::strcmp(operation, "open") != 0) return SE_ERR_NOASSOC;
    if (file == nullptr || *file == '\0' || !FileExists(file)) return SE_ERR_FNF;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(file, ec);
    if (ec) return SE_ERR_FNF;
    if (!g_backend || !g_backend->OpenWithHandler(absolute.lexically_normal().string())) return SE_ERR_NOASSOC;
    return 42;  // any value above 32 is success
}
