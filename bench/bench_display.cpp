// The display tick against FFTW's 1,024-point complex transform, in the same process.
//
// FFTW is the peer: one planned (FFTW_MEASURE) in-place-free complex transform of 1,024
// points. Ours: clsFourier alone (1,024 windowed RealIn, the transform, 513 ComplexOut), and
// one whole display tick (DrawFrequencies and DrawAmplitudes of a 5,120-value buffer on the
// main window's 151 x 30 and 159 x 30 boxes). The ratios to FFTW are printed at the end.
#include "display/clsDraw.h"
#include "display/clsFourier.h"
#include "platform/gdi.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<int16_t> Buffer(std::size_t n) {
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 3000.0);
    std::vector<int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = 8000.0 * std::sin(0.05 * double(i)) + noise(rng);
        v[i] = int16_t(std::lround(std::fmax(-32768.0, std::fmin(32767.0, x))));
    }
    return v;
}

void BM_Fftw1024(benchmark::State& state) {
    fftw_complex* in = fftw_alloc_complex(1024);
    fftw_complex* out = fftw_alloc_complex(1024);
    fftw_plan plan = fftw_plan_dft_1d(1024, in, out, FFTW_BACKWARD, FFTW_MEASURE);
    const auto samples = Buffer(1024);
    for (int i = 0; i < 1024; ++i) {
        in[i][0] = samples[std::size_t(i)];
        in[i][1] = 0.0;
    }
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(out[1][0]);
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
}
BENCHMARK(BM_Fftw1024);

void BM_ClsFourier1024(benchmark::State& state) {
    const auto samples = Buffer(1024);
    clsFourier f;
    f.NumberOfSamples(1024);
    f.WithTimeWindow(1);
    // The magnitudes go to an array, as the display keeps them; a running sum would time
    // its own chain of dependent additions.
    std::vector<double> m(513);
    for (auto _ : state) {
        for (int i = 0; i < 1024; ++i) f.RealIn(i + 1, double(samples[std::size_t(i)]));
        for (int k = 1; k <= 513; ++k) m[std::size_t(k - 1)] = f.ComplexOut(k);
        benchmark::DoNotOptimize(m.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ClsFourier1024);

void BM_DisplayTick(benchmark::State& state) {
    const auto samples = Buffer(5120);
    clsDraw draw;
    DrawingSurface spectrum(151, 30);
    DrawingSurface wave(159, 30);
    for (auto _ : state) {
        draw.DrawAmplitudes(samples, wave);
        draw.DrawFrequencies(samples, spectrum);
        benchmark::DoNotOptimize(spectrum.Bits());
        benchmark::DoNotOptimize(wave.Bits());
    }
}
BENCHMARK(BM_DisplayTick);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With --benchmark_repetitions the median stands for the benchmark; otherwise the run.
        for (const auto& r : runs) {
            if (r.run_type == Run::RT_Iteration && !median_.count(r.run_name.function_name))
                ns_[r.run_name.function_name] = r.GetAdjustedCPUTime();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                ns_[r.run_name.function_name] = r.GetAdjustedCPUTime();
                median_.insert(r.run_name.function_name);
            }
        }
    }
    void PrintRatios() const {
        const double fftw = Get("BM_Fftw1024");
        if (fftw <= 0.0) return;
        std::printf("\nFFTW 1,024-point complex transform: %.3f us\n", fftw / 1000.0);
        Ratio("clsFourier (1,024 windowed inputs, transform, 513 magnitudes)", "BM_ClsFourier1024",
              fftw, 5.0);
        Ratio("display tick (DrawFrequencies 151x30 + DrawAmplitudes 159x30)", "BM_DisplayTick",
              fftw, 10.0);
    }

private:
    double Get(const std::string& name) const {
        const auto it = ns_.find(name);
        return it == ns_.end() ? 0.0 : it->second;
    }
    void Ratio(const char* what, const std::string& name, double fftw, double target) const {
        const double t = Get(name);
        if (t <= 0.0) return;
        std::printf("%s: %.3f us = %.2f x FFTW (target %.0f x)\n", what, t / 1000.0, t / fftw,
                    target);
    }
    std::map<std::string, double> ns_;  // CPU nanoseconds per iteration
    std::set<std::string> median_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
