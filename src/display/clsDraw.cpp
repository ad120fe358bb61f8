#include "display/clsDraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

namespace {

int32_t Nearest(double x) { return int32_t(std::nearbyint(x)); }

constexpr int kFftPoints = 1024;

typedef double v4d __attribute__((vector_size(32)));
typedef float v4f __attribute__((vector_size(16)));

const bool hasAvx2 = [] {
    __builtin_cpu_init();  // may run before the runtime's own initialisation
    return __builtin_cpu_supports("avx2") != 0;
}();

// Column levels of the waveform: each column's sum over step samples, scaled to -1 ... 1,
// and the row it is drawn at, in the box's pixels times `scale` (the surface's own rows; at
// 1 the product is the row itself, exactly). The same divisions and rounding as one column
// at a time; on their own so they run four columns per instruction where the processor
// allows.
void ColumnRowsBaseline(const double* sums, int32_t begin, int32_t n, double step, double mid,
                        double scale, int32_t* rows) {
    for (int32_t x = begin; x < n; ++x) {
        const double value = std::clamp(sums[x] / step / 32767.0, -1.0, 1.0);
        rows[x] = int32_t(std::nearbyint(((mid - 2.0) * value + mid) * scale));
    }
}

__attribute__((target("avx2"))) void ColumnRowsAvx2(const double* sums, int32_t n, double step,
                                                     double mid, double scale, int32_t* rows) {
    const __m256d vstep = _mm256_set1_pd(step), full = _mm256_set1_pd(32767.0);
    const __m256d lo = _mm256_set1_pd(-1.0), hi = _mm256_set1_pd(1.0);
    const __m256d half = _mm256_set1_pd(mid - 2.0), vmid = _mm256_set1_pd(mid);
    const __m256d vscale = _mm256_set1_pd(scale);
    int32_t x = 0;
    for (; x + 4 <= n; x += 4) {
        __m256d v = _mm256_div_pd(_mm256_div_pd(_mm256_loadu_pd(sums + x), vstep), full);
        v = _mm256_blendv_pd(v, lo, _mm256_cmp_pd(v, lo, _CMP_LT_OQ));  // clamp: below -1
        v = _mm256_blendv_pd(v, hi, _mm256_cmp_pd(hi, v, _CMP_LT_OQ));  // then above 1
        const __m256d y = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(half, v), vmid), vscale);
        const __m256d r = _mm256_round_pd(y, _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + x), _mm256_cvttpd_epi32(r));
    }
    ColumnRowsBaseline(sums, x, n, step, mid, scale, rows);
}

void ColumnRows(const double* sums, int32_t n, double step, double mid, double scale, int32_t* rows) {
    if (hasAvx2)
        ColumnRowsAvx2(sums, n, step, mid, scale, rows);
    else
        ColumnRowsBaseline(sums, 0, n, step, mid, scale, rows);
}

// Spectrum lines against a full-scale reference (N / 4 * 32767); a fifth of it or more shows
// as full. Four lines per pass, each rounded as on its own.
__attribute__((target_clones("avx2", "default"))) void LineLevels(const double* magnitudes,
                                                                  float* levels, int n) {
    const v4d byFull = {32767.0, 32767.0, 32767.0, 32767.0};
    const v4d fifth = {0.2, 0.2, 0.2, 0.2};
    const v4d fifthAsFloat = {double(float(0.2)), double(float(0.2)), double(float(0.2)),
                              double(float(0.2))};
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        v4d m;
        std::memcpy(&m, magnitudes + k, sizeof m);
        const v4f v = __builtin_convertvector(m / 256.0 / byFull, v4f);
        v4d d = __builtin_convertvector(v, v4d);
        d = d > fifth ? fifthAsFloat : d;
        const v4f out = __builtin_convertvector(d / fifth, v4f);
        std::memcpy(levels + k, &out, sizeof out);
    }
    for (; k < n; ++k) {
        float v = float(magnitudes[k] / 256.0 / 32767.0);
        if (double(v) > 0.2) v = float(0.2);
        levels[k] = float(double(v) / 0.2);
    }
}

// The bars' weights 0.5 (1 - cos(2 pi (b + 3) / 25)), computed once by that formula.
const std::array<double, clsDraw::kBars>& BarWeights() {
    static const std::array<double, clsDraw::kBars> weights = [] {
        std::array<double, clsDraw::kBars> w{};
        const double twoPi = 8.0 * std::atan(1.0);
        for (int b = 0; b < clsDraw::kBars; ++b)
            w[std::size_t(b)] = 0.5 * (1.0 - std::cos(twoPi * double(b + 3) / 25.0));
        return w;
    }();
    return weights;
}

}  // namespace

