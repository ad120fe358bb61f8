#include "capture/MessageRouter.h"

#include "platform/kernel32.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <unordered_map>

namespace {

// Window -> the block whose procedure is installed on it. Entries leave when the block puts
// the previous procedure back, or when the window is destroyed. UI thread only.
std::unordered_map<HWND, std::shared_ptr<RoutingBlock>>& InstalledBlocks() {
    static auto* blocks = new std::unordered_map<HWND, std::shared_ptr<RoutingBlock>>;
    return *blocks;
}

void ForgetInstalled(HWND window, const RoutingBlock* block) {
    auto& blocks = InstalledBlocks();
    auto it = blocks.find(window);
    if (it != blocks.end() && it->second.get() == block) blocks.erase(it);
}

std::string UpperHex(int32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", static_cast<uint32_t>(value));
    return buf;
}

}  // namespace

bool MessageTable::Routes(UINT message) const {
    if (count == ALL_MESSAGES) return true;
    for (int32_t i = 0; i < count && i < MSG_ENTRIES; ++i)
        if (static_cast<UINT>(entries[i]) == message) return true;
    return false;
}

LRESULT RouterWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto& blocks = InstalledBlocks();
    auto it = blocks.find(window);
    if (it == blocks.end()) return DefWindowProcA(window, message, wParam, lParam);
    // Holding the block keeps it, its handler and its tables alive for this whole dispatch,
    // even if the handler removes the routing and destroys the window.
    const std::shared_ptr<RoutingBlock> b = it->second;

    LRESULT result = 0;
    bool handled = false;
    if (b->before.Routes(message) && b->handler) {
        b->handler(true, handled, result, window, message, wParam, lParam, b->userValue);
        if (handled) return result;
    }

    ++b->depth;
    result = CallWindowProcA(b->previous, window, message, wParam, lParam);
    --b->depth;
    if (b->depth == 0 && b->shutdown) {
        if (!b->superseded) {
            SetWindowLongA(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(b->previous));
            ForgetInstalled(window, b.get());
        }
        return result;
    }

    if (b->after.Routes(message) && b->handler)
        b->handler(false, handled, result, window, message, wParam, lParam, b->userValue);
    // The window is gone after this message; no later message can reach the block.
    if (message == WM_NCDESTROY) ForgetInstalled(window, b.get());
    return result;
}

MessageRouter::MessageRouter(std::string className, WindowMessageHandler ownHandler)
    : className_(std::move(className)), ownHandler_(std::move(ownHandler)) {}

MessageRouter::~MessageRouter() {
    if (!registry_) return;
    for (auto& [window, block] : *registry_) {
        block->shutdown = true;
        block->before.count = 0;
        block->after.count = 0;
    }
}

void MessageRouter::zReportError(const std::string& routine, const std::string& text) {
    const std::string where = className_ + "." + routine;
    ReportEventError(where + ": " + text);
    MessageBoxA(0, (text + ".").c_str(), ("Error in " + where).c_str(), MB_OK | MB_ICONEXCLAMATION);
}

