// The message router: before/after paths, table rules, errors, depth and shutdown.
#include "capture/MessageRouter.h"
#include "sim_support.h"

#include <vector>

namespace {

// One handler call as it stood on entry. The result is stored before the handler can change it, so
// a call that goes on to answer 7 is still recorded with the value it was given.
struct Call {
    bool before;
    UINT message;
    LRESULT result;
};

// The window's own procedure: answers 42 and counts what reaches it; on kNest it sends
// kInner to the same window (a nested dispatch) after running `onNest`.
constexpr UINT kMsg = WM_USER + 5;
constexpr UINT kNest = WM_USER + 6;
constexpr UINT kInner = WM_USER + 7;
// Globals, because a window procedure is a plain function with no place for a test's own state.
// SetUp clears them, so nothing carries over from one test to the next.
std::vector<UINT> g_own;
std::function<void()> g_onNest;
std::function<void()> g_afterInner;

LRESULT OwnProc(HWND h, UINT m, WPARAM, LPARAM) {
    g_own.push_back(m);
    if (m == kNest) {
        if (g_onNest) g_onNest();
        SendMessageA(h, kInner, 0, 0);
        // Runs when the inner message has returned but kNest is still being handled, the one
        // moment at which a test can look at the window between the two dispatches.
        if (g_afterInner) g_afterInner();
    }
    return 42;
}

// Fixture with one live window and one router not yet attached to it. A test attaches with
// sc_Subclass, then names messages with sc_WatchMsg. The handler only records unless handleBefore
// makes it answer 7. The error boxes raised on the way collect in `boxes` of the base class.
class Router : public sim_test::SimCapture {
protected:
    void SetUp() override {
        SimCapture::SetUp();
        g_own.clear();
        g_onNest = nullptr;
        g_afterInner = nullptr;
        window = CreateWindowExA(0, "STATIC", "WAVE_IN_WINDOW", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
        // Installed before any subclassing, so that OwnProc is the procedure the router passes
        // messages to and later puts back.
        SetWindowLongA(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&OwnProc));
        router = std::make_unique<MessageRouter>(
            "WaveInRecorder", [this](bool before, bool& handled, LRESULT& result, HWND, UINT message,
                                     WPARAM, LPARAM, intptr_t& userValue) {
                calls.push_back({before, message, result});
                userValues.push_back(userValue);
                if (before && handleBefore) {
                    handled = true;
                    result = 7;
                }
            });
    }
    void TearDown() override {
        // The router goes first, while its window still exists. The window is tested because a
        // test may have destroyed it already.
        router.reset();
        if (IsWindow(window)) DestroyWindow(window);
        SimCapture::TearDown();
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (const auto& b : boxes) t.push_back(b.caption + " | " + b.text);
        return t;
    }
    // Returns a reference into the router's own table, so later changes show through it. Call it
    // only while the window is subclassed: zMap_hWnd shows an error box otherwise.
    MessageTable& After() { return router->zMap_hWnd(window)->after; }

    HWND window = 0;
    std::unique_ptr<MessageRouter> router;
    std::vector<Call> calls;
    std::vector<intptr_t> userValues;
    bool handleBefore = false;
};

TEST_F(Router, AfterOnlyMessageReachesTheHandlerOnceWithTheWindowsResult) {
    ASSERT_TRUE(router->sc_Subclass(window, 9));
    router->sc_WatchMsg(window, kMsg, ROUTE_AFTER);
    EXPECT_EQ(SendMessageA(window, kMsg, 0, 0), 42);
    EXPECT_EQ(SendMessageA(window, kMsg + 100, 0, 0), 42);  // not listed: only the own procedure
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].before);
    EXPECT_EQ(calls[0].result, 42);
    // The 9 given to sc_Subclass comes back with the call as its user value.
    EXPECT_EQ(userValues[0], 9);
    EXPECT_THAT(g_own, ::testing::ElementsAre(kMsg, kMsg + 100));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Router, HandledBeforeSkipsTheWindowAndTheAfterCall) {
    ASSERT_TRUE(router->sc_Subclass(window));
    router->sc_WatchMsg(window, kMsg, ROUTE_BEFORE | ROUTE_AFTER);
    handleBefore = true;
    EXPECT_EQ(SendMessageA(window, kMsg, 0, 0), 7);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].before);
    // The before call starts from 0; the 7 is written after the record is taken and is seen only
    // by the sender.
    EXPECT_EQ(calls[0].result, 0);
    EXPECT_TRUE(g_own.empty());

    // The table is unchanged, but now the handler declines: the message goes before, own
    // procedure, after, and the sender gets 42 again.
    handleBefore = false;
    calls.clear();
    EXPECT_EQ(SendMessageA(window, kMsg, 0, 0), 42);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].before);
    EXPECT_FALSE(calls[1].before);
}

