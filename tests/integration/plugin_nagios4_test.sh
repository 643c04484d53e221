#!/bin/bash
# Integration test: Nagios 4 runs check_zentu_whois through the shipped command definitions and
# writes the plugin's output and performance data to its service perfdata file, which the test
# reads: OK with the thresholds and the time in seconds to the microsecond for a healthy
# responder, CRITICAL with available=0 and no time for a refused connection; through the query
# command, a registry's whois on port 4321 that answers only the query example.test, OK with the
# phases and size.
# Usage: plugin_nagios4_test.sh CHECK_ZENTU_WHOIS RESPONDER EXAMPLES_DIR
set -euo pipefail
PLUGIN=$1 RESPONDER=$2 EXAMPLES=$3
COMMANDS=$(cd "$(dirname "$0")/../../packaging/nagios" && pwd)/zentu-whois.cfg
. "$(dirname "$0")/lib.sh"
need nagios4 unshare ip
enter_netns "$@"

# The package's commands, pointed at this build, and the example's service for whois1, plus a host
# with nothing listening on port 43 and the registry's host, which the query command checks.
# Intervals are in seconds here (interval_length=1).
N=$TMP/nagios
mkdir -p "$N"
cp "$EXAMPLES/nagios4/check_zentu_whois.cfg" "$N/check_zentu_whois.cfg"
sed "s|/usr/lib/nagios/plugins/check_zentu_whois|$PLUGIN|" "$COMMANDS" >"$N/commands.cfg"
cat >"$N/objects.cfg" <<'CFG'
define host {
    use                     generic-host
    host_name               whois1
    address                 127.0.0.1
}
define host {
    use                     generic-host
    host_name               whois-refused
    address                 127.0.0.2
}
define service {
    use                     generic-service
    host_name               whois-refused
    service_description     whois-plugin
    check_command           check_zentu_whois_plugin!2!5
    check_interval          5
    retry_interval          1
    max_check_attempts      3
}
define host {
    use                     generic-host
    host_name               registry
    address                 127.0.0.3
}
define service {
    use                     generic-service
    host_name               registry
    service_description     whois-plugin
    check_command           check_zentu_whois_plugin_query!4321!example.test!Domain Name:
    check_interval          5
    retry_interval          1
    max_check_attempts      3
}
CFG
# Each check result goes to the service perfdata file as it comes in, one line per check.
nagios_config "$N" "$N/objects.cfg" "$N/commands.cfg" "$N/check_zentu_whois.cfg" <<CFG
process_performance_data=1
service_perfdata_file=$N/service-perfdata
service_perfdata_file_mode=a
service_perfdata_file_template=\$HOSTNAME\$\t\$SERVICEDESC\$\t\$SERVICESTATE\$\t\$SERVICEOUTPUT\$\t\$SERVICEPERFDATA\$
CFG

nagios4 -v "$N/nagios.cfg" >"$N/verify.log" 2>&1 || fail "nagios4 -v rejects the configuration: $(cat "$N/verify.log")"

start_responder "$RESPONDER" -l 127.0.0.1 --lifetime 120
start_query_server 127.0.0.3 4321 example.test $'Domain Name: EXAMPLE.TEST\r\n'
nagios4 "$N/nagios.cfg" >"$N/console.log" 2>&1 &
PIDS+=($!)
NAGIOS=$!

# Ask for the three hosts' checks now instead of waiting for the first scheduled run.
wait_for 100 test -p "$N/rw/nagios.cmd" || fail "nagios did not open its command file: $(cat "$N/nagios.log")"
now=$(date +%s)
for host in whois1 whois-refused registry; do
  echo "[$now] SCHEDULE_FORCED_SVC_CHECK;$host;whois-plugin;$now" >"$N/rw/nagios.cmd"
done

# The host's first line in the perfdata file, once Nagios has written it.
line() { grep -m1 "^$1	" "$N/service-perfdata" 2>/dev/null || true; }
written() {
  kill -0 "$NAGIOS" 2>/dev/null || fail "nagios ended: $(tail -5 "$N/nagios.log")"
  [ -n "$(line "$1")" ]
}
for host in whois1 whois-refused registry; do
  wait_for 300 written "$host" || fail "$host: nothing in the perfdata file: $(tail -5 "$N/nagios.log")"
done

# Nagios splits the plugin's line at "|": the output before it, the performance data after.
ok=$(line whois1)
pattern=$'^whois1\twhois-plugin\tOK\tWHOIS OK - whois replied \'alive\' in 0\\.([0-9]{3}) s\ttime=0\\.([0-9]{3})[0-9]{3}s;2\\.000000;5\\.000000;0\\.000000;20\\.000000 available=1;;;0;1$'
if ! [[ $ok =~ $pattern ]] || [ "${BASH_REMATCH[1]}" != "${BASH_REMATCH[2]}" ]; then
  fail "whois1: perfdata line '$ok'"
fi
refused=$(line whois-refused)
expected=$'whois-refused\twhois-plugin\tCRITICAL\tWHOIS CRITICAL - could not connect to 127.0.0.2:43: Connection refused\tavailable=0;;;0;1'
[ "$refused" = "$expected" ] || fail "whois-refused: perfdata line '$refused'"
registry=$(line registry)
phase='=[0-9]+\.[0-9]{6}s;;;0\.000000'
pattern=$'^registry\twhois-plugin\tOK\tWHOIS OK - whois replied \'Domain Name:\' in [0-9]+\.[0-9]{3} s\ttime=[0-9]+\.[0-9]{6}s;;;0\.000000;20\.000000 available=1;;;0;1'" time_resolve$phase time_connect$phase time_firstbyte$phase time_transfer$phase size=27B;;;0\$"
[[ $registry =~ $pattern ]] || fail "registry: perfdata line '$registry'"
echo "PASS: nagios wrote the plugin's perfdata: '${ok##*	}', '${refused##*	}' and '${registry##*	}'"
