#!/bin/bash
# Integration test: the distributed Icinga 2 example in two real daemons, a master and a
# satellite, each with its own configuration and state in a mount namespace of its own, on two
# loopback addresses: the satellite runs check_zentu_whois against a live and a dead server, the
# master shows each result over its REST API and its GraphiteWriter stores the performance data
# in a real carbon-cache.
# Usage: icinga2_distributed_test.sh CHECK_ZENTU_WHOIS RESPONDER EXAMPLES_DIR COMMAND_CONF
set -euo pipefail
PLUGIN=$1 RESPONDER=$2 EXAMPLES=$3 COMMAND_CONF=$4
. "$(dirname "$0")/lib.sh"
need icinga2 carbon-cache whisper-fetch python3 unshare ip mount cmp curl
for path in /etc/icinga2/icinga2.conf /var/lib/icinga2 /var/cache/icinga2 /var/log/icinga2 \
  "$ICINGA_CONTRIB"; do
  [ -r "$path" ] || missing "read access to $path (icinga2-common; root)"
done
enter_netns "$@"

DIST=$EXAMPLES/icinga2/distributed
M=master1.example.net S=satellite1.example.net
MASTER_IP=127.0.0.2 SATELLITE_IP=127.0.0.3

# Both nodes have the package: its two command files in plugins-contrib.d, the plugin's pointed at
# this build.
sed "s|PluginDir + \"/check_zentu_whois\"|\"$PLUGIN\"|" "$EXAMPLES/icinga2/check_zentu_whois.conf" \
  >"$TMP/check_zentu_whois.conf"
grep -qF "\"$PLUGIN\"" "$TMP/check_zentu_whois.conf" || fail "the plugin's path was not set"
icinga_contrib "$TMP/contrib" "$COMMAND_CONF" "$TMP/check_zentu_whois.conf"

# Each node starts from the stock /etc/icinga2 and empty state folders.
for node in master satellite; do
  mkdir -p "$TMP/$node"/{etc,lib/certs,cache,log,spool}
  cp -a /etc/icinga2/. "$TMP/$node/etc/"
done

# on_node NODE COMMAND...: runs COMMAND by icinga_env in a mount namespace of its own, where the
# node's folders stand at Icinga's paths and /run is private (a host may have no /run/icinga2).
on_node() {
  # shellcheck disable=SC2016  # expanded by the inner shell
  icinga_env unshare -m -- "$BASH" -c '
    set -e
    n=$1
    shift
    for pair in etc:/etc/icinga2 lib:/var/lib/icinga2 cache:/var/cache/icinga2 \
      log:/var/log/icinga2 spool:/var/spool/icinga2; do
      if [ -d "${pair#*:}" ]; then mount --bind "$n/${pair%%:*}" "${pair#*:}"; fi
    done
    mount -t tmpfs tmpfs /run
    mkdir -p /run/icinga2/cmd
    exec "$@"' on_node "$TMP/$1" "${@:2}"
}

# step NODE NAME COMMAND...: COMMAND on NODE, its output kept in NODE/NAME.log for the failure.
step() {
  on_node "$1" "${@:3}" >"$TMP/$1/$2.log" 2>&1 || fail "$1: $2: $(tail -20 "$TMP/$1/$2.log")"
}

# last_log NODE: the end of NODE's daemon output, for a failure.
last_log() { tail -20 "$TMP/$1/daemon.log"; }

# install_example NODE: the example's zones.conf and zones.d/, as shipped, in NODE's /etc/icinga2.
install_example() {
  cp "$DIST/zones.conf" "$TMP/$1/etc/zones.conf"
  rm -rf "$TMP/$1/etc/zones.d"
  cp -r "$DIST/zones.d" "$TMP/$1/etc/zones.d"
}

# The example's addresses made this test's loopback ones: the master, a live server (the
# responder) and a dead one (nothing listens on ::1).
to_loopback() {
  sed -i -e "s/\"192\\.0\\.2\\.10\"/\"$MASTER_IP\"/" -e 's/"198\.51\.100\.43"/"127.0.0.1"/' \
    -e 's/"2001:db8::43"/"::1"/' "$@"
}

# shellcheck disable=SC2119 # no files: start_carbon's own schema, every series in 1 s points
start_carbon
start_responder "$RESPONDER" -l 127.0.0.1 --lifetime 170

# The master, set up as a new master is; the example validates as shipped, then runs with loopback
# addresses, an API user, and a host of the master's zone whose check the master sends to the
# satellite through command_endpoint.
step master setup icinga2 node setup --master --cn "$M" --zone master \
  --listen "$MASTER_IP,5665" --disable-confd
step master graphite icinga2 feature enable graphite
install_example master
step master validate-shipped icinga2 daemon -C
to_loopback "$TMP/master/etc/zones.conf" "$TMP/master/etc/zones.d/satellite/hosts.conf"
password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
mkdir -p "$TMP/master/etc/zones.d/master"
cat >"$TMP/master/etc/zones.d/master/test.conf" <<CONF
object ApiUser "test" {
  password = "$password"
  permissions = [ "objects/query/Service", "actions/reschedule-check", "status/query" ]
}
object Host "from-agent" {
  import "whois-server"
  address = "127.0.0.1"
  vars.whois_agents = [ "$S" ]
}
CONF
step master validate icinga2 daemon -C
on_node master icinga2 daemon >"$TMP/master/daemon.log" 2>&1 &
PIDS+=($!)
MASTER=$!
master_listens() {
  kill -0 "$MASTER" 2>/dev/null || fail "the master ended: $(last_log master)"
  (exec 6<>"/dev/tcp/$MASTER_IP/5665") 2>/dev/null
}
wait_for 600 master_listens || fail "the master did not listen: $(last_log master)"
# Icinga 2.14's GraphiteWriter connects only some seconds after the start and drops what comes
# before: no check runs until the master's API says it is connected.
graphite_connected() {
  local status
  status=$(curl -sf --cacert "$TMP/master/lib/ca/ca.crt" --resolve "$M:5665:$MASTER_IP" \
    -u "test:$password" "https://$M:5665/v1/status/GraphiteWriter") || return 1
  grep -q '"connected":true' <<<"$status"
}
wait_for 300 graphite_connected || fail "the master's GraphiteWriter did not connect: $(last_log master)"

