#include "display/clsFourier.h"

#include "platform/VbError.h"
#include "platform/kernel32.h"

#include <cmath>
#include <cstring>

void clsFourier::IndexError() {
    throw VbError(381, "Index out of range or number of samples unknown");
}

clsFourier::clsFourier() : points_(1, Point{0.0, 0.0}), reversed_(1, 0) {
    pi_ = 4.0 * std::atan(1.0);
    twoPi_ = 2.0 * pi_;
    QueryPerformanceFrequency(&counterFrequency_);
}

void clsFourier::NumberOfSamples(int32_t nuNumSam) {
    if (nuNumSam < 2 || (nuNumSam & (nuNumSam - 1)) != 0)
        throw VbError(380, "Number of samples must be a positive value of the form 2 ^ n");
    points_.assign(std::size_t(nuNumSam), Point{0.0, 0.0});
    windowWeights_.clear();
    sizeSet_ = true;
    lastIndex_ = nuNumSam - 1;
    bitCount_ = int32_t(std::nearbyint(std::log(double(nuNumSam)) / std::log(2.0)));
    // The scatter places are the shift loop's, computed once per size instead of per value.
    reversed_.resize(std::size_t(nuNumSam));
    for (uint32_t i = 0; i < uint32_t(nuNumSam); ++i) reversed_[i] = ReverseBits(i, bitCount_);
    stale_ = true;
}

// Blackman window with the denominator N - 1: both ends get 0.42 - 0.5 + 0.08. Made once per
// size, from the same formula a per-value computation would use.
void clsFourier::MakeWindow() {
    const double n1 = double(lastIndex_);
    windowWeights_.resize(std::size_t(lastIndex_) + 1);
    for (int32_t n = 0; n <= lastIndex_; ++n) {
        const double a = double(n) * twoPi_ / n1;
        windowWeights_[std::size_t(n)] = 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a);
    }
}

void clsFourier::ImagIn(int32_t Index, double nuValueIn) {
    points_[std::size_t(Slot(Index))].im = nuValueIn;
    stale_ = true;
}

float clsFourier::Timing() const {
    if (counterFrequency_ == 0) return 0.0f;
    return float(double(counterEnd_ - counterStart_) / double(counterFrequency_) * 1000.0);
}

// Each group of a stage starts its twiddle at 1 and advances it by the same recurrence, so
// the twiddle at offset j is the same in every group: the loops run offset-major, advancing
// the recurrence once per offset instead of once per butterfly. Every butterfly sees the
// same operands as in group-major order; only the order of independent butterflies differs.
//
// A point is one pair of doubles (re, im) handled as one two-lane vector. The product
// t = w * b is formed as (wr, wr) * (b.re, b.im) + (-wi, wi) * (b.im, b.re), which rounds
// exactly as wr * b.re - wi * b.im and wi * b.re + wr * b.im: negation is exact and the
// sum is the same sum with its operands swapped.
void clsFourier::Transform() {
    using v2d = double __attribute__((vector_size(16)));
    const auto load = [](const Point& p) {
        v2d v;
        std::memcpy(&v, &p, sizeof v);
        return v;
    };
    const auto store = [](Point& p, v2d v) { std::memcpy(&p, &v, sizeof v); };
    const auto swap = [](v2d v) { return v2d{v[1], v[0]}; };

    QueryPerformanceCounter(&counterStart_);
    Point* x = points_.data();
    const std::size_t n = std::size_t(lastIndex_) + 1;
    for (std::size_t len = 2; len <= n; len *= 2) {
        const std::size_t half = len / 2;
        const double c = pi_ / double(len);
        const double sc = std::sin(c);
        const double alpha = 2.0 * sc * sc;     // 1 - cos(2 pi / len)
        const double beta = std::sin(2.0 * c);  // sin(2 pi / len)
        double wr = 1.0;
        double wi = 0.0;
        for (std::size_t j = 0; j < half; ++j) {
            const v2d wre = {wr, wr};
            const v2d wim = {-wi, wi};
            for (std::size_t k = j; k < n; k += len) {
                const v2d a = load(x[k]);
                const v2d b = load(x[k + half]);
                const v2d t = wre * b + wim * swap(b);
                store(x[k + half], a - t);
                store(x[k], a + t);
            }
            const double wrOld = wr;
            wr = wr - (alpha * wr + beta * wi);
            wi = wi - (alpha * wi - beta * wrOld);
        }
    }
    QueryPerformanceCounter(&counterEnd_);
}
