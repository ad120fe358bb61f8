# Sourced by test.sh: a private PulseAudio daemon with a null sink "test_sink" and a 1 kHz
# tone (half scale, stereo) playing into it, so test_sink.monitor is a source with a known
# signal. Exports XDG_RUNTIME_DIR and PULSE_SERVER for the tests.
mivalto_pulse_start() {
  MIVALTO_PULSE_DIR=$(mktemp -d)
  chmod 700 "$MIVALTO_PULSE_DIR"
  export XDG_RUNTIME_DIR="$MIVALTO_PULSE_DIR"
  export PULSE_SERVER="unix:$MIVALTO_PULSE_DIR/pulse.sock"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --disable-shm=true \
    --load="module-native-protocol-unix socket=$MIVALTO_PULSE_DIR/pulse.sock auth-anonymous=1" \
    --load="module-null-sink sink_name=test_sink rate=44100 channels=2" \
    >"$MIVALTO_PULSE_DIR/pulseaudio.log" 2>&1 &
  MIVALTO_PULSE_PID=$!
  local i
  for i in $(seq 1 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  export MIVALTO_TONE_HZ=1000
  # A continuous tone generated on the fly (ten hours), so no test meets a file's restart.
  # Its own process group, so the stop ends sox and pacat together.
  setsid bash -c 'sox -q -n -t raw -r 44100 -c 2 -b 16 -e signed-integer - synth 36000 sine 1000 vol 0.5 |
    pacat -d test_sink --rate=44100 --channels=2 --format=s16le --raw' >/dev/null 2>&1 &
  MIVALTO_TONE_PID=$!
}

mivalto_pulse_stop() {
  [ -n "${MIVALTO_TONE_PID:-}" ] && kill -- -"$MIVALTO_TONE_PID" 2>/dev/null
  [ -n "${MIVALTO_PULSE_PID:-}" ] && kill "$MIVALTO_PULSE_PID" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "${MIVALTO_PULSE_DIR:-/nonexistent}"
}
