#!/usr/bin/env bash
# The session ends the program in the middle of a take, each way a desktop does it: SIGTERM (a
# logout), SIGINT (Ctrl+C), SIGHUP (the terminal closed), the main window destroyed by another
# client, the X server gone. Each time the program, on its own private Xvfb and the sound
# server in use (PULSE_SERVER), records about 1.5 s clicked through its window; the take's file
# must be complete (header sizes matching the data, read by sox, at least 1.2 s long) and the
# program must be gone, with exit status 0 where it ended itself.
#   tests/session_end.sh PROGRAM
set -uo pipefail
program=$1
for tool in Xvfb xdotool sox; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is not installed (scripts/setup.sh installs it)"; exit 1; }
done
work=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failed=$((failed + 1)); fi
}
wait_for() {  # wait_for SECONDS COMMAND...
  local tries=$(($1 * 10))
  shift
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
# A whole PCM file: RIFF size = length - 8, data size = length - 46 (18-byte format record).
complete_wav() {
  local f=$1 len
  [ -f "$f" ] || { echo "  no file $f"; return 1; }
  len=$(stat -c %s "$f")
  [ "$len" -gt 46 ] || { echo "  $f holds $len bytes"; return 1; }
  [ "$(u32 "$f" 4)" = $((len - 8)) ] && [ "$(u32 "$f" 42)" = $((len - 46)) ] ||
    { echo "  header: riff $(u32 "$f" 4) data $(u32 "$f" 42), file $len bytes"; return 1; }
  local seconds
  seconds=$(sox --i -D "$f") || return 1
  awk -v s="$seconds" 'BEGIN { exit !(s >= 1.2) }' || { echo "  only $seconds s"; return 1; }
}

unset WAYLAND_DISPLAY MIVALTO_HOME
export QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus

for how in TERM INT HUP windowclose xserver; do
  home=$work/$how
  mkdir -p "$home"
  rm -f "$work/display"
  Xvfb -displayfd 5 -screen 0 1024x768x24 -noreset -nolisten tcp 5>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  pids+=($xvfb)
  wait_for 15 test -s "$work/display" || { echo "FAILED: $how: Xvfb did not start"; failed=$((failed + 1)); continue; }
  export DISPLAY=:$(head -1 "$work/display")
  wait_for 10 xdotool getdisplaygeometry
  # As from a terminal: a script's background job starts with SIGINT ignored, which the program
  # keeps ignored (as it keeps nohup's SIGHUP).
  MIVALTO_HOME=$home env --default-signal=TERM,INT,HUP "$program" >"$work/$how.log" 2>&1 &
  app=$!
  pids+=($app)
  wid=""
  wait_for 30 sh -c "xdotool search --name '^MivaltoV3\\.9\$' | grep -q ." && wid=$(xdotool search --name '^MivaltoV3\.9$' | head -1)
  if [ -z "$wid" ]; then
    echo "FAILED: $how: the window did not appear"; cat "$work/$how.log"; failed=$((failed + 1)); kill $app $xvfb; continue
  fi
  sleep 0.5
  click() { xdotool mousemove --window "$wid" "$1" "$2"; sleep 0.2; xdotool click 1; sleep 0.3; }
  click 200 22  # the device list, then its first entry
  click 200 22
  sleep 1.5  # as a user takes a moment: the chosen source is then held ready for the take
  click 190 212  # 开始录音
  sleep 1.5
  case $how in
  windowclose) xdotool windowclose "$wid" ;;
  xserver) kill "$xvfb" ;;
  *) kill -s "$how" "$app" ;;
  esac
  ended=0
  for i in $(seq 1 100); do kill -0 "$app" 2>/dev/null || { ended=1; break; }; sleep 0.1; done
  status=none
  if [ $ended = 1 ]; then wait "$app"; status=$?; fi
  check "$how: the program ended (status $status)" test $ended = 1
  [ "$how" = xserver ] || check "$how: it ended cleanly" test "$status" = 0
  check "$how: the take's file is complete" complete_wav "$home/file/录音1.wav"
  [ $ended = 1 ] || { kill -9 "$app" 2>/dev/null; cat "$work/$how.log"; }
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
done
[ $failed = 0 ] && echo "session_end: every check passed" || echo "session_end: $failed checks failed"
exit $((failed > 0))
