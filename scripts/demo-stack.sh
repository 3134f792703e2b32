# The demo set-up the run command and the journeys share: the demo service, the node farm
# and the tunnel stand-ins the bundle's packet-tunnel mode talks to, with a settings file
# that points the app at all of them. Meant to be sourced by bash; it runs nothing itself.
#
#   source scripts/demo-stack.sh
#   demo_stack_start STATE_DIR [PORT [SERVICE_OPTION...]] || exit 1
#   "$DEMO_STACK_BUNDLE/Corvalen"          # CORVALEN_SETTINGS and the records are exported
#   demo_stack_stop                         # stops what it started, removes STATE_DIR
#
# demo_stack_start makes STATE_DIR (mode 0700; the tunnel socket's folder must be the
# user's own) and starts, each logging into STATE_DIR:
#   - the node farm (TLS nodes on 127.0.0.2-9), on ports from 24400, or from a free base
#     when those are taken (another set-up running); the service lists the same ports;
#   - the demo service on 127.0.0.1:PORT (default $CORVALEN_DEMO_PORT, else 18080), or on
#     a free port when PORT is taken; SERVICE_OPTIONs go to it as they are
#     ("--guest=over limit guest", "--user-delay-ms=500", ...);
#   - the packet-tunnel stand-in (the bundle's PlugIns/PacketTunnel.appex) on a socket in
#     STATE_DIR; the host loads the bundle's core stand-in itself.
# It writes STATE_DIR/demo-settings.json from tools/demo-service/demo-settings.json.in and
# returns 0 once every listener is up; otherwise it says why on standard error, stops what
# it had started and returns 1. One set-up per shell; it needs the built `app` preset
# (CORVALEN_BUILD_DIR, default build/ci of this checkout). The app's own folders (HOME,
# XDG_*) are the caller's: a caller that wants an app of its own sets them, and its own
# XDG_RUNTIME_DIR, since the app's single-instance socket lives there.
#
# Exported after a start:
#   CORVALEN_SETTINGS          STATE_DIR/demo-settings.json (the app reads it)
#   CORVALEN_CORE_RECORD       STATE_DIR/core.jsonl: the core stand-in's calls (the host
#                              loads it; one JSON line per call)
#   DEMO_STACK_DIR             STATE_DIR
#   DEMO_STACK_BUNDLE          the bundle folder holding Corvalen
#   DEMO_STACK_PORT            the demo service's port; DEMO_STACK_URL http://127.0.0.1:PORT
#   DEMO_STACK_SERVICE_LOG     the service's output
#   DEMO_STACK_REQUESTS        the service's request record (--record: path, time, token)
#   DEMO_STACK_TUNNEL_SOCKET   the packet-tunnel stand-in's socket
#   DEMO_STACK_TUNNEL_RECORD   its record: {"event":"started"}, then {"received":{...}} per
#                              message ("start" with the profile and options, "stop",
#                              "message" for the node, token and rules)
#   DEMO_STACK_TUNNEL_PROFILES the tunnel profiles file ("system preferences")
#   DEMO_STACK_FARM_LOG, DEMO_STACK_FARM_CA, DEMO_STACK_NODE_BASE_PORT  the node farm's
# demo_stack_stop ends the three processes (TERM, then KILL after 5 s), removes STATE_DIR
# and unsets the DEMO_STACK_* values; it may be called more than once, and from a trap.

_demo_stack_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
_demo_stack_pids=()

# Waits up to $2 seconds for the command $3... to succeed while process $1 lives.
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

