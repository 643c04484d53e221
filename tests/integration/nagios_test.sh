#!/bin/bash
# Integration test: the shipped Nagios 4 definitions (the package's commands and the example's
# hosts and services), dropped into Debian's stock conf.d, pass
# `nagios4 -v` with the stock nagios.cfg; then Nagios runs them against the bundled responder and
# records the states, and alerts whose text is the check's log record.
# Usage: nagios_test.sh ZENTU_WHOIS RESPONDER EXAMPLES_DIR
set -euo pipefail
CHECK=$1 RESPONDER=$2 EXAMPLES=$3
COMMANDS=$(cd "$(dirname "$0")/../../packaging/nagios" && pwd)/zentu-whois.cfg
. "$(dirname "$0")/lib.sh"
need nagios4 unshare ip mount
STOCK=/etc/nagios4/nagios.cfg
# The stock configuration is readable by root and the nagios group only.
for path in "$STOCK" /etc/nagios4/resource.cfg /var/lib/nagios4/spool/checkresults; do
  [ -r "$path" ] || missing "read access to $path (nagios4-common; root)"
done
enter_netns "$@"

# The stock conf.d is empty; in this test's private mount namespace a tmpfs stands in for it.
mount -t tmpfs -o mode=0755 tmpfs /etc/nagios4/conf.d
cp "$EXAMPLES/nagios4/zentu-whois.cfg" /etc/nagios4/conf.d/
cp "$COMMANDS" /etc/nagios4/conf.d/zentu-whois-commands.cfg
N=$TMP/nagios
mkdir -p "$N"
nagios4 -v "$STOCK" >"$N/verify.log" 2>&1 ||
  fail "nagios4 -v rejects the example: $(tail -20 "$N/verify.log")"
grep -qx 'Total Warnings: 0' "$N/verify.log" || fail "nagios4 -v warns: $(grep -i warning "$N/verify.log")"

# The run: the example pointed at this build and at loopback (whois1 and [::1] alive, 127.0.0.2
# refused), under a copy of the stock nagios.cfg whose state, log and lock paths lie in the temp
# folder, run as this user, with no syslog, notifications or update check. Checks are forced
# through the command file; results are collected and status.dat written every second.
sed -e "s|/usr/bin/zentu-whois|$CHECK|" "$COMMANDS" >/etc/nagios4/conf.d/zentu-whois-commands.cfg
sed -e 's|192\.0\.2\.43|127.0.0.1|' \
  -e 's|whois\.example\.net|127.0.0.2|g' -e 's|2001:db8::43|::1|g' \
  "$EXAMPLES/nagios4/zentu-whois.cfg" >/etc/nagios4/conf.d/zentu-whois.cfg
mkdir -p "$N/lib/spool/checkresults" "$N/lib/rw" "$N/log/archives" "$N/run"
sed -e "s|/var/lib/nagios4|$N/lib|" -e "s|/var/log/nagios4|$N/log|" -e "s|/var/run/nagios4|$N/run|" \
  -e "s|^nagios_user=.*|nagios_user=$(id -un)|" -e "s|^nagios_group=.*|nagios_group=$(id -gn)|" \
  -e 's|^use_syslog=.*|use_syslog=0|' -e 's|^enable_notifications=.*|enable_notifications=0|' \
  -e 's|^check_for_updates=.*|check_for_updates=0|' -e 's|^temp_path=.*|temp_path='"$N"'|' \
  -e 's|^status_update_interval=.*|status_update_interval=1|' \
  -e 's|^check_result_reaper_frequency=.*|check_result_reaper_frequency=1|' \
  "$STOCK" >"$N/nagios.cfg"
echo "query_socket=$N/lib/rw/nagios.qh" >>"$N/nagios.cfg"
# Shell syntax in an address or a server argument stays text: the redirection makes Nagios run the
# command line through /bin/sh, and the single quotes around the macros keep it one word.
hostile="127.0.0.1 \$(touch $N/pwned) \`touch $N/pwned\` && touch $N/pwned | touch $N/pwned > $N/pwned"
cat >/etc/nagios4/conf.d/hostile.cfg <<CFG
define host {
    use                     generic-host
    host_name               hostile
    address                 $hostile
    max_check_attempts      3
    contact_groups          admins
}
define service {
    use                     generic-service
    host_name               hostile
    service_description     whois
    check_command           zentu_whois
}
define service {
    use                     generic-service
    host_name               localhost
    service_description     whois hostile
    check_command           zentu_whois_server!$hostile
}
CFG
! grep -n '/var/\(lib\|log\|run\)/nagios4' "$N/nagios.cfg" || fail "a state path is left in the run's nagios.cfg"

