#include "platform/player/MediaDecoder.h"

#include "platform/AvLibraries.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

void MediaDecoder::FormatDeleter::operator()(AVFormatContext* f) const { Av().avformat_close_input(&f); }
void MediaDecoder::CodecDeleter::operator()(AVCodecContext* c) const { Av().avcodec_free_context(&c); }
void MediaDecoder::FrameDeleter::operator()(AVFrame* f) const { Av().av_frame_free(&f); }
void MediaDecoder::PacketDeleter::operator()(AVPacket* p) const { Av().av_packet_free(&p); }
void MediaDecoder::SwrDeleter::operator()(SwrContext* s) const { Av().swr_free(&s); }

namespace {

std::string AvError(int rc) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    Av().av_strerror(rc, text, sizeof text);
    return text;
}

int64_t StartTime(const AVStream* st) { return st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time; }

}  // namespace

std::unique_ptr<MediaDecoder> MediaDecoder::Open(const std::string& path, OpenError* error, std::string* detail) {
    *error = OpenError::None;
    detail->clear();
    const auto fail = [&](OpenError e, std::string why) {
        *error = e;
        *detail = std::move(why);
        return nullptr;
    };

    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        return fail(err == ENOENT || err == ENOTDIR ? OpenError::NotFound : OpenError::Unreadable,
                    std::strerror(err));
    }
    if (!S_ISREG(st.st_mode)) return fail(OpenError::NotAFile, "");
    if (st.st_size == 0) return fail(OpenError::Empty, "");

    // The decoding libraries are loaded for the file and go with it (unless a conversion
    // keeps them): the take after listening back does not carry them.
    auto formatUse = std::make_unique<AvUse>(AvLib::Format);
    if (!*formatUse) return fail(OpenError::NoLibraries, formatUse->error());
    auto resampleUse = std::make_unique<AvUse>(AvLib::Swresample);
    if (!*resampleUse) return fail(OpenError::NoLibraries, resampleUse->error());

    std::unique_ptr<MediaDecoder> d(new MediaDecoder());
    d->formatUse_ = std::move(formatUse);
    d->resampleUse_ = std::move(resampleUse);
    // Our recordings are WAV files: no probing, so no other demuxer (playlists, concat lists)
    // ever reads the file, and only the file protocol may be opened.
    AVDictionary* options = nullptr;
    Av().av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    // "file:" keeps a colon in the path from naming a protocol.
    const int rc = Av().avformat_open_input(&raw, ("file:" + path).c_str(), Av().av_find_input_format("wav"), &options);
    Av().av_dict_free(&options);
    if (rc < 0) {
        if (rc == AVERROR(ENOENT)) return fail(OpenError::NotFound, AvError(rc));
        if (rc == AVERROR(EACCES) || rc == AVERROR(EPERM) || rc == AVERROR(EIO))
            return fail(OpenError::Unreadable, AvError(rc));
        return fail(OpenError::NotAudio, AvError(rc));
    }
    d->format_.reset(raw);
    // The header read, the file stands at the first byte of the audio.
    d->dataStart_ = Av().avio_seek(raw->pb, 0, SEEK_CUR);
    // Fills what the header leaves open, such as the length of compressed audio.
    if (Av().avformat_find_stream_info(raw, nullptr) < 0) return fail(OpenError::NotAudio, "");

    const AVCodec* codec = nullptr;
    const int s = Av().av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (s == AVERROR_STREAM_NOT_FOUND) return fail(OpenError::NotAudio, "");
    if (s < 0 || codec == nullptr) {
        // The stream is there but no decoder knows its format: name the format tag.
        const AVStream* first = raw->nb_streams > 0 ? raw->streams[0] : nullptr;
        char tag[32] = "?";
        if (first) std::snprintf(tag, sizeof tag, "0x%04X", first->codecpar->codec_tag);
        return fail(OpenError::Unsupported, tag);
    }
    d->stream_ = s;
    const AVStream* stream = raw->streams[s];
    const AVCodecParameters* par = stream->codecpar;
    d->codecName_ = codec->long_name ? codec->long_name : codec->name;
    if (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0)
        return fail(OpenError::Unsupported, d->codecName_);

    d->codec_.reset(Av().avcodec_alloc_context3(codec));
    if (!d->codec_ || Av().avcodec_parameters_to_context(d->codec_.get(), par) < 0)
        return fail(OpenError::Unsupported, d->codecName_);
    d->codec_->pkt_timebase = stream->time_base;
    if (const int open = Av().avcodec_open2(d->codec_.get(), codec, nullptr); open < 0)
        return fail(OpenError::Unsupported, d->codecName_ + ": " + AvError(open));
    d->frame_.reset(Av().av_frame_alloc());
    d->packet_.reset(Av().av_packet_alloc());
    if (!d->frame_ || !d->packet_) return fail(OpenError::Unsupported, d->codecName_);

    d->fileRate_ = static_cast<uint32_t>(par->sample_rate);
    d->fileChannels_ = par->ch_layout.nb_channels;
    d->formatTag_ = static_cast<uint16_t>(par->codec_tag);
    d->bitsPerSample_ = par->bits_per_coded_sample;
    d->outRate_ = d->fileRate_ >= kMinRate && d->fileRate_ <= kMaxRate ? d->fileRate_ : kFallbackRate;
    d->outChannels_ = d->fileChannels_ <= 2 ? static_cast<uint8_t>(d->fileChannels_) : 2;
    if (par->block_align > 0) {
        // A codec of fixed blocks: twice the bytes, twice the frames (MP3 says 1,152 whatever
        // the size).
        auto* p = const_cast<AVCodecParameters*>(par);
        const int one = Av().av_get_audio_frame_duration2(p, par->block_align);
        if (one > 0 && Av().av_get_audio_frame_duration2(p, 2 * par->block_align) == 2 * one) d->blockFrames_ = one;
    }
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        int64_t length = stream->duration;
        // The demuxer counts the bits of a block codec's data as samples; ADPCM blocks spend
        // some of theirs on headers, so it counts about 2 % too many.
        if (par->block_align > 0 && par->bits_per_coded_sample > 0) {
            const int64_t counted = int64_t{par->block_align} * 8 / (int64_t{d->fileChannels_} * par->bits_per_coded_sample);
            const int decoded = Av().av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(par), par->block_align);
            if (counted > 0 && decoded > 0 && decoded < counted) length = length * decoded / counted;
        }
        d->frames_ = Av().av_rescale_q(length, stream->time_base, AVRational{1, static_cast<int>(d->outRate_)});
    } else if (raw->duration != AV_NOPTS_VALUE && raw->duration > 0) {
        d->frames_ = Av().av_rescale_q(raw->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, static_cast<int>(d->outRate_)});
    }
    return d;
}

