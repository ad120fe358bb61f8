#!/usr/bin/env bash
# The capture figures: starts a private PulseAudio server with the 1 kHz tone (as the tests
# do), builds bench_capture in Release, and runs it against parecord.
#   bench/bench_capture.sh                 20 s at 44.1 kHz stereo, then 8 kHz mono
#   bench/bench_capture.sh --long          10 minutes at 44.1 kHz stereo with a busy core
# Extra arguments go to bench_capture.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${MIVALTO_BENCH_BUILD:-build-bench}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DMIVALTO_SANITIZE=OFF -DMIVALTO_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target bench_capture -j2 >/dev/null

. scripts/pulse.sh
BUSY_PID=
cleanup() {
  [ -n "$BUSY_PID" ] && kill "$BUSY_PID" 2>/dev/null
  mivalto_pulse_stop
}
mivalto_pulse_start
trap cleanup EXIT

if [ "${1:-}" = "--long" ]; then
  shift
  # One core kept busy for the whole run.
  bash -c 'while :; do :; done' &
  BUSY_PID=$!
  "$BUILD/bench/bench_capture" --seconds 600 "$@"
else
  "$BUILD/bench/bench_capture" --seconds 20 "$@"
  "$BUILD/bench/bench_capture" --seconds 20 --rate 8000 --channels 1 "$@"
fi
