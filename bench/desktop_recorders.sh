#!/usr/bin/env bash
# Whole-program CPU while recording, against the recorders a user would pick instead, all
# measured the same way in one run: each records 44,100 Hz stereo from the same monitor (a
# private PulseAudio daemon's null sink playing the source below) for SECONDS on a private Xvfb
# (Qt on xcb, GTK on X11), its displays on. For each: its own CPU (perf stat task-clock of the
# process and every thread it starts; /proc ticks without perf) in % of one core per second
# recorded, and the servers' shares for it: PulseAudio's CPU during the take less its CPU over
# as long a time with no recorder, and the display server's CPU during the take less its CPU
# alone. Mivalto is clicked through its window like a user would (device list, "开始录音");
# the peers likewise (mhwaveedit's record dialog, GNOME Sound Recorder's record button with
# GTK's software renderer, Audacity's record button). parecord and sox run as plain commands.
#
# Usage: bench/desktop_recorders.sh [SECONDS, default 60] [BUILD, default build] [RECORDER...]
# Recorders: mivalto parecord parecord-116ms sox mhwaveedit gnome-sound-recorder audacity
# (default: all that are installed). Prints one "figure:" line per recorder:
#   figure: NAME cpu=PCT server=PCT x=PCT whole=PCT rss=KIB hwm=KIB audio=SECONDS|-
#           take=SECONDS|- kept=ok|short|long|none wall=SECONDS
# x is the display server's share (its CPU during the take less its CPU alone), whole the cost
# to the machine: cpu + server + x, all in % of one core per second. rss is the median of the
# resident memory of the recorder's process group (every process it started, summed) sampled
# twice a second during the take, hwm the sum of their peaks (VmHWM) at the end of the take.
# audio is the recorded file's length (soxi), take the time between the start and the stop
# (the clicks on "开始录音"/"停止录音"; a command's start and its SIGINT), kept whether the
# file holds the take within MIVALTO_BENCH_TOLERANCE seconds (default 0.3); "none" where the
# recorder keeps no file the benchmark can read (GNOME Sound Recorder, Audacity: killed).
# mhwaveedit's take is read from its temporary file. MIVALTO_BENCH_CHOOSE_WAIT=S waits S
# seconds between choosing Mivalto's device and clicking "开始录音" (default 0: at once).
# mivalto-scale2 and mivalto-scale1.5 (never by default) are Mivalto's take on a high-density
# screen: Qt at that device pixel ratio (QT_SCALE_FACTOR), clicked at the scaled places.
# mivalto-wayland (never by default) is Mivalto's take as a Wayland client of weston (kiosk
# shell, pixman renderer). weston runs on the same Xvfb through its X11 back end, the one of
# its back ends that takes a pointer from outside (headless weston has no seat, and Qt cannot
# open a combo box's list there), so xdotool clicks reach the window through weston; its x is
# weston's and the Xvfb's CPU together, less both while weston shows nothing.
# qt-label (never by default) is a bare Qt window showing a label in the program's fonts
# (bench/floor/bare_qt_window.cpp, as bench/memory.sh's floor), no recording: the floor of a
# Qt program's resident memory and idle CPU.
# mivalto-profile (never by default) records Mivalto's take with perf instead and prints
# "profile:" lines: where its CPU goes, thread by thread and item by item.
# mivalto-before (never by default) is Mivalto's take by the build in MIVALTO_BENCH_BEFORE.
# mivalto-tray-profile (never by default) is the same with the window in the tray, as below.
# Both also print "wakes:" lines: each thread's wake-ups (voluntary context switches) per second.
# mivalto-tray (never by default) is Mivalto's take with its window in the tray ("最小化至系统
# 托盘" clicked after the start, a tray panel on the X server); the take is stopped from the
# icon's menu ("显示Mivalto", then "停止录音"), as a user would.
# MIVALTO_BENCH_SOURCE picks what plays into the null sink:
#   tone     (default) a 1 kHz tone, half scale
#   varying  pink noise that swells and fades over the tone
#   speech   espeak-ng sentences (English and Mandarin) with their pauses, looped
#   music    sox-synthesised plucked chords, a melody, kick, snare and hi-hat bursts at
#            120 bpm, an 8 s loop
# MIVALTO_BENCH_ROUNDS=N runs the list N times over, one after the other (figures of a
# shared machine move by tenths of a percent; the median of interleaved rounds does not).
# MIVALTO_BENCH_ONCE="RECORDER..." adds recorders to the first round only (the heavy peers,
# whose figures lie far from the others').
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build}
shift 2 2>/dev/null || shift $#
recorders=("$@")
[ ${#recorders[@]} -gt 0 ] || recorders=(mivalto parecord parecord-116ms sox mhwaveedit gnome-sound-recorder audacity)
rounds=${MIVALTO_BENCH_ROUNDS:-1}
listed=("${recorders[@]}")
# shellcheck disable=SC2206
once=(${MIVALTO_BENCH_ONCE:-})
recorders+=("${once[@]}")
for ((i = 1; i < rounds; i++)); do recorders+=("${listed[@]}"); done
source_kind=${MIVALTO_BENCH_SOURCE:-tone}
case $source_kind in
  tone | varying | speech | music) ;;
  *) echo "MIVALTO_BENCH_SOURCE: tone, varying, speech or music, not \"$source_kind\"" >&2; exit 2 ;;
