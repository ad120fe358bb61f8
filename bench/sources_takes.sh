#!/usr/bin/env bash
# Mivalto's takes through its window and parecord's, the peer, in the same run on every kind of
# test source of both servers: frames lost, and where a take starts and ends against the clicks
# (parecord: when it was started and stopped). Mivalto's rows come from the real-server tests
# (tests/shell/RealServer_test.cpp, Release build), printed as "[figures]" lines.
#   pipe_44100_2       frame counter: exact figures from mivalto_counter_check
#   pipe_44100_2_slow, pipe_44100_2_fast   the same from a clock 0.2 % slow or fast
#   sine_source        1 kHz sine (PulseAudio: 2 s blocks; PipeWire: continuous)
#   test_sink.monitor  the 1 kHz tone of the null sink
# Columns: wall_s = time between start and stop signal; take_s = the take's length; for the
# pipe, missing/repeated/inserted frames, leading zero frames, start_ms = first frame against the
# frame due at the start (positive: late), end_ms = last frame against the frame due at the stop
# (negative: early). For the sine and the monitor only the take's length is known: end_ms is
# then take_s - wall_s, the start's and the end's shortfall together.
# Usage: bench/sources_takes.sh [SECONDS, default 10] [SERVERS, default "pulseaudio pipewire"]
# The tools are built in build-tools/ (MIVALTO_TOOLS_BUILD names another folder).
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-10}
servers=${2:-pulseaudio pipewire}
BUILD=${MIVALTO_TOOLS_BUILD:-build-tools}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DMIVALTO_SANITIZE=OFF -DMIVALTO_TESTS=ON \
  -DMIVALTO_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target mivalto_frame_pacer mivalto_counter_check mivalto_monotonic_ns \
  shell_tests -j2 >/dev/null
takes=$PWD/$BUILD/tests/shell_tests
# 30 s from each frame-counter source, 60 s from the sine source, the monitor of a 2 s player,
# 12 s from the exact, slow and fast counters and a suspended sink's monitor (with the stop's
# stall of the window).
filter=${MIVALTO_TAKES_FILTER:-'Sources/RealServerPipe.*_300ds:RealServerTest.BurstySource*:RealServerTest.MonitorTakeStartsAtTheClick:RealServerTest.ADriftingSource*:RealServerTest.ASuspendedSink*'}
export MIVALTO_PACER=$PWD/$BUILD/tests/mivalto_frame_pacer
check=$PWD/$BUILD/tests/mivalto_counter_check
now=$PWD/$BUILD/tests/mivalto_monotonic_ns

. scripts/pipewire.sh
work=$(mktemp -d)
cleanup() {
  mivalto_pulse_stop
  mivalto_pipewire_stop
  rm -rf "$work"
}
trap cleanup EXIT

# record SOURCE RATE CHANNELS OUT [ARG...]: parecord for $secs; sets START and STOP
# (CLOCK_MONOTONIC ns at its start and at the stop signal).
record() {
  local source=$1 rate=$2 ch=$3 out=$4
  shift 4
  START=$($now)
  parecord -d "$source" --rate="$rate" --channels="$ch" --format=s16le --file-format=wav "$@" "$out" &
  local pid=$!
  sleep "$secs"
  STOP=$($now)
  kill -INT "$pid"
  wait "$pid" || true
}

value() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }

row() { printf '%-10s %-9s %-18s %7s %7s %7s %8s %8s %6s %9s %9s\n' "$@"; }
row server parecord source wall_s take_s missing repeated inserted zeros start_ms end_ms
for server in $servers; do
  case $server in
  pulseaudio) mivalto_pulse_start ;;
  pipewire) mivalto_pipewire_start ;;
  *)
    echo "unknown server $server" >&2
    exit 2
    ;;
  esac
  sleep 1 # the tone is playing, the drains run
  # parecord as a user runs it (the server's default fragment: 2 s), then with 50 ms fragments
  # as Mivalto asks for.
  for variant in default 50ms; do
    args=()
    [ "$variant" = 50ms ] && args=(--latency-msec=50)
    for spec in pipe_44100_2:44100:2 pipe_44100_2_slow:44100:2 pipe_44100_2_fast:44100:2 sine_source:44100:1 \
      test_sink.monitor:44100:2; do
      IFS=: read -r source rate ch <<<"$spec"
      out=$work/$server-$source.wav
      record "$source" "$rate" "$ch" "$out" "${args[@]}"
      wall=$(awk -v a="$START" -v b="$STOP" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
      take=$(sox --i -D "$out" | awk '{ printf "%.3f", $1 }')
      if [[ "$source" == pipe_* ]]; then
        "$check" "$out" "$MIVALTO_PACER_DIR/$source.state" "$START" "$STOP" >"$work/check" || true
        row "$server" "$variant" "$source" "$wall" "$take" "$(value missing "$work/check")" \
          "$(value repeated "$work/check")" "$(value inserted "$work/check")" \
          "$(value leading_zeros "$work/check")" "$(value start_offset_ms "$work/check")" \
          "$(value end_offset_ms "$work/check")"
        { grep '^jump' "$work/check" || true; } | head -5 | sed 's/^/    /'
      else
        # Start and end are not told apart: the take's length against the time parecord ran.
        row "$server" "$variant" "$source" "$wall" "$take" - - - - - \
          "$(awk -v w="$wall" -v t="$take" 'BEGIN { printf "%.1f", (t - w) * 1000 }')"
      fi
    done
  done
  echo "mivalto on $server:"
  QT_QPA_PLATFORM=offscreen "$takes" --gtest_filter="$filter" 2>/dev/null | grep '^\[figures\]' |
    sed 's/^\[figures\] /  /' || true
  case $server in
  pulseaudio) mivalto_pulse_stop ;;
  pipewire) mivalto_pipewire_stop ;;
  esac
done
