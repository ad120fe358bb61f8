#!/usr/bin/env bash
# Whole-program CPU while recording, against the recorders a user would pick instead, all
# measured the same way in one run: each records 44,100 Hz stereo from the same monitor (a
# private PulseAudio daemon's null sink playing a 1 kHz tone) for SECONDS on a private Xvfb
# (Qt on xcb, GTK on X11), its displays on. For each: its own CPU (perf stat task-clock of the
# process and every thread it starts; /proc ticks without perf) in % of one core per second
# recorded, and the server's share for its stream: PulseAudio's CPU during the take less its
# CPU over as long a time with no recorder. Mivalto is clicked through its window like a user
# would (device list, "开始录音"); the peers likewise (mhwaveedit's record dialog, GNOME Sound
# Recorder's record button with GTK's software renderer, Audacity's record button).
# parecord and sox run as plain commands.
#
# Usage: bench/desktop_recorders.sh [SECONDS, default 60] [BUILD, default build] [RECORDER...]
# Recorders: mivalto parecord parecord-116ms sox mhwaveedit gnome-sound-recorder audacity
# (default: all that are installed). Prints one "figure:" line per recorder:
#   figure: NAME cpu=PCT server=PCT x=PCT audio=SECONDS|- wall=SECONDS
# x is the X server's CPU during the take, in % of one core per second (what drawing the
# window costs it). mivalto-scale2 and mivalto-scale1.5 (never by default) are Mivalto's take
# on a high-density screen: Qt at that device pixel ratio (QT_SCALE_FACTOR), clicked at the
# scaled places.
# mivalto-profile (never by default) records Mivalto's take with perf instead and prints
# "profile:" lines: where its CPU goes, thread by thread and item by item.
# mivalto-tray-profile (never by default) is the same with the window in the tray, as below.
# Both also print "wakes:" lines: each thread's wake-ups (voluntary context switches) per second.
# mivalto-tray (never by default) is Mivalto's take with its window in the tray ("最小化至系统
# 托盘" clicked after the start, a tray panel on the X server); the take is stopped from the
# icon's menu ("显示Mivalto", then "停止录音"), as a user would.
# MIVALTO_BENCH_SOURCE=varying plays pink noise that swells and fades over the tone.
# MIVALTO_BENCH_ROUNDS=N runs the list N times over, one after the other (figures of a
# shared machine move by tenths of a percent; the median of interleaved rounds does not).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build}
shift 2 2>/dev/null || shift $#
recorders=("$@")
[ ${#recorders[@]} -gt 0 ] || recorders=(mivalto parecord parecord-116ms sox mhwaveedit gnome-sound-recorder audacity)
rounds=${MIVALTO_BENCH_ROUNDS:-1}
listed=("${recorders[@]}")
for ((i = 1; i < rounds; i++)); do recorders+=("${listed[@]}"); done
. scripts/pulse.sh

work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  mivalto_stop_spawned "$work"
  [ -n "${MIVALTO_BENCH_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

# A private PulseAudio daemon with nothing but the null sink and its tone: the server's CPU
# then is the tone's and the recorders'.
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse.sock
mivalto_spawn "$work" pulseaudio pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
  --disable-shm=true --load="module-native-protocol-unix socket=$XDG_RUNTIME_DIR/pulse.sock auth-anonymous=1" \
  --load="module-null-sink sink_name=test_sink rate=44100 channels=2 sink_properties=device.description=Null_Output"
for i in $(seq 1 50); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
server=$(cat "$work/pulseaudio.pgid")
mivalto_sources_tone "$work"
# MIVALTO_BENCH_SOURCE=varying: pink noise swelling and fading 1.3 times a second played over
# the tone, as speech or music moves every display at every tick (a steady tone leaves the
# spectrum and the meters standing still).
if [ "${MIVALTO_BENCH_SOURCE:-tone}" = varying ]; then
  mivalto_spawn "$work" varying bash -c 'sox -q -n -t raw -r 44100 -c 2 -b 16 -e signed-integer - synth 36000 pinknoise tremolo 1.3 90 vol 0.4 |
    pacat -d test_sink --rate=44100 --channels=2 --format=s16le --raw'
fi

# The X server, a session bus (GTK applications want one) and a home of their own.
mivalto_spawn "$work" xvfb bash -c 'exec Xvfb -displayfd 5 -screen 0 1280x1024x24 -noreset -nolisten tcp 5>"$0"' "$work/display"
for i in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
export DISPLAY=:$(head -1 "$work/display")
mivalto_spawn "$work" bus dbus-daemon --session --nofork --print-address=5 5>"$work/bus"
for i in $(seq 1 100); do
  [ -s "$work/bus" ] && break
  sleep 0.1
done
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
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
sleep 2  # the tone is playing

# cpu_of PID SECONDS: CPU seconds the process spends in the next SECONDS (all its threads).
cpu_of() {
  if command -v perf >/dev/null && perf stat -x, -e task-clock -p "$1" -o "$work/perf.$1" -- sleep "$2" 2>/dev/null; then
    awk -F, '$3 == "task-clock" { printf "%.4f\n", $1 / 1000 }' "$work/perf.$1"
  else
    local a b
    a=$(awk '{ print $14 + $15 }' "/proc/$1/stat")
    sleep "$2"
    b=$(awk '{ print $14 + $15 }' "/proc/$1/stat")
    awk -v a="$a" -v b="$b" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.4f\n", (b - a) / hz }'
  fi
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
click() {  # click WINDOW X Y
  # No --sync: it waits for a motion, and there is none when the pointer is there already.
  xdotool mousemove --window "$1" "$2" "$3"
  sleep 0.2
  xdotool click 1
  sleep 0.5
}
wav_seconds() {  # seconds of 44,100 Hz stereo 16-bit audio in a WAV file
  [ -f "$1" ] && awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.2f\n", (b - 44) / 176400 }' || echo -
}

# The server with no recorder, as long as a take.
baseline=$(cpu_of "$server" "$seconds")
echo "server alone: $(awk -v c="$baseline" -v s="$seconds" 'BEGIN { printf "%.3f", 100 * c / s }')% of one core (the tone into the null sink)"

# Each recorder: start_NAME starts it and its take and prints its pid; stop_NAME ends the take
# and prints the seconds of audio kept (or -).
# The device pixel ratio of Mivalto's take, and a place of its window scaled to it.
scale=1
scaled() { awk -v s="$scale" -v x="$1" -v y="$2" 'BEGIN { printf "%d %d\n", x * s, y * s }'; }
start_mivalto() {
  export MIVALTO_HOME=$work/mivalto
  mivalto_spawn "$work" rec env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" "$build/src/gui/mivalto"
  local w
  w=$(wait_window '^MivaltoV3\.9$') || return 1
  sleep 1
  # shellcheck disable=SC2046
  click "$w" $(scaled 200 22)  # the device list, opened
  # shellcheck disable=SC2046
  click "$w" $(scaled 200 22)  # its first entry: the only source
  # shellcheck disable=SC2046
  click "$w" $(scaled 190 212)  # 开始录音
  unset MIVALTO_HOME
  cat "$work/rec.pgid"
}
stop_mivalto() {
  # shellcheck disable=SC2046
  click "$(window '^MivaltoV3\.9$')" $(scaled 190 212)
  sleep 1
  wav_seconds "$work/mivalto/file/录音1.wav"
}
start_mivalto-scale2() { scale=2; start_mivalto; }
stop_mivalto-scale2() { stop_mivalto; scale=1; }
start_mivalto-scale1.5() { scale=1.5; start_mivalto; }
stop_mivalto-scale1.5() { stop_mivalto; scale=1; }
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
  mivalto_spawn "$work" rec parecord "$@" -d test_sink.monitor --rate=44100 --channels=2 --format=s16le \
    --file-format=wav "$work/parecord.wav"
  cat "$work/rec.pgid"
}
stop_parecord() {
  MIVALTO_STOP_SIGNAL=INT mivalto_stop_spawned "$work" rec
  wav_seconds "$work/parecord.wav"
}
# parecord asking the latency Mivalto asks (its 116 ms fragments): what any reader at that
# latency costs the server, whoever it is.
start_parecord-116ms() { start_parecord --latency-msec=116; }
stop_parecord-116ms() { stop_parecord; }
start_sox() {
  mivalto_spawn "$work" rec sox -q -t pulseaudio test_sink.monitor -r 44100 -c 2 -b 16 "$work/sox.wav"
  cat "$work/rec.pgid"
}
stop_sox() {
  MIVALTO_STOP_SIGNAL=INT mivalto_stop_spawned "$work" rec
  wav_seconds "$work/sox.wav"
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
  mivalto_spawn "$work" rec env HOME="$home" mhwaveedit
  local w r
  w=$(wait_window '^mhWaveEdit') || return 1
  sleep 1
  click "$w" 210 12   # Play
  click "$w" 240 129  # Record...
  r=$(wait_window '^Record$') || return 1
  sleep 1
  click "$r" 77 387   # Start recording (stereo 16-bit 44,100 Hz, its default)
  cat "$work/rec.pgid"
}
stop_mhwaveedit() {
  click "$(window '^Record$')" 492 387  # Finish
  echo -
}
start_gnome-sound-recorder() {
  # GTK's software renderer: its GL renderer on Mesa's llvmpipe costs about five times more.
  mivalto_spawn "$work" rec env GSK_RENDERER=cairo gnome-sound-recorder
  local w
  w=$(wait_window '^Sound Recorder$') || return 1
  sleep 2
  click "$w" 58 28  # Record
  cat "$work/rec.pgid"
}
stop_gnome-sound-recorder() {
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
  click "$w" 298 52  # Record
  cat "$work/rec.pgid"
}
stop_audacity() {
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
  if [ "${r%-tray}" != mivalto ] && [ "${r%-scale*}" != mivalto ] && ! command -v "${r%-116ms}" >/dev/null; then
    echo "figure: $r not installed"
    continue
  fi
  if ! pid=$(start_"$r"); then
    echo "figure: $r did not start recording"
    mivalto_stop_spawned "$work" rec
    continue
  fi
  sleep 1  # the take settles
  t0=$(date +%s.%N)
  cpu_of "$server" "$seconds" >"$work/server.cpu" &
  sampler=$!
  cpu_of "$(cat "$work/xvfb.pgid")" "$seconds" >"$work/x.cpu" &
  xsampler=$!
  cpu=$(cpu_of "$pid" "$seconds")
  wait "$sampler" "$xsampler"
  t1=$(date +%s.%N)
  audio=$(stop_"$r")
  mivalto_stop_spawned "$work" rec
  awk -v name="$r" -v c="$cpu" -v s="$(cat "$work/server.cpu")" -v b="$baseline" -v n="$seconds" \
    -v x="$(cat "$work/x.cpu")" -v a="$audio" -v t0="$t0" -v t1="$t1" \
    'BEGIN { printf "figure: %s cpu=%.3f server=%.3f x=%.3f audio=%s wall=%.1f\n", name, 100 * c / n, 100 * (s - b) / n, 100 * x / n, a, t1 - t0 }'
  sleep 2
done