esac
tolerance=${MIVALTO_BENCH_TOLERANCE:-0.3}
. scripts/pulse.sh

work=$(mktemp -d -t mivalto-desktop.XXXXXX)
chmod 755 "$work"
cleanup() {
  mivalto_stop_spawned "$work"
  [ -n "${MIVALTO_BENCH_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

# A private PulseAudio daemon with nothing but the null sink and its tone: the server's CPU
# then is the tone's and the recorders'.
mivalto_bench_pulse "$work"
server=$(cat "$work/pulseaudio.pgid")
# make_speech DIR / make_music DIR: DIR/NAME.raw, 44,100 Hz stereo s16le, to be looped.
make_speech() {
  espeak-ng -v en-gb -s 160 -w "$1/en.wav" "The recording starts when you press the button. Speak \
clearly, and keep the microphone a hand's width away. Every take is kept in a numbered file of its own."
  espeak-ng -v cmn -s 150 -w "$1/zh.wav" "开始录音以后，请对着麦克风说话。每一次录音都保存在一个新的文件里。"
  sox -q "$1/en.wav" "$1/zh.wav" -r 44100 -c 2 -b 16 -e signed-integer -t raw "$1/speech.raw" pad 0 0.6
}
make_music() {
  # 120 bpm: four chords of four plucked strums, kick and snare on the beats, hi-hats between,
  # a triangle-wave melody in half-beat notes.
  local d=$1 beat=0.5 i=0 c n parts=() notes=()
  for c in "C3 E3 G3 C4" "A2 E3 A3 C4" "F2 C3 F3 A3" "G2 D3 G3 B3"; do
    # shellcheck disable=SC2086
    set -- $c
    sox -q -n -r 44100 -c 1 -b 16 "$d/chord$i.wav" synth $beat pluck "$1" pluck "$2" pluck "$3" pluck "$4" remix - repeat 3
    parts+=("$d/chord$i.wav")
    i=$((i + 1))
  done
  sox -q "${parts[@]}" "$d/chords.wav"
  sox -q -n -r 44100 -c 1 -b 16 "$d/kick.wav" synth 0.15 sine 90:40 fade 0 0.15 0.13 pad 0 0.35
  sox -q -n -r 44100 -c 1 -b 16 "$d/snare.wav" synth 0.12 whitenoise fade 0 0.12 0.1 bandpass 1800 1.5q pad 0 0.38
  sox -q -n -r 44100 -c 1 -b 16 "$d/hat.wav" synth 0.04 whitenoise fade 0 0.04 0.035 highpass 6000 pad 0.25 0.21
  sox -q "$d/kick.wav" "$d/snare.wav" "$d/kick.wav" "$d/snare.wav" "$d/bar.wav"
  sox -q "$d/bar.wav" "$d/drums.wav" repeat 3
  sox -q "$d/hat.wav" "$d/hats.wav" repeat 15
  for n in E4 G4 C5 G4 A4 C5 E5 C5 F4 A4 C5 A4 D5 B4 G4 D4; do
    notes+=("|sox -q -n -r 44100 -c 1 -p synth $beat triangle $n fade 0.01 $beat 0.2")
  done
  sox -q "${notes[@]}" "$d/melody.wav"
  sox -q -m -v 0.6 "$d/chords.wav" -v 0.7 "$d/drums.wav" -v 0.3 "$d/hats.wav" -v 0.25 "$d/melody.wav" \
    -r 44100 -c 2 -b 16 -e signed-integer -t raw "$d/music.raw" norm -3
}
case $source_kind in
  tone | varying) mivalto_sources_tone "$work" ;;
  speech | music)
    # Only the speech or the music: no tone under it.
    mkdir -p "$work/source"
    "make_$source_kind" "$work/source"
    mivalto_spawn "$work" source bash -c 'while :; do cat "$0"; done |
      pacat -d test_sink --rate=44100 --channels=2 --format=s16le --raw' "$work/source/$source_kind.raw"
    pactl set-default-sink test_sink && pactl set-default-source test_sink.monitor
    ;;
