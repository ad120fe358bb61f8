#include "display/clsFourier.h"
#include "platform/VbError.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char* kSizeText = "Number of samples must be a positive value of the form 2 ^ n";
constexpr const char* kIndexText = "Index out of range or number of samples unknown";

void ExpectVbError(const std::function<void()>& call, int number, const std::string& text) {
    try {
        call();
        ADD_FAILURE() << "no error raised, expected " << number;
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), number);
        EXPECT_EQ(std::string(e.what()), text);
    }
}

const double kPi = 4.0 * std::atan(1.0);

TEST(clsFourier, NumberOfSamplesRefusesWhatIsNotTwoToAPositivePower) {
    for (int32_t n : {0, 1, 3, 1000, -1, -1024, INT_MIN, 1025}) {
        SCOPED_TRACE(n);
        clsFourier f;
        ExpectVbError([&] { f.NumberOfSamples(n); }, 380, kSizeText);
        // Still without a size: every indexed access fails.
        ExpectVbError([&] { f.RealIn(1, 1.0); }, 381, kIndexText);
    }
    for (int32_t n : {2, 1024}) {
        clsFourier f;
        EXPECT_NO_THROW(f.NumberOfSamples(n));
        EXPECT_NO_THROW(f.RealIn(n, 1.0));
    }
}

TEST(clsFourier, IndexedAccessOutsideOneToNOrBeforeTheSizeFails) {
    clsFourier f;
    for (int32_t i : {1, 0}) {
        ExpectVbError([&] { f.RealIn(i, 1.0); }, 381, kIndexText);
        ExpectVbError([&] { f.ImagIn(i, 1.0); }, 381, kIndexText);
        ExpectVbError([&] { f.RealOut(i); }, 381, kIndexText);
        ExpectVbError([&] { f.ImagOut(i); }, 381, kIndexText);
        ExpectVbError([&] { f.ComplexOut(i); }, 381, kIndexText);
    }
    f.NumberOfSamples(8);
    for (int32_t i : {0, 9, -1, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(i);
        ExpectVbError([&] { f.RealIn(i, 1.0); }, 381, kIndexText);
        ExpectVbError([&] { f.ImagIn(i, 1.0); }, 381, kIndexText);
        ExpectVbError([&] { f.RealOut(i); }, 381, kIndexText);
        ExpectVbError([&] { f.ImagOut(i); }, 381, kIndexText);
        ExpectVbError([&] { f.ComplexOut(i); }, 381, kIndexText);
    }
    EXPECT_NO_THROW(f.RealIn(8, 1.0));
    EXPECT_NO_THROW(f.ComplexOut(8));
    EXPECT_EQ(f.Timing() >= 0.0f, true);
}

TEST(clsFourier, FailedCallsChangeNothing) {
    clsFourier f;
    f.NumberOfSamples(8);
    for (int i = 1; i <= 8; ++i) f.RealIn(i, 2.0);
    EXPECT_THROW(f.NumberOfSamples(12), VbError);  // points and size stay
    EXPECT_THROW(f.RealIn(9, 5.0), VbError);       // no input stored, nothing made stale
    EXPECT_DOUBLE_EQ(f.ComplexOut(1), 8.0);
    EXPECT_THROW(f.RealIn(0, 5.0), VbError);
    // A stale mark would transform the spectrum again and spread line 0 over all lines.
    EXPECT_DOUBLE_EQ(f.ComplexOut(1), 8.0);
    EXPECT_NEAR(f.ComplexOut(2), 0.0, 1e-12);
}

TEST(clsFourier, ConstantRealInputIsHalvedAndLandsOnLineZero) {
    clsFourier f;
    f.NumberOfSamples(8);
    for (int i = 1; i <= 8; ++i) f.RealIn(i, 2.0);
    EXPECT_DOUBLE_EQ(f.ComplexOut(1), 8.0);
    for (int k = 2; k <= 8; ++k) EXPECT_NEAR(f.ComplexOut(k), 0.0, 1e-12) << k;
}

TEST(clsFourier, SingleInputShowsThePositiveExponent) {
    clsFourier f;
    f.NumberOfSamples(8);
    for (int i = 1; i <= 8; ++i) f.RealIn(i, i == 2 ? 2.0 : 0.0);
    for (int k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(f.RealOut(k), std::cos(2.0 * kPi * (k - 1) / 8.0), 1e-12);
        EXPECT_NEAR(f.ImagOut(k), std::sin(2.0 * kPi * (k - 1) / 8.0), 1e-12);
        EXPECT_NEAR(f.ComplexOut(k), 1.0, 1e-12);
    }
    EXPECT_NEAR(f.ImagOut(3), 1.0, 1e-12);
}

// A single input at n = 0 makes every line equal to the stored value, so RealOut shows the
// weight the input got.
double StoredValue(int32_t n, int32_t index, bool window, double value) {
    clsFourier f;
    f.NumberOfSamples(n);
    f.WithTimeWindow(window ? 1 : 0);
    for (int i = 1; i <= n; ++i) f.RealIn(i, i == index ? value : 0.0);
    // Line 0 is the plain sum of the stored values.
    return f.RealOut(1);
}

TEST(clsFourier, BlackmanWindowWeights) {
    const double ends = 0.42 - 0.5 + 0.08;
    EXPECT_DOUBLE_EQ(StoredValue(8, 1, true, 1.0), ends);
    EXPECT_DOUBLE_EQ(StoredValue(8, 8, true, 1.0), ends);
    EXPECT_NEAR(ends, 0.0, 1e-15);
    // n = 2 of 8: 0.42 - 0.5 cos(4 pi / 7) + 0.08 cos(8 pi / 7).
    EXPECT_NEAR(StoredValue(8, 3, true, 1.0), 0.45918295757, 1e-10);
    // Symmetric about (N - 1) / 2 and close to 1 in the middle.
    EXPECT_NEAR(StoredValue(8, 3, true, 1.0), StoredValue(8, 6, true, 1.0), 1e-15);
    EXPECT_NEAR(StoredValue(1024, 512, true, 1000.0), 1000.0, 0.01);
    EXPECT_NEAR(StoredValue(1024, 513, true, 1000.0), 1000.0, 0.01);
    // The window chosen before the size, and kept over a new size, weighs by that size.
    clsFourier f;
    f.WithTimeWindow(1);
    for (int32_t n : {8, 16}) {
        f.NumberOfSamples(n);
        for (int i = 1; i <= n; ++i) f.RealIn(i, i == 3 ? 1.0 : 0.0);
        const double a = 2.0 * (2.0 * kPi) / double(n - 1);
        EXPECT_NEAR(f.RealOut(1), 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a), 1e-15) << n;
    }
    // Window off: halved, not stored as is.
    EXPECT_DOUBLE_EQ(StoredValue(8, 1, false, 3.0), 1.5);
    EXPECT_DOUBLE_EQ(StoredValue(8, 5, false, -7.0), -3.5);
}

