/*
 * Runs the file, handle, directory and counter functions against the real system. Tests that write
 * files each build their own TempDir, whose destructor removes the whole tree, so they leave
 * nothing for one another. The environment variable is the one process-wide setting changed, and
 * it is unset as soon as it has been read.
 */
#include "platform/kernel32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char tmpl[] = "/tmp/mivalto-k32-XXXXXX";
        // mkdtemp rewrites the X's in place, so tmpl has to be a writable array; path takes a copy
        // before the array goes out of scope.
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

TEST(Kernel32, WholeFileRoundTripAndFirstLine) {
    TempDir dir;
    const auto p = dir / "nu.ini";
    EXPECT_FALSE(ReadFirstLine(p).has_value());
    ASSERT_TRUE(WriteWholeFile(p, "7\r\n"));
    EXPECT_EQ(ReadFirstLine(p).value(), "7");
    ASSERT_TRUE(WriteWholeFile(p, "12\r\nrest"));
    EXPECT_EQ(ReadFirstLine(p).value(), "12");
    // "12", CR LF and "rest" make 2 + 2 + 4 = 8 bytes. An append to the earlier "7\r\n" would give
    // 11.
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
    // Moving by zero from the current position reads the position without changing it.
    EXPECT_EQ(SetFilePointer(h, 0, FILE_CURRENT), 6u);
    EXPECT_EQ(SetFilePointer(h, 2, FILE_BEGIN), 2u);
    ASSERT_TRUE(WriteFile(h, "XY", 2, &n));
    EXPECT_EQ(GetFileSize(h), 6u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(ReadFirstLine(p).value(), "abXYef");
    EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, "a", 1, &n));
    // n still held 2 from the last good write, so zero here means a failed write resets the count.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(CreateFileA((dir / "no/such/dir").c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, 0),
              INVALID_HANDLE_VALUE);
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
    // Equal values are allowed: two reads may fall within one tick.
    EXPECT_LE(a, b);
    EXPECT_GT(f, 0);
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
}

}  // namespace
