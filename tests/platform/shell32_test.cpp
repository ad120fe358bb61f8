// shell32 on the recording backend: the icon record's checks and its callback message, file
// URIs, item lists, the folder view with its fallback, opening a document.
#include "platform/shell32.h"
#include "platform/messageloop.h"

#include "platform/sim/SimShell.h"
#include "platform/user32.h"
#include "support/Readers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

struct Posted {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};
// Filled by RecordingProc only as messages are dispatched, so a test has to pump before it reads
// what was posted.
std::vector<Posted> g_posted;

LRESULT RecordingProc(HWND, UINT msg, WPARAM w, LPARAM l) {
    g_posted.push_back({msg, w, l});
    return 0;
}

class Shell32 : public ::testing::Test {
protected:
    void SetUp() override {
        // Pumping comes before the clear: a message left by an earlier test may still land in
        // g_posted, and the clear then drops it.
        PumpMessages();
        g_posted.clear();
        // The fixture keeps its own share of the backend, so a test can read what was recorded and
        // switch its answers while the shell functions use it.
        shell_ = std::make_shared<mivalto::sim::SimShell>();
        SetShellBackend(shell_);
        hwnd_ = CreateWindowExA(0, "STATIC", "tray owner", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
        SetWindowLongA(hwnd_, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingProc));
    }
    void TearDown() override {
        SetShellBackend(nullptr);
        DestroyWindow(hwnd_);
    }

    // Builds a record that passes the checks, for window hwnd_ and id 3. The callback message and
    // the icon are filled in whatever the flags say, so a test can show that a field without its
    // flag is ignored. The tip with its terminator must fit in szTip.
    NOTIFYICONDATAA Record(UINT flags, const char* tip = "Mivalto", uint32_t icon = 5) const {
        NOTIFYICONDATAA d{};
        d.cbSize = sizeof d;
        d.hWnd = static_cast<uint32_t>(hwnd_);
        d.uID = 3;
        d.uFlags = flags;
        d.uCallbackMessage = 1147;
        d.hIcon = icon;
        // Spaces instead of zeros behind the terminator: code that read the whole array and not up
        // to the first null would give a tip unequal to "Mivalto".
        std::memset(d.szTip, ' ', sizeof d.szTip);
        std::memcpy(d.szTip, tip, std::strlen(tip) + 1);
        return d;
    }

    std::string Touch(const std::string& name) const {
        const std::string p = dir_ / name;
        // The temporary stream closes at the end of this statement, so the file is on disk, one
        // byte long, before its path is returned.
        std::ofstream(p) << "x";
        return p;
    }

    std::shared_ptr<mivalto::sim::SimShell> shell_;
    HWND hwnd_ = 0;
    testsupport::TempDir dir_;
};

}  // namespace

TEST_F(Shell32, IconRecordIsCheckedAndKeyedByWindowAndId) {
    NOTIFYICONDATAA d = Record(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    NOTIFYICONDATAA bad = d;
    bad.cbSize = 504;  // a later, longer form of the record
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &bad));
    bad = d;
    bad.hWnd = 12345;
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &bad));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, nullptr));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &d)) << "deleted an icon never added";
    // The refused calls, the delete of an unknown icon among them, left no trace in the backend's
    // log.
    EXPECT_TRUE(shell_->log.empty());

    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &d)) << "added twice";
    const auto key = std::make_pair(hwnd_, UINT{3});
    EXPECT_EQ(shell_->icons.at(key).tip, "Mivalto");
    EXPECT_EQ(shell_->icons.at(key).icon, 5u);

    // A modify changes what its flags name and keeps the rest.
    NOTIFYICONDATAA tipOnly = Record(NIF_TIP, "Mivalto 录音中", 9);
    // The record carries icon 9 but only NIF_TIP, so the tip changes and the icon stays 5.
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &tipOnly));
    EXPECT_EQ(shell_->icons.at(key).tip, "Mivalto 录音中");
    EXPECT_EQ(shell_->icons.at(key).icon, 5u);

    EXPECT_FALSE(Shell_NotifyIconA(7, &d));
    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &d));
    EXPECT_TRUE(shell_->icons.empty());
    EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &d));

    // Without a desktop nothing is added.
    SetShellBackend(nullptr);
    // The same record was accepted above, so the refusal comes from the missing backend and not
    // from the record's checks.
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &d));
    EXPECT_FALSE(NotifyAreaAvailable());
}

