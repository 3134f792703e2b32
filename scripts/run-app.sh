#!/usr/bin/env bash
# Installs what the build needs, builds the app, starts the local demo service and runs
# Corvalen against it. Extra arguments go to Corvalen (for example --lang=zh_hans).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-packages.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths relative to the checkout, so that another clone of the same sources hits the cache.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
port="${CORVALEN_DEMO_PORT:-18080}"
cmake --preset dev -DCORVALEN_DEMO_PORT="$port" >/dev/null
cmake --build --preset dev -j "$(nproc)"

bin="$root/build/dev/bin"
state="$(mktemp -d /tmp/corvalen-demo.XXXXXX)"
"$bin/demo-service" --port "$port" >"$state/demo-service.log" 2>&1 &
demo=$!
trap 'kill $demo 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
    grep -q "listening on" "$state/demo-service.log" 2>/dev/null && break
    sleep 0.05
done
export CORVALEN_SETTINGS="${CORVALEN_SETTINGS:-$root/build/dev/demo-settings.json}"
"$root/build/dev/bundle/Corvalen/Corvalen" "$@"