bool MessageRouter::sc_Subclass(HWND window, intptr_t userValue,
                                std::optional<WindowMessageHandler> owner) {
    if (!IsWindow(window)) {
        zReportError("sc_Subclass", "Invalid window handle");
        return false;
    }
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId()) {
        zReportError("sc_Subclass", "Window handle belongs to another process");
        return false;
    }
    WindowMessageHandler handler = owner ? std::move(*owner) : ownHandler_;
    if (!handler) {
        zReportError("sc_Subclass", "Callback method not found");
        return false;
    }
    if (!registry_) registry_.emplace();

    std::shared_ptr<RoutingBlock> block;
    try {
        block = std::make_shared<RoutingBlock>();
    } catch (const std::bad_alloc&) {
        SetLastError(ENOMEM);
        zReportError("sc_Subclass", "VirtualAlloc failed, error: " + std::to_string(GetLastError()));
        return false;
    }

    // One router per window: a window routed by another router counts as subclassed too,
    // unless that routing is only waiting to let go (shutdown set).
    auto& installed = InstalledBlocks();
    auto live = installed.find(window);
    const bool routedElsewhere = live != installed.end() && !live->second->shutdown;
    if (registry_->count(window) || routedElsewhere) {
        zReportError("sc_Subclass", "Window handle is already subclassed");
        return false;
    }

    block->window = window;
    block->handler = std::move(handler);
    block->userValue = userValue;

    const LONG_PTR replaced =
        SetWindowLongA(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&RouterWindowProc));
    if (replaced == 0) {
        zReportError("sc_Subclass", "SetWindowLong failed, error #" + std::to_string(GetLastError()));
        return false;
    }
    block->previous = reinterpret_cast<WNDPROC>(replaced);
    if (live != installed.end()) {
        // An unsubclassed block still sits on the window: take over its place in the chain
        // so that it never puts its predecessor back over us.
        live->second->superseded = true;
        block->previous = live->second->previous;
        live->second = block;
    } else {
        installed.emplace(window, block);
    }
    registry_->emplace(window, block);
    return true;
}

RoutingBlock* MessageRouter::zMap_hWnd(HWND window) {
    if (!registry_) {
        zReportError("zMap_hWnd", "Subclassing hasn't been started");
        return nullptr;
    }
    auto it = registry_->find(window);
    if (it == registry_->end()) {
        zReportError("zMap_hWnd", "Window handle isn't subclassed");
        return nullptr;
    }
    current_ = it->second;
    return current_.get();
}

void MessageRouter::sc_WatchMsg(HWND window, int32_t message, int32_t when) {
    if (!zMap_hWnd(window)) return;
    if (when & ROUTE_BEFORE) zAddMsg(message, Table::Before);
    if (when & ROUTE_AFTER) zAddMsg(message, Table::After);
}

MessageTable* MessageRouter::CurrentTable(Table table) {
    if (!current_) return nullptr;
    return table == Table::Before ? &current_->before : &current_->after;
}

void MessageRouter::zAddMsg(int32_t message, Table table) {
    MessageTable* t = CurrentTable(table);
    if (!t) return;
    if (message == ALL_MESSAGES) {
        t->count = ALL_MESSAGES;
        return;
    }
    // Checked first: a full table refuses even a message it holds or one a free slot could take.
    if (t->count >= MSG_ENTRIES) {
        zReportError("zAddMsg",
                     "Message table overflow. Either increase the value of Const MSG_ENTRIES or "
                     "use ALL_MESSAGES instead of specific message values");
        return;
    }
    // A table that routes everything already covers the message; narrowing it to this one
    // message would silently drop the rest.
    if (t->count == ALL_MESSAGES) return;
    const int32_t count = t->count;
    for (int32_t i = 0; i < count; ++i) {
        if (t->entries[i] == 0) {
            t->entries[i] = message;
            return;
        }
        if (t->entries[i] == message) return;
    }
    t->entries[count] = message;
    t->count = count + 1;
}

void MessageRouter::zDelMsg(int32_t message, Table table) {
    MessageTable* t = CurrentTable(table);
    if (!t) return;
    if (message == ALL_MESSAGES) {
        t->count = 0;
        return;
    }
    for (int32_t i = 0; i < t->count && i < MSG_ENTRIES; ++i) {
        if (t->entries[i] == message) {
            t->entries[i] = 0;
            return;
        }
    }
    zReportError("zDelMsg", "Message &H" + UpperHex(message) + " not found in table");
}

void MessageRouter::sc_UnSubclass(HWND window) {
    if (!registry_) {
        zReportError("sc_UnSubclass", "Window handle isn't subclassed");
        return;
    }
    if (RoutingBlock* b = zMap_hWnd(window)) {
        b->shutdown = true;
        zDelMsg(ALL_MESSAGES, Table::Before);
        zDelMsg(ALL_MESSAGES, Table::After);
    }
    registry_->erase(window);
}
