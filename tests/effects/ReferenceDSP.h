/*
 * Computes the expected samples in place, with all state carried from one buffer to the next.
 * Biquad turns filter parameters into coefficients, then scales, filters and saturates value by
 * value. DSP adds an echo line, four all-pass stages with a moving coefficient, and a chain of
 * peaking biquads. Its fields are plain inputs: the Rebuild, Restart and Recompute methods derive
 * the working state from them, and Process applies the chosen effects in a fixed order. Channels
 * are not separated, so interleaved stereo runs through one shared state.
 */
#pragma once
// Plain sequential models of the biquad and of the four effects, written straight from the
// definitions (std::nearbyint, if/else saturation, one value after another, one band after
// another). The optimised code must match them bit for bit. Header-only so the benchmark
// can check its output against the same model.

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace ref {

// v already scaled: saturate, else round half to even; NaN (unstable settings) is silence.
inline int16_t Sat16(float v) {
    // The limits are tested before the cast, since converting an infinity or NaN to an integer is
    // undefined. NaN fails both comparisons and needs its own test.
    if (v > 32767.0f) return 32767;
    if (v < -32768.0f) return -32768;
    if (std::isnan(v)) return 0;
    return static_cast<int16_t>(std::nearbyint(v));
}

struct Biquad {
    // All-zero coefficients mean that a filter which was never created outputs silence.
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    // Derives the coefficients in double but narrows the sine and cosine to float first. These
    // precisions are part of the result: computing everything in double can change the last bit of
    // a coefficient, and with it the output.
    void Create(int type, float dBGain, float freq, float srate, float bw) {
        // This is the square root of the linear gain, because a peaking filter's gain at its
        // centre is A * A: for 12 dB, 1.995 * 1.995 = 3.98.
        const double A = std::pow(10.0, dBGain / 40.0);
        // A float constant widened to double, so it keeps single-precision error.
        const double twoPi = 6.2831855f;
        const double w0 = twoPi * freq / srate;
        const float sn = static_cast<float>(std::sin(w0));
        const float cs = static_cast<float>(std::cos(w0));
        const float halfLn2 = 0.6931472f / 2.0f;
        const double arg = halfLn2 * static_cast<double>(bw) * w0 / sn;
        const double alpha = sn * ((std::exp(arg) - std::exp(-arg)) / 2.0);
        // For an unknown type these defaults stay: a0 = 1 keeps the divisions below valid, and the
        // zero numerator gives silence.
        double c[6] = {0, 0, 0, 1, 0, 0};  // b0 b1 b2 a0 a1 a2
        if (type == 0) {
            c[0] = (1.0 - cs) / 2.0;
            c[1] = 1.0 - cs;
            c[2] = (1.0 - cs) / 2.0;
            c[3] = 1 + alpha;
            c[4] = -2.0 * cs;
            c[5] = 1 - alpha;
        } else if (type == 1) {
            c[0] = (1.0 + cs) / 2.0;
            c[1] = -(1.0 + cs);
            c[2] = (1.0 + cs) / 2.0;
            c[3] = 1 + alpha;
            c[4] = -2.0 * cs;
            c[5] = 1 - alpha;
        } else if (type == 2) {
            c[0] = alpha;
            c[1] = 0;
            c[2] = -alpha;
            c[3] = 1 + alpha;
            c[4] = -2.0 * cs;
            c[5] = 1 - alpha;
        } else if (type == 3) {
            c[0] = 1 + alpha * A;
            c[1] = -2.0 * cs;
            c[2] = 1 - alpha * A;
            c[3] = 1 + alpha / A;
            c[4] = -2.0 * cs;
            c[5] = 1 - alpha / A;
        }
        b0 = static_cast<float>(c[0] / c[3]);
        b1 = static_cast<float>(c[1] / c[3]);
        b2 = static_cast<float>(c[2] / c[3]);
        a1 = static_cast<float>(c[4] / c[3]);
        a2 = static_cast<float>(c[5] / c[3]);
        x1 = x2 = y1 = y2 = 0;
    }

    float Step(float x) {
        // The terms are added from left to right in float. Regrouping them or fusing multiply and
        // add can change the last bit.
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value must be moved before the newer one overwrites it.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void Process16(std::span<int16_t> v) {
        for (int16_t& s : v) {
            // Dividing by 32767 puts -32768 slightly below -1, at -1.00003, so an unchanged
            // minimum takes the lower limit branch and returns as -32768.
            const float y = Step(static_cast<float>(s) / 32767.0f);
            if (y > 1.0f)
                s = 32767;
            else if (y < -1.0f)
                s = -32768;
            else if (std::isnan(y))
                s = 0;
            else
                s = static_cast<int16_t>(std::nearbyint(y * 32767.0f));
        }
    }

    void Process8(std::span<uint8_t> v) {
        for (uint8_t& s : v) {
            // 255 becomes 127 / 127 = 1, and 0 becomes -128 / 127 = -1.008, which the lower limit
            // turns back into 0.
            const float y = Step(static_cast<float>(s - 128) / 127.0f);
            if (y > 1.0f)
                s = 255;
            else if (y < -1.0f)
                s = 0;
            else if (std::isnan(y))
                s = 128;
            else
                s = static_cast<uint8_t>(std::nearbyint(y * 127.0f + 128.0f));
        }
    }
};

// The effects processor's state and effects, with its parameters as plain fields.
// Call Rebuild* after changing fields, as the processor's setters do.
struct DSP {
    // A bit mask: 1 echo, 2 phaser, 4 amplifier, 8 equalizer. Other bits have no effect.
    int32_t effects = 0;
    int32_t rate = 0;
    int channels = 0;
    int32_t echoLength = 100;
    float echoAmp = 0.4f;
    int32_t amplifyDB = 3;
    float dry = 1, wet = 1, feedback = 0.5f, sweepRate = 1, sweepRange = 4, frequency = 100;
    std::vector<float> gains = std::vector<float>(7, 0.0f);

    std::vector<int16_t> line;
    size_t pos = 0;
    // A copy of echoAmp made by RebuildEcho, so changing echoAmp alone has no effect.
    float g = 0;
    std::array<float, 4> p{}, q{};
    float wmin = 0, wmax = 0, w = 0, r = 0, stepFactor = 0;
    // Must have at least as many entries as gains.
    std::vector<Biquad> bands = std::vector<Biquad>(7);

    void RebuildEcho() {
        // The length counts values, not frames: 44100 / 1000 * 100 = 4410 values, which is 100 ms
        // in mono but 50 ms in stereo. Zero or negative lengths leave the line empty.
        const double len = std::nearbyint(rate / 1000.0 * echoLength);
        line.assign(len > 0 ? static_cast<size_t>(len) : 0, 0);
        pos = 0;
        g = echoAmp;
    }
    void RestartSweep() {
        const double pi = 3.1415927f;
        const double R = std::pow(2.0, sweepRange);
        wmin = static_cast<float>(frequency * pi / rate);
        wmax = static_cast<float>(frequency * pi * R / rate);
        // The step per value makes w grow by the factor R in rate / (2 * sweepRate) values. With
        // the defaults at 44100 that is 16-fold in 22050 values.
        r = static_cast<float>(std::pow(R, 2.0 * sweepRate / rate));
        w = wmin;
        stepFactor = r;
    }
    void RecomputeBands() {
        const int n = static_cast<int>(gains.size());
        // At 44100 the top band is 14700 Hz and the bandwidth ln(14700 / 80) / 4 = 1.3034,
        // whatever the number of bands. Centres are spaced by equal ratios; a single band takes
        // exponent 0, which avoids dividing by zero.
        const double top = std::nearbyint(rate / 3.0);
        const float bw = static_cast<float>(std::log(top / 80.0) / 4.0);
        for (int i = 0; i < n; ++i) {
            const double e = n > 1 ? static_cast<double>(i) / (n - 1) : 0.0;
            const float f = static_cast<float>(80.0 * std::pow(top / 80.0, e));
            bands[i].Create(3, gains[i], f, static_cast<float>(rate), bw);
        }
    }
    void RebuildAll() {
        RebuildEcho();
        RestartSweep();
        RecomputeBands();
    }

    void Amplifier(std::span<int16_t> v) const {
        const float a = static_cast<float>(std::pow(10.0, amplifyDB / 20.0));
        for (int16_t& s : v) s = Sat16(static_cast<float>(s) * a);
    }
    void Echo(std::span<int16_t> v) {
        // Without this, an empty line would be read out of bounds.
        if (line.empty()) return;
        for (int16_t& s : v) {
            int32_t y = s + line[pos];
            if (y > 32767) y = 32767;
            if (y < -32768) y = -32768;
            s = static_cast<int16_t>(y);
            // The line stores the saturated sum, so each echo feeds the next: 30000 + 27000 is
            // held at 32767, and 29490 is stored for a gain of 0.9.
            line[pos] = Sat16(static_cast<float>(y) * g);
            if (++pos == line.size()) pos = 0;
        }
    }
    void Phaser(std::span<int16_t> v) {
        for (int16_t& s : v) {
            const float x = static_cast<float>(s) / 32767.0f;
            const float c = (1.0f - w) / (1.0f + w);
            // q[3] still holds the last stage's output from the previous value, which closes the
            // feedback loop with a delay of one.
            float u = x + feedback * q[3];
            for (int k = 0; k < 4; ++k) {
                const float o = c * (u + q[k]) - p[k];
                p[k] = u;
                q[k] = o;
                u = o;
            }
            s = Sat16((wet * u + dry * x) * 32767.0f);
            w = w * stepFactor;
            // The sweep turns only after passing a limit, so w overshoots by up to one step.
            // Between the limits the direction is kept.
            if (w > wmax)
                stepFactor = 1.0f / r;
            else if (w < wmin)
                stepFactor = r;
        }
    }
    void Equalizer(std::span<int16_t> v) {
        // Each band rounds and saturates the whole buffer before the next one reads it, so the
        // bands can't be merged into one filter.
        for (Biquad& b : bands) b.Process16(v);
    }
    void Process(std::span<int16_t> v) {
        if (rate == 0 || channels == 0) return;
        // The order matters because each effect saturates. An effect that is switched off keeps
        // its state and resumes from it later.
        if (effects & 4) Amplifier(v);
        if (effects & 1) Echo(v);
        if (effects & 2) Phaser(v);
        if (effects & 8) Equalizer(v);
    }
};

}  // namespace ref
