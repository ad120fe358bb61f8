// Message routing for windows of this thread: calls an owner's handler before and/or after
// a window's own procedure, for the messages listed in two small tables.
//
// How it is bound: one fixed window procedure (RouterWindowProc) replaces the window's
// procedure and finds the window's routing block in a process-wide map. No code is generated
// and no executable memory is allocated. Each dispatch holds a reference to its block, so a
// block that is released while a dispatch on it is still running (the handler stopped the
// capture and destroyed the window) stays valid until that outermost dispatch returns.
//
// Lifecycle of a block: sc_Subclass installs it; sc_UnSubclass empties its tables, sets
// shutdown and drops it from the registry; the next message through it, once no call of the
// previous procedure is in progress (depth 0), puts the previous procedure back and releases
// it. Only one router may route a given window at a time.
//
// Failures are reported by zReportError (an error entry in the event log and a warning box);
// nothing here throws. UI thread only.
#pragma once

#include "platform/user32.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

// The owner's handler: before (true before the previous procedure), handled (set it to
// skip the previous procedure and the after call), result (the message's result so far),
// the message as received, and the user value given to sc_Subclass.
using WindowMessageHandler = std::function<void(bool before, bool& handled, LRESULT& result,
                                                HWND window, UINT message, WPARAM wParam,
                                                LPARAM lParam, intptr_t& userValue)>;

inline constexpr int32_t ALL_MESSAGES = -1;
inline constexpr int32_t MSG_ENTRIES = 32;
inline constexpr int32_t ROUTE_BEFORE = 1;
inline constexpr int32_t ROUTE_AFTER = 2;

// count 0: nothing routed; ALL_MESSAGES: everything; 1..MSG_ENTRIES: entries[0..count-1]
// are message numbers, 0 marks a free slot.
struct MessageTable {
    int32_t count = 0;
    std::array<int32_t, MSG_ENTRIES> entries{};

    bool Routes(UINT message) const;
};

struct RoutingBlock {
    int32_t depth = 0;          // calls into the previous procedure now in progress
    bool shutdown = false;      // routing removed; release at the next message at depth 0
    bool superseded = false;    // a newer block took over the window before this one let go
    HWND window = 0;
    WNDPROC previous = nullptr; // the procedure this block replaced
    WindowMessageHandler handler;
    MessageTable before;
    MessageTable after;
    intptr_t userValue = 0;
};

class MessageRouter {
public:
    enum class Table { Before, After };

    // className names the component in error reports ("WaveInRecorder"); ownHandler is the
    // handler used when sc_Subclass is given no owner.
    MessageRouter(std::string className, WindowMessageHandler ownHandler);
    // Routing of every window still registered is removed (no reports).
    ~MessageRouter();
    MessageRouter(const MessageRouter&) = delete;
    MessageRouter& operator=(const MessageRouter&) = delete;

    // owner: nullopt means this router's own handler; an empty handler is refused.
    bool sc_Subclass(HWND window, intptr_t userValue = 0,
                     std::optional<WindowMessageHandler> owner = std::nullopt);
    void sc_UnSubclass(HWND window);
    void sc_WatchMsg(HWND window, int32_t message, int32_t when);
    void zAddMsg(int32_t message, Table table);
    void zDelMsg(int32_t message, Table table);
    // The window's block (which becomes the current block for zAddMsg/zDelMsg), or nullptr.
    RoutingBlock* zMap_hWnd(HWND window);
    void zReportError(const std::string& routine, const std::string& text);

    // Registered windows (for tests and diagnostics); 0 also when no registry exists yet.
    size_t RegisteredCount() const { return registry_ ? registry_->size() : 0; }
    bool RegistryExists() const { return registry_.has_value(); }

private:
    MessageTable* CurrentTable(Table table);

    std::string className_;
    WindowMessageHandler ownHandler_;
    std::optional<std::map<HWND, std::shared_ptr<RoutingBlock>>> registry_;
    std::shared_ptr<RoutingBlock> current_;
};

// The fixed replacement window procedure of every routed window.
LRESULT RouterWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
