#!/usr/bin/env bash
# Runs an installed Mivalto as a user starts it: `mivalto` from PATH, on an X server (a private
# Xvfb, Qt on xcb), MIVALTO_HOME unset and a fresh XDG_DATA_HOME. Through the window it opens
# the about window's help page (a stand-in xdg-open writes down what it is asked to open) and
# records about two seconds from the first capture device of the sound server in use
# (PULSE_SERVER). Checks that the page opened is DATADIR/bangzhu.htm and that nu.ini and the
# recording went into $XDG_DATA_HOME/mivalto, nothing beside the executable.
#   tests/installed_program.sh BINDIR DATADIR
# Prints "ok: ..." or "FAILED: ..." per check; exit status 0 when every check passed.
set -euo pipefail
bindir=$1
datadir=$2
for tool in Xvfb xdotool; do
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
# wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds.
wait_for() {
  local tries=$(($1 * 10))
  shift
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# The X server, taken once a client gets through to it. It never resets: a server whose last
# client left resets and drops whoever connects meanwhile (the program then cannot open the
# display). Should a start still fail, another one is tried.
unset DISPLAY
for attempt in 1 2 3; do
  rm -f "$work/display"
  Xvfb -displayfd 5 -screen 0 1024x768x24 -noreset -nolisten tcp 5>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  pids+=($xvfb)
  if wait_for 15 test -s "$work/display"; then
    export DISPLAY=:$(head -1 "$work/display")
    wait_for 10 xdotool getdisplaygeometry && break
  fi
  echo "Xvfb (try $attempt) named ${DISPLAY:-no display} and took no client: $(cat "$work/xvfb.log")"
  kill "$xvfb" 2>/dev/null || true
  unset DISPLAY
done
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X server took a client"; exit 1; }

# The stand-in opener, found first on PATH; then the installed program.
mkdir -p "$work/opener"
cat >"$work/opener/xdg-open" <<'EOF'
#!/bin/sh
printf '%s\n' "$@" >>"$MIVALTO_XDG_OPEN_LOG"
EOF
chmod +x "$work/opener/xdg-open"
export MIVALTO_XDG_OPEN_LOG=$work/xdg-open.log
export PATH=$work/opener:$bindir:$PATH
export XDG_DATA_HOME=$work/data
export QT_QPA_PLATFORM=xcb
unset MIVALTO_HOME XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION WAYLAND_DISPLAY BROWSER
# No session bus: the program must not reach (or start) anyone's.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus

check "mivalto is found on PATH in $bindir" test "$(command -v mivalto)" = "$bindir/mivalto"
started=$(date +%s%N)
mivalto >"$work/mivalto.log" 2>&1 &
pids+=($!)
window() { xdotool search --name '^MivaltoV3\.9$' | head -1 | grep .; }
wid=""
for i in $(seq 1 3000); do
  wid=$(window 2>/dev/null) && break
  sleep 0.01
done
if [ -z "$wid" ]; then
  echo "FAILED: the main window did not appear"
  cat "$work/mivalto.log"
  echo "the X server's log:"
  cat "$work/xvfb.log"
  exit 1
fi
echo "ok: the main window is shown, $(( ($(date +%s%N) - started) / 1000000 )) ms after the start"
sleep 0.5
click() {  # click WINDOW X Y: the left button at X,Y inside WINDOW
  # No --sync: it waits for a motion, and there is none when the pointer is there already.
  xdotool mousemove --window "$1" "$2" "$3"
  sleep 0.2
  xdotool click 1
  sleep 0.3
}

# The help page: "关于", then "帮助(H)" in the about window.
click "$wid" 324 216
about() { xdotool search --name '^Mivalto-关于我们$' | head -1 | grep .; }
if wait_for 10 about; then
  click "$(about)" 64 132
  wait_for 10 test -s "$MIVALTO_XDG_OPEN_LOG" || true
fi
check "the about window opens $datadir/bangzhu.htm" \
  grep -qx "file://$datadir/bangzhu.htm" "$MIVALTO_XDG_OPEN_LOG"
check "the help page is there" test -s "$datadir/bangzhu.htm"
# "确定" closes the about window, which opens centred over the main window's buttons.
if aw=$(about 2>/dev/null); then
  click "$aw" 184 132
  for _ in $(seq 1 100); do about >/dev/null 2>&1 || break; sleep 0.05; done
fi

# A recording: the device list opened and its first entry chosen, then "开始录音" twice.
click "$wid" 200 22  # the device list
click "$wid" 200 22  # in a list that opens over the box, its first entry
click "$wid" 190 212
sleep 2
click "$wid" 190 212
home=$XDG_DATA_HOME/mivalto
wait_for 10 test -s "$home/nu.ini" || true
check "nu.ini is in \$XDG_DATA_HOME/mivalto" test -s "$home/nu.ini"
take=$(ls "$home/file/"*.wav 2>/dev/null | head -1 || true)
bytes=$( [ -n "$take" ] && stat -c %s "$take" || echo 0)
# About two seconds of 44,100 Hz stereo; a second at least.
check "a recording is in \$XDG_DATA_HOME/mivalto/file ($bytes bytes)" test "$bytes" -gt 176444
check "nothing was written beside the executable" test ! -e "$bindir/nu.ini" -a ! -d "$bindir/file"
if [ "$failed" -gt 0 ]; then
  xwd -root -out "$work/screen.xwd" 2>/dev/null && cp "$work/screen.xwd" /tmp/mivalto-installed-failure.xwd &&
    echo "the screen: /tmp/mivalto-installed-failure.xwd"
  ls -lR "$XDG_DATA_HOME"
  echo "--- program output"
  cat "$work/mivalto.log"
fi
[ "$failed" -eq 0 ]
