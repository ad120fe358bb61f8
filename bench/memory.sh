#!/usr/bin/env bash
# Resident memory while recording, against a bare Qt window (the floor) and mhwaveedit, in one
# run: each starts on a private Xvfb and, where it records, records 44,100 Hz stereo from a
# private PulseAudio daemon's null sink monitor (a 1 kHz tone) for SECONDS. Mivalto is clicked
# through its window as a user would (device list, "开始录音"); the floor is
# build/bench/bare_qt_window (a QLabel in the program's fonts, Latin and Chinese).
#
# Usage: bench/memory.sh [SECONDS, default 20] [BUILD, default build]
# Prints for each program a "figure:" line (VmRSS and VmHWM at the end of the take, in MB;
# for Mivalto also with the window idle before the take, with the listen-back window playing
# the take, and at the end of a second take after the listen-back window was closed),
# then "where:" lines splitting its RSS by /proc/PID/smaps: the heap (brk and anonymous maps:
# malloc arenas, thread stacks, Qt's images), the libraries the floor loads as well, the
# libraries only this program loads (and of those the largest), fonts, fontconfig's caches,
# other files. Then "ratio:" lines: Mivalto / 40 MB, Mivalto / floor, Mivalto / mhwaveedit.
# MIVALTO_BENCH_HEAPTRACK=1 adds a take under heaptrack and prints its peak heap and the
# functions that held most of it ("heap:" lines).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=${2:-build}
. scripts/pulse.sh
[ -x "$build/src/gui/mivalto" ] || { echo "no $build/src/gui/mivalto: build it first" >&2; exit 1; }
[ -x "$build/bench/bare_qt_window" ] || { echo "no $build/bench/bare_qt_window: build with -DMIVALTO_BENCH=ON" >&2; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  mivalto_stop_spawned "$work"
  [ -n "${MIVALTO_BENCH_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

mivalto_bench_pulse "$work"
mivalto_sources_tone "$work"
mivalto_bench_display "$work"
export HOME=$work/home
mkdir -p "$HOME"
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export GSETTINGS_BACKEND=memory
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$HOME/.asoundrc"
unset MIVALTO_HOME XDG_CURRENT_DESKTOP WAYLAND_DISPLAY QT_QPA_PLATFORM
sleep 1

window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
wait_window() {
  local w i
  for i in $(seq 1 600); do
    w=$(window "$1")
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
click() {
  xdotool mousemove --window "$1" "$2" "$3"
  sleep 0.2
  xdotool click 1
  sleep 0.5
}
# pid_in GROUP: the group's process that is not a wrapper (env, heaptrack's shell).
pid_in() {
  local g=$1 p
  for p in $(pgrep -g "$g"); do
    case "$(cat "/proc/$p/comm" 2>/dev/null)" in
      env | bash | sh | heaptrack) ;;
      *) echo "$p"; return 0 ;;
    esac
  done
  return 1
}
# The floor's libraries: what a bare Qt window maps. A library in this list costs the floor too.
ldd "$build/bench/bare_qt_window" | awk '$3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' |
  xargs -r readlink -f | sort -u >"$work/floor.libs"

# measure NAME PID: the figure and the "where" lines of a running program.
measure() {
  local name=$1 pid=$2
  local rss hwm
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  echo "$rss" >"$work/$name.rss"
  cp "/proc/$pid/smaps" "$work/$name.smaps" 2>/dev/null || true  # kept with MIVALTO_BENCH_KEEP
  awk -v n="$name" -v r="$rss" -v h="$hwm" 'BEGIN { printf "figure: %s rss=%.1fMB hwm=%.1fMB\n", n, r / 1024, h / 1024 }'
  # Each mapping's Rss (kB) and Private_Dirty by kind. A mapping's path is resolved so a
  # library matches the floor's list whatever link names it.
  awk -v floorlist="$work/floor.libs" -v n="$name" '
    BEGIN { while ((getline l < floorlist) > 0) floor[l] = 1 }
    /^[0-9a-f]+-[0-9a-f]+ / { path = ""; for (i = 6; i <= NF; i++) path = path (i > 6 ? " " : "") $i; sub(/ \(deleted\)$/, "", path); next }
    /^Rss:/ { kind = classify(path); rss[kind] += $2; total += $2; if (kind == "own libraries" || kind == "other files") lib[kind == "other files" ? "file " path : path] += $2; next }
    /^Private_Dirty:/ { dirty[classify(path)] += $2 }
    function classify(p) {
      if (p == "" || p ~ /^\[anon/) return "heap (anonymous)"
      if (p == "[heap]") return "heap (brk)"
      if (p ~ /^\[stack/) return "main stack"
      if (p ~ /^\[/) return "kernel"
      if (p ~ /\.(ttf|ttc|otf|pcf|pcf\.gz|pfb)$/) return "fonts"
      if (p ~ /fontconfig/ || p ~ /\.cache-[0-9]+$/) return "fontconfig caches"
      if (p ~ /\.so([.0-9]*)?$/ || p ~ /\/ld-linux/) return (p in floor) ? "floor libraries" : "own libraries"
      return "other files"
    }
    END {
      order = "heap (brk)|heap (anonymous)|main stack|floor libraries|own libraries|fonts|fontconfig caches|other files|kernel"
      k = split(order, kinds, "|")
      for (i = 1; i <= k; i++)
        if (rss[kinds[i]] > 0)
          printf "where: %s %-18s %6.1f MB (dirty %5.1f MB)\n", n, kinds[i], rss[kinds[i]] / 1024, dirty[kinds[i]] / 1024
      m = 0
      for (p in lib) { names[++m] = p }
      for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (lib[names[j]] > lib[names[i]]) { t = names[i]; names[i] = names[j]; names[j] = t }
      count = 0; for (p in lib) if (p !~ /^file /) count++
      printf "where: %s own libraries: %d files; the largest, and the largest other files:\n", n, count
      for (i = 1; i <= m && i <= 10; i++) { s = names[i]; sub(/.*\//, "", s); if (names[i] ~ /^file /) s = "file " s; printf "where: %s   %-28s %5.1f MB\n", n, s, lib[names[i]] / 1024 }
    }' "/proc/$pid/smaps"
}

# Mivalto: the window, the device chosen, a take of SECONDS.
run_mivalto() {  # run_mivalto NAME [WRAPPER...]
  local name=$1
  shift
  export MIVALTO_HOME=$work/$name
  mivalto_spawn "$work" rec env QT_QPA_PLATFORM=xcb "$@" "$build/src/gui/mivalto"
  local w pid
  w=$(wait_window '^MivaltoV3\.9$') || { echo "figure: $name did not start"; return 1; }
  sleep 1
  pid=$(pid_in "$(cat "$work/rec.pgid")")
  if [ "$name" = mivalto ]; then
    measure mivalto-idle "$pid" | grep -v "^where: mivalto-idle   "
  fi
  click "$w" 200 22  # the device list
  click "$w" 200 22  # its only source
  click "$w" 190 212  # 开始录音
  sleep "$seconds"
  [ "$name" = mivalto ] && measure "$name" "$pid"
  click "$w" 190 212  # 停止录音
  sleep 1
  local kept="$work/$name/file/录音1.wav"
  [ -f "$kept" ] && awk -v b="$(stat -c %s "$kept")" -v n="$name" 'BEGIN { printf "take: %s %.2f s kept\n", n, (b - 44) / 176400 }'
  if [ "$name" = mivalto ]; then
    # Listening back loads the decoders; closing the player lets them go, so the next take
    # is as light as the first.
    click "$w" 280 216  # 试听
    local p
    if p=$(wait_window '^Mivalto--试听$'); then
      sleep 3
      measure mivalto-preview "$pid" | grep '^figure:'
      click "$p" 168 180  # 关闭
      sleep 1
      click "$w" 190 212  # 开始录音
      sleep "$seconds"
      measure mivalto-after-preview "$pid" | grep '^figure:'
      click "$w" 190 212  # 停止录音
      sleep 1
    else
      echo "figure: mivalto-preview did not open"
    fi
  fi
  unset MIVALTO_HOME
  if [ $# -gt 0 ]; then
    # Under a wrapper (heaptrack) the program ends by itself, so the wrapper writes its data.
    kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 1 600); do
      pgrep -g "$(cat "$work/rec.pgid")" >/dev/null || break
      sleep 0.1
    done
  fi
  MIVALTO_STOP_SIGNAL=INT mivalto_stop_spawned "$work" rec
  sleep 1
}

run_mivalto mivalto

mivalto_spawn "$work" rec env QT_QPA_PLATFORM=xcb "$build/bench/bare_qt_window"
if wait_window '^BareQtWindow$' >/dev/null; then
  sleep "$((seconds < 5 ? seconds : 5))"
  measure floor "$(pid_in "$(cat "$work/rec.pgid")")"
fi
mivalto_stop_spawned "$work" rec

if command -v mhwaveedit >/dev/null; then
  home=$(mktemp -d "$work/mhwaveedit.XXXX")
  cp "$HOME/.asoundrc" "$home/"
  mivalto_spawn "$work" rec env HOME="$home" mhwaveedit
  if w=$(wait_window '^mhWaveEdit'); then
    sleep 1
    click "$w" 210 12   # Play
    click "$w" 240 129  # Record...
    if r=$(wait_window '^Record$'); then
      sleep 1
      click "$r" 77 387  # Start recording
      sleep "$seconds"
      measure mhwaveedit "$(pid_in "$(cat "$work/rec.pgid")")"
      click "$r" 492 387  # Finish
    fi
  fi
  mivalto_stop_spawned "$work" rec
else
  echo "figure: mhwaveedit not installed"
fi

ours=$(cat "$work/mivalto.rss" 2>/dev/null || echo 0)
for peer in limit floor mhwaveedit; do
  if [ "$peer" = limit ]; then
    other=40960
  else
    other=$(cat "$work/$peer.rss" 2>/dev/null || echo 0)
  fi
  awk -v p="$peer" -v a="$ours" -v b="$other" \
    'BEGIN { if (a > 0 && b > 0) printf "ratio: mivalto / %s = %.2f (%+.1f MB)\n", (p == "limit" ? "40 MB" : p), a / b, (a - b) / 1024 }'
done

if [ -n "${MIVALTO_BENCH_HEAPTRACK:-}" ] && command -v heaptrack >/dev/null; then
  mkdir -p "$work/heaptrack"
  run_mivalto mivalto-heaptrack heaptrack -o "$work/heaptrack/mivalto" >/dev/null || true
  sleep 2
  data=$(ls "$work"/heaptrack/mivalto* 2>/dev/null | head -1 || true)
  if [ -n "$data" ]; then
    { heaptrack_print -f "$data" -p 0 -a 0 -l 0 -T 0 -n 0 -s 0 2>/dev/null |
      grep -E '^(peak heap memory consumption|peak RSS|total memory leaked)' | sed 's/^/heap: /'; } || true
    # Each of the largest: its size and calls, the function, and the library holding it.
    { heaptrack_print -f "$data" -p 1 -a 0 -l 0 -T 0 -n 16 -s 0 2>/dev/null |
      awk '/^PEAK MEMORY CONSUMERS/ { on = 1; next }
        on && /^[0-9.]+[KMG]?B? peak memory consumed over/ {
          size = $1; calls = $6; getline; fn = $0; getline; lib = $NF; sub(/.*\//, "", lib)
          printf "heap: %8s in %5s calls  %s  (%s)\n", size, calls, substr(fn, 1, 70), lib }'; } || true
  fi
fi