TEST_F(Router, AllMessagesRoutesEverythingUntilDeleted) {
    ASSERT_TRUE(router->sc_Subclass(window));
    router->sc_WatchMsg(window, ALL_MESSAGES, ROUTE_AFTER);
    router->sc_WatchMsg(window, kMsg, ROUTE_AFTER);  // adds nothing to "everything"
    SendMessageA(window, kMsg, 0, 0);
    SendMessageA(window, kMsg + 100, 0, 0);
    EXPECT_EQ(calls.size(), 2u);
    // zDelMsg takes no window and works on the one mapped last, so the window is selected here
    // first.
    router->zMap_hWnd(window);
    router->zDelMsg(ALL_MESSAGES, MessageRouter::Table::After);
    SendMessageA(window, kMsg, 0, 0);
    // The count staying at 2 also shows that watching kMsg on top of ALL_MESSAGES left no entry of
    // its own behind.
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Router, TableFreeSlotsAndOverflow) {
    ASSERT_TRUE(router->sc_Subclass(window));
    // Messages 0x500 to 0x504 take slots 0 to 4, so 0x501 sits in slot 1 and 0x503 in slot 3.
    for (int i = 0; i < 5; ++i) router->sc_WatchMsg(window, 0x500 + i, ROUTE_AFTER);
    router->sc_WatchMsg(window, 0x501, ROUTE_AFTER);  // already there: unchanged
    EXPECT_EQ(After().count, 5);
    router->zDelMsg(0x501, MessageRouter::Table::After);
    router->zDelMsg(0x503, MessageRouter::Table::After);
    EXPECT_EQ(After().count, 5);  // deleting leaves a free slot, the count stays
    EXPECT_EQ(After().entries[1], 0);
    router->sc_WatchMsg(window, 0x600, ROUTE_AFTER);
    EXPECT_EQ(After().entries[1], 0x600);  // the first free slot
    EXPECT_EQ(After().count, 5);
    SendMessageA(window, 0x501, 0, 0);
    SendMessageA(window, 0x600, 0, 0);
    // Of the two messages only 0x600 arrives: 0x501 lost its slot to it and is no longer routed.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message, 0x600u);

    // 0x700 goes into slot 3 and the other 27 are appended to the 5 slots in use, 5 + 27 = 32.
    for (int i = 0; i < 28; ++i) router->sc_WatchMsg(window, 0x700 + i, ROUTE_AFTER);
    // The free slot of 0x503 took the first of those; the table is full at 32.
    EXPECT_EQ(After().count, 32);
    EXPECT_TRUE(boxes.empty());
    router->zDelMsg(0x700, MessageRouter::Table::After);
    // A copy, not a reference, so the comparison below would notice a refused call that had
    // altered the table.
    const MessageTable before = After();
    router->sc_WatchMsg(window, 0x800, ROUTE_AFTER);  // a free slot exists, still refused
    router->sc_WatchMsg(window, 0x701, ROUTE_AFTER);  // present, still refused
    EXPECT_EQ(After().count, before.count);
    EXPECT_EQ(After().entries, before.entries);
    // One box for each refusal. The overflow check goes by the count, still 32 after the deletion,
    // and comes before the search for a free or matching slot.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "Error in WaveInRecorder.zAddMsg");
    EXPECT_EQ(boxes[0].text,
              "Message table overflow. Either increase the value of Const MSG_ENTRIES or use "
              "ALL_MESSAGES instead of specific message values.");
    EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
}

