#!/usr/bin/env bash
# Runs every benchmark with its peer in one run and writes docs/performance.md: first the goals
# table, then the whole-program figures against the desktop recorders on four sources
# (bench/desktop_recorders.sh), then each benchmark's ratios with their peers and targets and
# its full output, with the machine's facts (processor, cores, load before and after, memory,
# system) and the date.
#   bench/report.sh [SECONDS per take, default 12] [OUTPUT, default docs/performance.md]
# MIVALTO_REPORT_ROUNDS (default 3): interleaved rounds of each source's recorders; every goal
# is computed from the medians of those rounds. MIVALTO_REPORT_PEERS_EVERY_ROUND=1 runs GNOME
# Sound Recorder, Audacity, parecord, sox and the bare Qt window in every round too (by default
# in the first one only: they lie far from the bars, and each round costs minutes).
# MIVALTO_REPORT_DESKTOP_ONLY=1 runs the desktop takes and the profile only (the goals).
# MIVALTO_REPORT_KEEP=DIR keeps the run's logs in DIR; MIVALTO_REPORT_RENDER=DIR writes the page
# from such logs without running anything.
# With the defaults the whole run takes about 25 minutes on 15 cores (the desktop takes 19).
# Builds Release into build/ as bench/run.sh does; installs the peer recorders (mhwaveedit,
# GNOME Sound Recorder, Audacity), espeak-ng, perf and weston from Debian when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-12}
out=${2:-docs/performance.md}
. scripts/setup.sh
MIVALTO_PACKAGES+=(mhwaveedit gnome-sound-recorder audacity libasound2-plugins linux-perf xdotool espeak-ng weston ffmpeg)
mivalto_setup
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMIVALTO_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
work=$(mktemp -d -t mivalto-report.XXXXXX)
trap 'rm -rf "$work"' EXIT

