# Sourced by test.sh and the benchmarks: a private PulseAudio daemon with the test sources
# (scripts/pipewire.sh builds the same set on PipeWire and uses the helpers below).
#   test_sink.monitor   "Monitor of Null Output": a 1 kHz tone, half scale, stereo, played into
#                       the null sink test_sink (the default sink; its monitor the default source)
#   slow_sink           an idle null sink "slow_sink"; tests play into it themselves
#   pipe_44100_2, pipe_8000_1, pipe_2000_1
#                       pipe sources (described by their names) carrying a frame counter in real
#                       time from mivalto_frame_pacer, each kept running by a draining parec
#   pipe_44100_2_slow, pipe_44100_2_fast
#                       the same at 44,100 Hz stereo from a pacer whose clock runs 0.2 % slow
#                       or fast (a sound card's crystal, much exaggerated)
#   sine_source         "Sine source at 1000 Hz": module-sine-source, 44,100 Hz, handing its
#                       audio over in 2 s blocks
# Exports XDG_RUNTIME_DIR, PULSE_SERVER, MIVALTO_TONE_HZ, MIVALTO_SERVER=pulseaudio and
# MIVALTO_PACER_DIR, where <source name>.state holds "t0_ns rate channels ppm" of each pacer
# (frame n is due at CLOCK_MONOTONIC t0_ns + n * 1e9 / (rate * (1 + ppm / 1e6))). MIVALTO_PACER may name a built
# mivalto_frame_pacer; without it the pacer is compiled into the server's folder.
# Every helper process runs in a process group of its own and is ended with the server.

MIVALTO_SCRIPTS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# RATE:CHANNELS[:PPM:SUFFIX]: the source pipe_RATE_CHANNELS[SUFFIX], its pacer PPM off.
MIVALTO_PIPE_SOURCES=(44100:2 8000:1 2000:1 44100:2:-2000:_slow 44100:2:2000:_fast)

# mivalto_pipe_spec SPEC: sets rate, ch, ppm and name from an entry of MIVALTO_PIPE_SOURCES.
mivalto_pipe_spec() {
  local suffix
  IFS=: read -r rate ch ppm suffix <<<"$1"
  ppm=${ppm:-0}
  name=pipe_${rate}_${ch}${suffix}
}

# mivalto_spawn DIR NAME COMMAND...: runs COMMAND in a new session (so a process group of its
# own), output to DIR/NAME.log; DIR/NAME.pgid holds the group id once it runs.
mivalto_spawn() {
  local dir=$1 name=$2
  shift 2
  setsid bash -c 'echo $$ >"$0.pgid.tmp" && mv "$0.pgid.tmp" "$0.pgid" && exec "$@"' \
    "$dir/$name" "$@" >"$dir/$name.log" 2>&1 </dev/null &
  # Not a job of this shell: no "Killed" report when it is stopped.
  disown $!
  local i
  for i in $(seq 1 100); do
    [ -s "$dir/$name.pgid" ] && return 0
    sleep 0.02
  done
  echo "mivalto_spawn: $name did not start" >&2
  return 1
}

# mivalto_bench_pulse DIR: a private PulseAudio daemon under DIR with nothing but the null
# sink "Null Output" (test_sink), for the benchmarks: the server's CPU then is only what plays
# into it and what records from it. Exports XDG_RUNTIME_DIR and PULSE_SERVER; DIR/pulseaudio.pgid
# holds its process group.
mivalto_bench_pulse() {
  export XDG_RUNTIME_DIR=$1/run
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse.sock
  mivalto_spawn "$1" pulseaudio pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --disable-shm=true --load="module-native-protocol-unix socket=$XDG_RUNTIME_DIR/pulse.sock auth-anonymous=1" \
    --load="module-null-sink sink_name=test_sink rate=44100 channels=2 sink_properties=device.description=Null_Output"
  local i
  for i in $(seq 1 50); do
    pactl info >/dev/null 2>&1 && return 0
    sleep 0.1
  done
}

# mivalto_bench_display DIR: a private Xvfb (1280x1024) and a session bus (GTK applications
# want one) under DIR, for the benchmarks; exports DISPLAY and DBUS_SESSION_BUS_ADDRESS.
# DIR/xvfb.pgid and DIR/bus.pgid hold their process groups.
mivalto_bench_display() {
  local i
  mivalto_spawn "$1" xvfb bash -c 'exec Xvfb -displayfd 5 -screen 0 1280x1024x24 -noreset -nolisten tcp 5>"$0"' "$1/display"
  for i in $(seq 1 100); do
    [ -s "$1/display" ] && break
    sleep 0.1
  done
  export DISPLAY=:$(head -1 "$1/display")
  mivalto_spawn "$1" bus dbus-daemon --session --nofork --print-address=5 5>"$1/bus"
  for i in $(seq 1 100); do
    [ -s "$1/bus" ] && break
    sleep 0.1
  done
  export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$1/bus")
}

