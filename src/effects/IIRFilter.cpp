/*
 * Derives biquad coefficients from the stored parameters and runs sample buffers through the
 * recursion. Once the rate is positive, each setter goes through Update to CreateBiquadIIR, so a
 * change between two buffers also restarts the filter from zero memory. The two processing loops
 * differ only in scaling and rounding, and share that memory.
 */
#include "effects/IIRFilter.h"

#include "effects/SampleMath.h"

#include <cmath>

using mivalto_fx::kRoundMagic;

void IIRFilter::Bandwidth(float value) {
    Bandwidth_ = value;
    Update();
}

void IIRFilter::GainDB(float value) {
    GainDB_ = value;
    Update();
}

void IIRFilter::Frequency(float value) {
    Frequency_ = value;
    Update();
}

void IIRFilter::samplerate(int32_t value) {
    samplerate_ = value;
    Update();
}

void IIRFilter::Update() {
    // Without a positive rate the setters only store; setting the rate later computes with all the
    // stored values.
    if (samplerate_ > 0) {
        CreateBiquadIIR(IIRType_, GainDB_, Frequency_, static_cast<float>(samplerate_), Bandwidth_);
    }
}

void IIRFilter::CreateBiquadIIR(int32_t type, float dBGain, float freq, float srate, float bw) {
    // The formulas below use srate unrounded; a later setter recomputes from this rounded rate.
    samplerate_ = mivalto_fx::RoundToInt32(srate);
    Bandwidth_ = bw;
    GainDB_ = dBGain;
    Frequency_ = freq;
    IIRType_ = type;

    // Intermediate terms in double; sin and cos are kept in single precision, and 2*pi and
    // ln(2)/2 are the single-precision constants.
    const double A = std::pow(10.0, static_cast<double>(dBGain) / 40.0);
    const double w0 = static_cast<double>(6.2831855f) * freq / srate;
    const float sn = static_cast<float>(std::sin(w0));
    const float cs = static_cast<float>(std::cos(w0));
    const double sx = static_cast<double>(0.6931472f / 2.0f) * bw * w0 / sn;
    const double alpha = sn * ((std::exp(sx) - std::exp(-sx)) / 2.0);

    double b0 = 0, b1 = 0, b2 = 0, a0 = 0, a1 = 0, a2 = 0;
    switch (type) {
    case LowPass:
        b0 = (1.0 - cs) / 2.0;
        b1 = 1.0 - cs;
        b2 = (1.0 - cs) / 2.0;
        a0 = 1.0 + alpha;
        a1 = -2.0 * cs;
        a2 = 1.0 - alpha;
        break;
    case HighPass:
        b0 = (1.0 + cs) / 2.0;
        b1 = -(1.0 + cs);
        b2 = (1.0 + cs) / 2.0;
        a0 = 1.0 + alpha;
        a1 = -2.0 * cs;
        a2 = 1.0 - alpha;
        break;
    case BandPass:
        b0 = alpha;
        b1 = 0.0;
        b2 = -alpha;
        a0 = 1.0 + alpha;
        a1 = -2.0 * cs;
        a2 = 1.0 - alpha;
        break;
    case Peaking:
        // The gain at the centre is A * A, hence the 40 above: 12 dB gives A of about 1.995 and a
        // gain of about 3.98. At 0 dB the b and a terms match and the input passes through, apart
        // from rounding.
        b0 = 1.0 + alpha * A;
        b1 = -2.0 * cs;
        b2 = 1.0 - alpha * A;
        a0 = 1.0 + alpha / A;
        a1 = -2.0 * cs;
        a2 = 1.0 - alpha / A;
        break;
    default:
        // Unknown type: no cookbook terms; 0/0 would fill the filter with NaN.
        a0 = 1.0;
        break;
    }

    x1_ = x2_ = y1_ = y2_ = 0.0f;

    b0_ = static_cast<float>(b0 / a0);
    b1_ = static_cast<float>(b1 / a0);
    b2_ = static_cast<float>(b2 / a0);
    a1_ = static_cast<float>(a1 / a0);
    a2_ = static_cast<float>(a2 / a0);
}

void IIRFilter::ProcessSamples_16bit(std::span<int16_t> intSamples) {
    // Disabled, the memory stays too, so enabling again resumes from the old values.
    if (!Enabled_) return;
    float x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
    for (int16_t& s : intSamples) {
        const float y = Step(static_cast<float>(s) / 32767.0f, x1, x2, y1, y2);
        // Saturation is decided on y itself: exactly 1 still maps to 32767, exactly -1 to -32767.
        float out = (y * 32767.0f + kRoundMagic) - kRoundMagic;
        out = y > 1.0f ? 32767.0f : out;
        out = y < -1.0f ? -32768.0f : out;
        // NaN has to be replaced before the cast, which is undefined for it. The memory keeps the
        // NaN, so the silence lasts until a reconfiguration.
        s = static_cast<int16_t>(y == y ? out : 0.0f);
    }
    x1_ = x1;
    x2_ = x2;
    y1_ = y1;
    y2_ = y2;
}

void IIRFilter::ProcessSamples_8bit(std::span<uint8_t> btSamples) {
    if (!Enabled_) return;
    float x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
    for (uint8_t& s : btSamples) {
        // 255 scales to 1, 1 to -1 and 0 to about -1.008, so an unchanged 0 takes the saturating
        // branch below and still comes out as 0.
        const float y = Step(static_cast<float>(s - 128) / 127.0f, x1, x2, y1, y2);
        float out = ((y * 127.0f + 128.0f) + kRoundMagic) - kRoundMagic;
        out = y > 1.0f ? 255.0f : out;
        out = y < -1.0f ? 0.0f : out;
        s = static_cast<uint8_t>(y == y ? out : 128.0f);
    }
    x1_ = x1;
    x2_ = x2;
    y1_ = y1;
    y2_ = y2;
}
