#include "shell/modNumbering.h"

#include "platform/kernel32.h"

#include <charconv>
#include <filesystem>
#include <system_error>

namespace {

const std::string kPrefix = "录音";
const std::string kSuffix = ".wav";

}  // namespace

namespace {

// A path inside the program directory; empty when there is none, so nothing is written at
// the root instead.
std::string InProgramDirectory(const std::string& name) {
    const std::string dir = ProgramDirectory();
    return dir.empty() ? std::string() : dir + "/" + name;
}

}  // namespace

std::string AutomaticFolder() { return InProgramDirectory("file"); }

std::string AutomaticFilePath(int16_t number) {
    const std::string folder = AutomaticFolder();
    return folder.empty() ? folder : folder + "/" + kPrefix + std::to_string(number) + kSuffix;
}

std::string CounterFilePath() { return InProgramDirectory("nu.ini"); }

std::optional<int16_t> ParseFileNumber(const std::string& text) {
    const std::size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return std::nullopt;
    const std::size_t e = text.find_last_not_of(" \t");
    const char* first = text.data() + b;
    const char* last = text.data() + e + 1;
    // from_chars accepts a leading minus but no plus, so the plus is stepped over first.
    if (*first == '+') ++first;
    int16_t value = 0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // "12a" stops with ptr short of last and "40000" gives a range error; both yield nullopt.
    if (ec != std::errc() || ptr != last || first == last) return std::nullopt;
    return value;
}

std::optional<int16_t> HighestAutomaticNumber() {
    std::optional<int16_t> highest;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(AutomaticFolder(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length test leaves at least one character for the number and keeps the substr length
        // below from wrapping under zero.
        if (name.size() <= kPrefix.size() + kSuffix.size() || name.rfind(kPrefix, 0) != 0 ||
            name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
            continue;
        const auto n = ParseFileNumber(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
        if (n && (!highest || *n > *highest)) highest = n;
    }
    return highest;
}

namespace {

// Counting in unsigned makes 32767 step to -32768, so 65,536 steps visit each number once.
int16_t Next(int16_t n) { return static_cast<int16_t>(static_cast<uint16_t>(n) + 1u); }

// Whether an automatic file's name is free for a new recording: nothing there, or an empty
// regular file. A folder, a link or a device of that name is never recorded into.
bool Recordable(const std::string& path) {
    switch (PathKindOf(path)) {
    case PathKind::Missing: return true;
    case PathKind::RegularFile: return FileLength(path) == 0;
    case PathKind::Other: return false;
    }
    return false;
}

}  // namespace

int16_t FirstUnusedNumber(int16_t wanted) {
    int16_t n = wanted;
    for (int tries = 0; tries < 65536; ++tries, n = Next(n)) {
        const std::string path = AutomaticFilePath(n);
        if (Recordable(path) && !FileClaimed(path)) return n;
    }
    return wanted;
}

std::optional<int16_t> ClaimAutomaticFile(int16_t wanted, HANDLE* claim, bool* created) {
    *claim = INVALID_HANDLE_VALUE;
    *created = false;
    // A folder that cannot be made is the cause to report (EACCES, EROFS...), not the
    // missing file that follows from it.
    if (!FileExists(AutomaticFolder()) && !CreateDirectoryTree(AutomaticFolder())) return std::nullopt;
    int16_t n = wanted;
    for (int tries = 0; tries < 65536; ++tries, n = Next(n)) {
        const std::string path = AutomaticFilePath(n);
        if (!Recordable(path)) continue;  // a recording, or not a file at all
        const bool existed = FileExists(path);
        const HANDLE h = ClaimFile(path, true);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_SHARING_VIOLATION) continue;  // another window records into it
            return std::nullopt;                                      // the folder refuses files
        }
        if (GetFileSize64(h) == 0) {
            *claim = h;
            *created = !existed;
            return n;
        }
        CloseHandle(h);  // a finished recording
    }
    return std::nullopt;
}

CounterLock::CounterLock() : handle_(LockFolder(ProgramDirectory(), 2000)) {}

CounterLock::~CounterLock() {
    // A lock that was not obtained holds INVALID_HANDLE_VALUE, which must not be closed.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

int16_t ReadFileNumber(bool* valid) {
    std::optional<int16_t> n;
    if (const auto line = ReadFirstLine(CounterFilePath())) n = ParseFileNumber(*line);
    if (valid) *valid = n.has_value();
    if (n) return *n;
    const auto highest = HighestAutomaticNumber();
    return highest ? static_cast<int16_t>(static_cast<uint16_t>(*highest) + 1u) : int16_t{1};
}

bool WriteFileNumber(int16_t number) {
    return WriteWholeFile(CounterFilePath(), std::to_string(number) + "\r\n");
}

bool PrepareAutomaticFile(int16_t number, bool* created) {
    if (!FileExists(AutomaticFolder())) CreateDirectoryTree(AutomaticFolder());
    const std::string path = AutomaticFilePath(number);
    // Noted before the creation, because afterwards a new file and an old empty one look alike.
    const bool existed = FileExists(path);
    const bool there = CreateEmptyFile(path);
    if (created) *created = there && !existed;
    return there;
}
