#!/usr/bin/env bash
# The Debian package of a build: made with cpack; its contents; lintian's verdict; the
# Depends that no library brings (a CJK font, qt6-wayland); its Depends against every
# library the program loads (ldd, each library's package by dpkg -S: that package or one it
# depends on, directly or further down, must be in Depends); then installed on this machine
# with dpkg -i (apt-get install -f for anything it lacks), the installed program run from PATH
# (tests/installed_program.sh), and removed with dpkg -r, leaving none of its files. What
# apt-get brought in for it is removed again.
#   tests/deb_package.sh BUILD_DIR APP_ID
# Needs root (it installs into /usr); exits 77 (skipped) when not root or when a mivalto
# package is installed already (it would be replaced).
set -euo pipefail
build=$(cd "$1" && pwd)
id=$2
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "skipped: installing a package needs root"; exit 77; }
# One package test at a time on this machine (other checkouts run theirs too).
exec 9>/tmp/mivalto-deb-test.lock
flock -w 600 9 || { echo "FAILED: another package test holds /tmp/mivalto-deb-test.lock"; exit 1; }
if dpkg-query -W -f='${Status}' mivalto 2>/dev/null | grep -q 'ok installed'; then
  echo "skipped: a mivalto package is installed on this machine already"
  exit 77
fi

work=$(mktemp -d)
: >"$work/dpkg.log"
installed=0
before_pkgs=$work/packages-before
cleanup() {
  if [ "$installed" -eq 1 ]; then dpkg -r mivalto >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failed=$((failed + 1)); fi
}
# dpkg_wait COMMAND...: runs a dpkg or apt command, again while another user's dpkg or apt
# holds the package database (for two minutes at most). Output goes to $work/dpkg.log.
dpkg_wait() {
  local i
  for i in $(seq 1 120); do
    if "$@" >"$work/last.log" 2>&1; then
      cat "$work/last.log" >>"$work/dpkg.log"
      return 0
    fi
    cat "$work/last.log" >>"$work/dpkg.log"
    grep -qi "lock" "$work/last.log" || return 1
    sleep 1
  done
  return 1
}

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { echo "FAILED: cpack"; cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/mivalto_*.deb)
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# Contents.
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$work/contents"
for f in /usr/bin/mivalto /usr/share/mivalto/bangzhu.htm "/usr/share/applications/$id.desktop" \
  "/usr/share/metainfo/$id.metainfo.xml" /usr/share/icons/hicolor/scalable/apps/mivalto.svg \
  /usr/share/doc/mivalto/copyright /usr/share/doc/mivalto/changelog.gz /usr/share/man/man1/mivalto.1.gz \
  /usr/share/icons/hicolor/16x16/apps/mivalto.png /usr/share/icons/hicolor/256x256/apps/mivalto.png; do
  check "the package holds $f" grep -qx "$f" "$work/contents"
done
check "the package holds nothing outside /usr" bash -c "! grep -v '^/usr/' '$work/contents' | grep -v '^/$' | grep -q ."

# What no library names: a CJK font (the texts are Chinese) and Qt's Wayland platform.
check "Depends names a CJK font" bash -c "dpkg-deb -f '$deb' Depends | grep -q 'fonts-wqy-microhei | fonts-noto-cjk'"
check "Depends names qt6-wayland" bash -c "dpkg-deb -f '$deb' Depends | tr ',' '\n' | grep -qx ' *qt6-wayland'"
# Debian's checks: no error or warning (maintainer with address, copyright, changelog, manual
# page, description lines). Lintian's note about running as root is not about the package.
if command -v lintian >/dev/null; then
  status=0
  lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || status=$?
  check "lintian finds no error or warning" test "$status" -eq 0
  grep -v 'running with root privileges' "$work/lintian.log" || true
else
  check "lintian is installed (scripts/setup.sh)" false
fi

