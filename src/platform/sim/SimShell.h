// A recording shell backend for tests: a notification area that can be there or not, a file
// manager that takes items or not, a handler that opens files or not, and a log of every
// call in order.
#pragma once

#include "platform/shell32.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mivalto::sim {

class SimShell : public ShellBackend {
public:
    struct Icon {
        HICON icon = 0;
        std::string tip;
    };

    // --- scripting ---
    bool trayAvailable = true;
    bool fileManagerAnswers = true;
    bool handlerOpens = true;

    // --- what happened ---
    // One line per call: "SetNotifyIcon <tip>", "RemoveNotifyIcon", "ShowItems <uri> ...",
    // "OpenWithHandler <path>".
    std::vector<std::string> log;
    std::map<std::pair<HWND, UINT>, Icon> icons;  // shown now
    std::vector<std::vector<std::string>> shownItems;
    std::vector<std::string> opened;
    // Called inside each call, after it is logged (to look at the caller's state then).
    std::function<void(const std::string& entry)> onCall;

    bool NotifyAreaAvailable() override { return trayAvailable; }
    bool SetNotifyIcon(HWND hwnd, UINT id, HICON icon, const std::string& tip) override;
    void RemoveNotifyIcon(HWND hwnd, UINT id) override;
    bool ShowItems(const std::vector<std::string>& uris) override;
    bool OpenWithHandler(const std::string& path) override;

private:
    void Log(std::string entry);
};

}  // namespace mivalto::sim
