#!/usr/bin/env bash
# Builds the benchmarks (Release, build/) and runs each with its peer; every one prints
# its own ratio. Scripts bench/*_vs_*.sh run the comparisons that need outside tools.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
mivalto_setup
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMIVALTO_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for prog in build/bench/bench_*; do
  [ -x "$prog" ] || continue
  case "$prog" in *.sh) continue ;; esac
  echo "== $(basename "$prog")"
  "$prog" "$work"
done
for script in bench/*_vs_*.sh; do
  [ -f "$script" ] || continue
  echo "== $(basename "$script")"
  bash "$script" "$work"
done
