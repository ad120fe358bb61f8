#!/usr/bin/env bash
# Throughput of clsDSP::ProcessSamples (all four effects, EffectsUsed 15, 5,120-value buffers)
# against sox's chain of the same effects, on the same 600 s of 44,100 Hz stereo pink noise.
#
#   bench/effects_vs_sox.sh [build-dir]     (default: build; a Release build with the
#                                           bench_effects target built)
#
# sox and ProcessSamples run three times in turn and each keeps its best. Times are given as
# wall time and as CPU time (user + system); on a shared machine the CPU times are the
# steadier comparison.
# sox's time covers its whole run (reading the file, the chain, the null output); ours covers
# ProcessSamples only, so sox reading the file with no effect is timed as well.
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

# timed command...: prints "<wall> <cpu>" in seconds (CPU: user + system).
timed() {
    local line
    line=$( { TIMEFORMAT='%R %U %S'; time "$@" 2>/dev/null; } 2>&1 )
    awk -v l="$line" 'BEGIN { split(l, t, " "); printf "%.3f %.3f\n", t[1], t[2] + t[3] }'
}

# best old new: the smaller of two numbers.
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

# sox and ours take turns, so that both see the same load on a shared machine.
chain_wall='' chain_cpu='' read_wall='' read_cpu='' ours_wall='' ours_cpu=''
for _ in 1 2 3; do
    read -r w c < <(timed sox "$in" -t null - gain 3 echo 1 1 100 0.4 phaser 1 1 4 0.5 1 -s "${eq[@]}")
    chain_wall=$(best "$chain_wall" "$w") chain_cpu=$(best "$chain_cpu" "$c")
    read -r w c < <(timed sox "$in" -t null -)
    read_wall=$(best "$read_wall" "$w") read_cpu=$(best "$read_cpu" "$c")
    "$bench" "$in" --quick > "$work/quick.txt"
    ours_wall=$(best "$ours_wall" "$(sed -n 's/^mivalto_seconds=//p' "$work/quick.txt")")
    ours_cpu=$(best "$ours_cpu" "$(sed -n 's/^mivalto_cpu_seconds=//p' "$work/quick.txt")")
done

# The detailed run: each effect alone, both vector builds, the check against the model.
status=0
"$bench" "$in" || status=$?

awk -v cw="$chain_wall" -v cc="$chain_cpu" -v rw="$read_wall" -v rc="$read_cpu" \
    -v ow="$ours_wall" -v oc="$ours_cpu" 'BEGIN {
    printf "sox chain:           %.3f s wall, %.3f s CPU\n", cw, cc
    printf "sox reading only:    %.3f s wall, %.3f s CPU\n", rw, rc
    printf "ProcessSamples (15): %.3f s wall, %.3f s CPU\n", ow, oc
    printf "throughput ratio, sox chain / ours:          %.2fx wall, %.2fx CPU\n", cw / ow, cc / oc
    printf "effects only, (sox chain - sox read) / ours: %.2fx wall, %.2fx CPU\n", (cw - rw) / ow, (cc - rc) / oc
}'
exit "$status"