// Provokes the errors one after another and compares the boxes in that order. The order of the
// calls matters: zMap_hWnd words its complaint differently before and after the first successful
// sc_Subclass.
TEST_F(Router, ErrorTexts) {
    router->sc_UnSubclass(window);
    router->zMap_hWnd(window);
    EXPECT_FALSE(router->sc_Subclass(window + 1000));
    EXPECT_FALSE(router->sc_Subclass(window, 0, WindowMessageHandler{}));
    ASSERT_TRUE(router->sc_Subclass(window));
    EXPECT_FALSE(router->sc_Subclass(window));
    // A live window that was not subclassed, so zMap_hWnd fails on the missing routing and not on
    // a bad handle.
    const HWND other = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    router->zMap_hWnd(other);
    // Maps the subclassed window again, so that zDelMsg has a table to search and fails only on
    // the message.
    router->zMap_hWnd(window);
    router->zDelMsg(0x3C0, MessageRouter::Table::Before);
    DestroyWindow(other);
    EXPECT_THAT(Texts(), ::testing::ElementsAre(
        "Error in WaveInRecorder.sc_UnSubclass | Window handle isn't subclassed.",
        "Error in WaveInRecorder.zMap_hWnd | Subclassing hasn't been started.",
        "Error in WaveInRecorder.sc_Subclass | Invalid window handle.",
        "Error in WaveInRecorder.sc_Subclass | Callback method not found.",
        "Error in WaveInRecorder.sc_Subclass | Window handle is already subclassed.",
        "Error in WaveInRecorder.zMap_hWnd | Window handle isn't subclassed.",
        "Error in WaveInRecorder.zDelMsg | Message &H3C0 not found in table."));
    // The refused second subclass left the first routing working.
    router->sc_WatchMsg(window, kMsg, ROUTE_AFTER);
    // One call and not two: a second routing on the window would have reported the message twice.
    SendMessageA(window, kMsg, 0, 0);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Router, UnsubclassStopsTheHandlerAtOnceAndTheNextMessageRestores) {
    ASSERT_TRUE(router->sc_Subclass(window));
    router->sc_WatchMsg(window, kMsg, ROUTE_BEFORE | ROUTE_AFTER);
    router->sc_UnSubclass(window);
    EXPECT_EQ(router->RegisteredCount(), 0u);
    // Unsubclassing drops the registration at once but leaves the router's procedure installed. It
    // forwards one more message without calling the handler and then takes itself off.
    EXPECT_EQ(GetWindowLongA(window, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&RouterWindowProc));
    EXPECT_EQ(SendMessageA(window, kMsg, 0, 0), 42);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(GetWindowLongA(window, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&OwnProc));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Router, ReleaseWaitsForTheOutermostCallOfTheWindowProcedure) {
    ASSERT_TRUE(router->sc_Subclass(window));
    router->sc_WatchMsg(window, ALL_MESSAGES, ROUTE_AFTER);
    LONG_PTR procAfterInner = 0;
    // Unsubclasses while kNest is still inside the window's own procedure, so the outer dispatch
    // has yet to return through the block.
    g_onNest = [&] { router->sc_UnSubclass(window); };
    // The inner message passes with depth 1: the block must still be installed after it.
    g_afterInner = [&] { procAfterInner = GetWindowLongA(window, GWL_WNDPROC); };
    EXPECT_EQ(SendMessageA(window, kNest, 0, 0), 42);
    // Had the inner message released the block, the outer call would have come back to something
    // already gone.
    EXPECT_EQ(procAfterInner, reinterpret_cast<LONG_PTR>(&RouterWindowProc));
    EXPECT_THAT(g_own, ::testing::ElementsAre(kNest, kInner));
    EXPECT_TRUE(calls.empty());  // nothing reached the handler after the unsubclass
    // The outer dispatch, back at depth 0, put the own procedure back.
    EXPECT_EQ(GetWindowLongA(window, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&OwnProc));
}

