// EncoderWAV: writes one recording as a RIFF/WAVE file through a conversion stream.
//
// File layout (little-endian, F = output format length, N = audio bytes):
//   "RIFF" | 20+F+N | "WAVE" | "fmt " | F | format record (F bytes) | "data" | N | audio
// No other chunks and no padding, also for odd F or N. With WriteHeader false the file holds
// only the converted bytes.
//
// A recording interrupted by a crash still opens: EncoderInit writes a header describing an
// empty take, and the two sizes are refreshed from the data written at the first audio and
// then at least every 250 ms of audio (with steady buffer sizes), always after the audio they
// describe is in the file.
// Input that a block-aligned conversion leaves unconsumed is kept and converted with the
// next call's bytes, or with the final flush at EncoderClose; nothing handed to Encode is
// dropped. The file never grows past 4 GiB - 1 bytes, the limit of the 32-bit sizes.
//
// A take longer than one file holds goes on in the next file that NextFile names, in the same
// format and from the same conversion stream: the switch comes between two conversions, so
// every file ends on a whole block of the output, holds a complete header and opens on its
// own, and no input frame is lost or written twice. Codecs whose frames lean on earlier ones
// (MP3's bit reservoir and overlap) start the next file with a few frames that a reader of that
// file alone decodes quieter (about 65 ms at 44,100 Hz); read in a row, the files decode to
// exactly what one file would.
#pragma once

#include "encoder/Encoder.h"
#include "platform/ZeroedBytes.h"
#include "platform/kernel32.h"
#include "platform/msacm.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class EncoderWAV final : public Encoder {
public:
    EncoderWAV();
    ~EncoderWAV() override;
    EncoderWAV(const EncoderWAV&) = delete;
    EncoderWAV& operator=(const EncoderWAV&) = delete;

    std::string Description() const override;
    std::string Extension() const override;
    int32_t EncoderInit(int32_t samplerate, int16_t Channels, const std::string& output) override;
    int32_t Encode(const void* buffer_ptr, int32_t buffer_len, int32_t& buffer_used) override;
    int32_t EncoderClose() override;
    int32_t EncoderMetrics(int32_t info) const override;

    bool WriteHeader() const { return writeHeader_; }
    // Throws VbError 90 "Encoder already running!" while a recording runs.
    void WriteHeader(bool value);

    std::string FormatTag() const { return formatTag_; }
    std::string FormatID() const { return formatId_; }
    // The output format record in use (F bytes).
    std::vector<uint8_t> OutputFormat() const;

    // Takes the record byte for byte; a null record changes nothing.
    void SetFormat(const void* wfx_ptr, int32_t wfx_len, const std::string& FormatID,
                   const std::string& FormatTag);
    // A 16-bit PCM record; an empty FormatID becomes e.g. "44.1 16 Bit stereo", an empty
    // FormatTag "PCM".
    void SetPCMFormat(int32_t samplerate, int16_t Channels, const std::string& FormatID,
                      const std::string& FormatTag);
    // Opens the format chooser for formats the PCM source converts to: 0 chosen, 11 not.
    int32_t SelectFormat(int32_t samplerate, int16_t Channels, HWND hwndOwner, const std::string& Title);

    bool Running() const { return file_ != INVALID_HANDLE_VALUE; }
    // Bytes in the file being written: what its size on disk is, known without asking.
    int64_t FileLength() const { return fileLength_; }

    // Largest file the encoder writes; the default is the WAV limit. Tests lower it.
    void MaxFileBytes(int64_t bytes) { maxFileBytes_ = bytes; }
    // The size at which a take goes on in NextFile's file (at most MaxFileBytes to take
    // effect); the default is the WAV limit. Tests lower it.
    void SplitFileBytes(int64_t bytes) { splitFileBytes_ = bytes; }
    // Asked by Encode when the file is full: the path of the file the take goes on in (the
    // caller makes sure no other recording uses it; it is created or truncated), or empty to
    // end the take there, Encode then giving 10. Unset: the take ends at the limit.
    std::function<std::string()> NextFile;
    // The file being written: the take's last file. Empty while idle.
    const std::string& FilePath() const { return path_; }
    // Output bytes per second of the format in use (its record's figure, else the input's).
    int64_t OutputBytesPerSec() const;
    // errno of the failure behind Encode's last 10 (a write, or creating the next file); 0 when
    // the file just took fewer bytes than given or the size limit refused the write.
    DWORD WriteErrorCode() const { return writeErrorCode_; }

private:
    int64_t FileWrite(const void* data, int64_t n);
    // FileWrite for audio: a write cut short leaves the file at its last whole block.
    int64_t AudioWrite(const void* data, int64_t n);
    bool WriteHeaderBytes();  // false when the file took fewer bytes
    void RefreshHeaderSizes();
    // Both sizes in the header of the file `h` of `length` bytes.
    void WriteSizes(HANDLE h, int64_t length);
    // Completes the file and goes on in NextFile's; false (the file kept) when there is none.
    bool ContinueInNextFile();
    int64_t HeaderBytes() const { return writeHeader_ ? 28 + int64_t{outputFormatLen_} : 0; }
    void ReleaseStream();

    WAVEFORMATEX inputFormat_ {};
    ZeroedBytes outputFormat_;  // capacity 131,072 at construction, never shrinks
    int32_t outputFormatLen_ = 0;        // F
    std::string formatId_;
    std::string formatTag_;
    ZeroedBytes source_;       // S + one source block: leftover + the next buffer
    ZeroedBytes destination_;  // D
    int32_t S_ = 0;
    int32_t D_ = 0;
    ACMSTREAMHEADER header_ {};
    HACMSTREAM stream_ = 0;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    bool writeHeader_ = true;
    std::string path_;              // of file_

    uint32_t pending_ = 0;          // unconsumed input bytes at the start of source_
    int64_t fileLength_ = 0;        // bytes in the file so far
    int64_t flushReserve_ = 0;      // room kept for the final flush
    int64_t unrefreshed_ = 0;       // input bytes written since the header sizes were refreshed
    int64_t maxFileBytes_ = 0xFFFFFFFFLL;
    int64_t splitFileBytes_ = 0xFFFFFFFFLL;
    DWORD writeErrorCode_ = 0;
};
