#!/usr/bin/env bash
# Installs what the build and the app need, builds what the app needs (with the test command's
# compile lines, so either command reuses the other's objects; on every core, or on JOBS of
# them), starts the demo set-up
# (scripts/demo-stack.sh: the demo service, the node farm and the tunnel stand-ins) and
# runs Corvalen against it. Extra arguments go to Corvalen (for example --lang=zh_hans).
# Everything the set-up wrote goes when the app ends.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-packages.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths relative to the checkout, so that another clone of the same sources hits the cache.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Where the test toolchain is missing the tests are left out of the configure (the test command
# installs it and turns them back on); the app's objects are the same either way.
if bash scripts/install-packages.sh --check scripts/debian-packages-test.txt; then
    cmake --preset ci >/dev/null
else
    cmake --preset ci -DCORVALEN_TESTS=OFF -DCORVALEN_BENCH=OFF -DCORVALEN_FUZZ_REPLAY=OFF >/dev/null
fi
cmake --build --preset app -j "${JOBS:-$(nproc)}"

# A settings file of the user's own is kept (it then decides where the app goes).
own_settings="${CORVALEN_SETTINGS:-}"
source scripts/demo-stack.sh
trap demo_stack_stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
state="$(mktemp -d "${TMPDIR:-/tmp}/corvalen-demo.XXXXXX")"
demo_stack_start "$state" "${CORVALEN_DEMO_PORT:-18080}" || exit 1
echo "demo service on $DEMO_STACK_URL, log: $DEMO_STACK_SERVICE_LOG"
echo "node farm on ports from $DEMO_STACK_NODE_BASE_PORT, log: $DEMO_STACK_FARM_LOG"
echo "packet-tunnel stand-in on $DEMO_STACK_TUNNEL_SOCKET, record: $DEMO_STACK_TUNNEL_RECORD"
if [ -n "$own_settings" ]; then
    export CORVALEN_SETTINGS="$own_settings"
    echo "CORVALEN_SETTINGS is kept ($own_settings); the demo's own would be $state/demo-settings.json"
fi
status=0
"$DEMO_STACK_BUNDLE/Corvalen" "$@" || status=$?
exit $status