_demo_stack_end() {
    local pid=$1 i
    kill "$pid" 2>/dev/null || return 0
    for ((i = 0; i < 50; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

_demo_stack_bound_port() {
    sed -n 's|^HTTP listening on http://127\.0\.0\.1:\([0-9][0-9]*\)$|\1|p' "$DEMO_STACK_SERVICE_LOG"
}
_demo_stack_service_up() {
    [ -n "$(_demo_stack_bound_port)" ]
}

# The farm on base port $1; true once its CA is written.
_demo_stack_start_farm() {
    rm -f "$DEMO_STACK_FARM_CA"
    "$_demo_stack_bin/node-farm" --ca-out="$DEMO_STACK_FARM_CA" --base-port="$1" >"$DEMO_STACK_FARM_LOG" 2>&1 &
    _demo_stack_farm=$!
    _demo_stack_pids+=("$_demo_stack_farm")
    _demo_stack_wait "$_demo_stack_farm" 15 test -s "$DEMO_STACK_FARM_CA"
}

# The service on port $1 with the options $2...; true once its HTTP listener is up.
_demo_stack_start_service() {
    local port=$1
    shift
    "$_demo_stack_bin/demo-service" --port "$port" --record "$DEMO_STACK_REQUESTS" \
        --node-base-port="$DEMO_STACK_NODE_BASE_PORT" "$@" >"$DEMO_STACK_SERVICE_LOG" 2>&1 &
    _demo_stack_service=$!
    _demo_stack_pids+=("$_demo_stack_service")
    _demo_stack_wait "$_demo_stack_service" 30 _demo_stack_service_up
}

demo_stack_start() {
    local state=${1:?demo_stack_start needs a state folder}
    local port=${2:-${CORVALEN_DEMO_PORT:-18080}}
    shift $(($# < 2 ? $# : 2))
    if ((${#_demo_stack_pids[@]})); then
        echo "demo-stack: a set-up is already running in $DEMO_STACK_DIR" >&2
        return 1
    fi
    local build=${CORVALEN_BUILD_DIR:-$_demo_stack_root/build/ci}
    _demo_stack_bin="$build/bin"
    local tool
    for tool in "$_demo_stack_bin/demo-service" "$_demo_stack_bin/node-farm" \
        "$build/bundle/Corvalen/Corvalen" "$build/bundle/Corvalen/PlugIns/PacketTunnel.appex"; do
        if [ ! -x "$tool" ]; then
            echo "demo-stack: $tool is not built (cmake --build --preset app)" >&2
            return 1
        fi
    done
    mkdir -p "$state" && chmod 700 "$state" || return 1
    state="$(cd "$state" && pwd)"
    export DEMO_STACK_DIR="$state"
    export DEMO_STACK_BUNDLE="$build/bundle/Corvalen"
    export DEMO_STACK_SERVICE_LOG="$state/demo-service.log"
    export DEMO_STACK_REQUESTS="$state/demo-requests.jsonl"
    export DEMO_STACK_FARM_LOG="$state/node-farm.log"
    export DEMO_STACK_FARM_CA="$state/node-farm-ca.pem"
    export DEMO_STACK_TUNNEL_SOCKET="$state/packet-tunnel.sock"
    export DEMO_STACK_TUNNEL_RECORD="$state/packet-tunnel.jsonl"
    export DEMO_STACK_TUNNEL_PROFILES="$state/tunnel-profiles.json"
    export CORVALEN_CORE_RECORD="$state/core.jsonl"

    # The farm's ports are fixed per base; another set-up holding them moves this one on.
    local base tries
    for ((tries = 0; tries < 20; tries++)); do
        base=$((24400 + tries * 100))
        if _demo_stack_start_farm "$base"; then
            export DEMO_STACK_NODE_BASE_PORT=$base
            break
        fi
        _demo_stack_end "$_demo_stack_farm"
        _demo_stack_pids=()
        grep -q "cannot start" "$DEMO_STACK_FARM_LOG" || break
    done
    if [ -z "${DEMO_STACK_NODE_BASE_PORT:-}" ]; then
        echo "demo-stack: the node farm did not start (region choices will find no server); its log:" >&2
        cat "$DEMO_STACK_FARM_LOG" >&2
        export DEMO_STACK_NODE_BASE_PORT=24400
    fi

    if ! _demo_stack_start_service "$port" "$@"; then
        _demo_stack_end "$_demo_stack_service"
        if grep -q "cannot listen on" "$DEMO_STACK_SERVICE_LOG"; then
            echo "demo-stack: port $port is taken; the demo service takes a free one"
            _demo_stack_start_service 0 "$@" || _demo_stack_end "$_demo_stack_service"
        fi
    fi
    DEMO_STACK_PORT="$(_demo_stack_bound_port)"
    if [ -z "$DEMO_STACK_PORT" ]; then
        echo "demo-stack: the demo service did not start; its log ($DEMO_STACK_SERVICE_LOG):" >&2
        cat "$DEMO_STACK_SERVICE_LOG" >&2
        demo_stack_stop
        return 1
    fi
    export DEMO_STACK_PORT DEMO_STACK_URL="http://127.0.0.1:$DEMO_STACK_PORT"

    "$DEMO_STACK_BUNDLE/PlugIns/PacketTunnel.appex" --socket "$DEMO_STACK_TUNNEL_SOCKET" \
        --record "$DEMO_STACK_TUNNEL_RECORD" >"$state/packet-tunnel.log" 2>&1 &
    _demo_stack_tunnel=$!
    _demo_stack_pids+=("$_demo_stack_tunnel")
    if ! _demo_stack_wait "$_demo_stack_tunnel" 10 test -S "$DEMO_STACK_TUNNEL_SOCKET"; then
        echo "demo-stack: the packet-tunnel stand-in did not start; its log:" >&2
        cat "$state/packet-tunnel.log" >&2
        demo_stack_stop
        return 1
    fi

    export CORVALEN_SETTINGS="$state/demo-settings.json"
    sed -e "s|@CORVALEN_DEMO_PORT@|$DEMO_STACK_PORT|g" -e "s|@CORVALEN_NODE_FARM_CA@|$DEMO_STACK_FARM_CA|g" \
        -e "s|@CORVALEN_PACKET_TUNNEL_SOCKET@|$DEMO_STACK_TUNNEL_SOCKET|g" \
        -e "s|@CORVALEN_TUNNEL_PROFILES@|$DEMO_STACK_TUNNEL_PROFILES|g" \
        "$_demo_stack_root/tools/demo-service/demo-settings.json.in" >"$CORVALEN_SETTINGS" || {
        demo_stack_stop
        return 1
    }
}

demo_stack_stop() {
    local pid
    for pid in "${_demo_stack_pids[@]}"; do
        _demo_stack_end "$pid"
    done
    _demo_stack_pids=()
    [ -n "${DEMO_STACK_DIR:-}" ] && rm -rf "$DEMO_STACK_DIR"
    unset DEMO_STACK_DIR DEMO_STACK_BUNDLE DEMO_STACK_PORT DEMO_STACK_URL DEMO_STACK_SERVICE_LOG \
        DEMO_STACK_REQUESTS DEMO_STACK_TUNNEL_SOCKET DEMO_STACK_TUNNEL_RECORD DEMO_STACK_TUNNEL_PROFILES \
        DEMO_STACK_FARM_LOG DEMO_STACK_FARM_CA DEMO_STACK_NODE_BASE_PORT
    return 0
}
