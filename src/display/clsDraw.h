// clsDraw: the main window's waveform and 22-bar spectrum, and the meters' rectangle fill.
//
// Both drawings take the sample buffer's values in order as one sequence (stereo frames are
// not split). The bar levels (0 ... 1) persist between DrawFrequencies calls and fall by
// 0.07 per call, so a bar drops from full height to nothing in 15 calls.
#pragma once

#include "display/clsFourier.h"
#include "platform/gdi.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

class clsDraw {
public:
    static constexpr int kBars = 22;
    static constexpr int kLines = 513;  // spectrum lines 0 ... 1024 / 2
    // A level falls 0.07 a call from at most 1: after this many calls with the same lines every
    // bar stands on its line level, whatever it stood at before, and further calls change nothing.
    static constexpr int kBarMemory = 15;

    // Fills (lngLeft, lngTop) inclusive to (lngRight, lngBottom) exclusive with a solid
    // brush of lngColor (0x00BBGGRR), made for the call and deleted after it.
    void DrawRect(HDC hdc, int32_t lngLeft, int32_t lngTop, int32_t lngRight, int32_t lngBottom,
                  int32_t lngColor);

    // Clears the surface to black and draws the waveform as a white polyline, one vertex per
    // column, the middle row for silence and positive values below it. Columns and rows are
    // the box's pixels, the surface's own divided by its Scale(); the points are scaled back
    // to the surface's pixels, so a high-density surface gets a line of its own pixels. Samples a column would
    // read past the end of the buffer count as silence. The same values drawn again onto a
    // surface left as this call left it change nothing and are skipped.
    void DrawAmplitudes(std::span<const int16_t> data, DrawingSurface& picVis);

    // Updates the bar levels from the spectrum of the buffer's first 1024 values and draws
    // the bars, their edges in the box's pixels scaled by the surface's Scale(). Does nothing at all (no fall, no drawing) with fewer than 1024 values. Bars at
    // the levels last drawn, onto a surface left as this call left it, are not drawn again.
    void DrawFrequencies(std::span<const int16_t> intSamples, DrawingSurface& picbox);

    // The bar step of DrawFrequencies on its own: every level falls by 0.07 (not below 0),
    // then rises to what spectrum lines m[0 ... 512] (each 0 ... 1) give it.
    void RaiseBarLevels(const std::array<float, kLines>& m);

    double BarLevel(int b) const { return levels_[std::size_t(b)]; }

    // True when further DrawFrequencies calls with the buffer last drawn would change no pixel
    // of picbox: the bars stand where they are drawn or move within their pixels, and nothing
    // else has drawn on the surface since.
    bool BarsSettled(const DrawingSurface& picbox) const;
    // The bar steps of `calls` DrawFrequencies calls with the buffer last drawn, without the
    // drawing: levels as those calls would have left them.
    void AdvanceBars(int calls);
    // The same for `calls` DrawFrequencies calls with `intSamples` (at least 1024 values; a
    // shorter buffer changes nothing, as it draws nothing): the spectrum of a buffer that was
    // never drawn (the window was not on screen) still moves the bars as drawing it would.
    void AdvanceBars(std::span<const int16_t> intSamples, int calls);

private:
    // The spectrum lines of the first 1024 values into lines_, unless they are those already.
    // False for a buffer shorter than that.
    bool LinesFor(std::span<const int16_t> intSamples);
    // A surface as this object left it: drawing again what it shows can be skipped.
    struct Drawn {
        const DrawingSurface* surface = nullptr;
        uint64_t generation = 0;  // the surface's Generation() after the drawing
    };
    static bool Unchanged(const Drawn& drawn, const DrawingSurface& surface);
    static void Raise(std::array<double, kBars>& levels, const std::array<float, kLines>& m);
    // What a bar at `level` looks like in a box `height` pixels high, drawn at `scale`: its
    // top row on the surface and the green of its colour.
    static std::pair<int32_t, int32_t> BarPixels(double level, double height, double scale);
    static void Remember(Drawn& drawn, const DrawingSurface& surface);

    std::array<double, kBars> levels_{};
    std::unique_ptr<clsFourier> fourier_;
    // The spectrum lines of the 1024 values last transformed, and those values.
    std::array<float, kLines> lines_{};
    std::array<int16_t, 1024> linesOf_{};
    bool linesValid_ = false;
    // What the waveform and the bars were drawn from, and where.
    std::vector<int16_t> amplitudesOf_;
    Drawn amplitudesDrawn_;
    std::array<double, kBars> barsAt_{};
    Drawn barsDrawn_;
    // Work space of DrawAmplitudes, kept between calls: column sums and rows.
    std::vector<double> sums_;
    std::vector<int32_t> rows_;
};