esac
# varying: pink noise swelling and fading 1.3 times a second played over the tone, as speech
# or music moves every display at every tick (a steady tone leaves the spectrum and the meters
# standing still).
if [ "$source_kind" = varying ]; then
  mivalto_spawn "$work" varying bash -c 'sox -q -n -t raw -r 44100 -c 2 -b 16 -e signed-integer - synth 36000 pinknoise tremolo 1.3 90 vol 0.4 |
    pacat -d test_sink --rate=44100 --channels=2 --format=s16le --raw'
fi

# The X server, a session bus (GTK applications want one) and a home of their own.
mivalto_bench_display "$work"
# A tray only when a take goes into it: the other recorders run on a bare X server.
if [[ " ${recorders[*]} " == *" mivalto-tray "* || " ${recorders[*]} " == *" mivalto-tray-profile "* ]]; then
  mivalto_spawn "$work" tray trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --transparent false
  for i in $(seq 1 100); do
    xwininfo -root -tree 2>/dev/null | grep -q '("panel" "trayer")' && break
    sleep 0.1
  done
fi
export HOME=$work/home
mkdir -p "$HOME"
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export GSETTINGS_BACKEND=memory
# ALSA programs (Audacity through PortAudio) record from the server.
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$HOME/.asoundrc"
unset MIVALTO_HOME XDG_CURRENT_DESKTOP WAYLAND_DISPLAY
sleep 2  # the source is playing

