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
    void WithTimeWindow(int32_t nuTimeWindow) { windowOn_ = nuTimeWindow; }

    void RealIn(int32_t Index, double nuValueIn);
    // The imaginary part of input Index - 1, neither windowed nor halved; call after RealIn.
    void ImagIn(int32_t Index, double nuValueIn);

    double RealOut(int32_t Index);
    double ImagOut(int32_t Index);
    // Magnitude sqrt(re^2 + im^2) of spectrum line Index - 1.
    double ComplexOut(int32_t Index);

    // Milliseconds the last transform took; 0 before the first.
    float Timing() const;

private:
    struct Point {
        double re;
        double im;
    };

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
    const Point& Output(int32_t Index);
    [[noreturn]] static void IndexError();
    void MakeWindow();
    void Transform();

    std::vector<Point> points_;
    std::vector<uint32_t> reversed_;     // ReverseBits of every index, made with the size
    std::vector<double> windowWeights_;  // Blackman weight of input n, made on first use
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
    Point& p = points_[std::size_t(Slot(Index))];
    if (windowOn_ != 0) {
        if (windowWeights_.empty()) MakeWindow();
        p.re = nuValueIn * windowWeights_[std::size_t(Index - 1)];
    } else {
        p.re = nuValueIn / 2.0;
    }
    p.im = 0.0;
    stale_ = true;
}

inline const clsFourier::Point& clsFourier::Output(int32_t Index) {
    if (!InRange(Index)) IndexError();
    if (stale_) {
        Transform();
        stale_ = false;
    }
    return points_[std::size_t(Index - 1)];
}

inline double clsFourier::RealOut(int32_t Index) { return Output(Index).re; }

inline double clsFourier::ImagOut(int32_t Index) { return Output(Index).im; }

inline double clsFourier::ComplexOut(int32_t Index) {
    const Point& p = Output(Index);
    return std::sqrt(p.re * p.re + p.im * p.im);
}