MediaDecoder::~MediaDecoder() = default;

size_t MediaDecoder::Read(int16_t* out, size_t frames) {
    size_t done = 0;
    while (done < frames) {
        if (pendingAt_ < pendingFrames_) {
            const size_t n = std::min(frames - done, pendingFrames_ - pendingAt_);
            std::memcpy(out + done * outChannels_, pending_ + pendingAt_ * outChannels_, n * outChannels_ * sizeof(int16_t));
            pendingAt_ += n;
            done += n;
            continue;
        }
        if (!DecodeNext()) break;
    }
    position_ += static_cast<int64_t>(done);
    return done;
}

bool MediaDecoder::DecodeNext() {
    pendingFrames_ = pendingAt_ = 0;
    while (!ended_) {
        const int rc = Av().avcodec_receive_frame(codec_.get(), frame_.get());
        if (rc == 0) {
            // A frame taken as is stays referenced until the next receive replaces it.
            if (TakeFrame()) return true;
            Av().av_frame_unref(frame_.get());
            continue;
        }
        if (rc == AVERROR_EOF || flushing_) {
            // What the resampler still holds comes out last.
            ended_ = true;
            if (swr_ && Av().swr_get_delay(swr_.get(), outRate_) > 0) {
                const int cap = Av().swr_get_out_samples(swr_.get(), 0);
                if (cap > 0) {
                    convert_.resize(std::max(convert_.size(), static_cast<size_t>(cap) * outChannels_));
                    auto* dst = reinterpret_cast<uint8_t*>(convert_.data());
                    const int got = Av().swr_convert(swr_.get(), &dst, cap, nullptr, 0);
                    if (got > 0) {
                        pending_ = convert_.data();
                        pendingFrames_ = static_cast<size_t>(got);
                        return true;
                    }
                }
            }
            return false;
        }
        // EAGAIN, or a frame the decoder could not make: feed the next packet.
        if (Av().av_read_frame(format_.get(), packet_.get()) < 0) {
            // The end of the file, or a read error that ends the audio there.
            flushing_ = true;
            Av().avcodec_send_packet(codec_.get(), nullptr);
            continue;
        }
        // A damaged packet is skipped; the decoder goes on with the next one.
        if (packet_->stream_index == stream_) Av().avcodec_send_packet(codec_.get(), packet_.get());
        Av().av_packet_unref(packet_.get());
    }
    return false;
}

