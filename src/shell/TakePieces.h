// The files one take is written into: the first one the start claimed, then, each time the file
// reaches its size limit, the next one. An automatic take goes on in the next free automatic
// number; a take into a chosen file in "<name> (2).wav", "<name> (3).wav" ... (the first such
// name that is missing or empty and not claimed).
//
// Contract:
// - Begin at the start, with the take's first file. ClaimNext claims the next file (under the
//   counter lock) when the encoder asks for it and returns its path, or empty with Error()
//   saying why. Settle, after the encoder's write, keeps the claim when the encoder moved into
//   that file (Moved()), or otherwise undoes it: a file made for it is removed, one that was
//   there is emptied again.
// - Runs on the UI thread. Settle is called under the counter lock (the caller writes the
//   number it moved to under the same lock).
#pragma once

#include "platform/kernel32.h"

#include <cstdint>
#include <optional>
#include <string>

class TakePieces {
public:
    TakePieces() = default;
    TakePieces(const TakePieces&) = delete;
    TakePieces& operator=(const TakePieces&) = delete;

    // The piece k (2, 3, ...) of a take into `first`: " (k)" before ".wav".
    static std::string PiecePath(const std::string& first, int k);

    void Begin(const std::string& firstFile, bool automatic);
    bool Automatic() const { return automatic_; }
    // lastNumber: the automatic number the take is in now.
    std::string ClaimNext(int16_t lastNumber);
    DWORD Error() const { return error_; }

    // What the encoder moved into, for the caller to take over.
    struct Moved {
        HANDLE claim = INVALID_HANDLE_VALUE;
        std::string path;
        bool created = false;  // made by this take, not there before
        int16_t number = 0;    // an automatic take's number
    };
    // encoderPath: the file the encoder writes now.
    std::optional<Moved> Settle(const std::string& encoderPath);
    // A claim waits for Settle: only then has Settle anything to do.
    bool Claimed() const { return claim_ != INVALID_HANDLE_VALUE; }

private:
    bool automatic_ = false;
    std::string firstFile_;
    int piece_ = 1;  // the piece written now

    // The next file claimed until Settle keeps or undoes it.
    HANDLE claim_ = INVALID_HANDLE_VALUE;
    std::string path_;
    bool created_ = false;
    int16_t number_ = 0;
    int nextPiece_ = 0;
    DWORD error_ = 0;
};