# mivalto_stop_spawned DIR [NAME...]: ends the named process groups of DIR (all when no name
# is given) with SIGTERM (MIVALTO_STOP_SIGNAL when set), SIGKILL for any still there after 2 s.
mivalto_stop_spawned() {
  local dir=$1 f g own i
  shift
  own=$(ps -o pgid= -p $$ | tr -d ' ')
  local files=()
  if [ $# -eq 0 ]; then
    files=("$dir"/*.pgid)
  else
    for f in "$@"; do files+=("$dir/$f.pgid"); done
  fi
  local groups=()
  for f in "${files[@]}"; do
    [ -f "$f" ] || continue
    g=$(cat "$f")
    rm -f "$f"
    # A group id that is ours would end the caller: never signal it.
    [[ "$g" =~ ^[0-9]+$ ]] && [ "$g" != "$own" ] || continue
    kill -"${MIVALTO_STOP_SIGNAL:-TERM}" -- "-$g" 2>/dev/null && groups+=("$g")
  done
  # Alive: a member that is not a zombie (disowned children stay zombies until this shell ends).
  for i in $(seq 1 100); do
    local alive=()
    for g in "${groups[@]}"; do
      ps -e -o pgid=,stat= | awk -v g="$g" '$1 == g && $2 !~ /^Z/ { f = 1 } END { exit !f }' &&
        alive+=("$g")
    done
    groups=("${alive[@]}")
    [ ${#groups[@]} -eq 0 ] && break
    sleep 0.02
  done
  for g in "${groups[@]}"; do kill -KILL -- "-$g" 2>/dev/null || true; done
  return 0
}

# mivalto_pacer_binary DIR: prints the pacer to use, compiling it into DIR when MIVALTO_PACER
# does not name one.
mivalto_pacer_binary() {
  if [ -n "${MIVALTO_PACER:-}" ] && [ -x "$MIVALTO_PACER" ]; then
    echo "$MIVALTO_PACER"
    return 0
  fi
  g++ -std=c++20 -O2 -Wall -Wextra -o "$1/mivalto_frame_pacer" \
    "$MIVALTO_SCRIPTS_DIR/../tests/support/frame_pacer.cpp" || return 1
  echo "$1/mivalto_frame_pacer"
}

# mivalto_sources_tone DIR: the 1 kHz tone into test_sink, generated on the fly for ten hours so
# no test meets a file's restart; test_sink and its monitor become the defaults.
mivalto_sources_tone() {
  export MIVALTO_TONE_HZ=1000
  mivalto_spawn "$1" tone bash -c 'sox -q -n -t raw -r 44100 -c 2 -b 16 -e signed-integer - synth 36000 sine 1000 vol 0.5 |
    pacat -d test_sink --rate=44100 --channels=2 --format=s16le --raw' || return 1
  pactl set-default-sink test_sink && pactl set-default-source test_sink.monitor
}

# mivalto_sources_pipes DIR [PROPS]: slow_sink and the frame-counter pipe sources, each with a
# draining reader and its pacer. PROPS (a function name) prints extra source properties for a
# source name. The drain starts before the pacer: a reader that only joins later would find
# the FIFO full and keep that backlog as latency on a server that reads a fixed amount a cycle.
mivalto_sources_pipes() {
  local dir=$1 props_of=${2:-} pacer spec rate ch ppm name extra
  pactl load-module module-null-sink sink_name=slow_sink rate=44100 channels=2 \
    "sink_properties='device.description=\"slow_sink\"'" >/dev/null || return 1
  pacer=$(mivalto_pacer_binary "$dir") || return 1
  export MIVALTO_PACER_DIR="$dir/pacer"
  mkdir -p "$MIVALTO_PACER_DIR"
  for spec in "${MIVALTO_PIPE_SOURCES[@]}"; do
    mivalto_pipe_spec "$spec"
    extra=
    [ -n "$props_of" ] && extra=" $($props_of "$name")"
    # The module makes the FIFO (PulseAudio refuses one that exists) and removes it at unload.
    pactl load-module module-pipe-source source_name="$name" file="$MIVALTO_PACER_DIR/$name.fifo" \
      format=s16le rate="$rate" channels="$ch" \
      "source_properties='device.description=\"$name\"$extra'" >/dev/null || return 1
    mivalto_spawn "$dir" "drain_$name" parec -d "$name" --raw --format=s16le --rate="$rate" \
      --channels="$ch" --latency-msec=20 /dev/null || return 1
  done
  sleep 0.2
  for spec in "${MIVALTO_PIPE_SOURCES[@]}"; do
    mivalto_pipe_spec "$spec"
    mivalto_spawn "$dir" "pacer_$name" "$pacer" "$MIVALTO_PACER_DIR/$name.fifo" "$rate" "$ch" \
      "$MIVALTO_PACER_DIR/$name.state" "$ppm" || return 1
  done
  local i
  for i in $(seq 1 100); do
    local missing=0
    for spec in "${MIVALTO_PIPE_SOURCES[@]}"; do
      mivalto_pipe_spec "$spec"
      [ -s "$MIVALTO_PACER_DIR/$name.state" ] || missing=1
    done
    [ $missing -eq 0 ] && return 0
    sleep 0.02
  done
  echo "mivalto: a pacer wrote no state file" >&2
  return 1
}

# mivalto_sources_check DIR: one second of parec from each pipe source and sine_source, all at
# once; each must deliver at least half a second of audio that is not all zeros.
mivalto_sources_check() {
  local dir=$1 spec rate ch ppm name failed=0
  local checks=() pids=()
  for spec in "${MIVALTO_PIPE_SOURCES[@]}" sine:1; do
    mivalto_pipe_spec "$spec"
    if [ "$rate" = sine ]; then
      name=sine_source
      rate=44100
    fi
    checks+=("$name:$rate:$ch")
    timeout 1 parec -d "$name" --raw --format=s16le --rate="$rate" --channels="$ch" \
      --latency-msec=20 >"$dir/check_$name.raw" 2>"$dir/check_$name.err" &
    pids+=($!)
  done
  wait "${pids[@]}" || true
  local c bytes
  for c in "${checks[@]}"; do
    IFS=: read -r name rate ch <<<"$c"
    bytes=$(stat -c %s "$dir/check_$name.raw")
    if [ "$bytes" -lt $((rate * ch)) ] || cmp -s -n "$bytes" "$dir/check_$name.raw" /dev/zero; then
      echo "mivalto: source $name delivered $bytes bytes in 1 s ($(cat "$dir/check_$name.err"))" >&2
      failed=1
    fi
    rm -f "$dir/check_$name.raw" "$dir/check_$name.err"
  done
  return $failed
}

# mivalto_sources_ready DIR: the check, once more after a pause when a loaded machine made a
# source slow to start; a source still silent then is reported and left to the tests, which
# say which take lacks what.
mivalto_sources_ready() {
  mivalto_sources_check "$1" 2>/dev/null && return 0
  sleep 1
  mivalto_sources_check "$1" || echo "mivalto: a test source is slow; the tests go on" >&2
  return 0
}

mivalto_pulse_start() {
  MIVALTO_PULSE_DIR=$(mktemp -d)
  chmod 700 "$MIVALTO_PULSE_DIR"
  export XDG_RUNTIME_DIR="$MIVALTO_PULSE_DIR"
  export PULSE_SERVER="unix:$MIVALTO_PULSE_DIR/pulse.sock"
  export MIVALTO_SERVER=pulseaudio
  mivalto_spawn "$MIVALTO_PULSE_DIR" pulseaudio pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --disallow-exit --disable-shm=true \
    --load="module-native-protocol-unix socket=$MIVALTO_PULSE_DIR/pulse.sock auth-anonymous=1" \
    --load="module-null-sink sink_name=test_sink rate=44100 channels=2" || return 1
  local i
  for i in $(seq 1 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  mivalto_sources_tone "$MIVALTO_PULSE_DIR" || return 1
  pactl load-module module-sine-source source_name=sine_source rate=44100 frequency=1000 >/dev/null || return 1
  mivalto_sources_pipes "$MIVALTO_PULSE_DIR" || return 1
  # Loading sources can change the defaults: set them again.
  pactl set-default-source test_sink.monitor
  mivalto_sources_ready "$MIVALTO_PULSE_DIR"
}

mivalto_pulse_stop() {
  [ -n "${MIVALTO_PULSE_DIR:-}" ] || return 0
  # Clients first, then the server.
  local f names=()
  for f in "$MIVALTO_PULSE_DIR"/*.pgid; do
    [ -f "$f" ] || continue
    f=$(basename "$f" .pgid)
    [ "$f" = pulseaudio ] || names+=("$f")
  done
  [ ${#names[@]} -gt 0 ] && mivalto_stop_spawned "$MIVALTO_PULSE_DIR" "${names[@]}"
  mivalto_stop_spawned "$MIVALTO_PULSE_DIR"
  rm -rf "$MIVALTO_PULSE_DIR"
  MIVALTO_PULSE_DIR=
}
