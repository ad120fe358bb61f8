#pragma once
// IIRFilter: one second-order recursive section (biquad) with Audio EQ Cookbook
// coefficients, filtering sample buffers in place and keeping its memory between buffers.
//
//   y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
//
// x and y are in the -1..1 scale (16-bit: s / 32767; 8-bit: (s - 128) / 127), all in single
// precision, summed left to right. Interleaved channels share the one state. Outputs
// beyond full scale saturate; the state keeps the unclipped y.
//
// Every (re)configuration clears the memory. A filter never configured has all
// coefficients 0 and outputs silence.

#include <cstdint>
#include <span>

class clsDSP;

class IIRFilter {
public:
    enum Type : int32_t { LowPass = 0, HighPass = 1, BandPass = 2, Peaking = 3 };

    // Whether processing changes the buffer. Setting it recomputes nothing.
    bool Enabled() const { return Enabled_; }
    void Enabled(bool value) { Enabled_ = value; }

    // Bandwidth in octaves.
    float Bandwidth() const { return Bandwidth_; }
    void Bandwidth(float value);

    // 0 low-pass, 1 high-pass, 2 band-pass (0 dB peak), 3 peaking; set by CreateBiquadIIR.
    int32_t IIRType() const { return IIRType_; }

    // Gain in dB, used by the peaking type.
    float GainDB() const { return GainDB_; }
    void GainDB(float value);

    // Corner or centre frequency in Hz.
    float Frequency() const { return Frequency_; }
    void Frequency(float value);

    // Hz. The setters above recompute the coefficients only while this is positive.
    int32_t samplerate() const { return samplerate_; }
    void samplerate(int32_t value);

    void ProcessSamples_8bit(std::span<uint8_t> btSamples);
    void ProcessSamples_16bit(std::span<int16_t> intSamples);

    // Stores every parameter (srate rounded to an integer), computes the coefficients and
    // clears the memory. Types other than 0-3 get all coefficients 0 (silence).
    void CreateBiquadIIR(int32_t type, float dBGain, float freq, float srate, float bw);

private:
    // The effects processor runs its bank of bands in one interleaved pass and needs the
    // coefficients and memory directly.
    friend class clsDSP;

    void Update();
    // One value of the difference equation, single precision left to right; shifts the memory.
    float Step(float x, float& x1, float& x2, float& y1, float& y2) const {
        float y = b0_ * x;
        y = y + b1_ * x1;
        y = y + b2_ * x2;
        y = y - a1_ * y1;
        y = y - a2_ * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    float b0_ = 0, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;  // divided by a0
    float x1_ = 0, x2_ = 0;  // last and second-to-last input, -1..1 scale
    float y1_ = 0, y2_ = 0;  // last and second-to-last output (unclipped)
    int32_t samplerate_ = 0;
    int32_t IIRType_ = 0;
    float GainDB_ = 0;
    float Frequency_ = 0;
    float Bandwidth_ = 0;
    bool Enabled_ = true;
};
