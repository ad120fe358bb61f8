#include "display/clsFourier.h"

#include "platform/VbError.h"
#include "platform/kernel32.h"

#include <immintrin.h>

#include <algorithm>

#include <cmath>
#include <cstring>

// The vector types live only inside this file, so the ABI note for passing them is moot.
#pragma GCC diagnostic ignored "-Wpsabi"

void clsFourier::IndexError() {
    throw VbError(381, "Index out of range or number of samples unknown");
}

clsFourier::clsFourier() : re_(1, 0.0), im_(1, 0.0), reversed_(1, 0) {
    pi_ = 4.0 * std::atan(1.0);
    twoPi_ = 2.0 * pi_;
    QueryPerformanceFrequency(&counterFrequency_);
}

void clsFourier::NumberOfSamples(int32_t nuNumSam) {
    if (nuNumSam < 2 || (nuNumSam & (nuNumSam - 1)) != 0)
        throw VbError(380, "Number of samples must be a positive value of the form 2 ^ n");
    const std::size_t n = std::size_t(nuNumSam);
    re_.assign(n, 0.0);
    im_.assign(n, 0.0);
    twiddleRe_.assign(n, 0.0);
    twiddleIm_.assign(n, 0.0);
    magnitudes_.assign(n, 0.0);
    magnitudeReady_.assign((n + kMagnitudeBlock - 1) / kMagnitudeBlock, 0);
    windowWeights_.clear();
    sizeSet_ = true;
    lastIndex_ = nuNumSam - 1;
    bitCount_ = int32_t(std::nearbyint(std::log(double(nuNumSam)) / std::log(2.0)));
    // The scatter places are the shift loop's, computed once per size instead of per value.
    reversed_.resize(std::size_t(nuNumSam));
    for (uint32_t i = 0; i < uint32_t(nuNumSam); ++i) reversed_[i] = ReverseBits(i, bitCount_);
    ChooseScale();
    stale_ = true;
}

void clsFourier::ChooseScale() {
    if (windowOn_ != 0 && sizeSet_) {
        if (windowWeights_.empty()) MakeWindow();
        inputScale_ = windowWeights_.data();
        scaleMask_ = ~std::size_t(0);
    } else {
        inputScale_ = &kHalf;
        scaleMask_ = 0;
    }
}

// Blackman window with the denominator N - 1: both ends get 0.42 - 0.5 + 0.08. Made once per
// size when the window is on, from the same formula a per-value computation would use.
void clsFourier::MakeWindow() {
    const double n1 = double(lastIndex_);
    windowWeights_.resize(std::size_t(lastIndex_) + 1);
    for (int32_t n = 0; n <= lastIndex_; ++n) {
        const double a = double(n) * twoPi_ / n1;
        windowWeights_[std::size_t(n)] = 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a);
    }
}

void clsFourier::ImagIn(int32_t Index, double nuValueIn) {
    im_[std::size_t(Slot(Index))] = nuValueIn;
    stale_ = true;
}

float clsFourier::Timing() const {
    if (counterFrequency_ == 0) return 0.0f;
    return float(double(counterEnd_ - counterStart_) / double(counterFrequency_) * 1000.0);
}

