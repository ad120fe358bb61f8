#!/usr/bin/env bash
# The Debian package on a clean Debian 12: a debootstrap minbase root gets the package with
# apt-get install --no-install-recommends and nothing else, and the installed program's window
# must show its Chinese texts as glyphs. Without a CJK font Qt draws each of them as the
# fallback font's missing-glyph box: every character the same hollow rectangle.
#
# The proof, in that root, on a private Xvfb whose socket is bound into it:
#  - the window is taken twice from the screen: once as installed, and once with the CJK fonts
#    hidden from fontconfig (a config that rejects them), which is what a machine without the
#    font shows. A box is found by its inside: an enclosed rectangle of background, taller than
#    wide, of a size the second picture repeats (one box size per text size; about 60 boxes).
#    Anti-aliasing and sub-pixel placement make no two boxes the same picture, but they leave
#    their insides whole rectangles of one size. As installed, the window must hold (almost)
#    none of those rectangles, and every place a box took must hold other pixels: a glyph.
#  - fc-match for :lang=zh-cn names a CJK family (WenQuanYi or Noto Sans CJK), and a font holds
#    every character of "开始录音" (fontconfig's tools are installed after the pictures, so the
#    pictures see the package's own dependencies only).
#
# The root is made once with debootstrap from the Debian mirror this machine's apt uses and
# kept under /var/cache/mivalto-test-root (made again when older than a week), with the
# packages apt downloaded; each run works on an overlay of it in a private mount namespace, so
# no mount outlives the test's processes, whatever ends it (each of them is bounded in time).
#   tests/deb_clean_root.sh BUILD_DIR
# Needs root; exits 77 (skipped) when not root, when mount namespaces are not allowed, or
# when no Debian mirror answers (offline). Prints "ok: ..." or "FAILED: ..." per check; exit status 0 when
# every check passed.
set -euo pipefail
build=$(cd "$1" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "skipped: a debootstrap root needs root"; exit 77; }
for tool in debootstrap unshare chroot cpack Xvfb xdotool ffmpeg python3 flock timeout; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is not installed (scripts/setup.sh installs it)"; exit 1; }
done
# Every mount below lives in this namespace only and goes when the script ends.
if [ -z "${MIVALTO_CLEAN_ROOT_NS:-}" ]; then
  unshare --mount --propagation private true 2>/dev/null ||
    { echo "skipped: no mount namespace here (a container without CAP_SYS_ADMIN?)"; exit 77; }
  MIVALTO_CLEAN_ROOT_NS=1 exec unshare --mount --propagation private "$0" "$@"
fi

cache=${MIVALTO_TEST_ROOT_CACHE:-/var/cache/mivalto-test-root}
base=$cache/bookworm-minbase
archives=$cache/archives
mkdir -p "$cache" "$archives/partial"
# One run at a time uses (and may remake) the cached root.
exec 9>"$cache/lock"
flock -w 1800 9 || { echo "FAILED: another run holds $cache/lock"; exit 1; }

work=$(mktemp -d)
root=$work/root
mounts=()
pids=()
cleanup() {
  local p i
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  # Whatever still runs inside the root (a daemon a maintainer script started).
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -9 "${p#/proc/}" 2>/dev/null || true
  done
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null || true
  done
  [ -d "$base.new" ] && rm -rf "$base.new"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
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
offline() {  # offline LOG: the log shows no mirror could be reached
  grep -qiE "Failed getting release file|Could not resolve|Temporary failure resolving|Failed to fetch|Couldn't download|Unable to connect|Connection (failed|refused|timed out)|Network is unreachable|Some index files failed" "$1"
}
mount_at() {  # mount_at TARGET MOUNT-ARGS...
  local target=$1
  shift
  mount "$@" "$target"
  mounts+=("$target")
}

# Debian's own entries of this machine's apt sources (one-line and deb822 files): the
# bookworm suites and their mirrors, as "URI SUITE" lines.
python3 - >"$work/sources" <<'EOF'
import glob, re
entries = []
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path, encoding="utf-8").read().splitlines()
    except OSError:
        continue
    for line in lines:
        line = re.sub(r"\[[^]]*\]", " ", line.split("#", 1)[0]).split()
        if len(line) >= 4 and line[0] == "deb":
            entries.append((line[1], [line[2]], line[3:]))
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    try:
        text = open(path, encoding="utf-8").read()
    except OSError:
        continue
    for stanza in re.split(r"\n\s*\n", text):
        fields = {}
        for line in stanza.splitlines():
            if line.startswith("#") or ":" not in line or line[0].isspace():
                continue
            key, value = line.split(":", 1)
            fields[key.strip().lower()] = value.split()
        if "deb" in fields.get("types", []) and fields.get("enabled", ["yes"])[0] != "no":
            for uri in fields.get("uris", []):
                entries.append((uri, fields.get("suites", []), fields.get("components", [])))
