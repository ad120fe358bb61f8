// PCM: 16-bit source to PCM of 8 or 16 bits, 1 or 2 channels, any rate.
//
// Per frame: channels first (stereo to mono is the mean, floored; mono to stereo copies),
// then the rate (libswresample, on 16-bit samples), then the sample size (8-bit is the high
// byte offset by 128). Identical formats copy bytes. The converter holds only the
// resampler's delay.
#include "platform/acm/AcmDriver.h"

#include "platform/AvLibraries.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

struct SwrDeleter {
    void operator()(SwrContext* s) const { Av().swr_free(&s); }
};

bool isPcm16Source(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16 && f.nChannels >= 1 &&
           f.nChannels <= 2 && f.nSamplesPerSec >= 1 && f.nBlockAlign == 2 * f.nChannels &&
           f.nAvgBytesPerSec == static_cast<uint64_t>(f.nBlockAlign) * f.nSamplesPerSec;
}

bool isPcmDestination(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) &&
           f.nChannels >= 1 && f.nChannels <= 2 && f.nSamplesPerSec >= 1 &&
           f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 &&
           f.nAvgBytesPerSec == static_cast<uint64_t>(f.nBlockAlign) * f.nSamplesPerSec;
}

class PcmConverter final : public AcmConverter {
public:
    PcmConverter(const WAVEFORMATEX& src, const WAVEFORMATEX& dst)
        : srcRate_(src.nSamplesPerSec), dstRate_(dst.nSamplesPerSec), srcChannels_(src.nChannels),
          dstChannels_(dst.nChannels), dstBits_(dst.wBitsPerSample), srcBlock_(src.nBlockAlign),
          dstBlock_(dst.nBlockAlign) {}

    bool Open() {
        if (srcRate_ == dstRate_) return true;
        if (!AvLoad(AvLib::Swresample)) return false;
        SwrContext* s = nullptr;
        AVChannelLayout layout;
        Av().av_channel_layout_default(&layout, dstChannels_);
        if (Av().swr_alloc_set_opts2(&s, &layout, AV_SAMPLE_FMT_S16, static_cast<int>(dstRate_), &layout,
                                AV_SAMPLE_FMT_S16, static_cast<int>(srcRate_), 0, nullptr) < 0) {
            return false;
        }
        swr_.reset(s);
        return Av().swr_init(s) >= 0;
    }

    DWORD DestinationSize(DWORD srcBytes) const override {
        const uint64_t frames = srcBytes / srcBlock_;
        if (!swr_) return static_cast<DWORD>(std::min<uint64_t>(frames * dstBlock_, UINT32_MAX));
        // Output of these frames plus the resampler's delay: about 32 input frames of filter
        // either side, in output frames.
        const uint64_t out = (frames * dstRate_ + srcRate_ - 1) / srcRate_;
        const uint64_t delay = (64ull * std::max(dstRate_, srcRate_) + srcRate_ - 1) / srcRate_ + 16;
        return static_cast<DWORD>(std::min<uint64_t>((out + delay) * dstBlock_, UINT32_MAX));
    }

    DWORD SourceSize(DWORD dstBytes) const override {
        const uint64_t frames = (dstBytes + dstBlock_ - 1) / dstBlock_;
        const uint64_t in = (frames * srcRate_ + dstRate_ - 1) / dstRate_;
        return static_cast<DWORD>(std::min<uint64_t>(std::max<uint64_t>(in, 1) * srcBlock_, UINT32_MAX));
    }

