#!/usr/bin/env bash
# Builds the benchmarks (Release, build/) and runs each with its peer in the same run; every
# one prints its own figures and ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
mivalto_setup
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMIVALTO_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== encoder: Encode against write(), rate conversion against sox"
build/bench/bench_encoder "$work"
echo "== effects: ProcessSamples against sox's effect chain"
bash bench/effects_vs_sox.sh build
echo "== display: FFT and one display tick against FFTW"
build/bench/bench_display
echo "== capture: delivery time, CPU against parecord, lost input"
MIVALTO_BENCH_BUILD=build bash bench/bench_capture.sh
echo "== main window: tick, CPU per second of audio against parecord and sox, start-up, memory"
bash bench/shell_vs_parecord.sh "$work" build
echo "== effects dialog: opening against a plain dialog, a curve redraw against a display tick, a recording with the dialog at work"
bash bench/fxdialog_recording.sh build
echo "== listen-back: first sound after 试听 and CPU per second of playback against paplay and ffplay"
bash bench/preview_vs_paplay.sh build