namespace {

#define FOURIER_INLINE inline __attribute__((always_inline))

typedef double v4d __attribute__((vector_size(32)));
typedef int64_t v4i __attribute__((vector_size(32)));

bool forcedBaseline = false;

FOURIER_INLINE v4d Load(const double* p) {
    v4d v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

FOURIER_INLINE void Store(double* p, v4d v) { std::memcpy(p, &v, sizeof v); }

// Four butterflies: b's lanes times the twiddles, then a + t and a - t. Each lane rounds as
// the scalar t.re = wr * b.re - wi * b.im, t.im = wi * b.re + wr * b.im.
FOURIER_INLINE void Butterflies(v4d& ar, v4d& ai, v4d& br, v4d& bi, v4d wr, v4d wi) {
    const v4d tr = wr * br - wi * bi;
    const v4d ti = wi * br + wr * bi;
    br = ar - tr;
    bi = ai - ti;
    ar = ar + tr;
    ai = ai + ti;
}

// The twiddle recurrences of up to four stages side by side, one lane per stage. Lane l's
// twiddle j lands in re[l][j], im[l][j] for j = 1 ... steps[l]; lanes without a stage have
// steps 0 and never store.
struct Chains {
    v4d wr;
    v4d wi;
    v4d alpha;
    v4d beta;
    int32_t steps[4];
    double* re[4];
    double* im[4];
};

// Twiddle i of every lane from twiddle i - 1, by the rotation recurrence.
FOURIER_INLINE void Advance(Chains& c, int32_t i) {
    const v4d wrOld = c.wr;
    c.wr = wrOld - (c.alpha * wrOld + c.beta * c.wi);
    c.wi = c.wi - (c.alpha * c.wi - c.beta * wrOld);
    for (int l = 0; l < 4; ++l) {
        if (i <= c.steps[l]) {
            c.re[l][i] = c.wr[l];
            c.im[l][i] = c.wi[l];
        }
    }
}

// Lane selections across two vectors. The wide build has single instructions for them; the
// baseline build keeps each vector as two halves, where picking elements is cheaper than the
// generic shuffle's lowering.
template <bool Wide>
FOURIER_INLINE v4d LowHalves(v4d a, v4d b) {  // a0 a1 b0 b1
    if constexpr (Wide) return __builtin_shuffle(a, b, v4i{0, 1, 4, 5});
    return v4d{a[0], a[1], b[0], b[1]};
}
template <bool Wide>
FOURIER_INLINE v4d HighHalves(v4d a, v4d b) {  // a2 a3 b2 b3
    if constexpr (Wide) return __builtin_shuffle(a, b, v4i{2, 3, 6, 7});
    return v4d{a[2], a[3], b[2], b[3]};
}
template <bool Wide>
FOURIER_INLINE v4d Evens(v4d a, v4d b) {  // a0 b0 a2 b2
    if constexpr (Wide) return __builtin_shuffle(a, b, v4i{0, 4, 2, 6});
    return v4d{a[0], b[0], a[2], b[2]};
}
template <bool Wide>
FOURIER_INLINE v4d Odds(v4d a, v4d b) {  // a1 b1 a3 b3
    if constexpr (Wide) return __builtin_shuffle(a, b, v4i{1, 5, 3, 7});
    return v4d{a[1], b[1], a[3], b[3]};
}

// Stages 1, 2 and 3 over the eight points from p, in registers. w2 holds stage 2's twiddles
// as (w0 w1 w0 w1), w3 stage 3's four.
template <bool Wide>
FOURIER_INLINE void FirstThreeStages(double* re, double* im, std::size_t p, v4d w2r, v4d w2i,
                                     v4d w3r, v4d w3i) {
    const v4d ones = {1.0, 1.0, 1.0, 1.0};
    const v4d zeros = {0.0, 0.0, 0.0, 0.0};
    v4d r0 = Load(re + p), r1 = Load(re + p + 4), i0 = Load(im + p), i1 = Load(im + p + 4);
    // (0 1 4 5), (2 3 6 7)
    v4d pr = LowHalves<Wide>(r0, r1), qr = HighHalves<Wide>(r0, r1);
    v4d pi = LowHalves<Wide>(i0, i1), qi = HighHalves<Wide>(i0, i1);
    // Stage 1 on (0 2 4 6) against (1 3 5 7), twiddle 1.
    v4d ar = Evens<Wide>(pr, qr), br = Odds<Wide>(pr, qr);
    v4d ai = Evens<Wide>(pi, qi), bi = Odds<Wide>(pi, qi);
    Butterflies(ar, ai, br, bi, ones, zeros);
    // Stage 2 on (0 1 4 5) against (2 3 6 7).
    pr = Evens<Wide>(ar, br);
    qr = Odds<Wide>(ar, br);
    pi = Evens<Wide>(ai, bi);
    qi = Odds<Wide>(ai, bi);
    Butterflies(pr, pi, qr, qi, w2r, w2i);
    // Stage 3 on (0 1 2 3) against (4 5 6 7).
    r0 = LowHalves<Wide>(pr, qr);
    r1 = HighHalves<Wide>(pr, qr);
    i0 = LowHalves<Wide>(pi, qi);
    i1 = HighHalves<Wide>(pi, qi);
    Butterflies(r0, i0, r1, i1, w3r, w3i);
    Store(re + p, r0);
    Store(re + p + 4, r1);
    Store(im + p, i0);
    Store(im + p + 4, i1);
}

// Butterflies 4u ... 4u + 3 of the stage with half 2^shift (at least 4), counted group by
// group; twr, twi hold that stage's twiddles.
FOURIER_INLINE void StageQuad(double* re, double* im, const double* twr, const double* twi,
                              std::size_t u, int32_t shift) {
    const std::size_t half = std::size_t(1) << shift;
    const std::size_t offset = 4 * u;
    const std::size_t j = offset & (half - 1);
    const std::size_t k = 2 * offset - j;  // group start 2 * half * (offset / half), plus j
    v4d ar = Load(re + k), ai = Load(im + k), br = Load(re + k + half), bi = Load(im + k + half);
    Butterflies(ar, ai, br, bi, Load(twr + j), Load(twi + j));
    Store(re + k, ar);
    Store(im + k, ai);
    Store(re + k + half, br);
    Store(im + k + half, bi);
}

// Stages with halves 2^shift and 2^(shift + 1) (the first at least 4) over sixteen points,
// in registers: unit v starts at offset j of a group of the second stage, and holds points
// j, j + h, j + 2h, j + 3h (four each) of it. tw0 and tw1 hold the two stages' twiddles.
FOURIER_INLINE void StagePair(double* re, double* im, const double* tw0r, const double* tw0i,
                              const double* tw1r, const double* tw1i, std::size_t v,
                              int32_t shift) {
    const std::size_t half = std::size_t(1) << shift;
    const std::size_t offset = 4 * v;
    const std::size_t j = offset & (half - 1);
    const std::size_t k = 4 * (offset - j) + j;
    double* r = re + k;
    double* m = im + k;
    v4d r0 = Load(r), r1 = Load(r + half), r2 = Load(r + 2 * half), r3 = Load(r + 3 * half);
    v4d i0 = Load(m), i1 = Load(m + half), i2 = Load(m + 2 * half), i3 = Load(m + 3 * half);
    const v4d w0r = Load(tw0r + j), w0i = Load(tw0i + j);
    Butterflies(r0, i0, r1, i1, w0r, w0i);
    Butterflies(r2, i2, r3, i3, w0r, w0i);
    Butterflies(r0, i0, r2, i2, Load(tw1r + j), Load(tw1i + j));
    Butterflies(r1, i1, r3, i3, Load(tw1r + j + half), Load(tw1i + j + half));
    Store(r, r0);
    Store(r + half, r1);
    Store(r + 2 * half, r2);
    Store(r + 3 * half, r3);
    Store(m, i0);
    Store(m + half, i1);
    Store(m + 2 * half, i2);
    Store(m + 3 * half, i3);
}

// The transform exactly as the stages define it, for up to four points.
void SmallTransform(double* re, double* im, std::size_t n, double pi) {
    for (std::size_t len = 2; len <= n; len *= 2) {
        const std::size_t half = len / 2;
        const double c = pi / double(len);
        const double sc = std::sin(c);
        const double alpha = 2.0 * sc * sc;
        const double beta = std::sin(2.0 * c);
        for (std::size_t k = 0; k < n; k += len) {
            double wr = 1.0;
            double wi = 0.0;
            for (std::size_t j = k; j < k + half; ++j) {
                const double tr = wr * re[j + half] - wi * im[j + half];
                const double ti = wi * re[j + half] + wr * im[j + half];
                re[j + half] = re[j] - tr;
                im[j + half] = im[j] - ti;
                re[j] = re[j] + tr;
                im[j] = im[j] + ti;
                const double wrOld = wr;
                wr = wr - (alpha * wr + beta * wi);
                wi = wi - (alpha * wi - beta * wrOld);
            }
        }
    }
}

// The transform of 2^bits points, bits >= 3. Every butterfly and every twiddle is computed
// as the stage-by-stage, group-by-group definition computes it; only the order of
// independent operations differs:
// - The twiddles of every stage come first into twr/twi, each stage's own recurrence run
//   from 1 (a group's twiddles are the same in every group of its stage). The recurrences
//   of four stages run side by side in one vector.
// - The last stage's recurrence is the longest chain of dependent operations (N / 2 - 1
//   steps). It advances a step or two beside each slice of butterflies of the earlier
//   stages, so the two overlap and it ends about when they do; the last stage's
//   butterflies follow its twiddles as they come.
// - Stage 1's sines are not taken: its only twiddle is 1.
// - Butterflies run four at a time on contiguous points, stages 1 to 3 together in
//   registers.
template <bool Wide>
FOURIER_INLINE void TransformBody(double* re, double* im, double* twr, double* twi, int32_t bits,
                                  double pi) {
    const std::size_t n = std::size_t(1) << bits;
    const int32_t lastStep = int32_t(n / 2) - 1;  // the last stage's twiddles are 0 ... n/2 - 1

    // Chain group g runs stages bits - 4g down to bits - 4g - 3, those of them from 2 up.
    Chains groups[8];
    const int32_t groupCount = (bits - 1 + 3) / 4;
    for (int32_t g = 0; g < groupCount; ++g) {
        Chains& c = groups[g];
        for (int l = 0; l < 4; ++l) {
            const int32_t stage = bits - 4 * g - l;
            if (stage < 2) {
                c.alpha[l] = 0.0;
                c.beta[l] = 0.0;
                c.steps[l] = 0;
                c.re[l] = nullptr;
                c.im[l] = nullptr;
            } else {
                const std::size_t len = std::size_t(1) << stage;
                const double cc = pi / double(len);
                const double sc = std::sin(cc);
                c.alpha[l] = 2.0 * sc * sc;
                c.beta[l] = std::sin(2.0 * cc);
                c.steps[l] = int32_t(len / 2) - 1;
                c.re[l] = twr + (len / 2 - 1);
                c.im[l] = twi + (len / 2 - 1);
            }
            c.wr[l] = 1.0;
            c.wi[l] = 0.0;
        }
    }
    for (std::size_t half = 1; half < n; half *= 2) {
        twr[half - 1] = 1.0;
        twi[half - 1] = 0.0;
    }

    // The last stage's group lives in locals, so its recurrence stays in registers: stores of
    // twiddles through double pointers could otherwise alias a struct's vectors.
    v4d lastRe = groups[0].wr, lastIm = groups[0].wi;
    const v4d lastAlpha = groups[0].alpha, lastBeta = groups[0].beta;
    double* const outRe[4] = {groups[0].re[0], groups[0].re[1], groups[0].re[2], groups[0].re[3]};
    double* const outIm[4] = {groups[0].im[0], groups[0].im[1], groups[0].im[2], groups[0].im[3]};
    const int32_t outSteps[4] = {groups[0].steps[0], groups[0].steps[1], groups[0].steps[2],
                                 groups[0].steps[3]};
    int32_t i = 0;  // steps the last stage's chain has made
    const auto advance = [&]() __attribute__((always_inline)) {
        if (i >= lastStep) return;
        ++i;
        const v4d wrOld = lastRe;
        lastRe = wrOld - (lastAlpha * wrOld + lastBeta * lastIm);
        lastIm = lastIm - (lastAlpha * lastIm - lastBeta * wrOld);
        for (int l = 0; l < 4; ++l) {
            if (i <= outSteps[l]) {
                outRe[l][i] = lastRe[l];
                outIm[l][i] = lastIm[l];
            }
        }
    };
    // The shorter chains run beside the longest one while stages 1 to 3 are done, which need
    // only their first three steps.
    const int32_t shortSteps = groupCount > 1 ? groups[1].steps[0] : 0;
    int32_t s = 0;  // steps the shorter chains have made
    const auto advanceShort = [&]() __attribute__((always_inline)) {
        if (s >= shortSteps) return;
        ++s;
        for (int32_t g = 1; g < groupCount; ++g)
            if (s <= groups[g].steps[0]) Advance(groups[g], s);
    };
    const auto ready = [&](int32_t steps) __attribute__((always_inline)) {
        while (i < steps) advance();
    };

    while (s < 3 && s < shortSteps) advanceShort();
    ready(bits <= 6 ? 3 : 0);  // stages 2 and 3 are in the last stage's group
    {
        const v4d w2r = {1.0, twr[2], 1.0, twr[2]};
        const v4d w2i = {0.0, twi[2], 0.0, twi[2]};
        const v4d w3r = Load(twr + 3);
        const v4d w3i = Load(twi + 3);
        for (std::size_t p = 0; p < n; p += 8) {
            advance();
            advanceShort();
            FirstThreeStages<Wide>(re, im, p, w2r, w2i, w3r, w3i);
        }
    }
    while (s < shortSteps) advanceShort();

    const std::size_t quads = n / 8;  // four butterflies each, per stage
    int32_t stage = 4;
    for (; stage + 1 < bits; stage += 2) {
        const int32_t shift = stage - 1;
        const std::size_t half = std::size_t(1) << shift;
        ready(int32_t(2 * half) - 1);
        const double* s0r = twr + (half - 1);
        const double* s0i = twi + (half - 1);
        const double* s1r = twr + (2 * half - 1);
        const double* s1i = twi + (2 * half - 1);
        for (std::size_t v = 0; v < quads / 2; ++v) {
            advance();
            advance();
            StagePair(re, im, s0r, s0i, s1r, s1i, v, shift);
        }
    }
    for (; stage < bits; ++stage) {
        const int32_t shift = stage - 1;
        const std::size_t half = std::size_t(1) << shift;
        ready(int32_t(half) - 1);
        const double* sr = twr + (half - 1);
        const double* si = twi + (half - 1);
        std::size_t u = 0;
        for (; u + 2 <= quads; u += 2) {
            advance();
            StageQuad(re, im, sr, si, u, shift);
            StageQuad(re, im, sr, si, u + 1, shift);
        }
        for (; u < quads; ++u) StageQuad(re, im, sr, si, u, shift);
    }

    if (bits >= 4) {
        // The last stage: quad u needs twiddles up to 4u + 3.
        const int32_t shift = bits - 1;
        const std::size_t half = n / 2;
        const double* sr = twr + (half - 1);
        const double* si = twi + (half - 1);
        std::size_t u = 0;
        while (u < quads) {
            advance();
            if (4 * int32_t(u) + 3 <= i) StageQuad(re, im, sr, si, u++, shift);
            if (u < quads && 4 * int32_t(u) + 3 <= i) StageQuad(re, im, sr, si, u++, shift);
        }
    }
}

__attribute__((target("avx2"))) void TransformAvx2(double* re, double* im, double* twr,
                                                   double* twi, int32_t bits, double pi) {
    TransformBody<true>(re, im, twr, twi, bits, pi);
}

void TransformBaseline(double* re, double* im, double* twr, double* twi, int32_t bits,
                       double pi) {
    TransformBody<false>(re, im, twr, twi, bits, pi);
}

// sqrt(re^2 + im^2) of eight lines: IEEE square roots, so the same as one line at a time.
__attribute__((target("avx2"))) void MagnitudesAvx2(const double* re, const double* im,
                                                    double* out) {
    for (int h = 0; h < 8; h += 4) {
        const __m256d r = _mm256_loadu_pd(re + h);
        const __m256d m = _mm256_loadu_pd(im + h);
        _mm256_storeu_pd(out + h,
                         _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(r, r), _mm256_mul_pd(m, m))));
    }
}

