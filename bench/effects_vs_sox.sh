#!/usr/bin/env bash
# Throughput of clsDSP::ProcessSamples (all four effects, EffectsUsed 15) against sox's chain
# of the same effects, on the same 600 s of 44,100 Hz stereo pink noise.
#
#   bench/effects_vs_sox.sh [build-dir]     (default: build; configure it with
#                                           -DCMAKE_BUILD_TYPE=Release and build bench_effects)
#
# Each side runs three times and keeps its best time. The sox time covers its whole run
# (reading the file, the chain, the null output); ours covers ProcessSamples only, so the
# script also times sox reading the file with no effect, and prints the ratio both ways.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
bench=$build/bench/bench_effects
[[ -x $bench ]] || { echo "no $bench: build the bench_effects target first" >&2; exit 2; }
command -v sox >/dev/null || { echo "sox is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
in=$work/pink.wav
sox -n -r 44100 -c 2 -b 16 "$in" synth 600 pinknoise

eq=()
for f in 80 191 455 1084 2586 6165 14700; do eq+=(equalizer "$f" 1.3o 3); done

best_of_3() {
    local best=
    for _ in 1 2 3; do
        local t0 t1
        t0=$EPOCHREALTIME
        "$@" 2>/dev/null
        t1=$EPOCHREALTIME
        best=$(awk -v a="$t0" -v b="$t1" -v best="$best" \
            'BEGIN { s = b - a; if (best == "" || s < best) best = s; printf "%.6f", best }')
    done
    echo "$best"
}

sox_chain=$(best_of_3 sox "$in" -t null - gain 3 echo 1 1 100 0.4 phaser 1 1 4 0.5 1 -s "${eq[@]}")
sox_read=$(best_of_3 sox "$in" -t null -)

"$bench" "$in" | tee "$work/ours.txt"
ours=$(sed -n 's/^mivalto_seconds=//p' "$work/ours.txt")

printf 'sox chain: %.3f s (of which reading and writing without effects: %.3f s)\n' "$sox_chain" "$sox_read"
printf 'ProcessSamples, EffectsUsed 15: %.3f s\n' "$ours"
awk -v c="$sox_chain" -v r="$sox_read" -v o="$ours" 'BEGIN {
    printf "throughput ratio (sox chain time / ours): %.2fx\n", c / o
    printf "ratio on effects only ((sox chain - sox read) / ours): %.2fx\n", (c - r) / o
}'
