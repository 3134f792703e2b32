#!/usr/bin/env bash
# The suite under AddressSanitizer and UBSan (GCC), then the libFuzzer targets (clang) for
# a short while each. Separate from the regular test command: slower.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-packages.sh scripts/debian-packages-test.txt
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths relative to the checkout, so that another clone of the same sources hits the cache.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
jobs="${JOBS:-$(nproc)}"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
# Leak detection on: a coroutine frame left suspended for good shows up here. The few leaks
# that are not ours to fix are listed, each with its reason, in lsan.supp.
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
# GCC 12's runtime guesses the bounds of a thread's dynamic TLS blocks from the bytes before
# them; where a block happens to sit 16 bytes into a page it reads garbage, and the leak
# check at exit then scans a wild range and dies ("Tracer caught signal 11", a "DTLS" range
# starting near zero). Those blocks are heap chunks reachable from the thread's own TLS, so
# the check finds what they point to without the interception.
export ASAN_OPTIONS="detect_leaks=1:intercept_tls_get_addr=0"
ctest --preset asan -j "$jobs" --timeout 600
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
# Each fuzzer runs on one core, so they run side by side, one per core (FUZZ_JOBS at a time
# on a shared machine); each one's output
# goes to build/fuzz/logs/<name>.log, and the run fails when any of them finds a fault.
fuzz_one() {
    local fuzzer="$1" name corpus=()
    name="$(basename "$fuzzer")"
    # The seed inputs, when the target has some, start the search from known-good shapes.
    # New inputs go to the first folder, a scratch one, so the checked-in seeds stay as they are.
    if [ -d "$root/fuzz/corpus/$name" ]; then
        mkdir -p "$root/build/fuzz/corpus/$name"
        corpus=("$root/build/fuzz/corpus/$name" "$root/fuzz/corpus/$name")
    fi
    # -timeout: an input that takes longer than a second counts as a finding; no input of
    # ours should come near it, and one that does is the slow path an attacker would use.
    if "$fuzzer" -max_total_time="${FUZZ_SECONDS:-30}" -timeout="${FUZZ_INPUT_SECONDS:-1}" -print_final_stats=1 "${corpus[@]}" \
        > "$root/build/fuzz/logs/$name.log" 2>&1; then
        echo "fuzzed $name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$root/build/fuzz/logs/$name.log" | grep -o '[0-9]*$') runs, no fault"
    else
        echo "FAULT in $name: see build/fuzz/logs/$name.log"
        tail -n 30 "$root/build/fuzz/logs/$name.log"
        return 1
    fi
}
export -f fuzz_one
export root
mkdir -p "$root/build/fuzz/logs"
fuzzers=()
for fuzzer in "$root"/build/fuzz/bin/fuzz_*; do
    [ -x "$fuzzer" ] && fuzzers+=("$fuzzer")
done
printf '%s\n' "${fuzzers[@]}" | xargs -P "${FUZZ_JOBS:-$jobs}" -I{} bash -c 'fuzz_one "$1"' _ {}