bool MediaDecoder::TakeFrame() {
    const AVFrame* f = frame_.get();
    if (f->nb_samples <= 0) return false;
    const bool direct = f->format == AV_SAMPLE_FMT_S16 && f->ch_layout.nb_channels == outChannels_ &&
                        static_cast<uint32_t>(f->sample_rate) == outRate_;
    if (direct) {
        swr_.reset();
        pending_ = reinterpret_cast<const int16_t*>(f->data[0]);
        pendingFrames_ = static_cast<size_t>(f->nb_samples);
    } else {
        if (!swr_) {
            // Set up at the first frame: only decoded frames tell the sample format for sure.
            AVChannelLayout in{};
            if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
                Av().av_channel_layout_default(&in, f->ch_layout.nb_channels);
            else if (Av().av_channel_layout_copy(&in, &f->ch_layout) < 0)
                return false;
            AVChannelLayout out{};
            Av().av_channel_layout_default(&out, outChannels_);
            SwrContext* s = nullptr;
            const int rc = Av().swr_alloc_set_opts2(&s, &out, AV_SAMPLE_FMT_S16, static_cast<int>(outRate_), &in,
                                               static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
            Av().av_channel_layout_uninit(&in);
            Av().av_channel_layout_uninit(&out);
            swr_.reset(s);
            if (rc < 0 || Av().swr_init(s) < 0) {
                swr_.reset();
                return false;
            }
        }
        const int cap = Av().swr_get_out_samples(swr_.get(), f->nb_samples);
        if (cap <= 0) return false;
        if (convert_.size() < static_cast<size_t>(cap) * outChannels_) convert_.resize(static_cast<size_t>(cap) * outChannels_);
        auto* dst = reinterpret_cast<uint8_t*>(convert_.data());
        const int got = Av().swr_convert(swr_.get(), &dst, cap, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        if (got <= 0) return false;
        pending_ = convert_.data();
        pendingFrames_ = static_cast<size_t>(got);
    }
    pendingAt_ = 0;

    if (dropFrames_ > 0) {
        const auto drop = std::min<int64_t>(dropFrames_, static_cast<int64_t>(pendingFrames_));
        pendingAt_ = static_cast<size_t>(drop);
        dropFrames_ -= drop;
        if (pendingAt_ == pendingFrames_) return false;
    }
    if (skipTo_ >= 0) {
        // After a seek the demuxer lands at or before the target: drop what lies before it.
        const AVStream* st = format_->streams[stream_];
        if (f->best_effort_timestamp != AV_NOPTS_VALUE) {
            const int64_t start = Av().av_rescale_q(f->best_effort_timestamp - StartTime(st), st->time_base,
                                               AVRational{1, static_cast<int>(outRate_)});
            if (start + static_cast<int64_t>(pendingFrames_) <= skipTo_) {
                pendingFrames_ = 0;
                return false;
            }
            if (start < skipTo_) pendingAt_ = static_cast<size_t>(skipTo_ - start);
        }
        skipTo_ = -1;
    }
    return true;
}

bool MediaDecoder::Seek(int64_t frame) {
    frame = std::max<int64_t>(frame, 0);
    if (frames_ > 0) frame = std::min(frame, frames_);
    int64_t drop = 0;
    int64_t skipTo = -1;
    if (blockFrames_ > 0) {
        // Blocks of a fixed number of frames (PCM, G.711, ADPCM, GSM): straight to the block
        // that holds the frame, then its frames before it dropped. Exact, where timestamps
        // from the header's rounded byte rate drift with the position.
        const int64_t fileFrame = Av().av_rescale(frame, fileRate_, outRate_);
        const int64_t block = fileFrame / blockFrames_;
        const AVCodecParameters* par = format_->streams[stream_]->codecpar;
        if (Av().av_seek_frame(format_.get(), stream_, dataStart_ + block * par->block_align, AVSEEK_FLAG_BYTE) < 0)
            return false;
        drop = frame - Av().av_rescale(block * blockFrames_, outRate_, fileRate_);
    } else {
        // Frames of varying size (MP3): by timestamp, then what lies before the frame dropped.
        const AVStream* st = format_->streams[stream_];
        const int64_t ts = Av().av_rescale_q(frame, AVRational{1, static_cast<int>(outRate_)}, st->time_base) + StartTime(st);
        if (Av().av_seek_frame(format_.get(), stream_, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
        skipTo = frame;
    }
    Av().avcodec_flush_buffers(codec_.get());
    if (swr_) Av().swr_init(swr_.get());  // forgets what it held
    pendingFrames_ = pendingAt_ = 0;
    flushing_ = false;
    ended_ = false;
    skipTo_ = skipTo;
    dropFrames_ = drop;
    position_ = frame;
    return true;
}