TEST_F(Shell32, MouseEventsArriveAsTheCallbackMessage) {
    NOTIFYICONDATAA d = Record(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
    // An event is queued for the owner window, not delivered at once. Of the three calls here two
    // are accepted, hence the pump's count of 2.
    EXPECT_TRUE(NotifyIconMouseEvent(hwnd_, 3, WM_RBUTTONDOWN));
    EXPECT_TRUE(NotifyIconMouseEvent(hwnd_, 3, WM_RBUTTONUP));
    EXPECT_FALSE(NotifyIconMouseEvent(hwnd_, 4, WM_RBUTTONUP)) << "an icon that was never added";
    EXPECT_EQ(PumpMessages(), 2);
    ASSERT_EQ(g_posted.size(), 2u);
    EXPECT_EQ(g_posted[0].msg, 1147u);
    // wParam carries the icon's id and lParam the mouse message: WM_RBUTTONDOWN is 0x204, which is
    // 516, and WM_RBUTTONUP is 517.
    EXPECT_EQ(g_posted[0].wParam, 3u);
    EXPECT_EQ(g_posted[0].lParam, 516);
    EXPECT_EQ(g_posted[1].lParam, 517);

    // An icon without a callback message reports nothing; a deleted one neither.
    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &d));
    EXPECT_FALSE(NotifyIconMouseEvent(hwnd_, 3, WM_LBUTTONDOWN));
    // uCallbackMessage is still 1147 in this record; it is the absent NIF_MESSAGE that keeps the
    // icon quiet.
    NOTIFYICONDATAA quiet = Record(NIF_ICON | NIF_TIP);
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &quiet));
    EXPECT_FALSE(NotifyIconMouseEvent(hwnd_, 3, WM_LBUTTONDOWN));
    EXPECT_EQ(PumpMessages(), 0);
}

TEST(FileUri, EncodesEveryByteButTheUnreservedOnes) {
    // Encoding goes byte by byte over the UTF-8 text: 录 is the bytes E5 BD 95 and becomes
    // %E5%BD%95. The slash stays as the separator, while quotes, parentheses and the newline are
    // escaped too.
    const std::pair<std::string, std::string> rows[] = {
        {"/tmp/take.wav", "file:///tmp/take.wav"},
        {"/a b/c", "file:///a%20b/c"},
        {"/it's \"x\"", "file:///it%27s%20%22x%22"},
        {"/录音1.wav", "file:///%E5%BD%95%E9%9F%B31.wav"},
        {"/50%#?&;$(x)", "file:///50%25%23%3F%26%3B%24%28x%29"},
        {"/new\nline", "file:///new%0Aline"},
        {"/A-Z_a~z.0", "file:///A-Z_a~z.0"},
    };
    for (const auto& [path, uri] : rows) EXPECT_EQ(FileUriFromPath(path), uri) << path;
}

TEST_F(Shell32, ItemListsHoldAbsolutePathsOfWhatExists) {
    const std::string file = Touch("take one.wav");
    // Null, empty and missing paths all give a null list, so a caller has to test the result
    // before using it.
    EXPECT_EQ(ILCreateFromPathA(nullptr), nullptr);
    EXPECT_EQ(ILCreateFromPathA(""), nullptr);
    EXPECT_EQ(ILCreateFromPathA((dir_ / "missing.wav").c_str()), nullptr);

    PIDLIST_ABSOLUTE a = ILCreateFromPathA(file.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ILGetPath(a), file);
    ILFree(a);
    // A folder with a trailing slash, a path through "..", a relative path.
    PIDLIST_ABSOLUTE folder = ILCreateFromPathA((dir_.path() + "/").c_str());
    EXPECT_EQ(ILGetPath(folder), dir_.path());
    ILFree(folder);
    // Goes up out of the folder and back in by its name; the list must hold the plain path, with
    // the ".." resolved.
    PIDLIST_ABSOLUTE dotted = ILCreateFromPathA((dir_.path() + "/../" + std::filesystem::path(dir_.path()).filename().string() + "/take one.wav").c_str());
    EXPECT_EQ(ILGetPath(dotted), file);
    ILFree(dotted);
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    PIDLIST_ABSOLUTE relative = ILCreateFromPathA("take one.wav");
    // The working directory belongs to the whole process, so it is put back at once. Reading the
    // list only afterwards shows that the relative path was made absolute when the list was
    // created.
    std::filesystem::current_path(cwd);
    EXPECT_EQ(ILGetPath(relative), file);
    ILFree(relative);
    ILFree(nullptr);
}

