#include "display/clsFourier.h"

#include "platform/VbError.h"
#include "platform/kernel32.h"

#include <cmath>

namespace {

[[noreturn]] void FailIndex() {
    throw VbError(381, "Index out of range or number of samples unknown");
}

}  // namespace

clsFourier::clsFourier() : points_(1, Point{0.0, 0.0}) {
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
    stale_ = true;
}

int32_t clsFourier::Slot(int32_t Index) const {
    if (!sizeSet_ || Index < 1 || Index > lastIndex_ + 1) FailIndex();
    // Bit reversal over bitCount_ bits, one single-bit shift per pass.
    uint32_t n = uint32_t(Index - 1);
    uint32_t r = 0;
    for (int32_t b = 0; b < bitCount_; ++b) {
        r = (r << 1) | (n & 1u);
        n >>= 1;
    }
    return int32_t(r);
}

void clsFourier::RealIn(int32_t Index, double nuValueIn) {
    Point& p = points_[std::size_t(Slot(Index))];
    if (windowOn_ != 0) {
        if (windowWeights_.empty()) {
            // Blackman window with the denominator N - 1: both ends get 0.42 - 0.5 + 0.08.
            const double n1 = double(lastIndex_);
            windowWeights_.resize(std::size_t(lastIndex_) + 1);
            for (int32_t n = 0; n <= lastIndex_; ++n) {
                const double a = double(n) * twoPi_ / n1;
                windowWeights_[std::size_t(n)] = 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a);
            }
        }
        p.re = nuValueIn * windowWeights_[std::size_t(Index - 1)];
    } else {
        p.re = nuValueIn / 2.0;
    }
    p.im = 0.0;
    stale_ = true;
}

void clsFourier::ImagIn(int32_t Index, double nuValueIn) {
    points_[std::size_t(Slot(Index))].im = nuValueIn;
    stale_ = true;
}

const clsFourier::Point& clsFourier::Output(int32_t Index) {
    if (!sizeSet_ || Index < 1 || Index > lastIndex_ + 1) FailIndex();
    if (stale_) {
        Transform();
        stale_ = false;
    }
    return points_[std::size_t(Index - 1)];
}

double clsFourier::RealOut(int32_t Index) { return Output(Index).re; }

double clsFourier::ImagOut(int32_t Index) { return Output(Index).im; }

double clsFourier::ComplexOut(int32_t Index) {
    const Point& p = Output(Index);
    return std::sqrt(p.re * p.re + p.im * p.im);
}

float clsFourier::Timing() const {
    if (counterFrequency_ == 0) return 0.0f;
    return float(double(counterEnd_ - counterStart_) / double(counterFrequency_) * 1000.0);
}

// Each group of a stage starts its twiddle at 1 and advances it by the same recurrence, so
// the twiddle at offset j is the same in every group: the loops run offset-major, advancing
// the recurrence once per offset instead of once per butterfly. Every butterfly sees the
// same operands as in group-major order; only the order of independent butterflies differs.
void clsFourier::Transform() {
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
            for (std::size_t k = j; k < n; k += len) {
                Point& a = x[k];
                Point& b = x[k + half];
                const double tr = wr * b.re - wi * b.im;
                const double ti = wi * b.re + wr * b.im;
                b.re = a.re - tr;
                b.im = a.im - ti;
                a.re = a.re + tr;
                a.im = a.im + ti;
            }
            const double wrOld = wr;
            wr = wr - (alpha * wr + beta * wi);
            wi = wi - (alpha * wi - beta * wrOld);
        }
    }
    QueryPerformanceCounter(&counterEnd_);
}
