#!/usr/bin/env bash
# The main window's figures against parecord and sox on a private PulseAudio server playing a
# 1 kHz tone: start-up, one timer tick, CPU per second of audio, resident memory.
# Usage: bench/shell_vs_parecord.sh [workdir] [build dir, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-$(mktemp -d)}
build=${2:-build}
. scripts/pulse.sh
mivalto_pulse_start
trap mivalto_pulse_stop EXIT
sleep 1  # the tone is playing
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/bench/bench_shell" "$work" "Monitor of Null Output" 10