TEST(clsFourier, ImagInIsStoredAsGivenAndRealInClearsIt) {
    clsFourier f;
    f.NumberOfSamples(8);
    f.WithTimeWindow(1);
    for (int i = 1; i <= 8; ++i) f.RealIn(i, 0.0);
    f.RealIn(1, 4.0);
    f.ImagIn(1, 2.0);  // neither windowed nor halved; the real part keeps its value
    for (int k = 1; k <= 8; ++k) {
        EXPECT_DOUBLE_EQ(f.RealOut(k), 4.0 * (0.42 - 0.5 + 0.08));
        EXPECT_DOUBLE_EQ(f.ImagOut(k), 2.0);
    }
    // The inputs are gone after the transform; RealIn clears every imaginary part again.
    f.WithTimeWindow(0);
    for (int i = 1; i <= 8; ++i) f.RealIn(i, i == 1 ? 2.0 : 0.0);
    for (int k = 1; k <= 8; ++k) {
        EXPECT_DOUBLE_EQ(f.RealOut(k), 1.0);
        EXPECT_DOUBLE_EQ(f.ImagOut(k), 0.0);
    }
}

TEST(clsFourier, TransformRunsOncePerNewInput) {
    clsFourier f;
    EXPECT_EQ(f.Timing(), 0.0f);
    f.NumberOfSamples(1024);
    EXPECT_EQ(f.Timing(), 0.0f);
    for (int i = 1; i <= 1024; ++i) f.RealIn(i, 2.0);
    const double first = f.ComplexOut(1);
    const float timing = f.Timing();
    EXPECT_GT(timing, 0.0f);
    // A second transform would work on the spectrum and give line 0 another value.
    EXPECT_EQ(f.ComplexOut(1), first);
    EXPECT_EQ(f.RealOut(2), f.RealOut(2));
    EXPECT_EQ(f.Timing(), timing);
    EXPECT_DOUBLE_EQ(first, 1024.0);
    // New size: zero points, transformed on the next read.
    f.NumberOfSamples(1024);
    EXPECT_EQ(f.ComplexOut(1), 0.0);
}

