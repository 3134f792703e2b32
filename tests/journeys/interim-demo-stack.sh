# Stand-in for scripts/demo-stack.sh until it is on main: the same functions and exported
# values (see the journeys' README), built from what the run command starts today, plus
# the packet-tunnel stand-in. Sourced by stack-shell.sh only when the shared one is missing.

_demo_stack_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
_demo_stack_pids=()

_demo_stack_wait() {
    local pid=$1 limit=$2
    shift 2
    local deadline=$((SECONDS + limit))
    until "$@"; do
        kill -0 "$pid" 2>/dev/null || return 1
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

_demo_stack_service_up() {
    [ -n "$(sed -n 's|^HTTP listening on http://127\.0\.0\.1:\([0-9][0-9]*\)$|\1|p' "$DEMO_STACK_SERVICE_LOG")" ]
}

demo_stack_start() {
    local state=${1:?demo_stack_start needs a state folder}
    local port=${2:-${CORVALEN_DEMO_PORT:-18080}}
    shift $(($# < 2 ? $# : 2))
    local build=${CORVALEN_BUILD_DIR:-$_demo_stack_root/build/ci}
    local bin="$build/bin"
    mkdir -p "$state" && chmod 700 "$state" || return 1
    state="$(cd "$state" && pwd)"
    export DEMO_STACK_DIR="$state" DEMO_STACK_BUNDLE="$build/bundle/Corvalen"
    export DEMO_STACK_SERVICE_LOG="$state/demo-service.log" DEMO_STACK_REQUESTS="$state/demo-requests.jsonl"
    export DEMO_STACK_FARM_LOG="$state/node-farm.log" DEMO_STACK_FARM_CA="$state/node-farm-ca.pem"
    export DEMO_STACK_TUNNEL_SOCKET="$state/packet-tunnel.sock" DEMO_STACK_TUNNEL_RECORD="$state/packet-tunnel.jsonl"
    export DEMO_STACK_TUNNEL_PROFILES="$state/tunnel-profiles.json" CORVALEN_CORE_RECORD="$state/core.jsonl"
    export DEMO_STACK_NODE_BASE_PORT=24400

    "$bin/node-farm" --ca-out="$DEMO_STACK_FARM_CA" >"$DEMO_STACK_FARM_LOG" 2>&1 &
    _demo_stack_pids+=($!)
    _demo_stack_wait $! 15 test -s "$DEMO_STACK_FARM_CA" || { echo "demo-stack: no node farm" >&2; cat "$DEMO_STACK_FARM_LOG" >&2; }

    "$bin/demo-service" --port "$port" --record "$DEMO_STACK_REQUESTS" "$@" >"$DEMO_STACK_SERVICE_LOG" 2>&1 &
    _demo_stack_pids+=($!)
    if ! _demo_stack_wait $! 30 _demo_stack_service_up; then
        echo "demo-stack: the demo service did not start:" >&2
        cat "$DEMO_STACK_SERVICE_LOG" >&2
        demo_stack_stop
        return 1
    fi
    DEMO_STACK_PORT="$(sed -n 's|^HTTP listening on http://127\.0\.0\.1:\([0-9][0-9]*\)$|\1|p' "$DEMO_STACK_SERVICE_LOG")"
    export DEMO_STACK_PORT DEMO_STACK_URL="http://127.0.0.1:$DEMO_STACK_PORT"

    "$DEMO_STACK_BUNDLE/PlugIns/PacketTunnel.appex" --socket "$DEMO_STACK_TUNNEL_SOCKET" \
        --record "$DEMO_STACK_TUNNEL_RECORD" >"$state/packet-tunnel.log" 2>&1 &
    _demo_stack_pids+=($!)
    _demo_stack_wait $! 10 test -S "$DEMO_STACK_TUNNEL_SOCKET" || { echo "demo-stack: no packet tunnel" >&2; demo_stack_stop; return 1; }

    export CORVALEN_SETTINGS="$state/demo-settings.json"
    sed -e "s|@CORVALEN_DEMO_PORT@|$DEMO_STACK_PORT|g" -e "s|@CORVALEN_NODE_FARM_CA@|$DEMO_STACK_FARM_CA|g" \
        -e "s|^{|{\n  \"packet_tunnel_socket\": \"$DEMO_STACK_TUNNEL_SOCKET\",\n  \"tunnel_profiles_file\": \"$DEMO_STACK_TUNNEL_PROFILES\",|" \
        "$_demo_stack_root/tools/demo-service/demo-settings.json.in" >"$CORVALEN_SETTINGS"
}

demo_stack_stop() {
    local pid
    for pid in "${_demo_stack_pids[@]}"; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    _demo_stack_pids=()
    [ -n "${DEMO_STACK_DIR:-}" ] && rm -rf "$DEMO_STACK_DIR"
    unset DEMO_STACK_DIR
    return 0
}
