#!/usr/bin/env bash
# The suite under AddressSanitizer and UBSan (clang), and the fuzz targets for a short
# while each. Separate from the regular test command: slower.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-packages.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
jobs="$(nproc)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0 ctest --preset asan -j "$jobs" --timeout 600
for fuzzer in "$root"/build/asan/bin/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    echo "fuzzing $(basename "$fuzzer")"
    ASAN_OPTIONS=detect_leaks=0 "$fuzzer" -max_total_time="${FUZZ_SECONDS:-30}" -print_final_stats=1
done