TEST(clsFourier, MatchesADirectSumWithPositiveExponent) {
    constexpr int n = 1024;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<double> input(n);
    for (double& v : input) v = sample(rng);

    clsFourier f;
    f.NumberOfSamples(n);
    f.WithTimeWindow(1);
    for (int i = 0; i < n; ++i) f.RealIn(i + 1, input[i]);
    for (int k : {0, 1, 5, 100, 255, 511, 512, 513, 1023}) {
        std::complex<long double> sum = 0;
        for (int i = 0; i < n; ++i) {
            const long double a = 2.0L * kPi * i / (n - 1);
            const long double w = 0.42L - 0.5L * std::cos(a) + 0.08L * std::cos(2.0L * a);
            const long double phase = 2.0L * kPi * (long double)i * k / n;
            sum += (long double)input[i] * w * std::polar(1.0L, phase);
        }
        SCOPED_TRACE(k);
        EXPECT_NEAR(f.RealOut(k + 1), double(sum.real()), 1e-6);
        EXPECT_NEAR(f.ImagOut(k + 1), double(sum.imag()), 1e-6);
        EXPECT_NEAR(f.ComplexOut(k + 1), double(std::abs(sum)), 1e-6);
    }
}

// The transform exactly as its recurrence defines it, group by group, in scalar arithmetic:
// the optimised loop order and the two-lane products must reproduce it to the last bit.
std::vector<std::complex<double>> LiteralTransform(const std::vector<double>& input, bool window) {
    const int n = int(input.size());
    int bits = 0;
    while ((1 << bits) < n) ++bits;
    const double pi = 4.0 * std::atan(1.0);
    std::vector<double> re(n), im(n, 0.0);
    for (int i = 0; i < n; ++i) {
        int r = 0, v = i;
        for (int b = 0; b < bits; ++b) {
            r = 2 * r + (v & 1);
            v >>= 1;
        }
        const double a = double(i) * (2.0 * pi) / double(n - 1);
        re[r] = window ? input[i] * (0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a))
                       : input[i] / 2.0;
    }
    for (int len = 2; len <= n; len *= 2) {
        const int half = len / 2;
        const double c = pi / len;
        const double alpha = 2.0 * std::sin(c) * std::sin(c);
        const double beta = std::sin(2.0 * c);
        for (int k = 0; k <= n - 1; k += len) {
            double wr = 1.0, wi = 0.0;
            for (int j = k; j <= k + half - 1; ++j) {
                const double tr = wr * re[j + half] - wi * im[j + half];
                const double ti = wi * re[j + half] + wr * im[j + half];
                re[j + half] = re[j] - tr;
                im[j + half] = im[j] - ti;
                re[j] = re[j] + tr;
                im[j] = im[j] + ti;
                const double wr0 = wr;
                wr = wr - (alpha * wr + beta * wi);
                wi = wi - (alpha * wi - beta * wr0);
            }
        }
    }
    std::vector<std::complex<double>> out(n);
    for (int k = 0; k < n; ++k) out[k] = {re[k], im[k]};
    return out;
}

// Every size from 2 to 8,192, so each way the stages are split up is covered, in the AVX2
// build (where the processor has it) and the baseline build.
TEST(clsFourier, BitExactAgainstTheLiteralRecurrence) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (int n = 2; n <= 8192; n *= 2) {
        for (int variant = 0; variant < 4; ++variant) {
            const bool window = (variant & 1) != 0;
            const bool baseline = (variant & 2) != 0;
            clsFourier::UseBaselineVectors(baseline);
            SCOPED_TRACE(testing::Message() << n << (window ? " windowed" : " halved")
                                            << (baseline ? " baseline" : ""));
            std::vector<double> input(n);
            for (double& v : input) v = sample(rng);
            clsFourier f;
            f.NumberOfSamples(n);
            f.WithTimeWindow(window ? 1 : 0);
            for (int i = 0; i < n; ++i) f.RealIn(i + 1, input[i]);
            const auto expected = LiteralTransform(input, window);
            for (int k = 0; k < n; ++k) {
                ASSERT_EQ(f.RealOut(k + 1), expected[k].real()) << k;
                ASSERT_EQ(f.ImagOut(k + 1), expected[k].imag()) << k;
                ASSERT_EQ(f.ComplexOut(k + 1),
                          std::sqrt(expected[k].real() * expected[k].real() +
                                    expected[k].imag() * expected[k].imag()));
            }
        }
    }
    clsFourier::UseBaselineVectors(false);
}

}  // namespace