void clsDraw::DrawRect(HDC hdc, int32_t lngLeft, int32_t lngTop, int32_t lngRight,
                       int32_t lngBottom, int32_t lngColor) {
    const RECT r{lngLeft, lngTop, lngRight, lngBottom};
    HBRUSH brush = CreateSolidBrush(COLORREF(lngColor));
    FillRect(hdc, &r, brush);
    DeleteObject(brush);
}

bool clsDraw::Unchanged(const Drawn& drawn, const DrawingSurface& surface) {
    return drawn.surface == &surface && drawn.generation == surface.Generation();
}

void clsDraw::Remember(Drawn& drawn, const DrawingSurface& surface) {
    drawn.surface = &surface;
    drawn.generation = surface.Generation();
}

void clsDraw::DrawAmplitudes(std::span<const int16_t> data, DrawingSurface& picVis) {
    // The same values drawn again onto a surface nothing has touched since give the same
    // picture (the display tick shows one buffer several times): nothing to do.
    if (Unchanged(amplitudesDrawn_, picVis) && std::ranges::equal(data, amplitudesOf_)) return;
    // The columns and rows are the box's own pixels; a surface holding more of them per pixel
    // of the box (Scale(), a high-density screen) gets the same points scaled, each rounded
    // to its own pixels, joined by a line one of those pixels wide.
    const double scale = picVis.Scale();
    const double width = double(picVis.ClientWidth()) / scale;
    const double height = double(picVis.ClientHeight()) / scale;
    const int32_t h = Nearest(height);
    const int32_t mid = h / 2;
    const int32_t midRow = Nearest(double(mid) * scale);
    const auto column = [scale](int32_t x) { return Nearest(double(x) * scale); };
    HDC hdc = picVis.hDC();

    HGDIOBJ oldPen = SelectObject(hdc, GetStockObject(BLACK_PEN));
    HGDIOBJ oldBrush = SelectObject(hdc, GetStockObject(BLACK_BRUSH));
    Rectangle(hdc, 0, 0, picVis.ClientWidth(), picVis.ClientHeight());

    HPEN white = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
    SelectObject(hdc, white);
    MoveToEx(hdc, 0, midRow, nullptr);

    const int64_t lastIndex = int64_t(data.size()) - 1;
    // A surface without width has no columns; keep step finite all the same.
    const double ratio = double(lastIndex) / width;
    const int64_t step = std::isfinite(ratio) ? int64_t(std::nearbyint(ratio)) : 0;
    const int32_t n = Nearest(width - 3.0);
    const int64_t size = int64_t(data.size());
    int32_t x = 1;
    if (n > 0 && step > 0) {
        // Sums first, in 32-bit pieces that cannot overflow (2^16 samples of at most 2^15).
        sums_.resize(std::size_t(n));
        rows_.resize(std::size_t(n));
        const int16_t* d = data.data();
        for (int32_t c = 0; c < n; ++c) {
            const int64_t first = std::min(int64_t(c) * step, size);
            const int64_t end = std::min(first + step, size);
            int64_t sum = 0;
            for (int64_t i = first; i < end;) {
                const int64_t pieceEnd = std::min(end, i + 65536);
                int32_t piece = 0;
                for (; i < pieceEnd; ++i) piece += d[i];
                sum += piece;
            }
            sums_[std::size_t(c)] = double(sum);  // exact: far below 2^53
        }
        ColumnRows(sums_.data(), n, double(step), double(mid), scale, rows_.data());
        for (; x <= n; ++x) LineTo(hdc, column(x), rows_[std::size_t(x - 1)]);
    }
    for (; x <= n; ++x) {
        // No samples in the column (step 0): not a number, drawn as -1.
        LineTo(hdc, column(x), Nearest((double(mid - 2) * -1.0 + double(mid)) * scale));
    }
    LineTo(hdc, column(x), midRow);
    LineTo(hdc, column(x + 1), midRow);

    SelectObject(hdc, oldPen);
    SelectObject(hdc, oldBrush);
    DeleteObject(white);
    amplitudesOf_.assign(data.begin(), data.end());
    Remember(amplitudesDrawn_, picVis);
}

void clsDraw::RaiseBarLevels(const std::array<float, kLines>& m) { Raise(levels_, m); }