# The satellite, set up as a new satellite is: its own key, the master's certificate (checked
# against the master's own file, as one compares the fingerprint), a ticket from the master, and
# node setup, which has the master sign the certificate.
certs=/var/lib/icinga2/certs
step satellite new-cert icinga2 pki new-cert --cn "$S" --key "$certs/$S.key" --cert "$certs/$S.crt"
step satellite save-cert icinga2 pki save-cert --host "$MASTER_IP" --port 5665 \
  --trustedcert "$certs/trusted-parent.crt"
cmp -s "$TMP/satellite/lib/certs/trusted-parent.crt" "$TMP/master/lib/certs/$M.crt" ||
  fail "the certificate saved from the master is not the master's"
ticket=$(on_node master icinga2 pki ticket --cn "$S" 2>"$TMP/master/ticket.log") ||
  fail "master: ticket: $(cat "$TMP/master/ticket.log")"
step satellite setup icinga2 node setup --ticket "$ticket" --cn "$S" --zone satellite \
  --endpoint "$M,$MASTER_IP,5665" --parent_zone master --parent_host "$MASTER_IP,5665" \
  --trustedcert "$certs/trusted-parent.crt" --listen "$SATELLITE_IP,5665" \
  --accept-config --accept-commands --disable-confd
[ -s "$TMP/satellite/lib/certs/ca.crt" ] || fail "node setup left the satellite without the CA"

# The satellite with the whole example as shipped validates too; then it keeps zones.conf only and
# receives zones.d from the master.
install_example satellite
step satellite validate-shipped icinga2 daemon -C
rm -rf "$TMP/satellite/etc/zones.d"/*
to_loopback "$TMP/satellite/etc/zones.conf"
# The test asks the satellite for its first checks at once (a satellite takes no next check time
# from its parent in its first minute): an API user that may do only that.
cat >"$TMP/satellite/etc/api-user.conf" <<CONF
object ApiUser "test" {
  password = "$password"
  permissions = [ "actions/reschedule-check" ]
}
CONF
echo 'include "api-user.conf"' >>"$TMP/satellite/etc/icinga2.conf"
on_node satellite icinga2 daemon >"$TMP/satellite/daemon.log" 2>&1 &
PIDS+=($!)
SATELLITE=$!

# Over both nodes' APIs, forces a check of every service (repeated until the satellite has the
# synced objects); over the master's, waits for a result of each and compares the services, their
# states, outputs and performance data with what an operator must see, and check_source with the
# satellite. The time value's digits and unit are left open, and whether a failed probe has one.
python3 "$(dirname "$0")/icinga2_distributed_services.py" "$password" "$TMP/master/lib/ca/ca.crt" \
  "$MASTER_IP" "$SATELLITE_IP" "$S" >"$TMP/api.log" 2>&1 ||
  fail "$(cat "$TMP/api.log") master: $(last_log master) satellite: $(last_log satellite)"

# The satellite holds the global templates as shipped, sent by the master, and validates what it
# received.
zones=$TMP/satellite/lib/api/zones
for file in global-templates/whois-templates.conf global-templates/whois-services.conf; do
  cmp -s "$DIST/zones.d/$file" "$zones/${file%%/*}/_etc/${file#*/}" ||
    fail "the satellite did not receive $file unchanged: $(find "$zones" -type f)"
done
step satellite validate-synced icinga2 daemon -C

# The master's GraphiteWriter: icinga2.HOST.services.SERVICE.COMMAND.perfdata.LABEL.value, the
# host's dots made _.
path() { echo "icinga2.$1.services.whois.zentu_whois_plugin.perfdata.$2.value"; }
has_points() {
  kill -0 "$MASTER" 2>/dev/null || fail "the master ended: $(last_log master)"
  kill -0 "$SATELLITE" 2>/dev/null || fail "the satellite ended: $(last_log satellite)"
  [ -n "$(series "$(path "$1" "$2")")" ]
}
for host in whois1_example_net whois2_example_net; do
  wait_for 600 has_points "$host" available ||
    fail "no $(path "$host" available) in whisper: $(last_log master)"
done
wait_for 600 has_points whois1_example_net time || fail "no $(path whois1_example_net time)"
live=$(series "$(path whois1_example_net available)" | awk '{ print $1 + 0 }' | sort -u)
dead=$(series "$(path whois2_example_net available)" | awk '{ print $1 + 0 }' | sort -u)
[ "$live" = 1 ] || fail "whois1's available series: $live, expected 1 throughout"
[ "$dead" = 0 ] || fail "whois2's available series: $dead, expected 0 throughout"
echo "PASS: the satellite $S ran every check; the master shows whois1 OK, whois2 CRITICAL and"\
  "from-agent OK, and stored available 1 and 0 in Graphite"
