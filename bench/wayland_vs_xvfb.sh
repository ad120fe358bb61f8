#!/usr/bin/env bash
# The main window recording on Wayland against the same take on X11, each on a private display
# server of its own and the same private PulseAudio server playing a 1 kHz tone: start to
# window shown, Mivalto's CPU per second of audio and the display server's CPU over the same
# take (from /proc/PID/stat, clock ticks), through bench_shell (the window in-process, its
# record button clicked, the program's own event loop).
# Wayland is weston 10 with its headless back end and the pixman renderer, so its figure holds
# the compositing done on the CPU (a desktop compositor does it on the GPU); X11 is Xvfb.
#
# Usage: bench/wayland_vs_xvfb.sh [SECONDS, default 60] [BUILD, default build]
# BUILD needs bench_shell: cmake -B build -DCMAKE_BUILD_TYPE=Release -DMIVALTO_BENCH=ON.
# MIVALTO_BENCH_SOURCE=varying plays pink noise swelling and fading over the tone, which moves
# every display at every tick (the steady tone leaves the spectrum and the meters still).
# MIVALTO_BENCH_SCALES="1 2" takes each round at each of these pixel ratios: on Wayland the
# output's scale (weston --scale, what a high-density screen gives), on X11 QT_SCALE_FACTOR.
# MIVALTO_BENCH_ROUNDS=N interleaves N rounds (a shared machine's single figures move by
# tenths of a percent) and compares the medians.
# Prints bench_shell's lines for each take, then
#   figure: wayland|x11 scale=S start_ms=MS mivalto=PCT server=PCT
#   ratio: wayland/x11 scale=S mivalto=R server=R
#   ratio: scale S/1 wayland|x11 mivalto=R server=R whole=R    (with a scale other than 1)
# the ratios of the medians over the rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build}
rounds=${MIVALTO_BENCH_ROUNDS:-1}
scales=${MIVALTO_BENCH_SCALES:-1}
[ -x "$build/bench/bench_shell" ] || { echo "no $build/bench/bench_shell (configure with -DMIVALTO_BENCH=ON)" >&2; exit 2; }
. scripts/pulse.sh

work=$(mktemp -d)
cleanup() {
  mivalto_stop_spawned "$work"
  mivalto_pulse_stop
  rm -rf "$work"
}
trap cleanup EXIT
mivalto_pulse_start
if [ "${MIVALTO_BENCH_SOURCE:-tone}" = varying ]; then
  mivalto_spawn "$work" varying bash -c 'sox -q -n -t raw -r 44100 -c 2 -b 16 -e signed-integer - synth 36000 pinknoise tremolo 1.3 90 vol 0.4 |
    pacat -d test_sink --rate=44100 --channels=2 --format=s16le --raw'
fi
sleep 1  # the tone is playing

# figures NAME SCALE OUTPUT: the figure line of one take.
figures() {
  awk -v name="$1" -v scale="$2" '
    /^start to window shown:/ { start = $5 }
    /^mivalto:/ { for (i = 1; i <= NF; i++) if ($i ~ /%$/) { own = $i; break } }
    /^display server/ { for (i = 1; i <= NF; i++) if ($i ~ /%$/) { srv = $i; break } }
    END { gsub(/%/, "", own); gsub(/%/, "", srv); printf "figure: %s scale=%s start_ms=%s mivalto=%s server=%s\n", name, scale, start, own, srv }
  ' <<<"$3"
}

