#!/usr/bin/env bash
# Installs what the build needs, builds what the app needs (with the test command's compile
# lines, so either command reuses the other's objects), starts the local demo service and
# runs Corvalen against it. Extra arguments go to Corvalen (for example --lang=zh_hans).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-packages.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths relative to the checkout, so that another clone of the same sources hits the cache.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
cmake --preset ci >/dev/null
cmake --build --preset app -j "$(nproc)"

build="$root/build/ci"
state="$(mktemp -d "${TMPDIR:-/tmp}/corvalen-demo.XXXXXX")"
log="$state/demo-service.log"
demo=""
farm=""
stop_demo() {
    if [ -n "$farm" ]; then
        kill "$farm" 2>/dev/null || true
        wait "$farm" 2>/dev/null || true
        farm=""
    fi
    [ -n "$demo" ] || return 0
    kill "$demo" 2>/dev/null || true
    wait "$demo" 2>/dev/null || true
    demo=""
}
trap stop_demo EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts the service on port $1 and sets `bound` to the port its HTTP listener took, once
# that listener is up. Fails when the service ends first or takes too long.
start_demo() {
    bound=""
    "$build/bin/demo-service" --port "$1" >"$log" 2>&1 &
    demo=$!
    local deadline=$((SECONDS + 30))
    while kill -0 "$demo" 2>/dev/null; do
        bound="$(sed -n 's|^HTTP listening on http://127\.0\.0\.1:\([0-9][0-9]*\)$|\1|p' "$log")"
        [ -n "$bound" ] && return 0
        ((SECONDS < deadline)) || { stop_demo; return 1; }
        sleep 0.1
    done
    wait "$demo" 2>/dev/null || true
    demo=""
    return 1
}

port="${CORVALEN_DEMO_PORT:-18080}"
if ! start_demo "$port"; then
    if grep -q "cannot listen on" "$log"; then
        echo "port $port is taken; the demo service takes a free one"
        start_demo 0 || true
    fi
    if [ -z "$demo" ]; then
        echo "the demo service did not start; its log ($log):" >&2
        cat "$log" >&2
        exit 1
    fi
fi
echo "demo service on http://127.0.0.1:$bound, log: $log"

# The demo's nodes are TLS listeners on 127.0.0.2-9; the app trusts the farm's CA, made at
# its start, through node_probe_ca_file.
farm_ca="$state/node-farm-ca.pem"
"$build/bin/node-farm" --ca-out="$farm_ca" >"$state/node-farm.log" 2>&1 &
farm=$!
deadline=$((SECONDS + 15))
until [ -s "$farm_ca" ] || ! kill -0 "$farm" 2>/dev/null || ((SECONDS >= deadline)); do sleep 0.1; done
if [ -s "$farm_ca" ]; then
    echo "node farm up, log: $state/node-farm.log"
else
    echo "the node farm did not start (region choices will find no server); its log:" >&2
    cat "$state/node-farm.log" >&2
fi

if [ -z "${CORVALEN_SETTINGS:-}" ]; then
    export CORVALEN_SETTINGS="$state/demo-settings.json"
    sed -e "s/@CORVALEN_DEMO_PORT@/$bound/g" -e "s|@CORVALEN_NODE_FARM_CA@|$farm_ca|g" \
        tools/demo-service/demo-settings.json.in >"$CORVALEN_SETTINGS"
fi
"$build/bundle/Corvalen/Corvalen" "$@"