    bool Convert(const BYTE* src, DWORD srcLength, BYTE* dst, DWORD dstCapacity, bool end, DWORD& used,
                 DWORD& produced) override {
        const DWORD allFrames = srcLength / srcBlock_;
        const DWORD capacityFrames = dstCapacity / dstBlock_;
        // The resampler takes every frame and holds what does not fit; a plain copy stops
        // at the room there is.
        const DWORD frames = swr_ ? allFrames : std::min(allFrames, capacityFrames);
        used = frames * srcBlock_;
        // Half a frame at the end cannot be converted: it is consumed and dropped.
        if (end && frames == allFrames) used = srcLength;
        if (!swr_) {
            produced = frames * dstBlock_;
            if (srcChannels_ == dstChannels_ && dstBits_ == 16) {
                std::memcpy(dst, src, produced);
            } else {
                convertFrames(reinterpret_cast<const int16_t*>(src), frames, dst);
            }
            return true;
        }
        // Channels first, into a stage of 16-bit frames of the destination's channel count,
        // then the rate; the stage is the destination itself when no sample-size change
        // follows and the channel count stays.
        const int16_t* in = reinterpret_cast<const int16_t*>(src);
        if (srcChannels_ != dstChannels_) {
            stage_.resize(static_cast<size_t>(frames) * dstChannels_);
            mixChannels(in, frames, stage_.data());
            in = stage_.data();
        }
        int16_t* out = reinterpret_cast<int16_t*>(dst);
        if (dstBits_ == 8) {
            wide_.resize(capacityFrames * static_cast<size_t>(dstChannels_));
            out = wide_.data();
        }
        // A null input means "flush" to libswresample: only the end may pass it. A call that
        // brings less than a frame mid-take passes an empty input, so the resampler keeps its
        // delay line and the take has no seam.
        static const int16_t kNoFrame = 0;
        const uint8_t* inPlanes[1] = {reinterpret_cast<const uint8_t*>(in ? in : &kNoFrame)};
        uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out)};
        int got = Av().swr_convert(swr_.get(), outPlanes, static_cast<int>(capacityFrames),
                              frames || !end ? inPlanes : nullptr, static_cast<int>(frames));
        if (got < 0) {
            used = 0;
            produced = 0;
            return false;
        }
        DWORD outFrames = static_cast<DWORD>(got);
        if (end) {
            // Drain the delay into what room is left.
            while (outFrames < capacityFrames) {
                uint8_t* rest[1] = {reinterpret_cast<uint8_t*>(out + outFrames * dstChannels_)};
                const int more = Av().swr_convert(swr_.get(), rest, static_cast<int>(capacityFrames - outFrames), nullptr, 0);
                if (more <= 0) break;
                outFrames += static_cast<DWORD>(more);
            }
        }
        if (dstBits_ == 8) {
            for (size_t i = 0; i < static_cast<size_t>(outFrames) * dstChannels_; ++i) {
                dst[i] = to8(out[i]);
            }
        }
        produced = outFrames * dstBlock_;
        return true;
    }

private:
    static BYTE to8(int16_t s) { return static_cast<BYTE>((s >> 8) + 128); }

    void mixChannels(const int16_t* in, DWORD frames, int16_t* out) const {
        if (srcChannels_ == 2) {
            for (DWORD i = 0; i < frames; ++i) out[i] = static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) >> 1);
        } else {
            for (DWORD i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = in[i];
        }
    }

    // Same rate: channels and sample size in one pass.
    void convertFrames(const int16_t* in, DWORD frames, BYTE* dst) const {
        if (dstBits_ == 16) {
            mixChannels(in, frames, reinterpret_cast<int16_t*>(dst));
            return;
        }
        for (DWORD i = 0; i < frames; ++i) {
            if (srcChannels_ == dstChannels_) {
                for (int c = 0; c < dstChannels_; ++c) dst[i * dstChannels_ + c] = to8(in[i * srcChannels_ + c]);
            } else if (dstChannels_ == 1) {
                dst[i] = to8(static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) >> 1));
            } else {
                dst[2 * i] = dst[2 * i + 1] = to8(in[i]);
            }
        }
    }

    DWORD srcRate_, dstRate_;
    int srcChannels_, dstChannels_, dstBits_;
    DWORD srcBlock_, dstBlock_;
    std::unique_ptr<SwrContext, SwrDeleter> swr_;
    std::vector<int16_t> stage_;
    std::vector<int16_t> wide_;
};

std::unique_ptr<AcmConverter> openPcm(const WAVEFORMATEX& source, const WAVEFORMATEX& destination) {
    if (!isPcm16Source(source) || !isPcmDestination(destination)) return nullptr;
    auto c = std::make_unique<PcmConverter>(source, destination);
    if (!c->Open()) return nullptr;
    return c;
}

std::string describe(DWORD rate, int bits, int channels) {
    return AcmRateText(rate) + ", " + std::to_string(bits) + " Bit, " + (channels == 2 ? "Stereo" : "Mono");
}

std::vector<AcmFormatChoice> enumeratePcm(const WAVEFORMATEX& source) {
    std::vector<AcmFormatChoice> out;
    if (!isPcm16Source(source)) return out;
    std::vector<DWORD> rates{8000, 11025, 16000, 22050, 32000, 44100, 48000};
    if (std::find(rates.begin(), rates.end(), source.nSamplesPerSec) == rates.end()) {
        rates.insert(std::upper_bound(rates.begin(), rates.end(), source.nSamplesPerSec), source.nSamplesPerSec);
    }
    for (DWORD rate : rates) {
        for (int bits : {8, 16}) {
            for (int channels : {1, 2}) {
                WAVEFORMATEX f{};
                f.wFormatTag = WAVE_FORMAT_PCM;
                f.nChannels = static_cast<WORD>(channels);
                f.nSamplesPerSec = rate;
                f.wBitsPerSample = static_cast<WORD>(bits);
                f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
                f.nAvgBytesPerSec = f.nBlockAlign * rate;
                out.push_back(MakeAcmChoice("PCM", describe(rate, bits, channels), f));
            }
        }
    }
    return out;
}

}  // namespace

std::unique_ptr<AcmConverter> OpenPcmConverter(const WAVEFORMATEX& source, const WAVEFORMATEX& destination) {
    return openPcm(source, destination);
}

extern const AcmDriverInfo kPcmDriver{WAVE_FORMAT_PCM, "PCM", enumeratePcm, openPcm};
