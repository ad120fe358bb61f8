// The automatic output files "<program directory>/file/录音<n>.wav" and the counter file
// "<program directory>/nu.ini" (the next number as decimal text and CR LF).
//
// A recording is never overwritten: the number handed out is the first, counting up from the
// wanted one (16-bit, wrapping), whose file is missing or an empty regular file (a folder, a
// link or a device of that name is passed over) and not claimed by a window recording into it
// (this one or another copy of the program). The numbering and nu.ini are
// changed only under the counter lock, so copies of the program on one folder agree.
#pragma once

#include "platform/kernel32.h"

#include <cstdint>
#include <optional>
#include <string>

// Empty (every one of them) when the program has no directory to write to (ProgramDirectory).
std::string AutomaticFolder();
std::string AutomaticFilePath(int16_t number);
std::string CounterFilePath();

// A whole number from -32768 to 32767, blanks around it allowed; nullopt otherwise.
std::optional<int16_t> ParseFileNumber(const std::string& text);

// The highest number among the automatic files in the folder, nullopt when there is none.
std::optional<int16_t> HighestAutomaticNumber();

// The first number from `wanted` upward whose automatic file is missing or an empty regular
// file, and not claimed. When all 65,536 are taken, `wanted` itself.
int16_t FirstUnusedNumber(int16_t wanted);

// Claims the first automatic file from `wanted` upward that is missing or an empty regular
// file and not claimed, creating it (and the folder) when missing; *claim holds it until closed and
// *created tells whether the file was made here. nullopt (no claim) when none can be had,
// the last error (GetLastError) saying why.
std::optional<int16_t> ClaimAutomaticFile(int16_t wanted, HANDLE* claim, bool* created);

// The counter lock over the program directory, released when the object goes. Waits briefly
// for another copy; without it the program goes on unguarded rather than hang.
class CounterLock {
public:
    CounterLock();
    ~CounterLock();
    CounterLock(const CounterLock&) = delete;
    CounterLock& operator=(const CounterLock&) = delete;

private:
    HANDLE handle_;
};

// The number recorded in nu.ini, or, when the file is missing, empty or not a number, the
// one after the highest automatic file (1 when there is none). *valid tells which.
int16_t ReadFileNumber(bool* valid);

// Rewrites nu.ini whole; false when it cannot be written.
bool WriteFileNumber(int16_t number);

// Creates the folder (when missing) and the automatic file of `number` empty when it does
// not exist; an existing file is left unchanged. False when the file is not there afterwards.
// *created (when given) tells whether the file was made by this call.
bool PrepareAutomaticFile(int16_t number, bool* created = nullptr);
