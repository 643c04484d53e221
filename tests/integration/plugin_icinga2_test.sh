#!/bin/bash
# Integration test: a real Icinga 2 daemon runs check_zentu_whois through the shipped
# CheckCommand, and its own GraphiteWriter stores the plugin's performance data in a real
# carbon-cache: the time and available series (and the state) are read back with whisper-fetch,
# with the time's maximum, the plugin's -t. A server that holds the connection open is CRITICAL
# with the plugin's reason, within the command's own timeout. A registry's whois on another port,
# asked its own query and texts, adds the phases. Icinga logs none of the performance data as
# invalid.
# Usage: plugin_icinga2_test.sh CHECK_ZENTU_WHOIS RESPONDER EXAMPLES_DIR
set -euo pipefail
PLUGIN=$1 RESPONDER=$2 EXAMPLES=$3
. "$(dirname "$0")/lib.sh"
need icinga2 carbon-cache whisper-fetch python3 unshare ip
enter_netns "$@"

# shellcheck disable=SC2119 # no files: start_carbon's own schema, every series in 1 s points
start_carbon
# The servers: one that replies after 0.3 s (past the warning threshold), the bundled responder
# on ::1 (reached through an IPv6-only host address, and with -6 through a host that has both),
# nothing on 127.0.0.2, and on 127.0.0.3 one that holds the connection and a registry's whois.
start_slow_server 127.0.0.1 0.3
start_responder "$RESPONDER" -l ::1 --lifetime 170
# Reads the query and holds the connection open past the plugin's 10 s limit for the reply.
start_slow_server 127.0.0.3 60
# A registry's whois on 127.0.0.3 port 4321 that answers the query example.test (27 bytes), and
# nothing else: the port, the query, each text of the array and -A must reach the plugin.
start_query_server 127.0.0.3 4321 example.test $'Domain Name: EXAMPLE.TEST\r\n'

# The shipped CheckCommand as the package installs it, with PluginDir pointed at this build.
I=$TMP/icinga
mkdir -p "$I/state/icinga2" "$I/outputs"
cat >"$I/icinga2.conf" <<CONF
const PluginDir = "$(dirname "$PLUGIN")"
include <itl>
include <plugins>
include "$EXAMPLES/icinga2/check_zentu_whois.conf"

object CheckerComponent "checker" { }
object GraphiteWriter "carbon" {
  host = "127.0.0.1"
  port = 2003
  enable_send_metadata = true
  enable_send_thresholds = true
}
object PerfdataWriter "outputs" {
  service_perfdata_path = "$I/outputs/service"
  service_temp_path = "$I/outputs/service.tmp"
  service_format_template = "\$host.name\$ \$service.state\$ \$service.output\$"
  rotation_interval = 1s
}

template Host "whois-host" {
  check_command = "dummy"
  enable_active_checks = false
}
template Service "whois-service" {
  check_command = "zentu_whois_plugin"
  check_interval = 2s
  retry_interval = 2s
  max_check_attempts = 1
}
object Host "slow" {
  import "whois-host"
  address = "127.0.0.1"
}
object Host "v6" {
  import "whois-host"
  address6 = "::1"
}
object Host "refused" {
  import "whois-host"
  address = "127.0.0.2"
}
object Host "dual" {
  import "whois-host"
  address = "127.0.0.2"
  address6 = "::1"
}
object Host "held" {
  import "whois-host"
  address = "127.0.0.3"
}
object Host "no-address" {
  import "whois-host"
}
object Host "registry" {
  import "whois-host"
  address = "127.0.0.3"
}
object Host "registry-all" {
  import "whois-host"
  address = "127.0.0.3"
}
object Service "whois" {
  import "whois-service"
  host_name = "no-address"
}
object Service "whois" {
  import "whois-service"
  host_name = "slow"
  vars.zentu_whois_plugin_warning = 0.1
  vars.zentu_whois_plugin_critical = 10
}
object Service "whois" {
  import "whois-service"
  host_name = "v6"
  vars.zentu_whois_plugin_timeout = 5
}
object Service "whois" {
  import "whois-service"
  host_name = "refused"
}
object Service "whois" {
  import "whois-service"
  host_name = "held"
}
object Service "whois" {
  import "whois-service"
  host_name = "dual"
  vars.zentu_whois_plugin_ipv6 = true
}
template Service "registry-service" {
  vars.zentu_whois_plugin_port = 4321
  vars.zentu_whois_plugin_query = "example.test"
  vars.zentu_whois_plugin_expect = [ "Registrar:", "Domain Name:" ]
  vars.zentu_whois_plugin_extended = true
}
object Service "whois" {
  import "whois-service"
  import "registry-service"
  host_name = "registry"
}
object Service "whois" {
  import "whois-service"
  import "registry-service"
  host_name = "registry-all"
  vars.zentu_whois_plugin_all = true
}
CONF
icinga_in "$I/state" daemon -C -c "$I/icinga2.conf" >"$I/validate.log" 2>&1 ||
  fail "icinga2 rejects the configuration: $(cat "$I/validate.log")"
icinga_in "$I/state" daemon -c "$I/icinga2.conf" >"$I/daemon.log" 2>&1 &
PIDS+=($!)
ICINGA=$!

# The GraphiteWriter's paths: icinga2.HOST.services.SERVICE.COMMAND. and perfdata.LABEL.value,
# perfdata.LABEL.max or metadata.state.
path() { echo "icinga2.$1.services.whois.zentu_whois_plugin.$2"; }
has_points() {
  kill -0 "$ICINGA" 2>/dev/null || fail "icinga2 ended: $(tail -20 "$I/daemon.log")"
  [ -n "$(series "$(path "$1" "$2")")" ]
}
for host in slow v6 refused dual registry registry-all; do
  for metric in perfdata.available.value metadata.state; do
    wait_for 600 has_points "$host" "$metric" ||
      fail "no $(path "$host" "$metric") in whisper: $(tail -20 "$I/daemon.log")"
  done
