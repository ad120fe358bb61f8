# Sourced by test.sh and the benchmarks: a private PipeWire session serving PulseAudio clients
# (pipewire, wireplumber, pipewire-pulse and a session bus of its own), with the sources of
# scripts/pulse.sh under the same names and descriptions:
#   test_sink.monitor   "Monitor of Null Output", the 1 kHz tone (default sink and source)
#   slow_sink           an idle null sink
#   pipe_44100_2, pipe_8000_1, pipe_2000_1   frame counters, sample-exact at their own rate
#   pipe_44100_2_slow, pipe_44100_2_fast     the same from a pacer 0.2 % slow or fast: the
#                       graph's driver clocks a pipe source, so there a short read becomes
#                       zeros and a long one the FIFO's latency
#   sine_source         "Sine source at 1000 Hz": pipewire-pulse has no module-sine-source, so
#                       this is a pipe source fed by sox (continuous, not in 2 s blocks)
# Exports XDG_RUNTIME_DIR, PULSE_SERVER (unix:$XDG_RUNTIME_DIR/pulse/native), MIVALTO_TONE_HZ,
# MIVALTO_SERVER=pipewire and MIVALTO_PACER_DIR as pulse.sh does.
#
# Rates: a PipeWire graph runs at one rate and resamples every stream of another, and a resampled
# frame counter is no longer exact (the 16-bit ramp rings at each wrap). So every pipe source
# has a driver of its own (node.group), the allowed rates include 44,100, 8,000 and 2,000 Hz, and
# a graph that starts idle takes the rate of its streams: a capture at the source's own rate
# then gets every frame unchanged. Captures at another rate are resampled as on any desktop.
# The private config and state folders keep wireplumber from the home folder's volumes and
# defaults; the mono mix stays PipeWire's own ((L+R) * 0.707, not PulseAudio's (L+R) / 2).
. "$(dirname "${BASH_SOURCE[0]}")/pulse.sh"

# The driver group of a pipe source (see above).
mivalto_pipewire_group() {
  echo "node.group=mivalto.$1"
}

mivalto_pipewire_start() {
  MIVALTO_PIPEWIRE_DIR=$(mktemp -d)
  chmod 700 "$MIVALTO_PIPEWIRE_DIR"
  local d=$MIVALTO_PIPEWIRE_DIR
  mkdir -p "$d/run" "$d/config/pipewire/pipewire.conf.d" "$d/state"
  chmod 700 "$d/run"
  local drivers="" name spec rate ch ppm names=(sine_source)
  for spec in "${MIVALTO_PIPE_SOURCES[@]}"; do
    mivalto_pipe_spec "$spec"
    names+=("$name")
  done
  for name in "${names[@]}"; do
    drivers+="    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Mivalto-Driver-$name
               node.group = mivalto.$name priority.driver = 100 } }
"
  done
  cat >"$d/config/pipewire/pipewire.conf.d/50-mivalto.conf" <<EOF
context.properties = {
    default.clock.allowed-rates = [ 48000 44100 8000 2000 ]
}
context.objects = [
$drivers]
EOF
  export XDG_RUNTIME_DIR="$d/run"
  export PULSE_SERVER="unix:$d/run/pulse/native"
  export MIVALTO_SERVER=pipewire
  local env=(env XDG_CONFIG_HOME="$d/config" XDG_STATE_HOME="$d/state"
    DBUS_SESSION_BUS_ADDRESS="unix:path=$d/bus")
  # wireplumber exits without a session bus.
  mivalto_spawn "$d" dbus dbus-daemon --session --nofork --nopidfile --address="unix:path=$d/bus" || return 1
  local i
  for i in $(seq 1 100); do
    [ -S "$d/bus" ] && break
    sleep 0.02
  done
  mivalto_spawn "$d" pipewire "${env[@]}" pipewire || return 1
  for i in $(seq 1 200); do
    [ -S "$d/run/pipewire-0" ] && break
    sleep 0.02
  done
  if [ ! -S "$d/run/pipewire-0" ]; then
    echo "mivalto: pipewire did not start:" >&2
    tail -5 "$d/pipewire.log" >&2
    return 1
  fi
  # Without wireplumber no stream is linked; pipewire-pulse only after pipewire's socket exists.
  mivalto_spawn "$d" wireplumber "${env[@]}" wireplumber || return 1
  mivalto_spawn "$d" pipewire-pulse "${env[@]}" pipewire-pulse || return 1
  for i in $(seq 1 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.05
  done
  # Other quotings keep a backslash in the description or cut it.
  pactl load-module module-null-sink sink_name=test_sink rate=44100 channels=2 \
    "sink_properties='device.description=\"Null Output\"'" >/dev/null || return 1
  mivalto_sources_tone "$d" || return 1
  mivalto_sources_pipes "$d" mivalto_pipewire_group || return 1
  # The sine: sox writes into the FIFO as fast as the source reads it, so the graph paces it.
  pactl load-module module-pipe-source source_name=sine_source file="$d/sine_source.fifo" \
    format=s16le rate=44100 channels=1 \
    "source_properties='device.description=\"Sine source at 1000 Hz\" node.group=mivalto.sine_source'" \
    >/dev/null || return 1
  mivalto_spawn "$d" sine sox -q -n -t raw -r 44100 -c 1 -b 16 -e signed-integer "$d/sine_source.fifo" \
    synth 36000 sine 1000 vol 0.5 || return 1
  pactl set-default-sink test_sink
  pactl set-default-source test_sink.monitor
  mivalto_sources_ready "$d"
}

mivalto_pipewire_stop() {
  [ -n "${MIVALTO_PIPEWIRE_DIR:-}" ] || return 0
  local d=$MIVALTO_PIPEWIRE_DIR f names=()
  # Clients first, then the servers, the bus last.
  for f in "$d"/*.pgid; do
    [ -f "$f" ] || continue
    f=$(basename "$f" .pgid)
    case $f in pipewire | wireplumber | pipewire-pulse | dbus | sine) ;; *) names+=("$f") ;; esac
  done
  # sox blocked on the full FIFO of a source nobody reads never acts on SIGTERM.
  MIVALTO_STOP_SIGNAL=KILL mivalto_stop_spawned "$d" sine
  [ ${#names[@]} -gt 0 ] && mivalto_stop_spawned "$d" "${names[@]}"
  mivalto_stop_spawned "$d" pipewire-pulse wireplumber
  mivalto_stop_spawned "$d" pipewire
  mivalto_stop_spawned "$d"
  rm -rf "$d"
  MIVALTO_PIPEWIRE_DIR=
}
