#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what a desktop needs of it: the program
# behind bin/mivalto with its help page beside it, a valid desktop entry, the icon in every
# size.   tests/install_layout.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failed=$((failed + 1)); fi
}
png_size() {  # width x height from the PNG header
  od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}

cmake --install "$build" --prefix "$prefix" >/dev/null
exe=$(readlink -f "$prefix/bin/mivalto" || true)
check "bin/mivalto leads to the program" test -x "$exe"
check "bin/mivalto is a relative link" test "$(readlink "$prefix/bin/mivalto" | cut -c1)" != "/"
check "the help page is beside the program" cmp -s "$(dirname "$exe")/bangzhu.htm" "$source/data/bangzhu.htm"
check "the desktop entry is valid" desktop-file-validate "$prefix/share/applications/mivalto.desktop"
check "the desktop entry names the icon" grep -qx "Icon=mivalto" "$prefix/share/applications/mivalto.desktop"
for size in 16 22 24 32 48 64 128 256; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/mivalto.png"
  check "icon ${size}x${size}" test "$( [ -f "$icon" ] && png_size "$icon")" = "${size}x${size}"
done
check "scalable icon" cmp -s "$prefix/share/icons/hicolor/scalable/apps/mivalto.svg" "$source/data/icons/mivalto.svg"
[ "$failed" -eq 0 ]
