#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/,
# starts a private PulseAudio daemon with a null sink playing a 1 kHz tone, and runs every
# test through ctest. The exit status is the tests'.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh
mivalto_setup
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIVALTO_SANITIZE=ON \
  -DMIVALTO_BENCH=OFF >/dev/null
cmake --build build-asan -j"$(nproc)"

. scripts/pulse.sh
mivalto_pulse_start
trap mivalto_pulse_stop EXIT

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j"$(nproc)" "$@"
