#!/usr/bin/env bash
# The effects dialog's figures (opening, one curve redraw) and, on a private PulseAudio server
# playing a 1 kHz tone, a recording through the main window while the dialog is opened again
# and again and its sliders move: buffer lateness, UI stalls and lost input against the same
# recording with the dialog closed.
# Usage: bench/fxdialog_recording.sh [build dir, default build] [seconds per phase, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-10}
. scripts/pulse.sh
mivalto_pulse_start
trap mivalto_pulse_stop EXIT
sleep 1  # the tone is playing
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/bench/bench_fxdialog" "Monitor of Null Output" "$seconds"