# Depends against ldd: every library the program loads comes from a package that Depends
# names or that one of those depends on, as installed here; each library the program names
# itself (NEEDED) from a package that Depends names.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
names() { tr ',|' '\n\n' | sed 's/(.*)//; s/:.*//' | tr -d ' ' | grep .; }
echo "$depends" | names | sort -u >"$work/named"
# Nothing the program links pulls in Qt's Wayland plugin: a Wayland-only session needs it named.
check "Depends names qt6-wayland, the Wayland platform plugin" grep -qx qt6-wayland "$work/named"
# The closure over the installed packages' Depends and Pre-Depends, in one pass of the database.
dpkg-query -W -f='${Package}\t${Depends}, ${Pre-Depends}\n' >"$work/graph"
awk -F'\t' -v named="$work/named" '
  function strip(d,   n, i, parts, p) {
    n = split(d, parts, /[,|]/)
    for (i = 1; i <= n; i++) { p = parts[i]; sub(/\(.*/, "", p); sub(/:.*/, "", p); gsub(/ /, "", p); if (p != "") out[++count] = p }
  }
  { deps[$1] = $2 }
  END {
    while ((getline p < named) > 0) { todo[++t] = p }
    while (t > 0) {
      p = todo[t--]
      if (p in seen) continue
      seen[p] = 1
      count = 0; delete out
      strip(deps[p])
      for (i = 1; i <= count; i++) if (!(out[i] in seen)) todo[++t] = out[i]
    }
    for (p in seen) print p
  }' "$work/graph" | sort -u >"$work/covered"
exe=$build/src/gui/mivalto
ldd "$exe" | awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }' >"$work/libs"
# dpkg knows a library by the path its package installed (/lib or /usr/lib on a merged /usr).
candidates() {
  local real
  real=$(readlink -f "$1")
  printf '%s\n' "$1" "$real" "${real#/usr}" "/usr$real" | sort -u
}
while read -r lib path; do candidates "$path"; done <"$work/libs" | sort -u >"$work/paths"
dpkg -S $(cat "$work/paths") 2>/dev/null | sed 's/:[a-z0-9]*: / /; s/: / /' >"$work/owners" || true
owner_of() {  # the package of a library path, or nothing
  local c
  for c in $(candidates "$1"); do
    awk -v f="$c" '$2 == f { print $1; exit }' "$work/owners" | grep . && return 0
  done
  return 0
}
missing=""
while read -r lib path; do
  owner=$(owner_of "$path")
  if [ -z "$owner" ]; then
    missing="$missing $lib(no package)"
  elif ! grep -qx "$owner" "$work/covered"; then
    missing="$missing $lib($owner)"
  fi
done <"$work/libs"
check "Depends covers every library ldd shows ($(wc -l <"$work/libs") libraries)$missing" test -z "$missing"
for lib in $(objdump -p "$exe" | awk '/NEEDED/ { print $2 }'); do
  owner=$(owner_of "$(awk -v l="$lib" '$1 == l { print $2 }' "$work/libs")")
  check "Depends names ${owner:-?}, the package of $lib" grep -qx "${owner:-?}" "$work/named"
done
# The libraries the program opens itself when a format needs them (FFmpeg's): Depends names
# each one's package, as it would a linked library's.
while read -r soname; do
  [ -n "$soname" ] || continue
  path=$(ldconfig -p | awk -v l="$soname" '$1 == l && !found { print $NF; found = 1 }')
  owner=""
  [ -n "$path" ] && owner=$(owner_of "$path")
  if [ -z "$owner" ] && [ -n "$path" ]; then
    dpkg -S $(candidates "$path") 2>/dev/null | sed 's/:[a-z0-9]*: / /; s/: / /' >>"$work/owners" || true
    owner=$(owner_of "$path")
  fi
  check "Depends names ${owner:-?}, the package of $soname (opened when a format needs it)" grep -qx "${owner:-?}" "$work/named"
done <"$build/opened-libraries.txt"

# Install, run, remove.
dpkg-query -W -f='${Package}\n' | sort >"$before_pkgs"
installed=1
if ! dpkg_wait dpkg -i "$deb"; then
  # Libraries it needs are missing: apt brings them, and completes the installation.
  dpkg_wait env DEBIAN_FRONTEND=noninteractive apt-get install -f -y -qq || true
fi
check "dpkg -i installs the package" bash -c "dpkg-query -W -f='\${Status}' mivalto | grep -q 'install ok installed'"
check "apt-get install -f leaves nothing broken" dpkg_wait env DEBIAN_FRONTEND=noninteractive apt-get install -f -y -qq
dpkg -L mivalto | sort >"$work/files"
check "the installed program runs from PATH" "$here/installed_program.sh" /usr/bin /usr/share/mivalto
dpkg_wait dpkg -r mivalto && installed=0
check "dpkg -r removes the package" bash -c "! dpkg-query -W -f='\${Status}' mivalto 2>/dev/null | grep -q 'ok installed'"
left=""
while read -r f; do
  [ -f "$f" ] && left="$left $f"
done <"$work/files"
check "no file of the package is left$left" test -z "$left"
# What apt-get brought in for the package goes again.
added=$(dpkg-query -W -f='${Package}\n' | sort | comm -13 "$before_pkgs" - | tr '\n' ' ')
if [ -n "${added// /}" ]; then
  echo "removing what apt-get added: $added"
  dpkg_wait env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq $added || true
fi
[ "$failed" -eq 0 ] || cat "$work/dpkg.log"
[ "$failed" -eq 0 ]