for uri, suites, components in entries:
    for suite in suites:
        if re.fullmatch(r"bookworm(-updates|-security|/updates)?", suite) and "main" in components:
            print(uri.rstrip("/"), suite)
EOF
mirror=$(awk '$2 == "bookworm" { print $1; exit }' "$work/sources")
[ -n "$mirror" ] || { echo "skipped: apt's sources name no Debian bookworm mirror"; exit 77; }

# The cached root: made when missing or older than a week, whole or not at all.
if [ ! -f "$base/.made" ] || [ -n "$(find "$base/.made" -mmin +$((7 * 24 * 60)))" ]; then
  echo "making a bookworm minbase root from $mirror (once a week)"
  rm -rf "$base.new"
  started=$(date +%s)
  status=0
  timeout 1800 debootstrap --variant=minbase bookworm "$base.new" "$mirror" >"$work/debootstrap.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    if offline "$work/debootstrap.log"; then
      echo "skipped: debootstrap reached no mirror at $mirror (offline?)"
      tail -3 "$work/debootstrap.log"
      exit 77
    fi
    echo "FAILED: debootstrap (status $status)"
    tail -20 "$work/debootstrap.log"
    exit 1
  fi
  while read -r uri suite; do echo "deb $uri $suite main"; done <"$work/sources" >"$base.new/etc/apt/sources.list"
  # No service starts inside the root.
  printf '#!/bin/sh\nexit 101\n' >"$base.new/usr/sbin/policy-rc.d"
  chmod +x "$base.new/usr/sbin/policy-rc.d"
  # The packages downloaded stay in $archives, bound in for each run.
  printf 'Binary::apt::APT::Keep-Downloaded-Packages "true";\nAPT::Keep-Downloaded-Packages "true";\n' \
    >"$base.new/etc/apt/apt.conf.d/90keep-packages"
  rm -f "$base.new"/var/cache/apt/archives/*.deb
  date -u >"$base.new/.made"
  rm -rf "$base"
  mv "$base.new" "$base"
  echo "root made in $(($(date +%s) - started)) s"
fi

# The package, as deb_package.sh makes it.
timeout 600 cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { echo "FAILED: cpack"; tail -20 "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/mivalto_*.deb)
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# This run's root: the cached one under an overlay that goes with $work.
mkdir -p "$root" "$work/upper" "$work/overlay-work"
if mount -t overlay overlay -o "lowerdir=$base,upperdir=$work/upper,workdir=$work/overlay-work" "$root" 2>/dev/null; then
  mounts+=("$root")
else
  # No overlayfs here: a copy, gone with $work.
  cp -a "$base/." "$root/"
fi
mount_at "$root/proc" -t proc proc
mount_at "$root/sys" --rbind /sys
mount_at "$root/dev" --rbind /dev
mkdir -p "$root/tmp/.X11-unix"
mount_at "$root/tmp/.X11-unix" --bind /tmp/.X11-unix
mount_at "$root/var/cache/apt/archives" --bind "$archives"
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
cp "$deb" "$root/tmp/"
inside() {  # inside SECONDS COMMAND...: runs COMMAND in the root with a clean environment
  local seconds=$1
  shift
  timeout -k 5 "$seconds" chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

status=0
inside 600 apt-get -o Acquire::Retries=3 update >"$work/update.log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || grep -q '^[WE]:' "$work/update.log"; then
  if offline "$work/update.log"; then
    echo "skipped: apt-get update in the root reached no mirror (offline?)"
    tail -3 "$work/update.log"
    exit 77
  fi
  echo "FAILED: apt-get update in the root (status $status)"
  tail -20 "$work/update.log"
  exit 1
fi
status=0
inside 1200 apt-get -o Acquire::Retries=3 install -y --no-install-recommends "/tmp/$(basename "$deb")" \
  >"$work/install.log" 2>&1 || status=$?
if [ "$status" -ne 0 ] && offline "$work/install.log"; then
  echo "skipped: the root could not download the package's dependencies (offline?)"
  tail -3 "$work/install.log"
  exit 77
fi
# Packages no longer in the mirror's lists leave the kept downloads.
inside 120 apt-get autoclean >/dev/null 2>&1 || true
check "apt-get install --no-install-recommends installs the package in a minbase root" \
  bash -c "[ $status -eq 0 ] && chroot '$root' dpkg-query -W -f='\${Status}' mivalto | grep -q 'install ok installed'"
[ "$status" -eq 0 ] || { tail -30 "$work/install.log"; exit 1; }
echo "installed in the root: $(grep -c '^Setting up' "$work/install.log") packages"
check "none of the recommended packages came with it" \
  bash -c "! chroot '$root' dpkg-query -W -f='\${Status}\n' xdg-utils pulseaudio pipewire-pulse 2>/dev/null | grep -q ' installed'"

# The X server, outside; its socket is bound into the root.
unset DISPLAY
for attempt in 1 2 3; do
  rm -f "$work/display"
  # Bounded: should the script be killed, the server does not outlive it for long.
  timeout 1800 Xvfb -displayfd 5 -screen 0 1280x1024x24 -noreset -nolisten tcp 5>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  pids+=($xvfb)
  if wait_for 15 test -s "$work/display"; then
    export DISPLAY=:$(head -1 "$work/display")
    wait_for 10 xdotool getdisplaygeometry && break
  fi
  echo "Xvfb (try $attempt) took no client: $(cat "$work/xvfb.log")"
  kill "$xvfb" 2>/dev/null || true
  unset DISPLAY
done
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X server took a client"; exit 1; }

# Hides every CJK font, as on a machine without one.
cat >"$root/tmp/no-cjk.conf" <<'EOF'
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include>/etc/fonts/fonts.conf</include>
  <selectfont><rejectfont>
    <glob>*/wqy/*</glob>
    <glob>*CJK*</glob>
    <glob>*cjk*</glob>
  </rejectfont></selectfont>
</fontconfig>
EOF
# shoot NAME [ENV...]: starts the installed program in the root, takes its window from the
# screen into $work/NAME.gray (8-bit grey, WIDTHxHEIGHT in $work/NAME.size), and ends it.
shoot() {
  local name=$1 pid window geometry
  shift
  mkdir -p "$root/tmp/home-$name"
  chmod 700 "$root/tmp/home-$name"
  # Started straight from here: $! is timeout, which hands a TERM on to the program.
  timeout -k 5 120 chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    HOME="/tmp/home-$name" XDG_DATA_HOME="/tmp/home-$name/data" XDG_RUNTIME_DIR="/tmp/home-$name" \
    DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    PULSE_SERVER=unix:/nonexistent "$@" /usr/bin/mivalto >"$work/$name.log" 2>&1 &
  pid=$!
  pids+=($pid)
  window=""
  wait_for 30 xdotool search --onlyvisible --class mivalto || true
  window=$(xdotool search --onlyvisible --class mivalto 2>/dev/null | head -1)
  if [ -z "$window" ]; then
    echo "no window of mivalto ($name):"
    tail -20 "$work/$name.log"
    kill "$pid" 2>/dev/null || true
    return 1
  fi
  sleep 1
  geometry=$(xdotool getwindowgeometry --shell "$window")
  local X Y WIDTH HEIGHT SCREEN WINDOW i
  eval "$geometry"
  echo "${WIDTH}x${HEIGHT}" >"$work/$name.size"
  # Taken again until two pictures half a second apart agree: the window has painted.
  rm -f "$work/$name.gray"
  for i in $(seq 1 20); do
    [ -f "$work/$name.gray" ] && mv "$work/$name.gray" "$work/$name.before"
    timeout 30 ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "${WIDTH}x${HEIGHT}" \
      -i "$DISPLAY+$X,$Y" -frames:v 1 -pix_fmt gray -f rawvideo "$work/$name.gray" </dev/null
    [ -f "$work/$name.before" ] && cmp -s "$work/$name.gray" "$work/$name.before" && break
    sleep 0.5
  done
  ffmpeg -loglevel error -y -f rawvideo -pix_fmt gray -video_size "${WIDTH}x${HEIGHT}" -i "$work/$name.gray" \
    "$work/$name.png" </dev/null || true
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # The window is gone before the next one comes.
  wait_for 10 bash -c "! xdotool search --onlyvisible --class mivalto" || true
}
check "the installed program shows its window on X11" shoot glyphs
check "the program shows its window with the CJK fonts hidden" shoot boxes FONTCONFIG_FILE=/tmp/no-cjk.conf
if [ -n "${MIVALTO_CLEAN_ROOT_KEEP:-}" ]; then cp "$work"/*.png "$MIVALTO_CLEAN_ROOT_KEEP"/ 2>/dev/null || true; fi

# The pictures: boxes found where the CJK fonts are hidden, none of them as installed.
if [ -s "$work/glyphs.gray" ] && [ -s "$work/boxes.gray" ]; then
  check "both pictures have one size ($(cat "$work/glyphs.size"), $(cat "$work/boxes.size"))" \
    cmp -s "$work/glyphs.size" "$work/boxes.size"
  IFS=x read -r width height <"$work/glyphs.size"
  timeout 300 python3 - "$work/glyphs.gray" "$work/boxes.gray" "$width" "$height" >"$work/pictures" <<'EOF'
import sys
from collections import Counter

LIGHT = 160  # brighter than this is background; a box's anti-aliased outline is darker


def load(path, w, h):
    data = open(path, "rb").read()
    return [[data[y * w + x] > LIGHT for x in range(w)] for y in range(h)]


def holes(light, w, h):
    """Enclosed background rectangles of a character's size, taller than wide, as
    (x, y, width, height): the inside of a missing-glyph box (4-connected, so an outline
    closed only diagonally still encloses it)."""
    seen = [[False] * w for _ in range(h)]
    out = []
    for y in range(h):
        for x in range(w):
            if seen[y][x] or not light[y][x]:
                continue
            stack, pixels = [(x, y)], []
            seen[y][x] = True
            while stack:
                px, py = stack.pop()
                pixels.append((px, py))
                for nx, ny in ((px + 1, py), (px - 1, py), (px, py + 1), (px, py - 1)):
                    if 0 <= nx < w and 0 <= ny < h and light[ny][nx] and not seen[ny][nx]:
                        seen[ny][nx] = True
                        stack.append((nx, ny))
            xs = [p[0] for p in pixels]
            ys = [p[1] for p in pixels]
            x0, y0, bw, bh = min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1
            if (len(pixels) == bw * bh and 2 <= bw < bh <= 40 and x0 > 0 and y0 > 0
                    and x0 + bw < w and y0 + bh < h):
                out.append((x0, y0, bw, bh))
    return out


w, h = int(sys.argv[3]), int(sys.argv[4])
glyphs, boxes = load(sys.argv[1], w, h), load(sys.argv[2], w, h)
in_boxes = holes(boxes, w, h)
# A box's size is one the picture without CJK fonts repeats: the same box for every character.
sizes = {size for size, n in Counter((r[2], r[3]) for r in in_boxes).items() if n >= 4}
found = [r for r in in_boxes if (r[2], r[3]) in sizes]
as_installed = [r for r in holes(glyphs, w, h) if (r[2], r[3]) in sizes]
# Where a box was, a glyph puts other pixels (the box and its outline).
changed = sum(1 for x, y, bw, bh in found
              if any(glyphs[j][i] != boxes[j][i] for j in range(y - 1, y + bh + 1) for i in range(x - 1, x + bw + 1)))
print("box sizes:", " ".join("%dx%d" % (bw + 2, bh + 2) for bw, bh in sorted(sizes)) or "none")
print("boxes", len(found), "without CJK fonts,", len(as_installed), "as installed")
print("changed", changed, len(found))
EOF
  cat "$work/pictures"
  read -r _ nboxes _ _ _ ninstalled _ < <(grep '^boxes' "$work/pictures")
  read -r _ changed cells < <(grep '^changed' "$work/pictures")
  # The window has far more Chinese characters than eight.
  check "without a CJK font the window shows boxes ($nboxes), so the picture test sees them" \
    test "$nboxes" -ge 8
  # A control that happens to enclose a box-sized rectangle is in both pictures; boxes for
  # the texts would be as many as without the fonts.
  check "as installed the window shows no boxes ($ninstalled of $nboxes)" test $((ninstalled * 4)) -lt "$nboxes"
  check "as installed a glyph is drawn in each place a box took ($changed of $cells)" \
    test "$cells" -gt 0 -a "$changed" -eq "$cells"
fi

# Fontconfig's view, with its tools brought in after the pictures.
status=0
inside 600 apt-get -o Acquire::Retries=3 install -y --no-install-recommends fontconfig >"$work/fontconfig.log" 2>&1 || status=$?
if [ "$status" -eq 0 ]; then
  family=$(inside 60 fc-match -f '%{family}\n' ':lang=zh-cn' || true)
  check "fc-match names a CJK family for zh-cn ($family)" \
    bash -c "grep -qiE 'WenQuanYi|Noto Sans CJK|Noto Serif CJK' <<<'$family'"
  covering=$(inside 60 fc-list ':charset=5f00 59cb 5f55 97f3' family | head -3 | tr '\n' ';' || true)
  check "a font holds every character of 开始录音 ($covering)" test -n "$covering"
else
  check "fontconfig installs in the root" false
  tail -10 "$work/fontconfig.log"
fi
[ "$failed" -eq 0 ]
