// clsDSP: properties, validation and the recomputations they start. The per-value loops are
// in EffectKernels.cpp.
//
// Arithmetic is fixed bit for bit: configuration values (gains, sweep bounds and ratio, echo
// length, band centres) are computed in double and stored in single precision; the per-value
// work is single precision, left to right, with no fused multiply-add. Rounding is to the
// nearest integer, ties to even.

#include "effects/clsDSP.h"

#include "effects/EffectKernels.h"
#include "effects/SampleMath.h"
#include "platform/VbError.h"

#include <algorithm>
#include <cmath>

namespace {

// Single-precision pi, as every sweep computation uses it.
constexpr float kPi = 3.1415927f;

}  // namespace

// ---- Properties ----------------------------------------------------------------------------

clsDSP::clsDSP() : bandGains_(7, 0.0f), bandFilters_(7) {}

void clsDSP::samplerate(int32_t value) {
    if (value < 1 || value > 96000) throw VbError(kErrorNumber, "invalid samplerate");
    samplerate_ = value;
    RebuildAll();
}

void clsDSP::Channels(int16_t value) {
    if (value < 1 || value > 2) throw VbError(kErrorNumber, "invalid channels");
    Channels_ = value;
    RebuildAll();
}

void clsDSP::EchoLength(int32_t value) {
    EchoLength_ = value;
    RebuildEcho();
}

void clsDSP::EchoAmp(float value) {
    EchoAmp_ = value > 0.9f ? 0.9f : value;
    RebuildEcho();
}

void clsDSP::PhaseShiftWet(float value) {
    PhaseShiftWet_ = value;
    RestartSweep();
}

void clsDSP::PhaseShiftDry(float value) {
    PhaseShiftDry_ = value;
    RestartSweep();
}

void clsDSP::PhaseShiftFeedback(float value) {
    PhaseShiftFeedback_ = value;
    RestartSweep();
}

void clsDSP::PhaseShiftSweepRate(float value) {
    PhaseShiftSweepRate_ = value;
    RestartSweep();
}

void clsDSP::PhaseShiftSweepRange(float value) {
    PhaseShiftSweepRange_ = value;
    RestartSweep();
}

void clsDSP::PhaseShiftFrequency(float value) {
    PhaseShiftFrequency_ = value;
    RestartSweep();
}

void clsDSP::CheckBandIndex(int32_t Index) const {
    if (Index < 0 || Index >= EqualizerBands_) throw VbError(9, "Subscript out of range");
}

int32_t clsDSP::EqualizerBandFrequency(int32_t Index) const {
    CheckBandIndex(Index);
    return mivalto_fx::RoundToInt32(bandFilters_[Index].Frequency());
}

float clsDSP::EqualizerBandGainDB(int32_t Index) const {
    CheckBandIndex(Index);
    return bandGains_[Index];
}

void clsDSP::EqualizerBandGainDB(int32_t Index, float value) {
    CheckBandIndex(Index);
    bandGains_[Index] = value;
    RecomputeBands();
}

void clsDSP::EqualizerBands(int32_t value) {
    if (value < 1 || value > kMaxBands) throw VbError(kErrorNumber, "Out Of Bounds!");
    EqualizerBands_ = value;
    bandGains_.assign(value, 0.0f);
    bandFilters_.assign(value, IIRFilter());
    RecomputeBands();
}

// ---- Recomputations ------------------------------------------------------------------------

void clsDSP::RebuildAll() {
    if (samplerate_ == 0 || Channels_ == 0) return;
    RebuildEcho();
    RestartSweep();
    RecomputeBands();
}

void clsDSP::RebuildEcho() {
    if (samplerate_ == 0) return;
    // Length in values (not frames). A length of 0 or less leaves no line: the echo is off.
    const double len = std::nearbyint(static_cast<double>(samplerate_) / 1000.0 * EchoLength_);
    echoLine_.assign(len > 0 ? static_cast<size_t>(len) : 0, 0);
    echoPos_ = 0;
    echoGain_ = EchoAmp_;
}

void clsDSP::RestartSweep() {
    if (samplerate_ == 0) return;
    const double rate = samplerate_;
    const double range = std::pow(2.0, static_cast<double>(PhaseShiftSweepRange_));
    sweepMin_ = static_cast<float>(PhaseShiftFrequency_ * static_cast<double>(kPi) / rate);
    sweepMax_ = static_cast<float>(PhaseShiftFrequency_ * static_cast<double>(kPi) * range / rate);
    sweepRatio_ = static_cast<float>(std::pow(range, 2.0 * PhaseShiftSweepRate_ / rate));
    sweepValue_ = sweepMin_;
    sweepStep_ = sweepRatio_;
}

