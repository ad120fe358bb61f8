/*
 * Turns 16-bit PCM into a compressed format with an FFmpeg encoder, behind the AcmConverter
 * interface. Source bytes pass through a PCM converter into stage_, are appended to queue_ at the
 * codec's rate and channel count, leave it as codec frames, and the packets made from them collect
 * in out_ until the caller's buffer takes them. OpenAvCodecConverter hands out a converter only
 * after Open succeeded, so the other methods can count on the context, frame and block sizes being
 * set. A Convert call with end flushes each stage in that same order, after which the encoder
 * accepts no more audio.
 */
#include "platform/acm/AvCodecConverter.h"

#include "platform/AvLibraries.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// FFmpeg's free functions take the address of the pointer and null it; here that is the local
// copy. The table entry is filled whenever a context exists, because Open calls AvLoad before
// making one.
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { Av().avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { Av().av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { Av().av_packet_free(&p); }
};

class AvCodecConverter final : public AcmConverter {
public:
    AvCodecConverter(const WAVEFORMATEX& src, const WAVEFORMATEX& dst, const AvCodecSetup& setup)
        : setup_(setup), srcRate_(src.nSamplesPerSec), dstRate_(dst.nSamplesPerSec), srcBlock_(src.nBlockAlign),
          channels_(dst.nChannels) {}

    bool Open(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) {
        // The PCM stage does all resampling and channel mixing, so the encoder sees only its own
        // rate and channel count.
        pcm_ = OpenPcmConverter(src, MakePcm16Format(dstRate_, static_cast<WORD>(channels_)));
        if (!pcm_) return false;
        // Must come before the first Av() call. Loading Codec brings in Util too, which holds the
        // frame and dictionary functions.
        if (!AvLoad(AvLib::Codec)) return false;
        const AVCodec* codec = Av().avcodec_find_encoder_by_name(setup_.encoder);
        if (!codec) return false;
        ctx_.reset(Av().avcodec_alloc_context3(codec));
        if (!ctx_) return false;
        AVCodecContext* c = ctx_.get();
        c->sample_rate = static_cast<int>(dstRate_);
        Av().av_channel_layout_default(&c->ch_layout, channels_);
        // Starts from the encoder's first format, then prefers a 16-bit one, interleaved or
        // planar, whichever is listed first. An encoder offering neither is refused, since
        // encodeFrame copies int16_t samples unconverted.
        c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        for (auto f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f) {
            if (*f == AV_SAMPLE_FMT_S16 || *f == AV_SAMPLE_FMT_S16P) {
                c->sample_fmt = *f;
                break;
            }
        }
        if (c->sample_fmt != AV_SAMPLE_FMT_S16 && c->sample_fmt != AV_SAMPLE_FMT_S16P) return false;
        if (setup_.bitRate) c->bit_rate = setup_.bitRate;
        AVDictionary* opts = nullptr;
        if (setup_.blockSize) Av().av_dict_set_int(&opts, "block_size", setup_.blockSize, 0);
        const int rc = Av().avcodec_open2(c, codec, &opts);
        // avcodec_open2 leaves options it did not use in the dictionary, so it is freed on success
        // and failure alike.
        Av().av_dict_free(&opts);
        if (rc < 0) return false;
        // Codecs without a frame size (A-law, mu-law) take any number of samples.
        variableFrames_ = c->frame_size <= 0;
        frameSamples_ = variableFrames_ ? setup_.frameSamples : c->frame_size;
        if (frameSamples_ <= 0) return false;
        // The record must describe what the encoder makes.
        if (dst.nBlockAlign > 1 && c->block_align > 0 && c->block_align != dst.nBlockAlign) return false;

        frame_.reset(Av().av_frame_alloc());
        packet_.reset(Av().av_packet_alloc());
        if (!frame_ || !packet_) return false;
        // av_frame_get_buffer sizes the buffer from these fields, so they are set first.
        frame_->nb_samples = frameSamples_;
        frame_->format = c->sample_fmt;
        frame_->sample_rate = c->sample_rate;
        if (Av().av_channel_layout_copy(&frame_->ch_layout, &c->ch_layout) < 0) return false;
        if (Av().av_frame_get_buffer(frame_.get(), 0) < 0) return false;

        // Source frames that make one codec frame.
        srcBlockFrames_ = static_cast<DWORD>((static_cast<uint64_t>(frameSamples_) * srcRate_ + dstRate_ - 1) / dstRate_);
        // Room for eight source blocks, while Convert feeds at most four at a time.
        stage_.resize(pcm_->DestinationSize(static_cast<DWORD>(srcBlockFrames_ * srcBlock_ * 8)));
        return true;
    }

    // An upper bound: the resampled length plus an allowance for the resampler, one extra frame
    // for samples already queued, and the codec's delay, each packet at its largest. With
    // 1152-sample frames and equal rates, 4608 source frames give out = 4688 and 6 + delayFrames +
    // 1 packets.
    DWORD DestinationSize(DWORD srcBytes) const override {
        const uint64_t frames = srcBytes / srcBlock_;
        const uint64_t out = (frames * dstRate_ + srcRate_ - 1) / srcRate_ + 64ull * std::max(dstRate_, srcRate_) / srcRate_ + 16;
        const uint64_t packets = (out + 2 * static_cast<uint64_t>(frameSamples_) - 1) / frameSamples_ + setup_.delayFrames + 1;
        return static_cast<DWORD>(std::min<uint64_t>(packets * setup_.maxPacketBytes, UINT32_MAX));
    }

    DWORD SourceSize(DWORD dstBytes) const override {
        const uint64_t packets = std::max<uint64_t>((dstBytes + setup_.maxPacketBytes - 1) / setup_.maxPacketBytes, 1);
        return static_cast<DWORD>(std::min<uint64_t>(packets * srcBlockFrames_ * srcBlock_, UINT32_MAX));
    }

    bool Convert(const BYTE* src, DWORD srcLength, BYTE* dst, DWORD dstCapacity, bool end, DWORD& used,
                 DWORD& produced) override {
        used = 0;
        produced = 0;
        const DWORD blockBytes = srcBlockFrames_ * srcBlock_;
        // Without end only whole blocks are taken. With 5016-byte blocks, 12000 bytes give 10032,
        // and the caller offers the other 1968 again.
        const DWORD take = end ? srcLength : srcLength / blockBytes * blockBytes;
        // Through the PCM stage in pieces that fit the stage buffer.
        DWORD at = 0;
        const DWORD piece = std::max<DWORD>(blockBytes * 4, srcBlock_);
        // The second condition runs the loop once with no bytes when end comes without input, so
        // the PCM stage is still flushed.
        while (at < take || (end && at == take && !pcmFlushed_)) {
            const DWORD n = std::min(piece, take - at);
            const bool last = end && at + n == take;
            DWORD u = 0, p = 0;
            if (!pcm_->Convert(src + at, n, stage_.data(), static_cast<DWORD>(stage_.size()), last, u, p)) return false;
            const auto* s = reinterpret_cast<const int16_t*>(stage_.data());
            queue_.insert(queue_.end(), s, s + p / 2);
            at += u;
            if (last) pcmFlushed_ = true;
            if (!encodeWhole()) return false;
            if (u == 0 && !last) break;
        }
        used = take;
        if (end) {
            // The last frame: short where the codec allows it, else padded with silence.
            const size_t frame = static_cast<size_t>(frameSamples_) * channels_;
            const size_t left = queue_.size() - queueRead_;
            if (left > 0 && !draining_) {
                if (variableFrames_) {
                    if (!encodeFrame(static_cast<int>(left / channels_))) return false;
                } else {
                    // Fewer than one frame is left here, so this only grows the queue, with zeros.
                    queue_.resize(queueRead_ + frame, 0);
                    if (!encodeWhole()) return false;
                }
            }
            if (!draining_) {
                draining_ = true;
                // A null frame makes the encoder give up the packets it delays. It may be sent
                // only once; draining_ keeps later end calls to handing out what out_ still holds.
                if (Av().avcodec_send_frame(ctx_.get(), nullptr) < 0) return false;
                if (!receivePackets()) return false;
            }
        }
        produced = std::min<DWORD>(dstCapacity, static_cast<DWORD>(out_.size() - outRead_));
        if (produced > 0) std::memcpy(dst, out_.data() + outRead_, produced);
        outRead_ += produced;
        if (outRead_ == out_.size()) {
            out_.clear();
            outRead_ = 0;
        }
        return true;
    }

private:
    // Sends `samples` samples per channel from the front of the queue.
    bool encodeFrame(int samples) {
        // The encoder may still refer to the previous frame's buffer; this gives the frame a new
        // one in that case instead of overwriting it.
        if (Av().av_frame_make_writable(frame_.get()) < 0) return false;
        frame_->nb_samples = samples;
        const int16_t* s = queue_.data() + queueRead_;
        if (ctx_->sample_fmt == AV_SAMPLE_FMT_S16P) {
            for (int ch = 0; ch < channels_; ++ch) {
                auto* plane = reinterpret_cast<int16_t*>(frame_->data[ch]);
                for (int i = 0; i < samples; ++i) plane[i] = s[i * channels_ + ch];
            }
        } else {
            std::memcpy(frame_->data[0], s, static_cast<size_t>(samples) * channels_ * 2);
        }
        frame_->pts = pts_;
        pts_ += samples;
        queueRead_ += static_cast<size_t>(samples) * channels_;
        // Fetching packets after each frame keeps the encoder from refusing the next one because
        // its output is full.
        return Av().avcodec_send_frame(ctx_.get(), frame_.get()) >= 0 && receivePackets();
    }

    bool encodeWhole() {
        const size_t frame = static_cast<size_t>(frameSamples_) * channels_;
        while (queue_.size() - queueRead_ >= frame && !draining_) {
            if (!encodeFrame(frameSamples_)) return false;
        }
        // Drops the read part once it outweighs the rest, so fewer values move than were read:
        // with 2304 of 3000 read, 696 move.
        if (queueRead_ > 0 && queueRead_ * 2 > queue_.size()) {
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(queueRead_));
            queueRead_ = 0;
        }
        return true;
    }

    bool receivePackets() {
        for (;;) {
            const int rc = Av().avcodec_receive_packet(ctx_.get(), packet_.get());
            // EAGAIN means the encoder wants more input, EOF that it is drained; neither is a
            // failure.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return false;
            out_.insert(out_.end(), packet_->data, packet_->data + packet_->size);
            Av().av_packet_unref(packet_.get());
        }
    }

    AvCodecSetup setup_;
    DWORD srcRate_, dstRate_, srcBlock_;
    int channels_;
    int frameSamples_ = 0;
    // Rounded up: 1152 samples at 44,100 Hz from a 48,000 Hz source need 1254 frames.
    DWORD srcBlockFrames_ = 1;
    std::unique_ptr<AcmConverter> pcm_;
    std::unique_ptr<AVCodecContext, CodecDeleter> ctx_;
    std::unique_ptr<AVFrame, FrameDeleter> frame_;
    std::unique_ptr<AVPacket, PacketDeleter> packet_;
    std::vector<BYTE> stage_;
    std::vector<int16_t> queue_;  // samples at the codec's rate and channels
    // Counts single int16_t values, not samples per channel.
    size_t queueRead_ = 0;
    std::vector<BYTE> out_;  // encoded bytes not yet handed out
    size_t outRead_ = 0;
    int64_t pts_ = 0;
    bool variableFrames_ = false;
    bool pcmFlushed_ = false;
    bool draining_ = false;
};

}  // namespace

std::unique_ptr<AcmConverter> OpenAvCodecConverter(const WAVEFORMATEX& source, const WAVEFORMATEX& destination,
                                                   const AvCodecSetup& setup) {
    // Open divides by the destination rate, so zero is turned away before it runs.
    if (destination.nChannels < 1 || destination.nChannels > 2 || destination.nSamplesPerSec < 1) return nullptr;
    auto c = std::make_unique<AvCodecConverter>(source, destination, setup);
    if (!c->Open(source, destination)) return nullptr;
    return c;
}
