// clsFourier: complex FFT of N = 2^n points, addressed one value at a time by 1-based index.
//
// Inputs are scattered to their bit-reversed places as they arrive; the first output read after
// an input changed runs the transform in place (radix 2, decimation in time, twiddles by a
// rotation recurrence). The result is X[k] = sum x[n] e^(+2 pi i n k / N), unscaled. A real
// input is halved, or, with the time window on, weighted by a Blackman window over N - 1.
// After a transform the points hold the spectrum: every input must be set again before the next.
//
// Errors (VbError): 380 for a size that is not 2^n with n >= 1; 381 for any indexed access
// before the size is set or with an index outside 1 ... N. A failed call changes nothing.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

class clsFourier {
public:
    clsFourier();

    void NumberOfSamples(int32_t nuNumSam);
    // Nonzero: RealIn applies the time window from now on.
    void WithTimeWindow(int32_t nuTimeWindow) {
        windowOn_ = nuTimeWindow;
        ChooseScale();
    }

    void RealIn(int32_t Index, double nuValueIn);
    // The imaginary part of input Index - 1, neither windowed nor halved; call after RealIn.
    void ImagIn(int32_t Index, double nuValueIn);

    double RealOut(int32_t Index);
    double ImagOut(int32_t Index);
    // Magnitude sqrt(re^2 + im^2) of spectrum line Index - 1.
    double ComplexOut(int32_t Index);

    // Milliseconds the last transform took; 0 before the first.
    float Timing() const;

    // Runs the transform and the magnitudes with the baseline build even where AVX2 is
    // available, so both builds can be checked against each other.
    static void UseBaselineVectors(bool baseline);

private:
    // Bit reversal of n over `bits` bits, one single-bit shift per pass.
    static uint32_t ReverseBits(uint32_t n, int32_t bits) {
        uint32_t r = 0;
        for (int32_t b = 0; b < bits; ++b) {
            r = (r << 1) | (n & 1u);
            n >>= 1;
        }
        return r;
    }
    bool InRange(int32_t Index) const { return sizeSet_ && Index >= 1 && Index <= lastIndex_ + 1; }
    // Point slot of input Index - 1; throws 381 when the index is out of range.
    int32_t Slot(int32_t Index) const;
    // Point of output Index - 1, transformed first if an input changed; throws 381.
    std::size_t Output(int32_t Index);
    [[noreturn]] static void IndexError();
    void MakeWindow();
    void ChooseScale();
    void Transform();
    void Magnitudes(std::size_t block);

    static constexpr std::size_t kMagnitudeBlock = 8;

    // The points, real and imaginary parts apart so the transform works on four at a time.
    std::vector<double> re_;
    std::vector<double> im_;
    std::vector<uint32_t> reversed_;     // ReverseBits of every index, made with the size
    std::vector<double> windowWeights_;  // Blackman weight of input n, made when first wanted
    // RealIn's factor for input n is inputScale_[n & scaleMask_]: the window weights, or with
    // the window off a single 0.5 (x * 0.5 rounds exactly as x / 2).
    const double* inputScale_ = &kHalf;
    std::size_t scaleMask_ = 0;
    static constexpr double kHalf = 0.5;
    // Work space of one transform, sized with the points: the recurrence twiddles of every
    // stage (stage half h at [h - 1, 2h - 1)), remade by each transform.
    std::vector<double> twiddleRe_;
    std::vector<double> twiddleIm_;
    // Magnitudes of the current spectrum, computed a block of lines at a time when first read.
    std::vector<double> magnitudes_;
    std::vector<uint8_t> magnitudeReady_;
    bool sizeSet_ = false;
    bool stale_ = false;
    int32_t lastIndex_ = 0;
    int32_t bitCount_ = 0;
    int32_t windowOn_ = 0;
    double pi_;
    double twoPi_;
    int64_t counterStart_ = 0;
    int64_t counterEnd_ = 0;
    int64_t counterFrequency_ = 0;
};

// The per-value calls are inline: the display makes 1,024 RealIn and 513 ComplexOut calls
// per tick.
inline int32_t clsFourier::Slot(int32_t Index) const {
    if (!InRange(Index)) IndexError();
    return int32_t(reversed_[std::size_t(Index - 1)]);
}

inline void clsFourier::RealIn(int32_t Index, double nuValueIn) {
    const std::size_t p = std::size_t(Slot(Index));
    re_[p] = nuValueIn * inputScale_[std::size_t(Index - 1) & scaleMask_];
    im_[p] = 0.0;
    stale_ = true;
}

inline std::size_t clsFourier::Output(int32_t Index) {
    if (!InRange(Index)) IndexError();
    if (stale_) {
        Transform();
        stale_ = false;
    }
    return std::size_t(Index - 1);
}

inline double clsFourier::RealOut(int32_t Index) { return re_[Output(Index)]; }

inline double clsFourier::ImagOut(int32_t Index) { return im_[Output(Index)]; }

inline double clsFourier::ComplexOut(int32_t Index) {
    const std::size_t k = Output(Index);
    if (magnitudeReady_[k / kMagnitudeBlock] == 0) Magnitudes(k / kMagnitudeBlock);
    return magnitudes_[k];
}
