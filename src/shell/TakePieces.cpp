/*
 * Claims the next file of a take ahead of the encoder's move into it, then keeps or undoes that
 * claim. ClaimNext holds the counter lock while it searches, and stores the handle, the path and
 * whether the file is new; Settle compares the encoder's path with the stored one to see if the
 * move happened. There is room for one claim, so a successful ClaimNext needs its Settle before
 * the next.
 */
#include "shell/TakePieces.h"

#include "shell/modNumbering.h"

#include <algorithm>
#include <cctype>

// The ending is matched in any case and kept as written: "take.WAV" with 2 gives "take (2).WAV",
// and "take" gives "take (2)".
std::string TakePieces::PiecePath(const std::string& first, int k) {
    const std::string suffix = " (" + std::to_string(k) + ")";
    const bool wav = first.size() >= 4 && std::equal(first.end() - 4, first.end(), ".wav", [](char a, char b) {
                         return std::tolower(static_cast<unsigned char>(a)) == b;
                     });
    if (!wav) return first + suffix;
    return first.substr(0, first.size() - 4) + suffix + first.substr(first.size() - 4);
}

void TakePieces::Begin(const std::string& firstFile, bool automatic) {
    automatic_ = automatic;
    firstFile_ = firstFile;
    piece_ = 1;
    error_ = 0;
}

std::string TakePieces::ClaimNext(int16_t lastNumber) {
    error_ = 0;
    const CounterLock lock;
    HANDLE claim = INVALID_HANDLE_VALUE;
    bool created = false;
    std::string path;
    if (automatic_) {
        const auto n = ClaimAutomaticFile(static_cast<int16_t>(static_cast<uint16_t>(lastNumber) + 1u), &claim, &created);
        if (!n) {
            error_ = GetLastError();
            return {};
        }
        number_ = *n;
        path = AutomaticFilePath(*n);
    } else {
        // The first free name after the take's last one: never a recording already there.
        for (int k = piece_ + 1; k <= piece_ + 1000 && claim == INVALID_HANDLE_VALUE; ++k) {
            const std::string candidate = PiecePath(firstFile_, k);
            // Read before the claim, which may create the file and so hide that it was missing.
            const bool existed = FileExists(candidate);
            const HANDLE h = ClaimFile(candidate, true);
            if (h == INVALID_HANDLE_VALUE) {
                if (GetLastError() == ERROR_SHARING_VIOLATION) continue;  // another window records into it
                error_ = GetLastError();
                return {};
            }
            if (GetFileSize64(h) != 0) {
                CloseHandle(h);
                continue;
            }
            claim = h;
            created = !existed;
            path = candidate;
            nextPiece_ = k;
        }
        if (claim == INVALID_HANDLE_VALUE) return {};
    }
    claim_ = claim;
    path_ = path;
    created_ = created;
    return path;
}

std::optional<TakePieces::Moved> TakePieces::Settle(const std::string& encoderPath) {
    if (claim_ == INVALID_HANDLE_VALUE) return std::nullopt;
    const HANDLE claim = claim_;
    // Cleared first, so a second Settle does nothing and the handle has one owner.
    claim_ = INVALID_HANDLE_VALUE;
    if (encoderPath != path_) {
        // The take ended in the full file: the next one goes back to how it was found.
        if (created_) {
            DeleteFileA(path_.c_str());
        } else if (FileLength(path_) > 0) {
            const HANDLE h = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
        // Closed last: the name stays claimed until its file is undone.
        CloseHandle(claim);
        return std::nullopt;
    }
    // piece_ moves on only here, so a number whose claim was undone is tried again.
    if (!automatic_) piece_ = nextPiece_;
    return Moved{claim, path_, created_, number_};
}
