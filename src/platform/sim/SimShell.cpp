/*
 * Logs the icon, item and open calls, and answers the latter two from public switches, so a
 * refused attempt still shows in the log.
 */
#include "platform/sim/SimShell.h"

namespace mivalto::sim {

void SimShell::Log(std::string entry) {
    log.push_back(entry);
    if (onCall) onCall(entry);
}

bool SimShell::SetNotifyIcon(HWND hwnd, UINT id, HICON icon, const std::string& tip) {
    // Stored before logging, so onCall already sees the new icon; the item and open calls record
    // theirs only after it.
    icons[{hwnd, id}] = {icon, tip};
    Log("SetNotifyIcon " + tip);
    return true;
}

void SimShell::RemoveNotifyIcon(HWND hwnd, UINT id) {
    icons.erase({hwnd, id});
    Log("RemoveNotifyIcon");
}

bool SimShell::ShowItems(const std::vector<std::string>& uris) {
    std::string entry = "ShowItems";
    for (const auto& u : uris) entry += " " + u;
    Log(entry);
    if (!fileManagerAnswers) return false;
    shownItems.push_back(uris);
    return true;
}

bool SimShell::OpenWithHandler(const std::string& path) {
    Log("OpenWithHandler " + path);
    if (!handlerOpens) return false;
    opened.push_back(path);
    return true;
}

}  // namespace mivalto::sim
