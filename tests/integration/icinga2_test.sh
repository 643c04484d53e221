#!/bin/bash
# Integration test: a real Icinga 2 daemon runs the packaged CheckCommand through Debian's own
# `include <plugins-contrib>` and the shipped apply rules, against the bundled responder on
# loopback; the states and plugin outputs are read back from Icinga's REST API.
# Usage: icinga2_test.sh ZENTU_WHOIS RESPONDER EXAMPLES_DIR COMMAND_CONF
set -euo pipefail
CHECK=$1 RESPONDER=$2 EXAMPLES=$3 COMMAND_CONF=$4
. "$(dirname "$0")/lib.sh"
need icinga2 python3 unshare ip mount
for path in /etc/icinga2/constants.conf /etc/icinga2/conf.d/templates.conf "$ICINGA_CONTRIB"; do
  [ -r "$path" ] || missing "read access to $path (icinga2-common; root)"
done
enter_netns "$@"

# The command as the package installs it, pointed at this build; Icinga's state in I/state.
I=$TMP/icinga
mkdir -p "$I/state/certs"
sed "s|\"/usr/bin/zentu-whois\"|\"$CHECK\"|" "$COMMAND_CONF" >"$I/zentu-whois.conf"
icinga_contrib "$I/contrib" "$I/zentu-whois.conf"

# The API on loopback with a self-signed certificate that is its own CA, and a user that may only
# read services and ask for a check now.
node=zentu-test
password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
icinga_env icinga2 pki new-cert --cn "$node" --key "$I/state/certs/$node.key" \
  --cert "$I/state/certs/$node.crt" >"$I/pki.log" 2>&1 || fail "icinga2 pki new-cert: $(cat "$I/pki.log")"
cp "$I/state/certs/$node.crt" "$I/state/certs/ca.crt"

# The stock icinga2.conf's includes and templates; hosts for each case: the host's IPv4 address
# (alive), its IPv6 address only (alive, probed in brackets), no address at all (UNKNOWN), and
# one host naming several servers (alive, refused).
cat >"$I/icinga2.conf" <<CONF
const NodeName = "$node"
include "/etc/icinga2/constants.conf"
include <itl>
include <plugins>
include <plugins-contrib>
include "/etc/icinga2/conf.d/templates.conf"
object CheckerComponent "checker" { }
object Endpoint NodeName { }
object Zone ZoneName { endpoints = [ NodeName ] }
object ApiListener "api" {
  bind_host = "127.0.0.1"
  bind_port = 5665
}
object ApiUser "test" {
  password = "$password"
  permissions = [ "objects/query/Service", "actions/reschedule-check" ]
}
template Host "test-host" {
  import "generic-host"
  check_command = "dummy"
}
object Host "v4" {
  import "test-host"
  address = "127.0.0.1"
  vars.whois = true
}
object Host "v6" {
  import "test-host"
  address6 = "::1"
  vars.whois = true
}
object Host "none" {
  import "test-host"
  vars.whois = true
}
object Host "node" {
  import "test-host"
  vars.whois_servers = [ "127.0.0.1", "127.0.0.2" ]
}
include "$EXAMPLES/icinga2/zentu-whois.conf"
CONF
icinga_in "$I/state" daemon -C -c "$I/icinga2.conf" >"$I/validate.log" 2>&1 ||
  fail "icinga2 rejects the configuration: $(tail -20 "$I/validate.log")"

start_responder "$RESPONDER" -l 127.0.0.1 -l ::1 --lifetime 170
icinga_in "$I/state" daemon -c "$I/icinga2.conf" >"$I/daemon.log" 2>&1 &
PIDS+=($!)

# Forces a check of every service, waits until each has a result, and compares the services, their
# states and their plugin outputs with what an operator must see. The record's description of a
# system error is left open.
record='\d{4}/\d\d/\d\d \d\d:\d\d:\d\d '
python3 "$(dirname "$0")/icinga2_services.py" "$password" "$I/state/certs/ca.crt" "$record" \
  >"$I/api.log" 2>&1 ||
  fail "$(cat "$I/api.log") $(tail -5 "$I/daemon.log")"
echo "PASS: icinga2 shows v4, v6 and node's 127.0.0.1 OK, 127.0.0.2 CRITICAL, none UNKNOWN"
