#!/usr/bin/env bash
# Holds one demo set-up for a journey: starts it with the shared launcher (the run
# command's own), writes the values it exports to $2 as NAME=VALUE lines, then waits for
# its standard input to close (the journey ended, or died) and stops everything.
#   stack-shell.sh STATE_DIR ENV_OUT [SERVICE_OPTION...]
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
state=$1 out=$2
shift 2
source "$root/scripts/demo-stack.sh"
trap 'demo_stack_stop; exit 143' TERM
trap 'demo_stack_stop' EXIT
demo_stack_start "$state" 0 "$@" || exit 1
env | grep -E '^(DEMO_STACK_|CORVALEN_)' >"$out.tmp" && mv "$out.tmp" "$out"
# Until the journey closes our input.
cat >/dev/null
