/*
 * Backs a small set of Win32-style file, process and clock calls with POSIX ones, and adds helpers
 * for whole files, advisory locks and the choice of folders. A handle is a descriptor widened to
 * HANDLE, so what CreateFileA, ClaimFile or LockFolder returns ends in CloseHandle, which also
 * drops a lock held through it. Failure codes pass through one per-thread variable, mostly by way
 * of fail(). The folder lookups build on one another: the executable's folder leads to the
 * installed data folder, and an empty answer there means the copy is not installed.
 */
#include "platform/kernel32.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

// One per thread, so a failure elsewhere cannot replace the code this thread is about to read.
// Success does not reset it: it means something only after a reported failure or a short write.
thread_local DWORD lastError = 0;

// Call it straight after the failing call, since another library call may change errno. The FALSE
// result lets callers report failure in one return statement.
BOOL fail() {
    lastError = static_cast<DWORD>(errno);
    return FALSE;
}

}  // namespace

HANDLE CreateFileA(const char* path, DWORD access, DWORD /*share*/, DWORD disposition, DWORD /*flags*/) {
    if (path == nullptr) {
        lastError = EINVAL;
        return INVALID_HANDLE_VALUE;
    }
    int oflags = O_CLOEXEC;
    const bool read = access & GENERIC_READ;
    const bool write = access & GENERIC_WRITE;
    // The access bits can be combined, but the POSIX modes are values of one field and cannot be
    // or-ed together. With neither bit set the file opens read-only.
    oflags |= (read && write) ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    if (disposition == CREATE_ALWAYS) oflags |= O_CREAT | O_TRUNC;
    int fd;
    do {
        fd = ::open(path, oflags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        lastError = static_cast<DWORD>(errno);
        return INVALID_HANDLE_VALUE;
    }
    return fd;
}

BOOL WriteFile(HANDLE h, const void* data, DWORD n, DWORD* written) {
    if (written) *written = 0;
    if (h < 0) {
        lastError = EBADF;
        return FALSE;
    }
    auto p = static_cast<const char*>(data);
    DWORD done = 0;
    // One write may take only part of the data, so the loop goes on from what is done. With n =
    // 10, if 6 bytes go out and the next call fails with ENOSPC, the result is TRUE, *written is 6
    // and the last error is ENOSPC.
    while (done < n) {
        const ssize_t r = ::write(static_cast<int>(h), p + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (done == 0) return fail();
            lastError = static_cast<DWORD>(errno);
            break;  // short write: report what the file took
        }
        // No progress and no error: stopping here avoids an endless loop and reports a short
        // write.
        if (r == 0) break;
        done += static_cast<DWORD>(r);
    }
    if (written) *written = done;
    return TRUE;
}

BOOL WriteFileAt(HANDLE h, int64_t offset, const void* data, DWORD n, DWORD* written) {
    if (written) *written = 0;
    if (h < 0) {
        lastError = EBADF;
        return FALSE;
    }
    auto p = static_cast<const char*>(data);
    DWORD done = 0;
    while (done < n) {
        // The offset advances with the data: after 4 bytes at offset 100 the next call writes at
        // 104. The handle's own position stays put, so sequential WriteFile calls can go on around
        // it.
        const ssize_t r = ::pwrite(static_cast<int>(h), p + done, n - done, offset + done);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (done == 0) return fail();
            lastError = static_cast<DWORD>(errno);
            break;
        }
        if (r == 0) break;
        done += static_cast<DWORD>(r);
    }
    if (written) *written = done;
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE h) {
    if (h < 0) {
        lastError = EBADF;
        return FALSE;
    }
    return ::fdatasync(static_cast<int>(h)) == 0 ? TRUE : fail();
}

DWORD SetFilePointer(HANDLE h, LONG distance, DWORD method) {
    // A method other than FILE_CURRENT or FILE_END counts from the start of the file.
    const int whence = method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : SEEK_SET;
    const off_t r = ::lseek(static_cast<int>(h), distance, whence);
    if (r < 0) {
        lastError = static_cast<DWORD>(errno);
        return INVALID_SET_FILE_POINTER;
    }
    return static_cast<DWORD>(r);
}

BOOL SetEndOfFile(HANDLE h) {
    // Seeking by 0 from the current position reads it without moving it.
    const off_t at = ::lseek(static_cast<int>(h), 0, SEEK_CUR);
    if (at < 0) return fail();
    // A position beyond the end lengthens the file instead, and the gap reads as zeros.
    return ::ftruncate(static_cast<int>(h), at) == 0 ? TRUE : fail();
}

