// Tone files recorded through EncoderWAV in any format the chooser offers, and the measures
// tests take of a tone: where it is loud, its frequency and its level. Header-only: only the
// programs that include it link the encoder.
#pragma once

#include "encoder/EncoderWAV.h"
#include "platform/msacm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A piece of a test signal: a sine of `hz` at `amplitude` (of full scale) for `seconds`;
// hz 0 is silence.
struct ToneSegment {
    double seconds;
    double hz;
    double amplitude;
};

// The samples of the pieces one after the other at rate, every channel alike.
inline std::vector<int16_t> ToneSamples(int rate, int channels, const std::vector<ToneSegment>& segments) {
    std::vector<int16_t> s;
    for (const ToneSegment& seg : segments) {
        const auto frames = static_cast<size_t>(std::llround(seg.seconds * rate));
        for (size_t i = 0; i < frames; ++i) {
            const double v = seg.hz > 0 ? seg.amplitude * 32767.0 * std::sin(2 * M_PI * seg.hz * static_cast<double>(i) / rate) : 0;
            for (int c = 0; c < channels; ++c) s.push_back(static_cast<int16_t>(std::lrint(v)));
        }
    }
    return s;
}

// Records the pieces at rate / channels (the capture format) into path through EncoderWAV in
// the chooser's format `family` / `description` (family "" keeps 16-bit PCM at the capture
// format). Empty on success, else what failed.
inline std::string WriteToneFile(const std::string& path, const std::string& family, const std::string& description,
                                 int rate, int channels, const std::vector<ToneSegment>& segments) {
    EncoderWAV e;
    if (family.empty()) {
        e.SetPCMFormat(rate, static_cast<int16_t>(channels), "", "");
    } else {
        const auto all = AcmEnumConvertibleFormats(MakePcm16Format(static_cast<DWORD>(rate), static_cast<WORD>(channels)));
        const auto c = std::find_if(all.begin(), all.end(),
                                    [&](const AcmFormatChoice& a) { return a.family == family && a.description == description; });
        if (c == all.end()) return "the chooser does not offer " + family + " " + description;
        e.SetFormat(c->record.data(), static_cast<int32_t>(c->record.size()), c->description, c->family);
    }
    if (const int32_t r = e.EncoderInit(rate, static_cast<int16_t>(channels), path); r != 0)
        return "EncoderInit: " + std::to_string(r);
    const std::vector<int16_t> s = ToneSamples(rate, channels, segments);
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const int total = static_cast<int>(s.size() * 2);
    const int piece = rate * channels * 2 / 4;  // quarter seconds, as the capture hands them
    for (int at = 0; at < total; at += piece) {
        int32_t used = 0;
        if (const int32_t r = e.Encode(bytes + at, std::min(piece, total - at), used); r != 0)
            return "Encode: " + std::to_string(r);
    }
    if (const int32_t r = e.EncoderClose(); r != 0) return "EncoderClose: " + std::to_string(r);
    return {};
}

// First and last frame of `channel` whose |sample| reaches threshold.
struct LoudSpan {
    size_t first = 0;
    size_t last = 0;
    size_t frames() const { return last - first + 1; }
};
inline std::optional<LoudSpan> FindLoud(const std::vector<int16_t>& x, int channels, int channel, int threshold,
                                        size_t from = 0) {
    std::optional<LoudSpan> r;
    for (size_t f = from; f * channels + channel < x.size(); ++f) {
        if (std::abs(int{x[f * channels + channel]}) < threshold) continue;
        if (!r) r = LoudSpan{f, f};
        r->last = f;
    }
    return r;
}

// Frequency from the sign changes of `channel` over frames [from, to), Hz.
inline double ToneFrequency(const std::vector<int16_t>& x, int channels, int channel, size_t from, size_t to, double rate) {
    size_t first = 0, last = 0;
    int crossings = 0;
    for (size_t f = from + 1; f < to && f * channels + channel < x.size(); ++f) {
        const int a = x[(f - 1) * channels + channel];
        const int b = x[f * channels + channel];
        if ((a < 0) != (b < 0)) {
            if (crossings == 0) first = f;
            last = f;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) / 2.0 * rate / static_cast<double>(last - first);
}

// The median of ToneFrequency over 20 ms blocks of [from, to): a block a sound server drops
// now and then (PipeWire's graph on a loaded machine) moves one block, not the figure.
inline double ToneFrequencyMedian(const std::vector<int16_t>& x, int channels, int channel, size_t from, size_t to,
                                  double rate) {
    const auto block = static_cast<size_t>(rate / 50);
    std::vector<double> f;
    for (size_t b = from; b + block <= to; b += block) f.push_back(ToneFrequency(x, channels, channel, b, b + block, rate));
    if (f.empty()) return 0;
    std::nth_element(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(f.size() / 2), f.end());
    return f[f.size() / 2];
}

// RMS of `channel` over frames [from, to).
inline double ToneRms(const std::vector<int16_t>& x, int channels, int channel, size_t from, size_t to) {
    double sum = 0;
    size_t n = 0;
    for (size_t f = from; f < to && f * channels + channel < x.size(); ++f, ++n) {
        const double v = x[f * channels + channel];
        sum += v * v;
    }
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

inline double Decibels(double ratio) { return 20 * std::log10(ratio); }

}  // namespace testsupport
