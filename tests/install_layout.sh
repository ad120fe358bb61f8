#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what a desktop needs of it: the program
# in bin, its help page in share/mivalto, the desktop entry and the AppStream metadata under
# the application's id (both valid), the icon in every size; then runs the installed program
# from PATH on an X server (tests/installed_program.sh): it finds its help page and records
# into $XDG_DATA_HOME/mivalto.   tests/install_layout.sh BUILD_DIR SOURCE_DIR APP_ID
set -euo pipefail
build=$1
source=$2
id=$3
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
check "bin/mivalto is the program" test -x "$prefix/bin/mivalto" -a ! -L "$prefix/bin/mivalto"
check "the help page is in share/mivalto" cmp -s "$prefix/share/mivalto/bangzhu.htm" "$source/data/bangzhu.htm"
desktop=$prefix/share/applications/$id.desktop
check "the desktop entry is valid" desktop-file-validate "$desktop"
check "the desktop entry names the icon" grep -qx "Icon=mivalto" "$desktop"
check "the desktop entry has a Chinese name" grep -q "^Name\[zh_CN\]=." "$desktop"
check "the desktop entry's categories" grep -qx "Categories=AudioVideo;Audio;Recorder;Qt;" "$desktop"
metainfo=$prefix/share/metainfo/$id.metainfo.xml
check "the AppStream metadata is valid" appstreamcli validate --no-net "$metainfo"
check "the metadata launches the desktop entry" grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo"
check "the metadata has a screenshot" grep -q "<image type=\"source\".*>https://.*\.png</image>" "$metainfo"
for size in 16 22 24 32 48 64 128 256; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/mivalto.png"
  check "icon ${size}x${size}" test "$( [ -f "$icon" ] && png_size "$icon")" = "${size}x${size}"
done
check "scalable icon" cmp -s "$prefix/share/icons/hicolor/scalable/apps/mivalto.svg" "$source/data/icons/mivalto.svg"
# The folder of the program, not writable in a system install, must not be needed: this
# prefix is writable (and the tests run as root), yet the program writes only into the
# user's data folder.
check "the installed program runs from PATH" "$(dirname "$0")/installed_program.sh" "$prefix/bin" "$prefix/share/mivalto"
[ "$failed" -eq 0 ]
