#pragma once
// The per-value loops of clsDSP's four effects, separated from its properties. Each
// function works in place, allocates nothing and gives exactly the results of running the
// effect's definition value after value (the definitions are beside the loops). The vector
// loops are built twice, for AVX2 and for the x86-64 baseline; AVX2 is chosen at start-up
// where the processor has it.

#include <cstddef>
#include <cstdint>

namespace mivalto_fx {

// Amplifier: s -> s * a in single precision, rounded, saturated.
void Amplify(int16_t* v, size_t n, float a);

// Echo: feedback comb over values with a circular line of L > 0 values starting at pos.
void EchoComb(int16_t* v, size_t n, int16_t* line, size_t L, size_t& pos, float g);

// Phase shifter memory and sweep.
struct PhaserState {
    float p[4];  // previous input of each all-pass stage
    float q[4];  // previous output of each stage; q[3] also feeds back
    float w, step, ratio, invRatio, wmin, wmax;
    float fb, wet, dry;
};

void PhaseShift(int16_t* v, size_t n, PhaserState& ph);

// Equalizer bank: up to kMaxLanes - 1 biquads, one per lane, run one after the other over
// the values. Lanes past the last band must be 0.
struct BankLanes {
    static constexpr int kMaxLanes = 16;
    alignas(64) float b0[kMaxLanes], b1[kMaxLanes], b2[kMaxLanes], a1[kMaxLanes], a2[kMaxLanes];
    alignas(64) float x1[kMaxLanes], x2[kMaxLanes], y1[kMaxLanes], y2[kMaxLanes];
};

// The amplifier and the echo when they run in the equalizer's pass.
struct FrontEffects {
    bool amplify = false;
    float a = 1.0f;            // amplifier factor
    int16_t* line = nullptr;   // echo line of L > 0 values; null: no echo
    size_t L = 0, pos = 0;
    float g = 0.0f;            // echo gain
};

// Runs the amplifier and echo of front, the phase shifter when phaser is non-null, then
// bands 0..n-1, over v in that order, all in one pass: the other effects work in the shadow
// of the phase shifter's long dependency chain, or ahead of the bank's.
void EqualizerBank(int16_t* v, size_t count, int32_t n, BankLanes& lanes, FrontEffects& front,
                   PhaserState* phaser);

// Runs the baseline build even where AVX2 is available (both give identical results; the
// tests check each). Not for use while another thread processes.
void UseBaselineVectors(bool baseline);

}  // namespace mivalto_fx
