#!/usr/bin/env bash
# Installs the Debian packages listed in debian-packages.txt (and any extra list given),
# asking apt only when something is missing. With --check it installs nothing and only
# answers whether everything is there (exit 0) or not (exit 1).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
check_only=0
if [ "${1:-}" = "--check" ]; then
    check_only=1
    shift
fi
mapfile -t pkgs < <(grep -hv '^\s*#' "$here/debian-packages.txt" "$@" | sed 's/\s*#.*//; s/^\s*//; s/\s*$//; /^$/d')

# Names dpkg does not report as installed. A virtual package never is, so naming one
# would send every run to apt: the list must name real packages.
not_installed() {
    local installed p
    installed=" $({ dpkg-query -W -f='${Package} ${db:Status-Status}\n' "$@" 2>/dev/null || true; } \
        | awk '$2 == "installed" { printf "%s ", $1 }')"
    for p in "$@"; do
        [[ "$installed" == *" ${p%%:*} "* ]] || echo "$p"
    done
}

mapfile -t missing < <(not_installed "${pkgs[@]}")
((${#missing[@]})) || exit 0
((check_only)) && exit 1
echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
mapfile -t still < <(not_installed "${missing[@]}")
if ((${#still[@]})); then
    echo "install-packages: dpkg does not report these as installed (virtual or misspelt names?): ${still[*]}" >&2
    exit 1
fi
