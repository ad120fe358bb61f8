#!/usr/bin/env bash
# The listen-back window's figures against paplay (PCM) and ffplay -nodisp (MP3) on a private
# PulseAudio server, everything played into the idle slow_sink: time from a click on 试听 to
# the first sound on the monitor, CPU per second of playback.
# Usage: bench/preview_vs_paplay.sh [build dir, default build] [seconds, default 20] [runs, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
. scripts/pulse.sh
mivalto_pulse_start
trap 'mivalto_pulse_stop; rm -rf "$work"' EXIT
"$build/bench/bench_preview" "$work" slow_sink "${2:-20}" "${3:-10}"
