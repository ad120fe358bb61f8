// FFmpeg's libraries (libavutil, libswresample, libavcodec, libavformat), loaded on first use.
//
// A PCM take at the device's own rate never needs them, and together with what they pull in
// (some 90 more libraries: video codecs, TLS, network protocols) they cost about 17 MB of
// resident memory in every process that links them. So the program does not link them: each
// is opened with dlopen, by the soname of the headers it was built against, when a
// conversion or the player first needs it. The package depends on them as a linked library
// would. A conversion keeps what it loaded for the program's life (a take in a compressed
// format should not wait for the loader at every start); the player holds them only while a
// file is open, so the take after listening back is as light as the one before.
//
// Contract:
// - AvLoad(lib) loads `lib` and the libraries it builds on (avcodec: avutil; avformat:
//   avcodec; swresample: avutil) once and resolves every function of the table they hold.
//   True when all of them are there; otherwise false, *error saying which file is missing or
//   lacks which function, and the same text goes to standard error once per library.
// - AvUse(lib) loads like AvLoad but holds the libraries only for its own life: when the last
//   AvUse ends, the libraries no AvLoad asked for are closed and their part of the table
//   cleared (a library that cannot be unloaded, like a C++ one with unique symbols, stays
//   mapped, unused). A later AvLoad or AvUse opens them again.
// - Av() is the table. A function of a library is called only after AvLoad of it (or of one
//   built on it) returned true in this process: the owner of a context checks before it
//   makes one, so whatever holds a context may call freely.
// - Thread-safe: loading and closing are serialised; a table entry is written before AvLoad or
//   AvUse reports success, and cleared only when nobody may call it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include <string>

enum class AvLib { Util, Swresample, Codec, Format };

// X(library, function): every function the program calls, by the library that holds it.
#define MIVALTO_AV_FUNCTIONS(X)                                  \
    X(Util, av_channel_layout_copy)                              \
    X(Util, av_channel_layout_default)                           \
    X(Util, av_channel_layout_uninit)                            \
    X(Util, av_dict_free)                                        \
    X(Util, av_dict_set)                                         \
    X(Util, av_dict_set_int)                                     \
    X(Util, av_frame_alloc)                                      \
    X(Util, av_frame_free)                                       \
    X(Util, av_frame_get_buffer)                                 \
    X(Util, av_frame_make_writable)                              \
    X(Util, av_frame_unref)                                      \
    X(Util, av_rescale)                                          \
    X(Util, av_rescale_q)                                        \
    X(Util, av_strerror)                                         \
    X(Swresample, swr_alloc_set_opts2)                           \
    X(Swresample, swr_convert)                                   \
    X(Swresample, swr_free)                                      \
    X(Swresample, swr_get_delay)                                 \
    X(Swresample, swr_get_out_samples)                           \
    X(Swresample, swr_init)                                      \
    X(Codec, av_get_audio_frame_duration2)                       \
    X(Codec, av_packet_alloc)                                    \
    X(Codec, av_packet_free)                                     \
    X(Codec, av_packet_unref)                                    \
    X(Codec, avcodec_alloc_context3)                             \
    X(Codec, avcodec_find_encoder_by_name)                       \
    X(Codec, avcodec_flush_buffers)                              \
    X(Codec, avcodec_free_context)                               \
    X(Codec, avcodec_open2)                                      \
    X(Codec, avcodec_parameters_to_context)                      \
    X(Codec, avcodec_receive_frame)                              \
    X(Codec, avcodec_receive_packet)                             \
    X(Codec, avcodec_send_frame)                                 \
    X(Codec, avcodec_send_packet)                                \
    X(Format, av_find_best_stream)                               \
    X(Format, av_find_input_format)                              \
    X(Format, av_read_frame)                                     \
    X(Format, av_seek_frame)                                     \
    X(Format, avformat_close_input)                              \
    X(Format, avformat_find_stream_info)                         \
    X(Format, avformat_open_input)                               \
    X(Format, avio_seek)

struct AvFunctions {
#define MIVALTO_AV_MEMBER(lib, name) decltype(&::name) name = nullptr;
    MIVALTO_AV_FUNCTIONS(MIVALTO_AV_MEMBER)
#undef MIVALTO_AV_MEMBER
};

bool AvLoad(AvLib lib, std::string* error = nullptr);
const AvFunctions& Av();

// Holds `lib` and the libraries it builds on while it lives. False (ok() and the conversion)
// with error() saying why when they cannot be loaded.
class AvUse {
public:
    explicit AvUse(AvLib lib);
    ~AvUse();
    AvUse(const AvUse&) = delete;
    AvUse& operator=(const AvUse&) = delete;
    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string& error() const { return error_; }

private:
    AvLib lib_;
    bool ok_ = false;
    std::string error_;
};

// The file AvLoad opens for `lib` ("libavcodec.so.59").
const char* AvLibraryFile(AvLib lib);
// Whether `lib` is loaded into this process, by anyone.
bool AvLibraryLoaded(AvLib lib);

// Tests: the file to open for `lib` instead of its soname, before anything loaded it.
void AvLibraryFileForTest(AvLib lib, const char* file);