done
for host in slow v6; do
  for metric in perfdata.time.value perfdata.time.max; do
    wait_for 600 has_points "$host" "$metric" ||
      fail "no $(path "$host" "$metric") in whisper: $(tail -20 "$I/daemon.log")"
  done
done
for metric in time_resolve time_connect time_firstbyte time_transfer size; do
  wait_for 600 has_points registry "perfdata.$metric.value" ||
    fail "no $(path registry "perfdata.$metric.value") in whisper: $(tail -20 "$I/daemon.log")"
done

# every HOST METRIC AWK_TEST: each stored point of the series passes the test on v. A time is in
# seconds: the slow server's at least its 0.3 s delay, and below the probe's own bound (the
# slow service's critical 10 s, where a time in milliseconds would be 300 or more); the fast
# one's below its service's 5 s timeout. How fast a probe is depends on the machine: the
# relation below tells the two servers apart instead of a bound on the fast one.
every() {
  local values
  values=$(series "$(path "$1" "$2")")
  awk -v test="$3" '{ v = $1 + 0 } test == "slow-time" && !(v >= 0.3 && v < 10) { exit 1 }
                    test == "fast-time" && !(v >= 0 && v < 5) { exit 1 }
                    test ~ /^=/ && v != substr(test, 2) + 0 { exit 1 }' <<<"$values" ||
    fail "$(path "$1" "$2") should be $3 throughout: $(tr '\n' ' ' <<<"$values")"
}
every slow perfdata.time.value slow-time
every slow perfdata.available.value =1
every slow metadata.state =1
every v6 perfdata.time.value fast-time
# The time is the probe's own: the fast server's quickest probe is quicker than the slow one's,
# which waits 0.3 s more for the same exchange.
fast=$(series "$(path v6 perfdata.time.value)" | sort -g | head -n 1)
slow=$(series "$(path slow perfdata.time.value)" | sort -g | head -n 1)
awk -v fast="$fast" -v slow="$slow" 'BEGIN { exit !(fast + 0 < slow + 0) }' ||
  fail "the fast server's quickest time $fast is not below the slow one's $slow"
every v6 perfdata.available.value =1
every v6 metadata.state =0
# A probe that failed before a complete reply has no time: a gap, not a fast reply.
[ -z "$(series "$(path refused perfdata.time.value)")" ] ||
  fail "the refused probe stored a time: $(series "$(path refused perfdata.time.value)" | tr '\n' ' ')"
every refused perfdata.available.value =0
every refused metadata.state =2
# IPv6 only: the host's address6 is probed with -6, not its refused IPv4 address.
every dual perfdata.available.value =1
every dual metadata.state =0
# The registry: port 4321, the query example.test, either text of the array (-e twice) and the
# phases (-X) reached the plugin; with -A the missing "Registrar:" makes it CRITICAL.
every registry perfdata.available.value =1
every registry metadata.state =0
every registry perfdata.size.value =27
every registry perfdata.time_firstbyte.value fast-time
every registry-all perfdata.available.value =0
every registry-all metadata.state =2
# A host without any address is UNKNOWN, and nothing was probed (the node's own port 43 would
# answer: the responder listens on ::1).
wait_for 600 has_points no-address metadata.state || fail "no state for the host without address"
every no-address metadata.state =3
[ -z "$(series "$(path no-address perfdata.available.value)")" ] ||
  fail "the host without address was probed"
# The time's maximum is the plugin's -t: the default 20, and 5 where the service sets
# vars.zentu_whois_plugin_timeout.
every slow perfdata.time.max =20
every v6 perfdata.time.max =5

# A server that holds the connection open: the plugin gives up on the reply at its 10 s limit,
# within the command's timeout, which leaves room for the plugin's whole bound of 20 s (-t); so
# Icinga shows the plugin's CRITICAL and reason, not its own UNKNOWN "Timeout exceeded".
timeout=$(sed -nE 's/^\s*timeout = ([0-9]+)s$/\1/p' "$EXAMPLES/icinga2/check_zentu_whois.conf")
{ [ -n "$timeout" ] && [ "$timeout" -gt 20 ]; } ||
  fail "the CheckCommand's timeout '$timeout' s leaves no room for the plugin's 20 s"
held_output() { cat "$I/outputs"/service.[0-9]* 2>/dev/null | grep '^held ' | head -1; }
wait_for 600 held_output >/dev/null || fail "no check result for the held connection: $(tail -20 "$I/daemon.log")"
[ "$(held_output)" = "held CRITICAL WHOIS CRITICAL - could not read data from whois: reply not complete within the 10 s limit" ] ||
  fail "the held connection: '$(held_output)'"
for metric in metadata.state perfdata.available.value; do
  wait_for 600 has_points held "$metric" || fail "no $(path held "$metric") in whisper"
done
every held metadata.state =2
every held perfdata.available.value =0

# Icinga 2 parses every performance datum the plugin wrote, a failed probe's too: its writers
# logged none as invalid, as they log the value U ("Ignoring invalid perfdata"), which it cannot
# convert to a number.
if grep -F 'invalid perfdata' "$I/daemon.log"; then
  fail "icinga2 refused performance data of the plugin"
fi

echo "PASS: icinga2's GraphiteWriter stored time and available: slow $(series "$(path slow perfdata.time.value)" | tail -1) s WARNING, v6 OK, refused CRITICAL with available 0 and no time, registry OK with its phases and CRITICAL with -A"