void clsDraw::Raise(std::array<double, kBars>& levels, const std::array<float, kLines>& m) {
    for (double& level : levels) {
        level -= 0.07;
        if (level < 0.0) level = 0.0;
    }
    // Each bar sums four lines and starts from the previous bar's scaled sum, so it carries a
    // share of the bars to its left; one line is skipped between bars.
    const auto& weights = BarWeights();
    double s = 0.0;
    std::size_t k = 1;
    for (int b = 0; b < kBars; ++b) {
        s = s + double(m[k]) + double(m[k + 1]) + double(m[k + 2]) + double(m[k + 3]);
        const double weight = weights[std::size_t(b)];
        s = (weight + 1.0) * s / 3.0;
        double& level = levels[std::size_t(b)];
        if (s > level) level = s;
        if (level > 1.0) level = 1.0;
        k += 5;
    }
}

std::pair<int32_t, int32_t> clsDraw::BarPixels(double level, double height, double scale) {
    // max(2, min(nearest(H), nearest(H - H level)) - 2) for a whole H, rounded once after the
    // scaling: at a scale of 1 the same row, above it a row of the surface's own.
    const double top = std::max(2.0, std::min(height, height - height * level) - 2.0);
    return {Nearest(top * scale), Nearest(level * 255.0)};
}

bool clsDraw::BarsSettled(const DrawingSurface& picbox) const {
    if (!linesValid_) return true;  // no spectrum yet: the calls draw nothing
    if (!Unchanged(barsDrawn_, picbox)) return false;
    const double scale = picbox.Scale();
    const double height = double(picbox.ClientHeight()) / scale;
    std::array<double, kBars> next = levels_;
    for (int call = 0; call < kBarMemory; ++call) {
        const std::array<double, kBars> before = next;
        Raise(next, lines_);
        for (int b = 0; b < kBars; ++b) {
            if (BarPixels(next[std::size_t(b)], height, scale) != BarPixels(barsAt_[std::size_t(b)], height, scale))
                return false;
        }
        // Levels that one more call leaves as they are stay so at every call after it.
        if (next == before) return true;
    }
    return true;
}

void clsDraw::AdvanceBars(int calls) {
    if (!linesValid_) return;
    for (int call = 0; call < std::min(calls, kBarMemory); ++call) Raise(levels_, lines_);
}

void clsDraw::AdvanceBars(std::span<const int16_t> intSamples, int calls) {
    if (!LinesFor(intSamples)) return;
    for (int call = 0; call < std::min(calls, kBarMemory); ++call) Raise(levels_, lines_);
}

bool clsDraw::LinesFor(std::span<const int16_t> intSamples) {
    if (intSamples.size() < std::size_t(kFftPoints)) return false;
    if (!fourier_) {
        fourier_ = std::make_unique<clsFourier>();
        fourier_->NumberOfSamples(kFftPoints);
        fourier_->WithTimeWindow(1);
    }
    // The display tick shows one buffer several times: its spectrum is computed once (the
    // bars still fall and rise at every call).
    const int16_t* samples = intSamples.data();
    if (!linesValid_ || !std::equal(samples, samples + kFftPoints, linesOf_.begin())) {
        clsFourier& fourier = *fourier_;
        for (int i = 0; i < kFftPoints; ++i) fourier.RealIn(i + 1, double(samples[i]));
        std::array<double, kLines> magnitudes;
        for (int k = 0; k < kLines; ++k) magnitudes[std::size_t(k)] = fourier.ComplexOut(k + 1);
        LineLevels(magnitudes.data(), lines_.data(), kLines);
        std::copy(samples, samples + kFftPoints, linesOf_.begin());
        linesValid_ = true;
    }
    return true;
}

void clsDraw::DrawFrequencies(std::span<const int16_t> intSamples, DrawingSurface& picbox) {
    if (!LinesFor(intSamples)) return;
    RaiseBarLevels(lines_);
    // Bars at the levels drawn last, on a surface nothing has touched since: the same picture.
    if (Unchanged(barsDrawn_, picbox) && levels_ == barsAt_) return;

    picbox.Cls();
    HDC hdc = picbox.hDC();
    // Bars in the box's pixels, each edge scaled to the surface's own (Scale()) and rounded.
    const double scale = picbox.Scale();
    const double height = double(picbox.ClientHeight()) / scale;
    const int32_t bottom = Nearest((height - 2.0) * scale);
    for (int b = 0; b < kBars; ++b) {
        const double level = levels_[std::size_t(b)];
        const auto [top, green] = BarPixels(level, height, scale);
        const COLORREF color = RGB(255, BYTE(green), 50);
        const RECT r{Nearest(double(4 * b + 4) * scale), top, Nearest(double(4 * b + 7) * scale), bottom};
        HBRUSH brush = CreateSolidBrush(color);
        FillRect(hdc, &r, brush);
        DeleteObject(brush);
    }
    barsAt_ = levels_;
    Remember(barsDrawn_, picbox);
}
