#!/usr/bin/env bash
# Builds the release preset and runs every benchmark (bench/*_bench.cpp) one after another,
# offscreen, on a private session bus; then prints one table of each figure against its goal
# (bench/goals.json, bench/table.py). Figures are only worth reading on an idle machine: the
# load before and after is printed with the table.
#   BENCH_FILTER=regex   only the programs whose name matches (e.g. 'startup|splash')
#   BENCH_NO_BUILD=1     use the release build as it stands
#   CORVALEN_IDLE_SECONDS=N  shortens the idle benchmarks' windows (their figures then count less)
#   BENCH_CPUS=list      runs every program (and what it starts) on those cores only, e.g. 6,7
#                        on a machine shared with builds (taskset -c)
# The table's exit status is non-zero when a goal is missed or a figure is missing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}" CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
if [[ -z "${BENCH_NO_BUILD:-}" ]]; then
    bash scripts/install-packages.sh scripts/debian-packages-test.txt
    cmake --preset release >/dev/null
    cmake --build --preset release
fi

bin=build/release/bin
out=build/release/bench-results
rm -rf "$out"
mkdir -p "$out"
filter="${BENCH_FILTER:-.}"
pin=()
[[ -n "${BENCH_CPUS:-}" ]] && pin=(taskset -c "$BENCH_CPUS")
load_before=$(uptime)

for program in bench/*_bench.cpp; do
    name=$(basename "$program" .cpp)
    [[ "$name" =~ $filter ]] || continue
    if [[ ! -x "$bin/$name" ]]; then
        echo "$name: not built" >&2
        continue
    fi
    echo "== $name"
    # Each program alone on a fresh bus; a crash or a hang leaves its row "not run".
    if ! QT_QPA_PLATFORM=offscreen timeout 900 "${pin[@]}" dbus-run-session -- "$bin/$name" \
            --benchmark_out="$out/$name.json" --benchmark_out_format=json \
            >"$out/$name.log" 2>&1; then
        echo "$name: failed, see $out/$name.log" >&2
    fi
done

echo
echo "load before: $load_before"
echo "load after:  $(uptime)"
echo
python3 bench/table.py "$out" bench/goals.json
