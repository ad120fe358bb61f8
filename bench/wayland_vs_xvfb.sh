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
# Prints bench_shell's lines for each, then
#   figure: wayland|x11 start_ms=MS mivalto=PCT server=PCT
#   ratio: wayland/x11 mivalto=R server=R
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build}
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
sleep 1  # the tone is playing

# figures NAME OUTPUT: the figure line of one round.
figures() {
  awk -v name="$1" '
    /^start to window shown:/ { start = $5 }
    /^mivalto:/ { for (i = 1; i <= NF; i++) if ($i ~ /%$/) { own = $i; break } }
    /^display server/ { for (i = 1; i <= NF; i++) if ($i ~ /%$/) { srv = $i; break } }
    END { gsub(/%/, "", own); gsub(/%/, "", srv); printf "figure: %s start_ms=%s mivalto=%s server=%s\n", name, start, own, srv }
  ' <<<"$2"
}

# Wayland: no X display, Qt chosen as the program chooses it.
printf '[shell]\nanimation=none\nclose-animation=none\nstartup-animation=none\nfocus-animation=none\n' >"$work/weston.ini"
mivalto_spawn "$work" weston weston --backend=headless-backend.so --use-pixman --width=1280 --height=1024 \
  --idle-time=0 --config="$work/weston.ini" --socket=mivalto-bench
for i in $(seq 1 150); do
  [ -S "$XDG_RUNTIME_DIR/mivalto-bench" ] && break
  sleep 0.1
done
sleep 1  # the shell's panel is up
echo "== wayland (weston headless, pixman)"
wayland=$(env -u DISPLAY -u QT_QPA_PLATFORM WAYLAND_DISPLAY=mivalto-bench MIVALTO_BENCH_SERVER_PID="$(cat "$work/weston.pgid")" \
  "$build/bench/bench_shell" "$work/wayland" "Monitor of Null Output" "$seconds" 2>"$work/wayland.err")
echo "$wayland"
mivalto_stop_spawned "$work" weston

# X11: Xvfb, Qt on xcb.
mivalto_spawn "$work" xvfb bash -c 'exec Xvfb -displayfd 5 -screen 0 1280x1024x24 -noreset -nolisten tcp 5>"$0"' "$work/display"
for i in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
echo "== x11 (Xvfb)"
x11=$(env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb DISPLAY=":$(head -1 "$work/display")" \
  MIVALTO_BENCH_SERVER_PID="$(cat "$work/xvfb.pgid")" \
  "$build/bench/bench_shell" "$work/x11" "Monitor of Null Output" "$seconds" 2>"$work/x11.err")
echo "$x11"
mivalto_stop_spawned "$work" xvfb

w=$(figures wayland "$wayland")
x=$(figures x11 "$x11")
echo "$w"
echo "$x"
awk -v w="$w" -v x="$x" 'function val(line, key,   n, a, i) { n = split(line, a, " "); for (i = 1; i <= n; i++) if (index(a[i], key "=") == 1) return substr(a[i], length(key) + 2); return "" }
  BEGIN { wm = val(w, "mivalto"); xm = val(x, "mivalto"); ws = val(w, "server"); xs = val(x, "server")
          printf "ratio: wayland/x11 mivalto=%s server=%s\n", (xm > 0 ? sprintf("%.2f", wm / xm) : "-"), (xs > 0 ? sprintf("%.2f", ws / xs) : "-") }'