start_responder "$RESPONDER" -l 127.0.0.1 -l ::1 --lifetime 170
nagios4 "$N/nagios.cfg" >"$N/console.log" 2>&1 &
PIDS+=($!)
services=("whois1;whois" "localhost;whois 127.0.0.2" "localhost;whois [::1]" "hostile;whois"
  "localhost;whois hostile")
wait_for 300 test -p "$N/lib/rw/nagios.cmd" ||
  fail "nagios did not open its command file: $(tail -5 "$N/log/nagios.log")"
now=$(date +%s)
for service in "${services[@]}"; do
  echo "[$now] SCHEDULE_FORCED_SVC_CHECK;$service;$now" >"$N/lib/rw/nagios.cmd"
done

# field HOST;SERVICE KEY: a value of the service in status.dat, once it has been checked.
field() {
  awk -v service="$1" -v key="$2" '
    /^servicestatus \{/ { block = 1; h = ""; s = ""; checked = ""; value = "" }
    block && /^\thost_name=/ { h = substr($0, index($0, "=") + 1) }
    block && /^\tservice_description=/ { s = substr($0, index($0, "=") + 1) }
    block && /^\thas_been_checked=/ { checked = substr($0, index($0, "=") + 1) }
    block && index($0, "\t" key "=") == 1 { value = substr($0, index($0, "=") + 1) }
    block && /^\t\}/ { if (h ";" s == service && checked == "1") print value; block = 0 }
  ' "$N/lib/status.dat" 2>/dev/null
}
checked() { [ -n "$(field "$1" current_state)" ]; }
for service in "${services[@]}"; do
  wait_for 600 checked "$service" ||
    fail "$service: no check result in status.dat: $(tail -5 "$N/log/nagios.log")"
done

# The plugin output is the log record; the empty line that ends it and the two metric lines are the
# long output (newlines written as \n in status.dat). The reason of a failure is left open.
record='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '
alive="^${record}OK: whois replied 'alive'\$"
refused="^${record}ERROR: could not connect to 127\\.0\\.0\\.2:43: .+\$"
expect() {
  local service=$1 state=$2 output=$3 available=$4 actual long
  actual=$(field "$service" current_state)
  [ "$actual" = "$state" ] || fail "$service: state $actual, expected $state: $(field "$service" plugin_output)"
  actual=$(field "$service" plugin_output)
  [[ $actual =~ $output ]] || fail "$service: plugin output '$actual'"
  long=$(field "$service" long_plugin_output)
  local metrics="^\\\\nzentu\\.whois\\.available $available ([0-9]+)"
  metrics+="\\\\nzentu\\.whois\\.duration [0-9]+ ([0-9]+)\$"
  if ! [[ $long =~ $metrics ]] || [ "${BASH_REMATCH[1]}" != "${BASH_REMATCH[2]}" ]; then
    fail "$service: long output '$long'"
  fi
}
expect "whois1;whois" 0 "$alive" 1
expect "localhost;whois [::1]" 0 "$alive" 1
expect "localhost;whois 127.0.0.2" 2 "$refused" 0
for service in "hostile;whois" "localhost;whois hostile"; do
  expect "$service" 2 "^${record}ERROR: could not connect to " 0
done
[ ! -e "$N/pwned" ] || fail "the shell ran a command from an address or an argument"

# The alert in Nagios's log carries the reason.
alert="^\\[[0-9]+\\] SERVICE ALERT: localhost;whois 127\\.0\\.0\\.2;CRITICAL;SOFT;1;${refused:1}"
grep -E "$alert" "$N/log/nagios.log" >/dev/null ||
  fail "no alert with the record in nagios.log: $(grep 'SERVICE ALERT' "$N/log/nagios.log")"
! grep 'SERVICE ALERT: \(whois1\|localhost;whois \[\)' "$N/log/nagios.log" || fail "an alert for a live server"
echo "PASS: nagios4 -v accepts the example in the stock conf.d; Nagios shows whois1 and [::1] OK,"\
  "127.0.0.2 CRITICAL with the record in its alert"