rounds=${MIVALTO_REPORT_ROUNDS:-3}
desktop_peers="mhwaveedit gnome-sound-recorder audacity"
if [ -n "${MIVALTO_REPORT_RENDER:-}" ]; then
  # A kept run's logs, written out again (after a change to this page's making).
  cp "$MIVALTO_REPORT_RENDER"/*.log "$work/"
  # shellcheck disable=SC1091
  . "$MIVALTO_REPORT_RENDER/meta"
else
  load() { cut -d' ' -f1-3 /proc/loadavg; }
  load_before=$(load)
  started=$(date -u '+%Y-%m-%d %H:%M UTC')
  begun=$(date +%s)

  # run NAME COMMAND...: the benchmark's output into $work/NAME.log, shown as it goes.
  run() {
    local name=$1
    shift
    echo "== $name"
    "$@" 2>&1 | tee "$work/$name.log" || echo "(exit status $?)" | tee -a "$work/$name.log"
  }
  heavy="gnome-sound-recorder audacity"
  tone_once="parecord sox $heavy qt-label"
  if [ -n "${MIVALTO_REPORT_PEERS_EVERY_ROUND:-}" ]; then
    every_tone="$tone_once" every="$heavy" tone_once="" heavy_once=""
  else
    every_tone="" every="" heavy_once="$heavy"
  fi
  # desktop SOURCE RECORDER...: the interleaved rounds of one source.
  desktop() {
    local src=$1
    shift
    local once=$heavy_once
    [ "$src" = tone ] && once=$tone_once
    run "$src" env MIVALTO_BENCH_SOURCE="$src" MIVALTO_BENCH_ROUNDS="$rounds" MIVALTO_BENCH_ONCE="$once" \
      bash bench/desktop_recorders.sh "$seconds" build "$@"
  }
  # MIVALTO_REPORT_BEFORE (a Release build folder of an older commit): its take is in the tone
  # rounds beside today's, a change against what it changed.
  before=""
  [ -n "${MIVALTO_REPORT_BEFORE:-}" ] && before=mivalto-before
  export MIVALTO_BENCH_BEFORE=${MIVALTO_REPORT_BEFORE:-}
  # shellcheck disable=SC2086
  desktop tone mivalto $before mivalto-tray parecord-116ms mhwaveedit $every_tone
  # shellcheck disable=SC2086
  desktop speech mivalto mhwaveedit $every
  # shellcheck disable=SC2086
  desktop music mivalto mhwaveedit $every
  # shellcheck disable=SC2086
  desktop varying mivalto mivalto-scale2 mivalto-wayland mhwaveedit $every
  run profile bash bench/desktop_recorders.sh "$seconds" build mivalto-profile
  if [ -z "${MIVALTO_REPORT_DESKTOP_ONLY:-}" ]; then
    run shell_offscreen env QT_QPA_PLATFORM=offscreen bash bench/shell_vs_parecord.sh "$work" build
    run shell_xcb xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb bash bench/shell_vs_parecord.sh "$work" build
    run encoder build/bench/bench_encoder "$work"
    run effects bash bench/effects_vs_sox.sh build
    run display build/bench/bench_display
    run capture env MIVALTO_BENCH_BUILD=build bash bench/bench_capture.sh
    run fxdialog bash bench/fxdialog_recording.sh build
    run preview bash bench/preview_vs_paplay.sh build 20 10
    run memory bash bench/memory.sh 20 build
    run wayland env MIVALTO_BENCH_SOURCE=varying MIVALTO_BENCH_ROUNDS="$rounds" MIVALTO_BENCH_SCALES="1 2" \
      bash bench/wayland_vs_xvfb.sh 20 build
  fi
  load_after=$(load)
  minutes=$((($(date +%s) - begun + 30) / 60))

  # The package and the installed program's start.
  deb=""
  if [ -z "${MIVALTO_REPORT_DESKTOP_ONLY:-}" ]; then
    cpack --config build/CPackConfig.cmake -B "$work/package" >/dev/null 2>&1 || true
    deb=$(ls "$work"/package/*.deb 2>/dev/null | head -1 || true)
  fi
  if [ -n "${MIVALTO_REPORT_KEEP:-}" ]; then
    mkdir -p "$MIVALTO_REPORT_KEEP"
    cp "$work"/*.log "$MIVALTO_REPORT_KEEP/"
    declare -p started load_before load_after minutes rounds seconds deb >"$MIVALTO_REPORT_KEEP/meta"
    echo "kept the logs in $MIVALTO_REPORT_KEEP"
  fi
fi

# fields SOURCE NAME FIELD: that field of every "figure:" line for NAME in the source's log,
# one a line, in round order.
fields() {
  awk -v n="$2" -v f="$3" '$1 == "figure:" && $2 == n { for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[1] == f) print kv[2] } }' "$work/$1.log"
}
median() { sort -g | awk '{ a[NR] = $1 } END { if (NR == 0) print ""; else if (NR % 2) print a[(NR + 1) / 2]; else printf "%.3f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
spread() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { if (NR) printf "%s to %s", lo, hi }'; }
med() { fields "$1" "$2" "$3" | grep -v '^-$' | median; }  # med SOURCE NAME FIELD: the median of the rounds
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }
mib() { awk -v k="$1" 'BEGIN { if (k == "") print "-"; else printf "%.1f", k / 1024 }'; }
# recorded SOURCE NAME: whether its takes ran: a file with audio, or for a recorder whose file
# the benchmark cannot read a share of the server's CPU above next to nothing (no stream
# reached the server otherwise).
recorded() {
  [ -n "$(med "$1" "$2" audio)" ] || awk -v s="$(med "$1" "$2" server)" 'BEGIN { exit !(s != "" && s >= 0.02) }'
}
# lightest SOURCE: the desktop recorder (not the command-line tools) with the lowest median
# whole cost among those that recorded: the bar.
lightest() {
  local r w best="" best_w=""
  for r in $desktop_peers; do
    w=$(med "$1" "$r" whole)
    [ -n "$w" ] && recorded "$1" "$r" || continue
    if [ -z "$best_w" ] || awk -v a="$w" -v b="$best_w" 'BEGIN { exit !(a < b) }'; then
      best=$r
      best_w=$w
    fi
  done
  echo "$best"
}
# kept_of SOURCE NAME: "N/M", N of its M takes holding the whole take, with what the others
# were (short, long, none: no file to read)
kept_of() {
  fields "$1" "$2" kept | awk '$1 == "-" { next } { n++; if ($1 == "ok") k++; else if (!seen[$1]++) other = other (other == "" ? "" : ", ") $1 }
    END { if (n) printf "%d/%d%s", k, n, (other == "" ? "" : " (" other ")"); else print "-" }'
}
or_dash() { [ -n "$1" ] && echo "$1" || echo -; }
# goal TEXT FIGURE BAR UNIT: a row of the goals table, the figure at most the bar
goal() {
  awk -v t="$1" -v f="$2" -v b="$3" -v u="$4" 'BEGIN {
    if (f == "" || b == "" || b + 0 == 0) { printf "| %s | %s | %s | - | not measured |\n", t, (f == "" ? "-" : f u), (b == "" ? "-" : b u); exit }
    printf "| %s | %s%s | %s%s | %.2f | %s |\n", t, f, u, b, u, f / b, (f + 0 <= b + 0 ? "met" : "not met") }'
}
times() { awk -v a="$1" -v k="$2" 'BEGIN { if (a == "") print ""; else printf "%.3f", a * k }'; }
sources="tone speech music varying"
describe() {
  case $1 in
    tone) echo "a 1 kHz tone, half scale (the spectrum and meters stand still)" ;;
    speech) echo "espeak-ng sentences, English and Mandarin, with their pauses, looped" ;;
    music) echo "plucked chords, a melody, kick, snare and hi-hats at 120 bpm (sox), an 8 s loop" ;;
    varying) echo "pink noise swelling and fading 1.3 times a second over the tone" ;;
  esac
}

{
  echo "# Performance"
  echo
  echo "Generated by \`bench/report.sh $seconds\` on $started in $minutes minutes; every figure below"
  echo "comes from that one run, each against its peer measured in the same run on the same machine."
  echo
  echo "## Goals"
  echo
  echo "Medians of $rounds interleaved round(s) of $seconds s takes (\`bench/desktop_recorders.sh\`), each"
  echo "source a run of its own with its own peers. Whole: the cost to the machine, the recorder's CPU"
  echo "with the sound server's share for its stream and the display server's share (each over its"
  echo "CPU with no recorder), in % of one core. Ratio: figure / bar; met when at most 1."
  echo
  echo "| goal | figure | bar | ratio | met |"
  echo "|---|---|---|---|---|"
  for src in $sources; do
    bar=$(lightest "$src")
    goal "$src: whole cost on X11 at most the lightest desktop recorder's (${bar:-none recorded})" \
      "$(med "$src" mivalto whole)" "$([ -n "$bar" ] && med "$src" "$bar" whole)" " %"
  done
  goal "tone: Mivalto's CPU at most 0.7 % of one core" "$(med tone mivalto cpu)" 0.7 " %"
  goal "Wayland (varying): Mivalto's CPU at most its X11 figure" "$(med varying mivalto-wayland cpu)" \
    "$(med varying mivalto cpu)" " %"
  goal "Wayland (varying): the compositor's share at most the X server's" "$(med varying mivalto-wayland x)" \
    "$(med varying mivalto x)" " %"
  goal "scale 2 (varying): whole cost at most 1.3 x scale 1's" "$(med varying mivalto-scale2 whole)" \
    "$(times "$(med varying mivalto whole)" 1.3)" " %"
  goal "resident memory while recording (tone, median) at most 40 MiB (bare Qt window $(mib "$(med tone qt-label rss)"), mhwaveedit $(mib "$(med tone mhwaveedit rss)"))" \
    "$(mib "$(med tone mivalto rss)")" 40.0 " MiB"
  goal "tray (tone): whole cost at most 2 x parecord's at the same latency (116 ms)" \
    "$(med tone mivalto-tray whole)" "$(times "$(med tone parecord-116ms whole)" 2)" " %"
  # Every Mivalto take of the run, each checked for its length.
  kept_all=$(cat "$work"/{tone,speech,music,varying}.log 2>/dev/null | awk '$1 == "figure:" && $2 ~ /^mivalto/ {
      for (i = 3; i <= NF; i++) if ($i ~ /^kept=/) { n++; if ($i == "kept=ok") k++ } } END { printf "%d %d", k, n }')
  read -r kept_ok kept_n <<<"$kept_all"
  echo "| every Mivalto take keeps its whole length (file within 0.3 s of the clicks) | $kept_ok of $kept_n | $kept_n of $kept_n | - | $([ "$kept_n" -gt 0 ] && [ "$kept_ok" = "$kept_n" ] && echo met || echo not met) |"
  echo
  echo "## Machine"
  echo
  echo "| | |"
  echo "|---|---|"
  echo "| processor | $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo) |"
  echo "| cores | $(nproc) |"
  echo "| load (1, 5, 15 min) before / after | $load_before / $load_after |"
  echo "| memory | $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) |"
  echo "| system | $(. /etc/os-release && echo "$PRETTY_NAME"), Linux $(uname -r) |"
  echo "| Qt, PulseAudio, weston | $(qtpaths6 --qt-version 2>/dev/null || echo ?), $(pulseaudio --version 2>/dev/null | awk '{ print $2 }'), $(weston --version 2>/dev/null | awk '{ print $2 }') |"
  echo "| build | Release (\`build/\`), $(g++ --version | head -1) |"
  echo
  echo "The machine is shared: the load above includes other users' work, so single figures move"
  echo "by a few tenths of a percent from run to run; the ratios are taken within one run."
  echo
  echo "## Recording on a desktop: the whole program against the recorders a user would pick"
  echo
  echo "Each records 44,100 Hz stereo for $seconds s from the monitor of a private PulseAudio"
  echo "daemon's null sink on Xvfb (Qt on xcb, GTK on X11), its displays on, clicked through its"
  echo "window (\`bench/desktop_recorders.sh\`); parecord and sox run as commands. CPU: the program's"
  echo "own (every thread), in % of one core per second recorded. Server: what PulseAudio spends on"
  echo "the recorder's stream, its CPU during the take less its CPU alone for as long. Display: the"
  echo "X server's CPU during the take less its CPU alone. RSS: the median of the resident memory"
  echo "of the recorder's processes sampled twice a second during the take; peak: their VmHWM."
  echo "Audio: the recorded file's length against the take's (between the clicks); kept: the takes"
  echo "whose file holds the whole take (within 0.3 s). GNOME Sound Recorder runs with GTK's"
  echo "software renderer (\`GSK_RENDERER=cairo\`: its GL renderer on Mesa's llvmpipe costs about five"
  echo "times more); it and Audacity are ended, not stopped, so they leave no file to read."
  echo "mivalto-tray is the take with the window in the tray (\"最小化至系统托盘\" after the start,"
  echo "stopped from the icon's menu); mivalto-scale2 at a device pixel ratio of 2"
  echo "(\`QT_SCALE_FACTOR=2\`); mivalto-wayland a Wayland client of weston (kiosk shell, pixman"
  echo "renderer) on the same Xvfb through weston's X11 back end, its display share weston's and the"
  echo "Xvfb's together over both with weston idle; qt-label a bare Qt window with one label, the"
  echo "floor of memory. parecord-116ms is parecord asking the latency Mivalto asks (its 116 ms"
  echo "fragments): the server's share of a stream follows the latency it asks, whoever reads it."
  if [ -z "${MIVALTO_REPORT_PEERS_EVERY_ROUND:-}" ]; then
    echo "GNOME Sound Recorder, Audacity, parecord, sox and qt-label run in the first round only."
  fi
  for src in $sources; do
    echo
    echo "### $src: $(describe "$src")"
    echo
    bar=$(lightest "$src")
    echo "Medians (CPU range over the rounds); ours / it: Mivalto's whole cost against that recorder's."
    echo
    echo "| recorder | CPU % | CPU % range | server % | display % | whole % | RSS MiB | peak MiB | audio / take (s) | kept | ours / it (whole) |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|"
    for r in $(awk '$1 == "figure:" && $3 ~ /^cpu=/ && !seen[$2]++ { print $2 }' "$work/$src.log"); do
      w=$(med "$src" "$r" whole)
      note=""
      [ "$r" = "$bar" ] && note=" (bar)"
      if [ "$r" != qt-label ] && ! recorded "$src" "$r"; then
        echo "| $r | not measured: it did not record (no stream reached the server) | | | | | | | | | |"
        continue
      fi
      ours=$(ratio "$(med "$src" mivalto whole)" "$w")
      [ "$r" = qt-label ] && ours=-  # not a recorder: memory's floor only
      echo "| $r$note | $(med "$src" "$r" cpu) | $(fields "$src" "$r" cpu | spread) | $(med "$src" "$r" server) | $(med "$src" "$r" x) | $w | $(mib "$(med "$src" "$r" rss)") | $(mib "$(med "$src" "$r" hwm)") | $(or_dash "$(med "$src" "$r" audio)") / $(or_dash "$(med "$src" "$r" take)") | $(kept_of "$src" "$r") | $ours |"
    done
    grep '^figure: .* \(not installed\|did not start\)' "$work/$src.log" | sed 's/^figure: /- /' || true
    echo
    echo "<details><summary>every round</summary>"
    echo
    echo '```'
    cat "$work/$src.log"
    echo '```'
    echo
    echo "</details>"
  done
  echo
  echo "## Where Mivalto's CPU goes during a take"
  echo
  echo "A take like the ones above, $seconds s, profiled with perf (4,000 samples a second with call chains;"
  echo "\`bench/desktop_recorders.sh $seconds build mivalto-profile\`). Each item counts with"
  echo "everything it calls, in % of all the program's samples, so items hold the ones indented"
  echo "under them (the pump hands out the buffers, those held back for the wall clock at their"
  echo "time, and runs the display tick they wake, so the pump's share holds the tick's; the tick"
  echo "puts the pictures and panel texts that changed into the window and sends them to the"
  echo "screen itself, on X11 with one image request per changed part and no flush through Qt)."
  echo
  echo "| item | share |"
  echo "|---|---|"
  awk '/^profile: / { line = substr($0, 10); v = $NF; name = substr(line, 1, length(line) - length(v) - 1)
    if (name ~ /^  /) name = "&emsp;" substr(name, 3)
    printf "| %s | %s |\n", name, v }' "$work/profile.log"
  echo
  section() {  # section NAME TITLE PEER: the ratio lines of a benchmark, then its output
    [ -f "$work/$1.log" ] || return 0
    echo "## $2"
    echo
    echo "Peer: $3."
    echo
    local lines
    lines=$(grep -iE "ratio|target| x |/parecord|/sox|% of one core|start to window" "$work/$1.log" || true)
    if [ -n "$lines" ]; then
      echo "| figure |"
      echo "|---|"
      echo "$lines" | sed 's/|/\\|/g; s/^ *//; s/^/| /; s/$/ |/'
      echo
    fi
    echo "<details><summary>full output</summary>"
    echo
    echo '```'
    cat "$work/$1.log"
    echo '```'
    echo
    echo "</details>"
    echo
  }
  section shell_xcb "The main window on Xvfb (Qt on xcb): tick, CPU per second of audio, start-up, memory" "parecord and sox recording the same monitor"
  section shell_offscreen "The main window offscreen: tick, CPU per second of audio, start-up, memory" "parecord and sox recording the same monitor"
  section encoder "Encoder" "write() of the same bytes; sox for rate conversion"
  section effects "Effects processor" "sox's effect chain on the same 600 s of pink noise"
  section display "FFT and display tick" "FFTW"
  section capture "Capture: delivery, CPU, lost input" "parecord"
  section fxdialog "Effects dialog" "a plain dialog with as many widgets; a display tick"
  section preview "Listen-back window: first sound after 试听, CPU per second of playback" "paplay (PCM) and ffplay -nodisp (MP3 inside WAV)"
  section memory "Resident memory of a take, by kind of mapping" "a bare Qt window in the program's fonts; mhwaveedit"
  section wayland "The main window on weston against Xvfb, at scale 1 and 2 (varying source)" "the same take on Xvfb"
  echo "## Package"
  echo
  if [ -n "$deb" ]; then
    echo "\`$(basename "$deb")\`: $(stat -c %s "$deb") bytes; Depends: $(dpkg-deb -f "$deb" Depends)."
  else
    echo "cpack made no package in this run."
  fi
} >"$out"
echo "wrote $out"