void clsDSP::RecomputeBands() {
    if (samplerate_ == 0) return;
    const int32_t n = EqualizerBands_;
    const double top = std::nearbyint(samplerate_ / 3.0);
    const float bw = static_cast<float>(std::log(top / 80.0) / 4.0);
    for (int32_t i = 0; i < n; ++i) {
        // With a single band the spacing exponent 0/0 is taken as 0: the band sits at 80 Hz.
        const double exponent = n > 1 ? static_cast<double>(i) / (n - 1) : 0.0;
        const float centre = static_cast<float>(80.0 * std::pow(top / 80.0, exponent));
        bandFilters_[i].CreateBiquadIIR(IIRFilter::Peaking, bandGains_[i], centre,
                                        static_cast<float>(samplerate_), bw);
    }
}

// ---- Processing ----------------------------------------------------------------------------

void clsDSP::ProcessSamples(std::span<int16_t> intSamples) {
    if (samplerate_ == 0 || Channels_ == 0) return;
    if (EffectsUsed_ & Equalizer) {
        RunEqualizer(intSamples);  // runs the other effects in the same pass
        return;
    }
    if (EffectsUsed_ & Amplifier) RunAmplifier(intSamples);
    if (EffectsUsed_ & Echo) RunEcho(intSamples);
    if (EffectsUsed_ & PhaseShifter) RunPhaser(intSamples);
}

float clsDSP::AmplifierFactor() const {
    return static_cast<float>(std::pow(10.0, AmplifyDB_ / 20.0));
}

void clsDSP::RunAmplifier(std::span<int16_t> v) const {
    mivalto_fx::Amplify(v.data(), v.size(), AmplifierFactor());
}

void clsDSP::RunEcho(std::span<int16_t> v) {
    // A line of no values (EchoLength 0 or less) leaves the values as they are.
    if (echoLine_.empty()) return;
    mivalto_fx::EchoComb(v.data(), v.size(), echoLine_.data(), echoLine_.size(), echoPos_,
                         echoGain_);
}

mivalto_fx::PhaserState clsDSP::LoadPhaser() const {
    mivalto_fx::PhaserState ph{};
    for (int k = 0; k < 4; ++k) {
        ph.p[k] = stageIn_[k];
        ph.q[k] = stageOut_[k];
    }
    ph.w = sweepValue_;
    ph.step = sweepStep_;
    ph.ratio = sweepRatio_;
    ph.invRatio = 1.0f / sweepRatio_;
    ph.wmin = sweepMin_;
    ph.wmax = sweepMax_;
    ph.fb = PhaseShiftFeedback_;
    ph.wet = PhaseShiftWet_;
    ph.dry = PhaseShiftDry_;
    return ph;
}

void clsDSP::StorePhaser(const mivalto_fx::PhaserState& ph) {
    for (int k = 0; k < 4; ++k) {
        stageIn_[k] = ph.p[k];
        stageOut_[k] = ph.q[k];
    }
    sweepValue_ = ph.w;
    sweepStep_ = ph.step;
}

void clsDSP::RunPhaser(std::span<int16_t> v) {
    mivalto_fx::PhaserState ph = LoadPhaser();
    mivalto_fx::PhaseShift(v.data(), v.size(), ph);
    StorePhaser(ph);
}

void clsDSP::RunEqualizer(std::span<int16_t> v) {
    const int32_t n = EqualizerBands_;
    mivalto_fx::BankLanes L{};
    for (int32_t j = 0; j < n; ++j) {
        const IIRFilter& f = bandFilters_[j];
        L.b0[j] = f.b0_;
        L.b1[j] = f.b1_;
        L.b2[j] = f.b2_;
        L.a1[j] = f.a1_;
        L.a2[j] = f.a2_;
        L.x1[j] = f.x1_;
        L.x2[j] = f.x2_;
        L.y1[j] = f.y1_;
        L.y2[j] = f.y2_;
    }
    mivalto_fx::FrontEffects front;
    if (EffectsUsed_ & Amplifier) {
        front.amplify = true;
        front.a = AmplifierFactor();
    }
    // A line of no values (EchoLength 0 or less) leaves the values as they are.
    if ((EffectsUsed_ & Echo) && !echoLine_.empty()) {
        front.line = echoLine_.data();
        front.L = echoLine_.size();
        front.pos = echoPos_;
        front.g = echoGain_;
    }
    const bool withPhaser = (EffectsUsed_ & PhaseShifter) != 0;
    mivalto_fx::PhaserState ph = LoadPhaser();
    mivalto_fx::EqualizerBank(v.data(), v.size(), n, L, front, withPhaser ? &ph : nullptr);
    if (front.line) echoPos_ = front.pos;
    for (int32_t j = 0; j < n; ++j) {
        IIRFilter& f = bandFilters_[j];
        f.x1_ = L.x1[j];
        f.x2_ = L.x2[j];
        f.y1_ = L.y1[j];
        f.y2_ = L.y2[j];
    }
    if (withPhaser) StorePhaser(ph);
}