TEST_F(Shell32, FolderViewSelectsTheItemOrOpensTheFolder) {
    const std::string file = Touch("a 'b'.wav");
    const std::string other = Touch("c.wav");
    PIDLIST_ABSOLUTE item = ILCreateFromPathA(file.c_str());
    PIDLIST_ABSOLUTE second = ILCreateFromPathA(other.c_str());
    PIDLIST_ABSOLUTE folder = ILCreateFromPathA(dir_.path().c_str());
    PIDLIST_ABSOLUTE root = ILCreateFromPathA("/");

    // With no children given, the first list is itself the item to select, and its URI is what the
    // file manager receives.
    EXPECT_EQ(SHOpenFolderAndSelectItems(item, 0, nullptr, 0), S_OK);
    ASSERT_EQ(shell_->shownItems.size(), 1u);
    EXPECT_EQ(shell_->shownItems[0], std::vector<std::string>{FileUriFromPath(file)});

    // Several items of one folder; an item elsewhere is refused before anything is shown.
    const PCUITEMID_CHILD both[] = {item, second};
    // With children given, the first list is the folder and the children are full item lists, not
    // names relative to it.
    EXPECT_EQ(SHOpenFolderAndSelectItems(folder, 2, both, 0), S_OK);
    EXPECT_EQ(shell_->shownItems[1], (std::vector<std::string>{FileUriFromPath(file), FileUriFromPath(other)}));
    // The file lies somewhere below "/", but its own folder is dir_; an item must sit directly in
    // the folder that is passed.
    const PCUITEMID_CHILD elsewhere[] = {item};
    EXPECT_EQ(SHOpenFolderAndSelectItems(root, 1, elsewhere, 0), E_INVALIDARG);
    EXPECT_EQ(SHOpenFolderAndSelectItems(nullptr, 0, nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(SHOpenFolderAndSelectItems(folder, 1, nullptr, 0), E_INVALIDARG);
    // Still the two successful calls: none of the three invalid ones reached the file manager.
    EXPECT_EQ(shell_->shownItems.size(), 2u);

    // No file manager: the folder that holds the item opens, without a selection.
    shell_->fileManagerAnswers = false;
    // S_FALSE tells the fallback from a real selection. The folder is handed over as a plain path,
    // where the file manager was given URIs.
    EXPECT_EQ(SHOpenFolderAndSelectItems(item, 0, nullptr, 0), S_FALSE);
    EXPECT_EQ(shell_->opened, std::vector<std::string>{dir_.path()});
    shell_->handlerOpens = false;
    // With the fallback refused as well there is nothing left to try, so the call fails, just as
    // it does with no backend.
    EXPECT_EQ(SHOpenFolderAndSelectItems(item, 0, nullptr, 0), E_FAIL);
    SetShellBackend(nullptr);
    EXPECT_EQ(SHOpenFolderAndSelectItems(item, 0, nullptr, 0), E_FAIL);

    for (auto* l : {item, second, folder, root}) ILFree(l);
}

TEST_F(Shell32, ShellExecuteOpensAnExistingFileWithItsHandler) {
    const std::string page = Touch("bangzhu.htm");
    // As on Windows, a result above 32 means success, and the SE_ERR codes lie at or below it.
    EXPECT_GT(ShellExecuteA(hwnd_, "open", page.c_str()), 32);
    // A null verb works like "open", and the "/./" is resolved, so the handler gets the same path
    // both times.
    EXPECT_GT(ShellExecuteA(0, nullptr, (dir_.path() + "/./bangzhu.htm").c_str()), 32);
    EXPECT_EQ(shell_->opened, (std::vector<std::string>{page, page}));

    EXPECT_EQ(ShellExecuteA(0, "open", (dir_ / "missing.htm").c_str()), SE_ERR_FNF);
    EXPECT_EQ(ShellExecuteA(0, "open", nullptr), SE_ERR_FNF);
    // The file exists here, so it is the verb that is refused; a missing file gives SE_ERR_FNF
    // instead.
    EXPECT_EQ(ShellExecuteA(0, "print", page.c_str()), SE_ERR_NOASSOC);
    shell_->handlerOpens = false;
    EXPECT_EQ(ShellExecuteA(0, "open", page.c_str()), SE_ERR_NOASSOC);
    // Only the two successful opens are recorded; the handler's refusal just above added nothing.
    EXPECT_EQ(shell_->opened.size(), 2u);
}
