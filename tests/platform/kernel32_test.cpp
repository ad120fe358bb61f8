/*
 * Runs the Win32-style file, handle, folder and timer calls against the real file system,
 * environment and user accounts. File tests work in a temporary folder that is removed with its
 * TempDir object. Folder lookups depend on environment variables and on the user, so the tests set
 * those up around each call. The environment belongs to the whole process, which is why ScopedEnv
 * puts old values back, and why the test that gives up root does so in a forked child.
 */
#include "platform/kernel32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // picked.
        char tmpl[] = "/tmp/mivalto-k32-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

TEST(Kernel32, WholeFileRoundTripAndFirstLine) {
    TempDir dir;
    const auto p = dir / "nu.ini";
    // A missing file gives no value at all, which callers can tell from an empty first line.
    EXPECT_FALSE(ReadFirstLine(p).has_value());
    ASSERT_TRUE(WriteWholeFile(p, "7\r\n"));
    EXPECT_EQ(ReadFirstLine(p).value(), "7");
    ASSERT_TRUE(WriteWholeFile(p, "12\r\nrest"));
    EXPECT_EQ(ReadFirstLine(p).value(), "12");
    // Two digits, CR, LF and four letters make 8 bytes: the line end is stored as given.
    EXPECT_EQ(FileLength(p), 8);
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}

TEST(Kernel32, CreateEmptyFileKeepsExistingContent) {
    TempDir dir;
    const auto p = dir / "a.wav";
    ASSERT_TRUE(CreateEmptyFile(p));
    EXPECT_EQ(FileLength(p), 0);
    ASSERT_TRUE(WriteWholeFile(p, "data"));
    // On an existing file the call succeeds and leaves the 4 bytes alone.
    ASSERT_TRUE(CreateEmptyFile(p));
    EXPECT_EQ(FileLength(p), 4);
    EXPECT_TRUE(FileExists(p));
    EXPECT_TRUE(DeleteFileA(p.c_str()));
    EXPECT_FALSE(FileExists(p));
    EXPECT_FALSE(DeleteFileA(p.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
}

TEST(Kernel32, HandleWriteSeekAndSize) {
    TempDir dir;
    const auto p = dir / "f.bin";
    HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "abcdef", 6, &n));
    EXPECT_EQ(n, 6u);
    // Moving by 0 from the current position changes nothing and returns the offset, here the end
    // of the six bytes just written.
    EXPECT_EQ(SetFilePointer(h, 0, FILE_CURRENT), 6u);
    EXPECT_EQ(SetFilePointer(h, 2, FILE_BEGIN), 2u);
    // Written at offset 2, XY replaces c and d. The file stays 6 bytes long and reads abXYef.
    ASSERT_TRUE(WriteFile(h, "XY", 2, &n));
    EXPECT_EQ(GetFileSize(h), 6u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(ReadFirstLine(p).value(), "abXYef");
    EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, "a", 1, &n));
    // n still held 2 from the last good write, so 0 shows that a failed write resets the count.
    EXPECT_EQ(n, 0u);
    // The parent folders do not exist. CREATE_ALWAYS makes a file but no folders, so the call
    // fails.
    EXPECT_EQ(CreateFileA((dir / "no/such/dir").c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, 0),
              INVALID_HANDLE_VALUE);
}

// Sets or unsets (nullopt) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        // Copied into a string before the variable changes, since setenv or unsetenv may
        // invalidate the pointer that getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        // A variable that was unset is unset again, not left empty.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Kernel32, UserDataHomeFromTheEnvironmentThenTheAccount) {
    const passwd* account = ::getpwuid(::getuid());
    std::string fromAccount;
    // The account's home counts only if it is an absolute path, is not the root and exists as a
    // folder. Otherwise the expected answer stays empty.
    if (account && account->pw_dir && account->pw_dir[0] == '/' && std::string(account->pw_dir) != "/" &&
        std::filesystem::is_directory(account->pw_dir))
        fromAccount = std::string(account->pw_dir) + "/.local/share";
    struct Row {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string expected;
    };
    const Row rows[] = {
        {"/x/data", "/h", "/x/data"},
        {"relative/data", "/h", "/h/.local/share"},  // a relative XDG_DATA_HOME is ignored
        {std::nullopt, "/h", "/h/.local/share"},
        {"", "", fromAccount},                        // both empty: the account's home
        {std::nullopt, std::nullopt, fromAccount},
        {std::nullopt, "h", fromAccount},             // a relative HOME is no home
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.xdg.value_or("(unset)") + " / " + r.home.value_or("(unset)"));
        // Both objects end with each pass of the loop, so every row starts from the original
        // environment.
        const ScopedEnv xdg("XDG_DATA_HOME", r.xdg);
        const ScopedEnv home("HOME", r.home);
        EXPECT_EQ(UserDataHome(), r.expected);
    }
}

TEST(Kernel32, CopyInAReadOnlyFolderWithoutAnyHomeWritesNowhere) {
    // A user without an account entry or a home, for whom the test's own folder is read-only:
    // the program directory is empty (the program refuses to start), never the executable's
    // folder or the root.
    constexpr uid_t kNobodyKnown = 54321;
    if (::getuid() != 0) GTEST_SKIP() << "needs root to become a user without an account";
    if (::getpwuid(kNobodyKnown) != nullptr) GTEST_SKIP() << "uid " << kNobodyKnown << " has an account here";
    // A process that gives up root for good cannot take it back, so a child does it and reports
    // through its exit code.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("MIVALTO_HOME");
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        // Groups go first and the user last: once the user ID has changed, the process may no
        // longer change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobodyKnown, kNobodyKnown, kNobodyKnown) != 0 ||
            ::setresuid(kNobodyKnown, kNobodyKnown, kNobodyKnown) != 0)
            ::_exit(3);
        if (::access(ExecutableDirectory().c_str(), W_OK) == 0) ::_exit(77);  // a folder anyone may write
        ::_exit(ProgramDirectory().empty() && UserDataHome().empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code means something only if the child ended by exiting, not by a signal, so this
    // is checked before WEXITSTATUS is used.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the test's folder is writable by anyone";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not change user; 1: a folder was chosen";
}

TEST(Kernel32, ProgramDirectoryAndCounter) {
    TempDir dir;
    ::setenv("MIVALTO_HOME", dir.path.c_str(), 1);
    EXPECT_EQ(ProgramDirectory(), dir.path.string());
    ::unsetenv("MIVALTO_HOME");
    EXPECT_FALSE(ExecutableDirectory().empty());
    int64_t a = 0, b = 0, f = 0;
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    // Equality is allowed, as two readings may fall on the same tick.
    EXPECT_LE(a, b);
    EXPECT_GT(f, 0);
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
}

}  // namespace