# wayland SCALE: one take on weston (no X display, Qt chosen as the program chooses it).
wayland() {
  local scale=$1
  printf '[shell]\nanimation=none\nclose-animation=none\nstartup-animation=none\nfocus-animation=none\n' >"$work/weston.ini"
  rm -f "$XDG_RUNTIME_DIR/mivalto-bench" "$XDG_RUNTIME_DIR/mivalto-bench.lock"
  mivalto_spawn "$work" weston weston --backend=headless-backend.so --use-pixman \
    --width=$((1280 * scale)) --height=$((1024 * scale)) --scale="$scale" \
    --idle-time=0 --config="$work/weston.ini" --socket=mivalto-bench
  for i in $(seq 1 150); do
    [ -S "$XDG_RUNTIME_DIR/mivalto-bench" ] && break
    sleep 0.1
  done
  sleep 1  # the shell's panel is up
  echo "== wayland (weston headless, pixman, scale $scale)"
  local out
  out=$(env -u DISPLAY -u QT_QPA_PLATFORM -u QT_SCALE_FACTOR WAYLAND_DISPLAY=mivalto-bench MIVALTO_BENCH_TAKE_ONLY=1 \
    MIVALTO_BENCH_SERVER_PID="$(cat "$work/weston.pgid")" \
    "$build/bench/bench_shell" "$work/wayland" "Monitor of Null Output" "$seconds" 2>"$work/wayland.err") ||
    echo "bench_shell failed on wayland: $(tail -3 "$work/wayland.err")" >&2
  echo "$out"
  mivalto_stop_spawned "$work" weston
  figures wayland "$scale" "$out" >>"$work/figures"
}

# x11 SCALE: one take on Xvfb, Qt on xcb.
x11() {
  local scale=$1
  rm -f "$work/display"
  mivalto_spawn "$work" xvfb bash -c 'exec Xvfb -displayfd 5 -screen 0 '$((1280 * scale))x$((1024 * scale))'x24 -noreset -nolisten tcp 5>"$0"' "$work/display"
  for i in $(seq 1 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  echo "== x11 (Xvfb, scale $scale)"
  local out
  out=$(env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" MIVALTO_BENCH_TAKE_ONLY=1 DISPLAY=":$(head -1 "$work/display")" \
    MIVALTO_BENCH_SERVER_PID="$(cat "$work/xvfb.pgid")" \
    "$build/bench/bench_shell" "$work/x11" "Monitor of Null Output" "$seconds" 2>"$work/x11.err") ||
    echo "bench_shell failed on x11: $(tail -3 "$work/x11.err")" >&2
  echo "$out"
  mivalto_stop_spawned "$work" xvfb
  figures x11 "$scale" "$out" >>"$work/figures"
}

: >"$work/figures"
for round in $(seq 1 "$rounds"); do
  for scale in $scales; do
    wayland "$scale"
    x11 "$scale"
  done
done

cat "$work/figures"
awk -v scales="$scales" '
  function val(line, key,   n, a, i) { n = split(line, a, " "); for (i = 1; i <= n; i++) if (index(a[i], key "=") == 1) return substr(a[i], length(key) + 2); return "" }
  function median(name, scale, key,   n, v, i, j, t, line) {
    n = 0
    for (i = 1; i <= count; i++) if (names[i] == name && sc[i] == scale) { v[++n] = val(lines[i], key) + 0 }
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    if (n == 0) return 0
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  function r(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
  { count++; lines[count] = $0; names[count] = $2; sc[count] = val($0, "scale") }
  END {
    ns = split(scales, s, " ")
    for (k = 1; k <= ns; k++) {
      wm = median("wayland", s[k], "mivalto"); xm = median("x11", s[k], "mivalto")
      ws = median("wayland", s[k], "server"); xs = median("x11", s[k], "server")
      printf "median: wayland scale=%s mivalto=%.3f server=%.3f\n", s[k], wm, ws
      printf "median: x11 scale=%s mivalto=%.3f server=%.3f\n", s[k], xm, xs
      printf "ratio: wayland/x11 scale=%s mivalto=%s server=%s\n", s[k], r(wm, xm), r(ws, xs)
    }
    for (k = 1; k <= ns; k++) {
      if (s[k] == 1) continue
      split("wayland x11", kinds, " ")
      for (q = 1; q <= 2; q++) {
        m2 = median(kinds[q], s[k], "mivalto"); m1 = median(kinds[q], 1, "mivalto")
        s2 = median(kinds[q], s[k], "server"); s1 = median(kinds[q], 1, "server")
        printf "ratio: scale %s/1 %s mivalto=%s server=%s whole=%s\n", s[k], kinds[q], r(m2, m1), r(s2, s1), r(m2 + s2, m1 + s1)
      }
    }
  }' "$work/figures"