void MagnitudesBaseline(const double* re, const double* im, double* out) {
    for (int h = 0; h < 8; h += 2) {
        const __m128d r = _mm_loadu_pd(re + h);
        const __m128d m = _mm_loadu_pd(im + h);
        _mm_storeu_pd(out + h, _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(r, r), _mm_mul_pd(m, m))));
    }
}

const bool hasAvx2 = [] {
    __builtin_cpu_init();  // may run before the runtime's own initialisation
    return __builtin_cpu_supports("avx2") != 0;
}();

bool UseAvx2() { return hasAvx2 && !forcedBaseline; }

}  // namespace

void clsFourier::UseBaselineVectors(bool baseline) { forcedBaseline = baseline; }

void clsFourier::Transform() {
    QueryPerformanceCounter(&counterStart_);
    const std::size_t n = std::size_t(lastIndex_) + 1;
    if (bitCount_ < 3)
        SmallTransform(re_.data(), im_.data(), n, pi_);
    else if (UseAvx2())
        TransformAvx2(re_.data(), im_.data(), twiddleRe_.data(), twiddleIm_.data(), bitCount_, pi_);
    else
        TransformBaseline(re_.data(), im_.data(), twiddleRe_.data(), twiddleIm_.data(), bitCount_,
                          pi_);
    std::fill(magnitudeReady_.begin(), magnitudeReady_.end(), uint8_t(0));
    QueryPerformanceCounter(&counterEnd_);
}

void clsFourier::Magnitudes(std::size_t block) {
    const std::size_t first = block * kMagnitudeBlock;
    const std::size_t n = std::size_t(lastIndex_) + 1;
    if (first + kMagnitudeBlock <= n) {
        if (UseAvx2())
            MagnitudesAvx2(re_.data() + first, im_.data() + first, magnitudes_.data() + first);
        else
            MagnitudesBaseline(re_.data() + first, im_.data() + first, magnitudes_.data() + first);
    } else {
        for (std::size_t k = first; k < n; ++k)
            magnitudes_[k] = std::sqrt(re_[k] * re_[k] + im_[k] * im_[k]);
    }
    magnitudeReady_[block] = 1;
}