int64_t GetFileSize64(HANDLE h) {
    struct stat st {};
    if (h < 0 || ::fstat(static_cast<int>(h), &st) != 0) {
        // errno is meaningful only if fstat ran; a negative handle skips that call, so its code is
        // chosen here.
        lastError = static_cast<DWORD>(h < 0 ? EBADF : errno);
        return -1;
    }
    return st.st_size;
}

DWORD GetFileSize(HANDLE h) {
    const int64_t n = GetFileSize64(h);
    // Only the low 32 bits survive: 5,368,709,120 bytes come back as 1,073,741,824. Use
    // GetFileSize64 where files may reach 4 GiB.
    return n < 0 ? INVALID_SET_FILE_POINTER : static_cast<DWORD>(n);
}

BOOL CloseHandle(HANDLE h) {
    if (h < 0) {
        lastError = EBADF;
        return FALSE;
    }
    return ::close(static_cast<int>(h)) == 0 ? TRUE : fail();
}

std::optional<std::string> ReadFirstLine(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        lastError = static_cast<DWORD>(errno);
        return std::nullopt;
    }
    std::string line;
    std::getline(in, line);
    // getline has already removed the LF, and binary mode leaves the CR in place, so "abc\r\n"
    // becomes "abc".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
    // The process id keeps two running copies from writing the same temporary file. It lies in the
    // target's folder because rename cannot cross file systems.
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail();
    DWORD written = 0;
    // WriteFile returns TRUE for a short write too, so the count must be compared as well. The
    // sync comes before the rename, so the final name is not given to data still waiting to reach
    // the device.
    const bool ok = WriteFile(fd, text.data(), static_cast<DWORD>(text.size()), &written) &&
                    written == text.size() && ::fsync(fd) == 0;
    // Saved before close and unlink, which may change errno.
    if (!ok) lastError = static_cast<DWORD>(errno);
    ::close(fd);
    // After a failed write the rename is skipped, so the old file stays as it was and only the
    // temporary one is removed.
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        if (ok) lastError = static_cast<DWORD>(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool CreateEmptyFile(const std::string& path) {
    // Without O_TRUNC existing content survives, and without O_EXCL an existing file is no error.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail();
    ::close(fd);
    return true;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

BOOL DeleteFileA(const char* path) {
    return ::unlink(path) == 0 ? TRUE : fail();
}

BOOL GetDiskFreeSpaceExA(const char* folder, uint64_t* freeBytesAvailable, uint64_t* totalBytes,
                         uint64_t* totalFreeBytes) {
    struct statvfs v {};
    if (folder == nullptr || ::statvfs(folder, &v) != 0) return fail();
    // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is zero.
    const uint64_t unit = v.f_frsize ? v.f_frsize : v.f_bsize;
    // f_bavail leaves out blocks reserved for privileged users, while f_bfree below includes them.
    // With a unit of 4096, 1000 available blocks give 4,096,000 bytes.
    if (freeBytesAvailable) *freeBytesAvailable = static_cast<uint64_t>(v.f_bavail) * unit;
    if (totalBytes) *totalBytes = static_cast<uint64_t>(v.f_blocks) * unit;
    if (totalFreeBytes) *totalFreeBytes = static_cast<uint64_t>(v.f_bfree) * unit;
    return TRUE;
}

int64_t FileLength(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        fail();
        return -1;
    }
    return st.st_size;
}

PathKind PathKindOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        fail();  // also a folder that cannot be searched: the open that follows says why
        return PathKind::Missing;
    }
    return S_ISREG(st.st_mode) ? PathKind::RegularFile : PathKind::Other;
}

bool CreateDirectoryTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) lastError = static_cast<DWORD>(ec.value());
    // The answer comes from looking at the path, so a folder that already existed counts as
    // success. This call overwrites ec, which is why the creation error is stored first.
    return std::filesystem::is_directory(path, ec);
}

HANDLE ClaimFile(const std::string& path, bool create) {
    // The lock belongs to this opening of the file, so a second ClaimFile in the same process
    // conflicts too. O_CLOEXEC keeps a program started by exec from inheriting the descriptor and
    // holding the claim on.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (fd < 0) {
        fail();
        return INVALID_HANDLE_VALUE;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        lastError = errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : static_cast<DWORD>(errno);
        ::close(fd);
        return INVALID_HANDLE_VALUE;
    }
    return fd;
}