TEST_F(Router, DestroyingTheWindowFromTheAfterHandlerIsSafe) {
    ASSERT_TRUE(router->sc_Subclass(window));
    router->sc_WatchMsg(window, kMsg, ROUTE_AFTER);
    // Replace the handler's effect: unsubclass and destroy from inside the after call.
    auto local = std::make_unique<MessageRouter>(
        "WaveInRecorder", [&](bool, bool&, LRESULT&, HWND w, UINT, WPARAM, LPARAM, intptr_t&) {
            calls.push_back({false, 0, 0});
            router->sc_UnSubclass(w);
            DestroyWindow(w);
        });
    router->sc_UnSubclass(window);
    SendMessageA(window, WM_NULL, 0, 0);  // let the first block go
    ASSERT_TRUE(local->sc_Subclass(window));
    local->sc_WatchMsg(window, kMsg, ROUTE_AFTER);
    // The handler calls through the name `router`, so the swap makes that name the instance whose
    // handler runs. The first router, already detached, moves to `local` and ends with the test
    // body.
    router.swap(local);
    // The 42 was obtained before the after call, so it still reaches the sender although the
    // window is destroyed in between.
    EXPECT_EQ(SendMessageA(window, kMsg, 0, 0), 42);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_FALSE(IsWindow(window));
    // WM_DESTROY and WM_NCDESTROY reached the own procedure after the block let go.
    EXPECT_THAT(g_own, ::testing::ElementsAre(WM_NULL, kMsg, WM_DESTROY, WM_NCDESTROY));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Router, SubclassAgainBeforeTheOldBlockLetGoKeepsTheNewRouting) {
    ASSERT_TRUE(router->sc_Subclass(window));
    router->sc_UnSubclass(window);
    ASSERT_TRUE(router->sc_Subclass(window));  // the old block still sits on the window
    router->sc_WatchMsg(window, kMsg, ROUTE_AFTER);
    SendMessageA(window, kMsg, 0, 0);
    SendMessageA(window, kMsg, 0, 0);
    EXPECT_EQ(calls.size(), 2u);
    // Two messages, two arrivals: the old block does not pass a message on a second time while the
    // new routing is in place.
    EXPECT_EQ(g_own.size(), 2u);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Router, OneRouterPerWindow) {
    ASSERT_TRUE(router->sc_Subclass(window));
    MessageRouter second("WaveInRecorder", [](bool, bool&, LRESULT&, HWND, UINT, WPARAM, LPARAM,
                                               intptr_t&) {});
    // The refusal comes from another router object, so the check for an existing subclass reaches
    // beyond one router's own list.
    EXPECT_FALSE(second.sc_Subclass(window));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Window handle is already subclassed.");
    router->sc_WatchMsg(window, kMsg, ROUTE_AFTER);
    SendMessageA(window, kMsg, 0, 0);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(g_own.size(), 1u);  // no loop through a second block
}

TEST_F(Router, DestroyedRouterLeavesTheWindowWorking) {
    ASSERT_TRUE(router->sc_Subclass(window));
    router->sc_WatchMsg(window, kMsg, ROUTE_AFTER);
    router.reset();
    EXPECT_EQ(SendMessageA(window, kMsg, 0, 0), 42);
    EXPECT_TRUE(calls.empty());
    // Compared after a message has passed, so the test holds whether the destructor puts the
    // procedure back itself or leaves that to the next message.
    EXPECT_EQ(GetWindowLongA(window, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&OwnProc));
}

}  // namespace
