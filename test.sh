#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/, and
# runs every test through ctest against a private PulseAudio daemon (scripts/pulse.sh), then
# the tests labelled "server" again against a private PipeWire session (scripts/pipewire.sh).
# Both servers carry the same test sources. Arguments go to ctest in both passes;
# MIVALTO_SERVERS="pulseaudio" (or "pipewire") runs one pass only. The exit status fails when
# either pass fails.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh
mivalto_setup
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIVALTO_SANITIZE=ON \
  -DMIVALTO_BENCH=OFF >/dev/null
cmake --build build-asan -j"$(nproc)"

. scripts/pipewire.sh
export MIVALTO_PACER=$PWD/build-asan/tests/mivalto_frame_pacer
trap 'mivalto_pulse_stop; mivalto_pipewire_stop' EXIT

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for server in ${MIVALTO_SERVERS:-pulseaudio pipewire}; do
  case $server in
  pulseaudio)
    echo "== all tests on PulseAudio"
    mivalto_pulse_start
    ctest --test-dir build-asan --output-on-failure -j"$(nproc)" "$@" || status=1
    mivalto_pulse_stop
    ;;
  pipewire)
    echo "== sound-server tests on PipeWire"
    mivalto_pipewire_start
    # One at a time, and a failed test once more: on two cores PipeWire's graph now and then
    # drops a cycle for every reader (parecord too), which a tone or counter check sees as lost
    # audio; a fault of ours fails both runs.
    ctest --test-dir build-asan --output-on-failure -j1 -L server --repeat until-pass:2 "$@" || status=1
    mivalto_pipewire_stop
    ;;
  *)
    echo "test.sh: unknown server '$server' in MIVALTO_SERVERS" >&2
    status=1
    ;;
  esac
done
exit $status