bool FileClaimed(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Tests by trying to take the lock: only a refusal because of another holder counts, and other
    // errors read as unclaimed. A claim held by this very process is reported as well.
    const bool claimed = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // also ends the test lock
    return claimed;
}

HANDLE LockFolder(const std::string& path, int timeoutMs) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fail();
        return INVALID_HANDLE_VALUE;
    }
    // Held only for a few file operations by the other copy: poll briefly, never hang.
    for (int waited = 0;; waited += 5) {
        // Tries before looking at the time, so a timeout of 0 still makes one attempt. With
        // timeoutMs = 12 the attempts come at about 0, 5, 10 and 15 ms.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno != EWOULDBLOCK || waited >= timeoutMs) break;
        ::usleep(5000);
    }
    lastError = errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : static_cast<DWORD>(errno);
    ::close(fd);
    return INVALID_HANDLE_VALUE;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

// Counts nanoseconds on a clock that setting the system time does not move: 2 s and 5 ns give
// 2,000,000,005. The scale must match QueryPerformanceFrequency.
BOOL QueryPerformanceCounter(int64_t* count) {
    timespec ts {};
    if (count == nullptr || ::clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return FALSE;
    *count = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return TRUE;
}

BOOL QueryPerformanceFrequency(int64_t* frequency) {
    if (frequency == nullptr) return FALSE;
    *frequency = 1000000000;
    return TRUE;
}

std::string ExecutableDirectory() {
    std::error_code ec;
    // The link names the running binary whatever the working directory is; that directory is only
    // the fallback when the link cannot be read.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec).string();
    return exe.parent_path().string();
}

namespace {

// The data folder of an installed copy, relative to its executable's folder
// ("../share/mivalto"); the build sets it from its install directories.
#ifndef MIVALTO_DATA_FROM_BIN
#define MIVALTO_DATA_FROM_BIN "../share/mivalto"
#endif

std::string InstalledDataDirectory() {
    std::error_code ec;
    // Resolves the ".." against the executable's folder, so /usr/bin leads to /usr/share/mivalto
    // with the default setting.
    const std::filesystem::path data =
        std::filesystem::weakly_canonical(std::filesystem::path(ExecutableDirectory()) / MIVALTO_DATA_FROM_BIN, ec);
    if (ec || !std::filesystem::is_directory(data, ec)) return {};
    return data.string();
}

}  // namespace

bool InstalledCopy() { return !InstalledDataDirectory().empty(); }

std::string DataDirectory() {
    std::string data = InstalledDataDirectory();
    return data.empty() ? ExecutableDirectory() : data;
}

std::string UserDataHome() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;  // relative: ignored
    if (const char* home = std::getenv("HOME"); home && *home == '/') return std::string(home) + "/.local/share";
    // No home in the environment (a service, `env -i`): the account's own, as the desktop's
    // libraries find it. Only one that exists: the data folder is made inside it, never it.
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    // A user without an entry gives result 0 with found null, so both are tested. The strings in
    // found point into buffer, which must outlive their use.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return {};
    std::error_code ec;
    if (!std::filesystem::is_directory(found->pw_dir, ec) || std::string_view(found->pw_dir) == "/") return {};
    return std::string(found->pw_dir) + "/.local/share";
}

std::string ProgramDirectory() {
    if (const char* home = std::getenv("MIVALTO_HOME"); home && *home) {
        CreateDirectoryTree(home);
        return home;
    }
    std::string dir = ExecutableDirectory();
    // An installed copy never writes beside its executable, not even when it may (root, or a
    // prefix in the user's home): recordings belong in the user's data folder.
    if (!InstalledCopy() && ::access(dir.c_str(), W_OK) == 0) return dir;
    std::string data = UserDataHome();
    // Must come before the append: an empty home would otherwise turn into "/mivalto" at the root.
    if (data.empty()) return {};
    data += "/mivalto";
    CreateDirectoryTree(data);
    return data;
}

// The text goes in as an argument to "%s", so percent signs in it are logged as they stand.
void ReportEventError(const std::string& text) {
    ::openlog("mivalto", LOG_PID, LOG_USER);
    ::syslog(LOG_ERR, "%s", text.c_str());
    ::closelog();
}
