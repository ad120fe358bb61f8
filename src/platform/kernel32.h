// Files, process and time services, backed by POSIX.
//
// Contract: every function reports failure through its result and sets the thread's last
// error (GetLastError) to the errno of the failing call; none throws. Paths are UTF-8.
// A file handle is a POSIX descriptor; INVALID_HANDLE_VALUE (-1) is no file.
#pragma once

#include "platform/windef.h"

#include <optional>
#include <string>

using HANDLE = intptr_t;
inline constexpr HANDLE INVALID_HANDLE_VALUE = -1;

// CreateFileA flags, the subset the program uses.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD CREATE_ALWAYS = 2;  // create, or truncate what exists
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

// Opens or creates a file. Sharing is what POSIX always gives (others may read and write).
// Returns INVALID_HANDLE_VALUE on failure.
HANDLE CreateFileA(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

// Writes n bytes at the current position; *written receives the count the file took.
// A short write (full device, file size limit) returns TRUE with *written < n; a failure
// before anything was written returns FALSE with *written 0. Retries interrupted calls.
BOOL WriteFile(HANDLE h, const void* data, DWORD n, DWORD* written);

// Writes n bytes at offset without moving the position (pwrite); same results as WriteFile.
BOOL WriteFileAt(HANDLE h, int64_t offset, const void* data, DWORD n, DWORD* written);

// Commits the file's data to the device.
BOOL FlushFileBuffers(HANDLE h);

// Moves the position; returns the new position (low 32 bits), or INVALID_SET_FILE_POINTER.
DWORD SetFilePointer(HANDLE h, LONG distance, DWORD method);

// Ends the file at the current position (what lies beyond goes).
BOOL SetEndOfFile(HANDLE h);

// The file's length cut to 32 bits; INVALID_SET_FILE_POINTER (0xFFFFFFFF) on failure.
DWORD GetFileSize(HANDLE h);

// The file's full length, or -1 on failure.
int64_t GetFileSize64(HANDLE h);

BOOL CloseHandle(HANDLE h);

// Whole-file helpers for the program's small text files.
// The first line without its line end (CR LF or LF); nullopt when the file cannot be read.
std::optional<std::string> ReadFirstLine(const std::string& path);
// Replaces the file's content with text. The new content is written to a temporary file
// beside it, synced and renamed over the old one, so a crash leaves the old or the new
// content, never a truncated file.
bool WriteWholeFile(const std::string& path, const std::string& text);
// Creates an empty file when none exists; an existing file is left untouched.
// True when the path exists as a file afterwards.
bool CreateEmptyFile(const std::string& path);
// True when the path names an existing file or folder.
bool FileExists(const std::string& path);
BOOL DeleteFileA(const char* path);
// Length of a file by name; -1 when it cannot be read.
int64_t FileLength(const std::string& path);
// What a path names, a final symbolic link not followed: a regular file, anything else (a
// folder, a link, a device, a pipe), or Missing when nothing can be seen there.
enum class PathKind { Missing, RegularFile, Other };
PathKind PathKindOf(const std::string& path);
// Creates the folder (and missing parents); true when it exists afterwards.
bool CreateDirectoryTree(const std::string& path);
// Space on the file system holding `folder` (statvfs): what this process may still write,
// the whole size and all that is free. Any pointer may be null. FALSE when it cannot be read.
BOOL GetDiskFreeSpaceExA(const char* folder, uint64_t* freeBytesAvailable, uint64_t* totalBytes,
                         uint64_t* totalFreeBytes);

// Claims among the program's copies (advisory locks, flock), so two windows never write one
// file. A claim is held until its handle is closed; two handles of one process conflict too.
// ERROR_SHARING_VIOLATION: another handle holds the claim.
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
// Opens the file read-write (creating it empty when `create` and it is missing) and claims it
// without waiting. INVALID_HANDLE_VALUE when it cannot be opened or is claimed already.
HANDLE ClaimFile(const std::string& path, bool create);
// Whether a handle holds a claim on the file now; false when it is missing.
bool FileClaimed(const std::string& path);
// Waits (at most timeoutMs) for the claim on a folder that guards the small files inside it
// (nu.ini and the numbering). INVALID_HANDLE_VALUE when it cannot be had.
HANDLE LockFolder(const std::string& path, int timeoutMs);

DWORD GetCurrentProcessId();
DWORD GetLastError();
void SetLastError(DWORD error);

// A monotonic counter and its ticks per second.
BOOL QueryPerformanceCounter(int64_t* count);
BOOL QueryPerformanceFrequency(int64_t* frequency);

// The folder for the program's writable files (nu.ini, the folder "file"), without a trailing
// slash. A build or an unpacked copy keeps them beside its executable while that folder is
// writable; an installed copy (InstalledCopy) and a copy in a read-only folder keep them in
// $XDG_DATA_HOME/mivalto (~/.local/share/mivalto; created). MIVALTO_HOME overrides all of
// this, so tests run in a sandbox. Empty when such a copy's user has no home (UserDataHome):
// nothing is then written anywhere.
std::string ProgramDirectory();
// The user's data folder: $XDG_DATA_HOME when absolute, else $HOME/.local/share, else (no
// home in the environment) the account's home from the user database, when it exists and is
// not "/". Empty when there is none.
std::string UserDataHome();
// The folder of the executable itself.
std::string ExecutableDirectory();
// The folder of the program's read-only files (the help page bangzhu.htm): the installed data
// folder (PREFIX/share/mivalto beside PREFIX/bin) when it exists, else the executable's folder.
std::string DataDirectory();
// Whether the executable runs from an installed tree: its data folder exists beside its bin
// folder (see DataDirectory).
bool InstalledCopy();

// The application event log: one error entry (syslog, ident "mivalto", LOG_ERR).
void ReportEventError(const std::string& text);
