#!/bin/sh
# Runs a command on a session bus of its own that starts nothing by itself: none of the
# system's services can be activated on it (a desktop's keyring, the accessibility bus,
# portals), only what the command starts and the services it puts in the folder named by
# CORVALEN_BUS_SERVICES (the bus reads new service files at once).
#   with-private-bus.sh COMMAND...
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -m 700 "$dir/services"
cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$dir/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
export CORVALEN_BUS_SERVICES="$dir/services"
status=0
dbus-run-session --config-file="$dir/bus.conf" -- "$@" || status=$?
exit $status
