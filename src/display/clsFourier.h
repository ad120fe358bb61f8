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

    // Point slot of input Index - 1; throws 381 when the index is out of range.
    int32_t Slot(int32_t Index) const;
    const Point& Output(int32_t Index);
    void Transform();

    std::vector<Point> points_;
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
