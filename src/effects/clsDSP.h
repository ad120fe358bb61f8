#pragma once
// clsDSP: the live effects processor. Every captured buffer passes through ProcessSamples,
// which applies, each when its bit of EffectsUsed is set and always in this order:
//
//   amplifier (4) -> echo (1) -> phase shifter (2) -> equalizer (8)
//
// Each effect walks the buffer as one sequence of int16 values, whatever the channel count
// (interleaved channels share every state), and saturates at -32768..32767. Nothing happens
// until both samplerate and Channels are set. Effect state carries from buffer to buffer.
//
// Setters that reject a value throw VbError(32000, ...) and change nothing. Property changes
// rebuild what depends on them (echo line, sweep, band filters); ProcessSamples never
// allocates. Single-threaded: call everything from one thread.

#include "effects/IIRFilter.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace mivalto_fx {
struct PhaserState;
}

class clsDSP {
public:
    enum Effect : int32_t { Echo = 1, PhaseShifter = 2, Amplifier = 4, Equalizer = 8 };
    static constexpr int32_t kErrorNumber = 32000;
    static constexpr int32_t kMaxBands = 10;

    clsDSP();

    // Hz, 1..96000 ("invalid samplerate" otherwise); 0 until set.
    int32_t samplerate() const { return samplerate_; }
    void samplerate(int32_t value);

    // 1 or 2 ("invalid channels" otherwise); 0 until set.
    int16_t Channels() const { return Channels_; }
    void Channels(int16_t value);

    // Bit set of active effects (see Effect); other bits are stored and ignored.
    int32_t EffectsUsed() const { return EffectsUsed_; }
    void EffectsUsed(int32_t value) { EffectsUsed_ = value; }

    // Echo delay in ms. The line counts values, not frames. 0 or less: no echo at all.
    int32_t EchoLength() const { return EchoLength_; }
    void EchoLength(int32_t value);

    // Echo feedback gain, stored as at most 0.9.
    float EchoAmp() const { return EchoAmp_; }
    void EchoAmp(float value);

    // Amplifier gain in dB.
    int32_t AmplifyDB() const { return AmplifyDB_; }
    void AmplifyDB(int32_t value) { AmplifyDB_ = value; }

    // Phase shifter: wet/dry mix gains, feedback gain, sweeps per second, sweep range in
    // octaves and the bottom of the sweep in Hz. Each setter restarts the sweep.
    float PhaseShiftWet() const { return PhaseShiftWet_; }
    void PhaseShiftWet(float value);
    float PhaseShiftDry() const { return PhaseShiftDry_; }
    void PhaseShiftDry(float value);
    float PhaseShiftFeedback() const { return PhaseShiftFeedback_; }
    void PhaseShiftFeedback(float value);
    float PhaseShiftSweepRate() const { return PhaseShiftSweepRate_; }
    void PhaseShiftSweepRate(float value);
    float PhaseShiftSweepRange() const { return PhaseShiftSweepRange_; }
    void PhaseShiftSweepRange(float value);
    float PhaseShiftFrequency() const { return PhaseShiftFrequency_; }
    void PhaseShiftFrequency(float value);

    // Centre of band Index in Hz, rounded; 0 before the bands were first computed.
    // Index must be 0..EqualizerBands()-1 here and below (VbError 9 otherwise).
    int32_t EqualizerBandFrequency(int32_t Index) const;

    // Gain of band Index in dB; setting it recomputes all bands (clearing their memory).
    float EqualizerBandGainDB(int32_t Index) const;
    void EqualizerBandGainDB(int32_t Index, float value);

    // Number of bands, 1..10 ("Out Of Bounds!" otherwise); setting it makes new bands at 0 dB.
    int32_t EqualizerBands() const { return EqualizerBands_; }
    void EqualizerBands(int32_t value);

    // Processes the values in place.
    void ProcessSamples(std::span<int16_t> intSamples);

private:
    void RebuildAll();
    void RebuildEcho();
    void RestartSweep();
    void RecomputeBands();
    void CheckBandIndex(int32_t Index) const;

    void RunAmplifier(std::span<int16_t> v) const;
    void RunEcho(std::span<int16_t> v);
    void RunPhaser(std::span<int16_t> v);
    void RunEqualizer(std::span<int16_t> v);
    float AmplifierFactor() const;
    mivalto_fx::PhaserState LoadPhaser() const;
    void StorePhaser(const mivalto_fx::PhaserState& ph);

    int32_t EffectsUsed_ = 0;

    // Echo: circular line of L values, next index, gain taken when the line was built.
    std::vector<int16_t> echoLine_;
    size_t echoPos_ = 0;
    float echoGain_ = 0;
    int32_t EchoLength_ = 100;
    float EchoAmp_ = 0.4f;

    int32_t AmplifyDB_ = 3;

    // Phase shifter: previous input p and output q of the four all-pass stages; the sweep
    // value w runs between sweepMin_ and sweepMax_, multiplied per value by sweepStep_
    // (sweepRatio_ rising, 1/sweepRatio_ falling), overshooting each bound by one step.
    std::array<float, 4> stageIn_{};
    std::array<float, 4> stageOut_{};
    float sweepMin_ = 0, sweepMax_ = 0, sweepValue_ = 0, sweepRatio_ = 0, sweepStep_ = 0;
    float PhaseShiftDry_ = 1.0f;
    float PhaseShiftWet_ = 1.0f;
    float PhaseShiftFeedback_ = 0.5f;
    float PhaseShiftSweepRate_ = 1.0f;
    float PhaseShiftSweepRange_ = 4.0f;
    float PhaseShiftFrequency_ = 100.0f;

    int32_t EqualizerBands_ = 7;
    std::vector<float> bandGains_;
    std::vector<IIRFilter> bandFilters_;

    int32_t samplerate_ = 0;
    int16_t Channels_ = 0;
};