# cpu_of PID[,PID...] SECONDS: CPU seconds the processes spend in the next SECONDS (all their
# threads), summed.
cpu_of() {
  if command -v perf >/dev/null && perf stat -x, -e task-clock -p "$1" -o "$work/perf.${1//,/_}" -- sleep "$2" 2>/dev/null; then
    awk -F, '$3 == "task-clock" { printf "%.4f\n", $1 / 1000 }' "$work/perf.${1//,/_}"
  else
    local a b
    ticks() { local p t=0; for p in ${1//,/ }; do t=$((t + $(awk '{ print $14 + $15 }' "/proc/$p/stat"))); done; echo $t; }
    a=$(ticks "$1")
    sleep "$2"
    b=$(ticks "$1")
    awk -v a="$a" -v b="$b" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.4f\n", (b - a) / hz }'
  fi
}
# rss_of PGID SECONDS: for the next SECONDS, the resident memory of every process of the group
# summed, twice a second; prints "MEDIAN_KIB PEAK_KIB", the peak being the sum of each
# process's VmHWM at the end (each process's own peak, so at most a little above the group's).
# group_kb PGID FIELD: FIELD (VmRSS:, VmHWM:) summed over the group's processes, KiB.
group_kb() {
  local p key value sum=0
  for p in $(pgrep -g "$1"); do
    while read -r key value _; do
      [ "$key" = "$2" ] && sum=$((sum + value))
    done <"/proc/$p/status" 2>/dev/null || true
  done
  echo "$sum"
}
rss_of() {
  local end samples=() hwm
  end=$(($(date +%s%N) + ${2%.*} * 1000000000))
  while [ "$(date +%s%N)" -lt "$end" ]; do
    samples+=("$(group_kb "$1" VmRSS:)")
    sleep 0.5
  done
  hwm=$(group_kb "$1" VmHWM:)
  printf '%s\n' "${samples[@]}" | sort -n | awk -v h="$hwm" '{ a[NR] = $1 } END { printf "%d %d\n", NR ? a[int((NR + 1) / 2)] : 0, h }'
}
window() {  # window NAME_REGEX: the first visible window of that name
  xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1
}
wait_window() {  # wait_window NAME_REGEX: waits up to 60 s, prints the window
  local w i
  for i in $(seq 1 600); do
    w=$(window "$1")
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
stamp() { date +%s.%N >"$work/take.$1"; }  # stamp start|stop: when the take starts or stops
click() {  # click WINDOW X Y [start|stop]: the click, stamped as the take's start or stop
  # No --sync: it waits for a motion, and there is none when the pointer is there already.
  xdotool mousemove --window "$1" "$2" "$3"
  sleep 0.2
  xdotool click 1
  [ -z "${4:-}" ] || stamp "$4"
  sleep 0.5
}
audio_seconds() {  # audio_seconds FILE: the length of the recorded audio file, or -
  local d=""
  [ -s "$1" ] && d=$(soxi -D "$1" 2>/dev/null || ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" 2>/dev/null)
  [ -n "$d" ] && printf '%.2f\n' "$d" || echo -
}

# The servers with no recorder, as long as a take: PulseAudio (the source into the null sink)
# and the X server.
cpu_of "$(cat "$work/xvfb.pgid")" "$seconds" >"$work/x.baseline" &
baseline=$(cpu_of "$server" "$seconds")
wait
x_baseline=$(cat "$work/x.baseline")
echo "server alone: $(awk -v c="$baseline" -v s="$seconds" 'BEGIN { printf "%.3f", 100 * c / s }')% of one core ($source_kind into the null sink); X server alone: $(awk -v c="$x_baseline" -v s="$seconds" 'BEGIN { printf "%.3f", 100 * c / s }')%"

# Each recorder: start_NAME starts it and its take and prints its pid; stop_NAME ends the take
# and prints the recorded file's length in seconds (or -). Both stamp the take's start and stop
# (the clicks, or a command's start and its SIGINT).
# The device pixel ratio of Mivalto's take, and a place of its window scaled to it.
scale=1
scaled() { awk -v s="$scale" -v x="$1" -v y="$2" 'BEGIN { printf "%d %d\n", x * s, y * s }'; }
# mivalto_home: a fresh folder for each take, so each one records into 录音1.wav.
mivalto_home() {
  rm -rf "$work/mivalto"
  mkdir -p "$work/mivalto"
  echo "$work/mivalto"
}
start_mivalto() {
  mivalto_spawn "$work" rec env MIVALTO_HOME="$(mivalto_home)" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" \
    "$build/src/gui/mivalto"
  local w
  w=$(wait_window '^MivaltoV3\.9$') || return 1
  sleep 1
  # shellcheck disable=SC2046
  click "$w" $(scaled 200 22)  # the device list, opened
  # shellcheck disable=SC2046
  click "$w" $(scaled 200 22)  # its first entry: the only source
  sleep "${MIVALTO_BENCH_CHOOSE_WAIT:-0}"
  # shellcheck disable=SC2046
  click "$w" $(scaled 190 212) start  # 开始录音
  cat "$work/rec.pgid"
}
stop_mivalto() {
  # shellcheck disable=SC2046
  click "$(window '^MivaltoV3\.9$')" $(scaled 190 212) stop
  sleep 1
  audio_seconds "$work/mivalto/file/录音1.wav"
}
# mivalto-before: the same take by another build of the program (MIVALTO_BENCH_BEFORE, a build
# folder of an older commit), so a change is measured against what it changed in one run.
start_mivalto-before() { build=${MIVALTO_BENCH_BEFORE:?a build folder in MIVALTO_BENCH_BEFORE} start_mivalto; }
stop_mivalto-before() { stop_mivalto; }
# The Wayland take: weston (kiosk shell: the window centred on its output, undecorated) on the
# Xvfb through its X11 back end, Mivalto its Wayland client. The compositor's share is weston's
# CPU and the X server's together, over both while weston shows no window: the first line of
# $work/compositor holds their pids, the second that idle CPU per second.
wl_width=800 wl_height=600
# weston's output window on the X server (named by its class: xdotool misses its title).
weston_window() { xdotool search --onlyvisible --class '^Weston Compositor$' 2>/dev/null | head -1; }
start_mivalto-wayland() {
  printf '[core]\nidle-time=0\n[shell]\nanimation=none\nclose-animation=none\nstartup-animation=none\nfocus-animation=none\n' \
    >"$work/weston.ini"
  mivalto_spawn "$work" weston env -u WAYLAND_DISPLAY weston --backend=x11-backend.so --shell=kiosk-shell.so --use-pixman \
    --width=$wl_width --height=$wl_height --config="$work/weston.ini" --socket=mivalto-bench-wl
  local i ws
  for i in $(seq 1 150); do
    [ -S "$XDG_RUNTIME_DIR/mivalto-bench-wl" ] && break
    sleep 0.1
  done
  for i in $(seq 1 150); do
    ws=$(weston_window)
    [ -n "$ws" ] && break
    sleep 0.1
  done
  [ -n "$ws" ] || return 1
  sleep 1
  local pids idle_s
  pids="$(cat "$work/weston.pgid"),$(cat "$work/xvfb.pgid")"
  idle_s=$(awk -v s="$seconds" 'BEGIN { print (s < 10 ? s : 10) }')
  echo "$pids" >"$work/compositor"
  awk -v c="$(cpu_of "$pids" "$idle_s")" -v s="$idle_s" 'BEGIN { printf "%.6f\n", c / s }' >>"$work/compositor"
  mivalto_spawn "$work" rec env -u DISPLAY -u QT_QPA_PLATFORM WAYLAND_DISPLAY=mivalto-bench-wl \
    MIVALTO_HOME="$(mivalto_home)" "$build/src/gui/mivalto"
  # The window is where weston's output stops being black (the kiosk shell centres it).
  local origin=""
  for i in $(seq 1 100); do
    origin=$(ffmpeg -loglevel error -f x11grab -video_size ${wl_width}x${wl_height} -i "$DISPLAY+0,0" -frames:v 1 \
      -f rawvideo -pix_fmt gray - 2>/dev/null | od -An -v -tu1 -w$wl_width |
      awk '{ for (i = 1; i <= NF; i++) if ($i > 16) { if (top == "") top = NR - 1; if (left == "" || i - 1 < left) left = i - 1 } }
           END { if (top != "") print left, top }')
    [ -n "$origin" ] && break
    sleep 0.2
  done
  [ -n "$origin" ] || return 1
  sleep 1
  local x y
  read -r x y <<<"$origin"
  echo "$x $y" >"$work/wl.origin"
  click "$ws" $((x + 200)) $((y + 22))  # the device list, opened
  click "$ws" $((x + 200)) $((y + 22))  # its first entry: the only source
  click "$ws" $((x + 190)) $((y + 212)) start  # 开始录音
  cat "$work/rec.pgid"
}
stop_mivalto-wayland() {
  local x y
  read -r x y <"$work/wl.origin"
  click "$(weston_window)" $((x + 190)) $((y + 212)) stop
  sleep 1
  audio_seconds "$work/mivalto/file/录音1.wav"
  mivalto_stop_spawned "$work" rec weston
  rm -f "$work/compositor"
}
# The floor: a bare Qt window with one label, recording nothing.
start_qt-label() {
  mivalto_spawn "$work" rec env QT_QPA_PLATFORM=xcb "$build/bench/bare_qt_window"
  wait_window '^BareQtWindow$' >/dev/null || return 1
  cat "$work/rec.pgid"
}
stop_qt-label() { echo -; }
# The start runs in a subshell (its pid is read from it): the stop sets the scale again, or its
# click would land at the unscaled place and leave the take running.
start_mivalto-scale2() { scale=2; start_mivalto; }
stop_mivalto-scale2() { scale=2; stop_mivalto; scale=1; }
start_mivalto-scale1.5() { scale=1.5; start_mivalto; }
stop_mivalto-scale1.5() { scale=1.5; stop_mivalto; scale=1; }
start_mivalto-tray() {
  local pid
  pid=$(start_mivalto) || return 1
  click "$(window '^MivaltoV3\.9$')" 88 216  # 最小化至系统托盘
  [ -z "$(window '^MivaltoV3\.9$')" ] || return 1
  echo "$pid"
}
stop_mivalto-tray() {
  # The docked icon is the panel's child window: a right click opens its menu, whose first
  # entry is "显示Mivalto".
  local geometry
  geometry=$(xwininfo -root -tree | awk '/\("panel" "trayer"\)/ { panel = 1; next } panel && /[0-9]+x[0-9]+\+/ { print; exit }' |
    grep -o '[0-9]*x[0-9]*+[-0-9]*+[-0-9]*  *+[-0-9]*+[-0-9]*' | head -1)
  if [ -n "$geometry" ]; then
    local size abs w h x y
    read -r size abs <<<"$geometry"
    w=${size%%x*} h=${size#*x}; h=${h%%+*}
    abs=${abs#+}; x=${abs%%+*}; y=${abs#*+}
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 3
    sleep 0.5
    xdotool key Down Return
    sleep 1
  fi
  [ -n "$(window '^MivaltoV3\.9$')" ] || { echo -; return; }
  stop_mivalto
}
start_parecord() {  # [OPTION...]: parecord's own options first
  stamp start
  mivalto_spawn "$work" rec parecord "$@" -d test_sink.monitor --rate=44100 --channels=2 --format=s16le \
    --file-format=wav "$work/parecord.wav"
  cat "$work/rec.pgid"
}
stop_parecord() {
  stamp stop
  MIVALTO_STOP_SIGNAL=INT mivalto_stop_spawned "$work" rec
  audio_seconds "$work/parecord.wav"
}
# parecord asking the latency Mivalto asks (its 116 ms fragments): what any reader at that
# latency costs the server, whoever it is.
start_parecord-116ms() { start_parecord --latency-msec=116; }
stop_parecord-116ms() { stop_parecord; }
start_sox() {
  stamp start
  mivalto_spawn "$work" rec sox -q -t pulseaudio test_sink.monitor -r 44100 -c 2 -b 16 "$work/sox.wav"
  cat "$work/rec.pgid"
}
stop_sox() {
  stamp stop
  MIVALTO_STOP_SIGNAL=INT mivalto_stop_spawned "$work" rec
  audio_seconds "$work/sox.wav"
}
fresh_home() {  # fresh_home NAME: a new home for one start of NAME, with the ALSA settings
  local home
  home=$(mktemp -d "$work/$1.XXXX")
  cp "$HOME/.asoundrc" "$home/"
  echo "$home"
}
start_mhwaveedit() {
  # A home of its own at each start: a second start in the same home finds the first one's
  # session files and asks about them before its window comes up.
  local home
  home=$(fresh_home mhwaveedit)
  echo "$home" >"$work/mhwaveedit.home"
  mivalto_spawn "$work" rec env HOME="$home" mhwaveedit
  local w r
  w=$(wait_window '^mhWaveEdit') || return 1
  sleep 1
  click "$w" 210 12   # Play
  click "$w" 240 129  # Record...
  r=$(wait_window '^Record$') || return 1
  sleep 1
  click "$r" 77 387 start  # Start recording (stereo 16-bit 44,100 Hz, its default)
  cat "$work/rec.pgid"
}
stop_mhwaveedit() {
  click "$(window '^Record$')" 492 387 stop  # Finish
  sleep 1
  # The take stays in its temporary WAV file (its header's length left open, so counted from
  # the file's size) until it is saved.
  local f
  f=$(ls -t "$(cat "$work/mhwaveedit.home")"/.mhwaveedit/mhwaveedit-temp-* 2>/dev/null | head -1)
  [ -n "$f" ] && awk -v b="$(stat -c %s "$f")" 'BEGIN { printf "%.2f\n", (b - 44) / 176400 }' || echo -
}
start_gnome-sound-recorder() {
  # GTK's software renderer: its GL renderer on Mesa's llvmpipe costs about five times more.
  mivalto_spawn "$work" rec env GSK_RENDERER=cairo gnome-sound-recorder
  local w
  w=$(wait_window '^Sound Recorder$') || return 1
  sleep 2
  click "$w" 58 28 start  # Record
  cat "$work/rec.pgid"
}
stop_gnome-sound-recorder() {
  stamp stop
  echo -
}
start_audacity() {
  # A home and a folder for unsaved projects of its own at each start: a killed take left
  # behind (in /var/tmp/audacity-$USER by default) brings up a crash recovery dialog at
  # every later start, and Audacity records nothing.
  local home
  home=$(fresh_home audacity)
  mkdir -p "$home/.config/audacity" "$home/tmp"
  printf '[Directories]\nTempDir=%s\n' "$home/tmp" >"$home/.config/audacity/audacity.cfg"
  mivalto_spawn "$work" rec env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" audacity
  local w d
  w=$(wait_window '^Audacity$') || return 1
  if d=$(wait_window '^Welcome to Audacity'); then
    sleep 1
    click "$d" 457 411  # OK
  fi
  sleep 1
  click "$w" 298 52 start  # Record
  cat "$work/rec.pgid"
}
stop_audacity() {
  stamp stop
  echo -
}

# profile_of PID SECONDS: where the program's CPU goes over the next SECONDS (perf with call
# chains), as "profile:" lines: each thread's share, then what each main item takes with
# everything it calls, in % of all the program's samples (so an item calling another holds it:
# the pump delivers the buffers and runs the display tick they wake, the tick pumps first and
# puts what changed into the window and sends it to the screen itself).
profile_of() {
  perf record -q -F 4000 --call-graph dwarf,16384 -p "$1" -o "$work/profile.data" -- sleep "$2" >/dev/null 2>&1
  local threads items
  threads=$(perf report -i "$work/profile.data" --stdio --no-children -g none --sort comm 2>/dev/null | awk '$1 ~ /%$/')
  items=$(perf report -i "$work/profile.data" --stdio --children -g none --percent-limit 0 --sort sym 2>/dev/null |
    awk '$1 ~ /%$/')
  echo "$threads" | awk '{ printf "profile: thread %s %s\n", $2, $1 }'
  local item symbol
  while IFS='|' read -r item symbol; do
    echo "$items" | awk -v i="$item" -v s="$symbol" \
      '{ name = $0; sub(/^[^\]]*\] /, "", name) } !found && name == s { printf "profile: %s %s\n", i, $1; found = 1 }
       END { if (!found) printf "profile: %s 0%%\n", i }'
  done <<'ITEMS'
display tick (waveform, spectrum, meters, texts; what changed sent to the screen)|Form1::DisplayTick
  spectrum: FFT and bars|clsDraw::DrawFrequencies
  waveform|clsDraw::DrawAmplitudes
  status texts made|FormatFileSize
  changed pictures and panel texts put into the window and sent|GdiSurfaceWidget::PaintInPlace
painting by Qt's repaint manager (the window shown, a covered part)|QWidgetRepaintManager::paintAndFlush
  picture boxes|GdiSurfaceWidget::paintEvent
status panels' text (in the tick or by Qt)|TextPanel::DrawText
sent to the X server by the tick (one image request per changed part)|X11Flush::Put
sent to the X server by Qt (a panel or a part Qt repaints)|QBackingStore::flush
buffer path (GotData: copy, effects, encoder)|Form1::clsRecorder_GotData
  file write|EncoderWAV::Encode
message pump (the buffers handed out, the display tick they wake)|QtMessagePump::Pump
  buffers held back for the wall clock or the pacing, handed out at their time|mivalto::pulse::PulseRecordStream::Release
waiting in poll and waking|__GI___poll (inlined)
capture thread: libpulse's reads on our main loop|mivalto::pulse::PulseLoop::Run
ITEMS
}

# wakes_of PID SECONDS: each thread's voluntary context switches per second over SECONDS.
wakes_of() {
  local t before=() after=() names=()
  for t in /proc/"$1"/task/*; do
    before+=("$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status" 2>/dev/null || echo 0)")
  done
  sleep "$2"
  for t in /proc/"$1"/task/*; do
    names+=("$(tr ' ' _ <"$t/comm" 2>/dev/null || echo gone)")
    after+=("$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status" 2>/dev/null || echo 0)")
  done
  local i
  for i in "${!after[@]}"; do
    awk -v n="${names[$i]}" -v a="${before[$i]:-0}" -v b="${after[$i]}" -v s="$2" \
      'BEGIN { if (b - a > 0) printf "wakes: thread %s %.1f/s\n", n, (b - a) / s }'
  done
}

for r in "${recorders[@]}"; do
  if [ "$r" = mivalto-profile ] || [ "$r" = mivalto-tray-profile ]; then
    kind=${r%-profile}
    if pid=$(start_"$kind"); then
      sleep 1
      wakes_of "$pid" 10
      profile_of "$pid" "$seconds"
      audio=$(stop_"$kind")
      echo "profile: audio kept ${audio}s"
    else
      echo "profile: mivalto did not start recording"
    fi
    mivalto_stop_spawned "$work" rec
    sleep 2
    continue
  fi
  case $r in
    mivalto | mivalto-tray | mivalto-scale* | qt-label) ;;
    mivalto-before) [ -x "${MIVALTO_BENCH_BEFORE:-}/src/gui/mivalto" ] || { echo "figure: $r not built (MIVALTO_BENCH_BEFORE)"; continue; } ;;
    mivalto-wayland)
      command -v weston >/dev/null || { echo "figure: $r not installed (weston)"; continue; } ;;
    *) command -v "${r%-116ms}" >/dev/null || { echo "figure: $r not installed"; continue; } ;;
  esac
  rm -f "$work/take.start" "$work/take.stop" "$work/compositor"
  if ! pid=$(start_"$r"); then
    echo "figure: $r did not start recording"
    mivalto_stop_spawned "$work" rec weston
    continue
  fi
  sleep 1  # the take settles
  # The display server of this take and its CPU alone, per second.
  display_pids=$(cat "$work/xvfb.pgid")
  display_idle=$(awk -v c="$x_baseline" -v s="$seconds" 'BEGIN { printf "%.6f\n", c / s }')
  if [ -s "$work/compositor" ]; then
    display_pids=$(sed -n 1p "$work/compositor")
    display_idle=$(sed -n 2p "$work/compositor")
  fi
  t0=$(date +%s.%N)
  cpu_of "$server" "$seconds" >"$work/server.cpu" &
  sampler=$!
  cpu_of "$display_pids" "$seconds" >"$work/x.cpu" &
  xsampler=$!
  rss_of "$pid" "$seconds" >"$work/rss" &
  rsampler=$!
  cpu=$(cpu_of "$pid" "$seconds")
  wait "$sampler" "$xsampler" "$rsampler"
  t1=$(date +%s.%N)
  audio=$(stop_"$r")
  [ -f "$work/take.stop" ] || stamp stop
  mivalto_stop_spawned "$work" rec
  take=-
  [ -f "$work/take.start" ] &&
    take=$(awk -v a="$(cat "$work/take.start")" -v b="$(cat "$work/take.stop")" 'BEGIN { printf "%.2f", b - a }')
  read -r rss hwm <"$work/rss"
  awk -v name="$r" -v c="$cpu" -v s="$(cat "$work/server.cpu")" -v b="$baseline" -v n="$seconds" \
    -v x="$(cat "$work/x.cpu")" -v xb="$display_idle" -v a="$audio" -v take="$take" -v tol="$tolerance" \
    -v rss="$rss" -v hwm="$hwm" -v t0="$t0" -v t1="$t1" -v bare="$([ "$r" = qt-label ] && echo 1)" '
    BEGIN {
      cpu = 100 * c / n; srv = 100 * (s - b) / n; xs = 100 * (x - xb * n) / n
      if (bare) kept = "-"
      else if (a == "-" || take == "-") kept = "none"
      else if (a - take < -tol) kept = "short"
      else if (a - take > tol) kept = "long"
      else kept = "ok"
      printf "figure: %s cpu=%.3f server=%.3f x=%.3f whole=%.3f rss=%d hwm=%d audio=%s take=%s kept=%s wall=%.1f\n",
        name, cpu, srv, xs, cpu + srv + xs, rss, hwm, a, take, kept, t1 - t0 }'
  sleep 2
done
