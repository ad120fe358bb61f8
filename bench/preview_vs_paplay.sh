#!/usr/bin/env bash
# The listen-back window's figures against paplay (PCM) and ffplay -nodisp (MP3) on private
# sound servers, everything played into the idle slow_sink: time from a click on 试听 to the
# first sound on the monitor, CPU per second of playback.
# Usage: bench/preview_vs_paplay.sh [build dir, default build] [seconds, default 20]
#        [runs, default 10] [servers, default "pulseaudio pipewire"]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
. scripts/pipewire.sh
export MIVALTO_PACER=$PWD/$build/tests/mivalto_frame_pacer
cleanup() {
  mivalto_pulse_stop
  mivalto_pipewire_stop
  rm -rf "$work"
}
trap cleanup EXIT
for server in ${4:-pulseaudio pipewire}; do
  echo "-- on $server"
  if [ "$server" = pulseaudio ]; then mivalto_pulse_start; else mivalto_pipewire_start; fi
  # libav's notes on the files ("[wav @ ...]") and the offscreen platform's note that it
  # cannot raise a window left out.
  "$build/bench/bench_preview" "$work" slow_sink "${2:-20}" "${3:-10}" \
    2> >(grep -v -e "^\[" -e "does not support raise" >&2)
  if [ "$server" = pulseaudio ]; then mivalto_pulse_stop; else mivalto_pipewire_stop; fi
done
