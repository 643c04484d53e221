#!/bin/bash
# Integration test: Nagios 4 runs the check through the shipped command definition and records OK
# for a healthy responder and CRITICAL for a refused connection in its own status file.
# Usage: nagios_test.sh ZENTU_WHOIS RESPONDER EXAMPLES_DIR
set -euo pipefail
CHECK=$1 RESPONDER=$2 EXAMPLES=$3  # RESPONDER is used by start_responder
. "$(dirname "$0")/lib.sh"
need nagios4 unshare ip
enter_netns "$@"

# The shipped definitions, pointed at this build and at loopback, plus a second host with nothing
# listening on port 43. Intervals are in seconds here (interval_length=1).
N=$TMP/nagios
mkdir -p "$N/spool/checkresults" "$N/rw"
sed -e "s|/usr/bin/zentu-whois|$CHECK|" -e "s|192\.0\.2\.43|127.0.0.1|" \
  "$EXAMPLES/nagios4/zentu-whois.cfg" >"$N/zentu-whois.cfg"
cat >"$N/objects.cfg" <<CFG
define timeperiod {
    timeperiod_name 24x7
    alias           always
    monday          00:00-24:00
    tuesday         00:00-24:00
    wednesday       00:00-24:00
    thursday        00:00-24:00
    friday          00:00-24:00
    saturday        00:00-24:00
    sunday          00:00-24:00
}
define command {
    command_name    notify_nobody
    command_line    /bin/true
}
define contact {
    contact_name                    nobody
    host_notifications_enabled      0
    service_notifications_enabled   0
    host_notification_period        24x7
    service_notification_period     24x7
    host_notification_options       n
    service_notification_options    n
    host_notification_commands      notify_nobody
    service_notification_commands   notify_nobody
}
define host {
    name                    generic-host
    register                0
    max_check_attempts      1
    check_period            24x7
    contacts                nobody
    notification_period     24x7
    notifications_enabled   0
}
define service {
    name                    generic-service
    register                0
    check_period            24x7
    contacts                nobody
    notification_period     24x7
    notifications_enabled   0
}
define host {
    use                     generic-host
    host_name               whois-refused
    address                 127.0.0.2
}
define service {
    use                     generic-service
    host_name               whois-refused
    service_description     whois
    check_command           check_zentu_whois
    check_interval          5
    retry_interval          1
    max_check_attempts      3
}
CFG
user=$(id -un)
group=$(id -gn)
cat >"$N/nagios.cfg" <<CFG
log_file=$N/nagios.log
cfg_file=$N/objects.cfg
cfg_file=$N/zentu-whois.cfg
object_cache_file=$N/objects.cache
precached_object_file=$N/objects.precache
status_file=$N/status.dat
status_update_interval=1
temp_file=$N/nagios.tmp
temp_path=$N
lock_file=$N/nagios.lock
check_result_path=$N/spool/checkresults
state_retention_file=$N/retention.dat
retain_state_information=0
use_retained_program_state=0
command_file=$N/rw/nagios.cmd
query_socket=$N/rw/nagios.qh
log_archive_path=$N
debug_file=$N/debug.log
debug_level=0
check_external_commands=1
nagios_user=$user
nagios_group=$group
interval_length=1
max_service_check_spread=1
max_host_check_spread=1
service_check_timeout=30
enable_notifications=0
enable_flap_detection=0
process_performance_data=0
log_initial_states=1
use_syslog=0
check_for_updates=0
bare_update_check=0
enable_environment_macros=0
illegal_macro_output_chars=\`~\$&|'"<>
CFG

nagios4 -v "$N/nagios.cfg" >"$N/verify.log" 2>&1 || fail "nagios4 -v rejects the configuration: $(cat "$N/verify.log")"

start_responder -l 127.0.0.1 --lifetime 120
nagios4 "$N/nagios.cfg" >"$N/console.log" 2>&1 &
PIDS+=($!)

# Ask for both checks now instead of waiting for the first scheduled run.
wait_for 100 test -p "$N/rw/nagios.cmd" || fail "nagios did not open its command file: $(cat "$N/nagios.log")"
now=$(date +%s)
for host in whois1 whois-refused; do
  echo "[$now] SCHEDULE_FORCED_SVC_CHECK;$host;whois;$now" >"$N/rw/nagios.cmd"
done

# field HOST KEY: a value of the host's whois service in status.dat, once it has been checked.
field() {
  awk -v host="$1" -v key="$2" '
    /^servicestatus \{/ { block = 1; h = ""; checked = ""; value = "" }
    block && $0 ~ "^\thost_name=" { h = substr($0, index($0, "=") + 1) }
    block && $0 ~ "^\thas_been_checked=" { checked = substr($0, index($0, "=") + 1) }
    block && $0 ~ "^\t" key "=" { value = substr($0, index($0, "=") + 1) }
    block && /^\t\}/ { if (h == host && checked == "1") print value; block = 0 }
  ' "$N/status.dat" 2>/dev/null
}
checked() { [ -n "$(field "$1" current_state)" ]; }
for host in whois1 whois-refused; do
  wait_for 300 checked "$host" || fail "$host: no check result in status.dat: $(tail -5 "$N/nagios.log")"
done

# Nagios keeps standard output only: the first metric line is the plugin output, the second the
# long output; the state comes from the exit status.
state=$(field whois1 current_state) output=$(field whois1 plugin_output)
[ "$state" = 0 ] || fail "whois1: state $state ($output), expected 0 (OK)"
[[ $output =~ ^zentu\.whois\.available\ 1\ [0-9]+$ ]] || fail "whois1: plugin output '$output'"
state=$(field whois-refused current_state) output=$(field whois-refused plugin_output)
[ "$state" = 2 ] || fail "whois-refused: state $state ($output), expected 2 (CRITICAL)"
[[ $output =~ ^zentu\.whois\.available\ 0\ [0-9]+$ ]] || fail "whois-refused: plugin output '$output'"
long=$(field whois-refused long_plugin_output)
[[ $long =~ ^zentu\.whois\.duration\ 0\ [0-9]+$ ]] || fail "whois-refused: long output '$long'"
echo "PASS: nagios shows whois1 OK and whois-refused CRITICAL"
