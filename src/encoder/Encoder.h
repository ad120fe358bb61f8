// The contract between the recording command and an output writer.
//
// Calling order: EncoderInit -> any number of Encode -> EncoderClose. Results are plain
// numbers that callers compare:
//   0  success
//   2  no output file (EncoderInit: cannot create it; EncoderClose: not running)
//   7  cannot set up (rate or channels below 1; the conversion cannot be opened or sized)
//   8  buffer_len above one second of input
//   9  the conversion failed and consumed nothing
//  10  write error: the file took fewer bytes than the conversion produced, or the write
//      would take the file past 4 GiB - 1 bytes and no next file takes the take on (the
//      caller stops and closes the recording)
//  11  the format chooser was cancelled or failed
#pragma once

#include <cstdint>
#include <string>

class Encoder {
public:
    virtual ~Encoder() = default;

    virtual std::string Description() const = 0;
    // File name extension without the dot.
    virtual std::string Extension() const = 0;
    // Starts a recording of 16-bit PCM at samplerate Hz and Channels channels into output.
    virtual int32_t EncoderInit(int32_t samplerate, int16_t Channels, const std::string& output) = 0;
    // Converts and appends buffer_len bytes; buffer_used receives the bytes taken.
    virtual int32_t Encode(const void* buffer_ptr, int32_t buffer_len, int32_t& buffer_used) = 0;
    // Flushes the conversion, completes and closes the file.
    virtual int32_t EncoderClose() = 0;
    // 0: bytes per input frame, 1: input bytes per second; -1 while idle; 0 for other info.
    virtual int32_t EncoderMetrics(int32_t info) const = 0;
};
