// Reads a WAV file's audio as 16-bit native-endian interleaved samples, whatever the codec
// inside (PCM, A-law, mu-law, IMA and MS ADPCM, GSM 6.10, MP3 and the rest of libavcodec's
// decoders): libavformat demuxes, libavcodec decodes, libswresample converts only when the
// decoded audio is not already 16-bit interleaved at a rate and channel count a sound server
// takes (1 or 2 channels, kMinRate ... kMaxRate Hz).
//
// Contract:
// - Open checks the path first (missing, not a file, unreadable, empty) so each gets its own
//   error; the file is then opened only as WAV and only through the file protocol, so no file
//   can make the demuxer open other files or addresses.
// - Read never fails: a packet the decoder refuses is skipped, a read error ends the audio.
// - Positions are output frames. Seek is frame-exact for codecs of fixed blocks (PCM, G.711,
//   ADPCM, GSM) and lands within a frame's timestamp otherwise (MP3); the decoded audio
//   before the target is dropped. A file that cannot seek says so.
// - Not thread-safe: the owner serialises every call (the player holds its loop lock).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AvUse;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

class MediaDecoder {
public:
    // NoLibraries: FFmpeg's libraries cannot be loaded (*detail names the file and why).
    enum class OpenError { None, NotFound, NotAFile, Unreadable, Empty, NotAudio, Unsupported, NoLibraries };

    // nullptr with *error (and *detail: the system's or the library's words, or the codec's
    // name) when the file cannot be played.
    static std::unique_ptr<MediaDecoder> Open(const std::string& path, OpenError* error, std::string* detail);
    ~MediaDecoder();
    MediaDecoder(const MediaDecoder&) = delete;
    MediaDecoder& operator=(const MediaDecoder&) = delete;

    // What comes out of Read.
    uint32_t Rate() const { return outRate_; }
    uint8_t Channels() const { return outChannels_; }
    // The file's own description.
    const std::string& CodecName() const { return codecName_; }
    uint32_t FileRate() const { return fileRate_; }
    int FileChannels() const { return fileChannels_; }
    uint16_t FormatTag() const { return formatTag_; }    // wFormatTag of the file
    int BitsPerSample() const { return bitsPerSample_; }  // wBitsPerSample, 0 when not told
    // Length in output frames as the file states it (0 when it states none).
    int64_t Frames() const { return frames_; }

    // Up to `frames` frames into out; fewer only at the end of the audio (0 after it).
    size_t Read(int16_t* out, size_t frames);
    // The next Read starts at output frame `frame` (clamped to 0 ... Frames()). False, with the
    // position unchanged, when the file cannot seek.
    bool Seek(int64_t frame);
    // Output frame of the next Read.
    int64_t Position() const { return position_; }

    static constexpr uint32_t kMinRate = 8000;
    static constexpr uint32_t kMaxRate = 192000;
    // Rate for audio outside kMinRate ... kMaxRate.
    static constexpr uint32_t kFallbackRate = 48000;

private:
    MediaDecoder() = default;
    // Decodes the next frame into pending_; false at the end of the audio.
    bool DecodeNext();
    // Hands the decoded frame to pending_ (converted when needed); false when it was dropped
    // before a seek target or could not be converted.
    bool TakeFrame();

    struct FormatDeleter {
        void operator()(AVFormatContext* f) const;
    };
    struct CodecDeleter {
        void operator()(AVCodecContext* c) const;
    };
    struct FrameDeleter {
        void operator()(AVFrame* f) const;
    };
    struct PacketDeleter {
        void operator()(AVPacket* p) const;
    };
    struct SwrDeleter {
        void operator()(SwrContext* s) const;
    };

    // FFmpeg's libraries, held while the file is open (first: they go after everything below).
    std::unique_ptr<AvUse> formatUse_;
    std::unique_ptr<AvUse> resampleUse_;
    std::unique_ptr<AVFormatContext, FormatDeleter> format_;
    std::unique_ptr<AVCodecContext, CodecDeleter> codec_;
    std::unique_ptr<AVFrame, FrameDeleter> frame_;
    std::unique_ptr<AVPacket, PacketDeleter> packet_;
    std::unique_ptr<SwrContext, SwrDeleter> swr_;  // null when the decoded audio is used as is
    int stream_ = -1;

    std::string codecName_;
    uint32_t fileRate_ = 0;
    int fileChannels_ = 0;
    uint16_t formatTag_ = 0;
    int bitsPerSample_ = 0;
    uint32_t outRate_ = 0;
    uint8_t outChannels_ = 0;
    int64_t frames_ = 0;

    // The decoded frame not yet read: converted samples in convert_, or the frame's own data.
    std::vector<int16_t> convert_;  // grows to the largest frame once, then stays
    const int16_t* pending_ = nullptr;
    size_t pendingFrames_ = 0;
    size_t pendingAt_ = 0;
    bool flushing_ = false;  // the demuxer is at its end; the decoder hands out what it holds
    bool ended_ = false;
    int64_t skipTo_ = -1;     // after a seek by timestamp: decoded audio before this frame is dropped
    int64_t dropFrames_ = 0;  // after a seek to a block: frames of it still to drop
    int64_t dataStart_ = 0;   // file offset of the audio
    int blockFrames_ = 0;     // frames in each block of a fixed-block codec, else 0
    int64_t position_ = 0;
};
