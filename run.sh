#!/usr/bin/env bash
# Sets up, builds Release into build/ and starts Mivalto.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh
mivalto_setup
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMIVALTO_TESTS=OFF -DMIVALTO_BENCH=OFF >/dev/null
cmake --build build --target mivalto -j"$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Mivalto under xvfb-run."
  exec xvfb-run -a build/src/gui/mivalto "$@"
fi
exec build/src/gui/mivalto "$@"
