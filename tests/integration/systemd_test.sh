#!/bin/bash
# Integration test: both unit pairs, zentu-whois@ (Carbon) and zentu-whois-textfile@
# (node_exporter), and the exporter's socket and service pass systemd-analyze verify, say what
# they promise (exit status 2 a success, the environment files, the instance as one argument after
# `--` and checked against what the files set, a start every minute; the withdraw service with
# the textfile unit's settings and sandbox; the exporter's settings, modules file, reload, restart and address), their
# sandboxes rate as hardened by systemd-analyze security, and each program, traced through probes
# of an IPv4 name and of an IPv6 server, with a delivery to an IPv4 and to an IPv6 Carbon, and a
# refused probe (the exporter: its scrapes of both, a reload and its stop), makes only system
# calls and opens only socket families that its unit's filters allow.
# Usage: systemd_test.sh ZENTU_WHOIS_GRAPHITE ZENTU_WHOIS_TEXTFILE ZENTU_WHOIS_EXPORTER RESPONDER
#        UNITS_DIR
set -euo pipefail
GRAPHITE=$(realpath "$1") TEXTFILE=$(realpath "$2") EXPORTER=$(realpath "$3") RESPONDER=$4 UNITS=$5
. "$(dirname "$0")/lib.sh"
need systemd-analyze strace nc unshare ip ss mount curl ps
enter_netns "$@"

# The settings of a shipped unit: unit_setting UNIT KEY prints each value of KEY; UNIT is a file
# name, or NAME for the template NAME@.service.
unit_setting() {
  local file=$1
  [[ $file == *.* ]] || file=$file@.service
  sed -n "s/^$2=//p" "$UNITS/$file"
}

# The command before each probe, and its removal, that fails the unit when an environment file set
# ZENTU_WHOIS_INSTANCE to another server than the instance.
# shellcheck disable=SC2016 # the units' own text
guard='/bin/sh -c '"'"'test "$$(systemd-escape --unescape -- "$$0")" = "$$1" || { echo "ZENTU_WHOIS_INSTANCE is set by an environment file; the instance names the server" >&2; exit 1; }'"'"' %i ${ZENTU_WHOIS_INSTANCE}'

# check_settings UNIT ENVIRONMENT EXEC_START: the unit reads the settings from the two optional
# files after the defaults ENVIRONMENT (one a line), checks the instance, and runs EXEC_START.
check_settings() {
  [ "$(unit_setting "$1" EnvironmentFile)" = $'-/etc/default/zentu-whois\n-/etc/zentu-whois/%i.conf' ] ||
    fail "$1: EnvironmentFile is '$(unit_setting "$1" EnvironmentFile)'"
  [ "$(unit_setting "$1" Environment)" = "$2" ] || fail "$1: Environment is '$(unit_setting "$1" Environment)'"
  [ "$(unit_setting "$1" ExecStartPre)" = "$guard" ] ||
    fail "$1: ExecStartPre is '$(unit_setting "$1" ExecStartPre)'"
  [ "$(unit_setting "$1" ExecStart)" = "$3" ] || fail "$1: ExecStart is '$(unit_setting "$1" ExecStart)'"
}

# check_unit NAME PROGRAM BUILT THRESHOLD ENVIRONMENT EXEC_START: the pair NAME@.service and .timer as shipped, but
# running the build's copy BUILT of /usr/bin/PROGRAM (verify checks that the program exists),
# verifies without remarks, rates at most THRESHOLD tenths by systemd-analyze security, and
# promises what both pairs promise; prints the exposure level.
check_unit() {
  local name=$1 program=$2 built=$3 threshold=$4 environment=$5 exec_start=$6 unit
  mkdir -p "$TMP/units"
  for unit in "$name@.service" "$name@.timer"; do
    sed "s|/usr/bin/$program |$built |" "$UNITS/$unit" >"$TMP/units/$unit"
  done
  local service=$TMP/units/$name@whois.example.net.service
  # Verify also loads the machine's own units; only what it says about these counts.
  systemd-analyze verify --man=no "$service" "$TMP/units/$name@whois.example.net.timer" \
    >"$TMP/verify.log" 2>&1 || fail "systemd-analyze verify $name: $(cat "$TMP/verify.log")"
  if grep zentu-whois "$TMP/verify.log"; then fail "systemd-analyze verify has remarks on $name"; fi
  systemd-analyze security --offline=yes --threshold="$threshold" "$service" \
    >"$TMP/security.log" 2>&1 ||
    fail "$name: exposure above $threshold tenths: $(grep -e '^✗' -e Overall "$TMP/security.log")"
  # A failed probe (exit 2) leaves the unit successful; the settings come from the two optional
  # files, read after the instance's variable and the empty settings; the instance is one
  # argument after the options and `--`, and the command before the probe compares the instance
  # with what the files left in its variable.
  [ "$(unit_setting "$name" SuccessExitStatus)" = 2 ] ||
    fail "$name: SuccessExitStatus is '$(unit_setting "$name" SuccessExitStatus)', not 2"
  check_settings "$name@.service" "$environment" "$exec_start"
  check_timer "$UNITS/$name@.timer"
  sed -n 's/^→ Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$TMP/security.log"
}

# check_timer TIMER: the timer starts its service at the start of every minute: two elapses 60 s
# apart, each at second 00.
check_timer() {
  local schedule elapses elapse
  schedule=$(sed -n 's/^OnCalendar=//p' "$1")
  { [ -n "$schedule" ] && [[ $schedule != *$'\n'* ]]; } || fail "$1: OnCalendar '$schedule'"
  # The elapses are the lines that end in a time (their labels differ between systemd releases).
  elapses=$(TZ=UTC systemd-analyze calendar --iterations=2 "$schedule" |
    sed -nE 's/^ *[A-Za-z. #0-9]+: [A-Z][a-z]{2} ([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC)$/\1/p')
  mapfile -t elapse < <(while read -r when; do date -u -d "$when" +%s; done <<<"$elapses")
  { [ "${#elapse[@]}" -eq 2 ] && [ $((elapse[1] - elapse[0])) -eq 60 ] && [ $((elapse[0] % 60)) -eq 0 ]; } ||
    fail "$1: the schedule '$schedule' elapses at: $(tr '\n' ' ' <<<"$elapses")"
}

# The Graphite unit runs as a dynamic user (1.1); the textfile unit as root without capabilities,
# the owner of Debian's textfile folder (1.4).
# shellcheck disable=SC2016 # systemd's variables, as the units name them
graphite_exposure=$(check_unit zentu-whois zentu-whois-graphite "$GRAPHITE" 11 \
  $'ZENTU_WHOIS_INSTANCE=%I\nZENTU_WHOIS_OPTIONS=\nZENTU_WHOIS_PREFIX=\nZENTU_WHOIS_CARBON=' \
  '/usr/bin/zentu-whois-graphite --prefix=${ZENTU_WHOIS_PREFIX} $ZENTU_WHOIS_OPTIONS -- ${ZENTU_WHOIS_INSTANCE} ${ZENTU_WHOIS_CARBON}')
# shellcheck disable=SC2016
textfile_exposure=$(check_unit zentu-whois-textfile zentu-whois-textfile "$TEXTFILE" 14 \
  $'ZENTU_WHOIS_INSTANCE=%I\nZENTU_WHOIS_OPTIONS=' \
  '/usr/bin/zentu-whois-textfile $ZENTU_WHOIS_OPTIONS -- ${ZENTU_WHOIS_INSTANCE} /var/lib/prometheus/node-exporter')
# The withdraw service: verified beside the textfile unit it follows, the same settings and
# sandbox (its security rating and writable folder), removing that unit's file.
withdraw=zentu-whois-textfile-withdraw@.service
sed "s|/usr/bin/zentu-whois-textfile |$TEXTFILE |" "$UNITS/$withdraw" >"$TMP/units/$withdraw"
systemd-analyze verify --man=no "$TMP/units/zentu-whois-textfile-withdraw@whois.example.net.service" \
  >"$TMP/verify.log" 2>&1 || fail "systemd-analyze verify $withdraw: $(cat "$TMP/verify.log")"
if grep zentu-whois "$TMP/verify.log"; then fail "systemd-analyze verify has remarks on $withdraw"; fi
# shellcheck disable=SC2016
check_settings "$withdraw" $'ZENTU_WHOIS_INSTANCE=%I\nZENTU_WHOIS_OPTIONS=' \
  '/usr/bin/zentu-whois-textfile --withdraw $ZENTU_WHOIS_OPTIONS -- ${ZENTU_WHOIS_INSTANCE} /var/lib/prometheus/node-exporter'
[ "$(sed '/^\[Service\]$/,$!d; /^#/d; /^\(Environment\|EnvironmentFile\|ExecStartPre\|ExecStart\|SuccessExitStatus\|TimeoutStartSec\)=/d' "$UNITS/$withdraw")" = \
  "$(sed '/^\[Service\]$/,$!d; /^#/d; /^\(Environment\|EnvironmentFile\|ExecStartPre\|ExecStart\|SuccessExitStatus\|TimeoutStartSec\)=/d' "$UNITS/zentu-whois-textfile@.service")" ] ||
  fail "$withdraw: its sandbox is not that of zentu-whois-textfile@.service"
[ "$(unit_setting "$withdraw" Conflicts)" = 'zentu-whois-textfile@%i.timer' ] ||
  fail "$withdraw: Conflicts is '$(unit_setting "$withdraw" Conflicts)'"
# The textfile unit may write the collector's folder and nothing else, and writes there.
[ "$(unit_setting zentu-whois-textfile ReadWritePaths)" = -/var/lib/prometheus/node-exporter ] ||
  fail "zentu-whois-textfile: ReadWritePaths is '$(unit_setting zentu-whois-textfile ReadWritePaths)'"
[[ $(unit_setting zentu-whois-textfile ExecStart) == *' /var/lib/prometheus/node-exporter' ]] ||
  fail "zentu-whois-textfile: ExecStart writes elsewhere: $(unit_setting zentu-whois-textfile ExecStart)"
[ -z "$(unit_setting zentu-whois ReadWritePaths)" ] || fail "zentu-whois: the Graphite unit may write"

# The exporter's socket and service as shipped, the service running the build's copy: they verify
# without remarks, the service rates at most 1.1 (a dynamic user, as the Graphite unit), and each
# says what its documentation promises.
exporter=zentu-whois-exporter
sed "s|/usr/bin/$exporter |$EXPORTER |" "$UNITS/$exporter.service" >"$TMP/units/$exporter.service"
cp "$UNITS/$exporter.socket" "$TMP/units/"
systemd-analyze verify --man=no "$TMP/units/$exporter.socket" "$TMP/units/$exporter.service" \
  >"$TMP/verify.log" 2>&1 || fail "systemd-analyze verify $exporter: $(cat "$TMP/verify.log")"
if grep zentu-whois "$TMP/verify.log"; then fail "systemd-analyze verify has remarks on $exporter"; fi
systemd-analyze security --offline=yes --threshold=11 "$TMP/units/$exporter.service" \
  >"$TMP/security.log" 2>&1 ||
  fail "$exporter: exposure above 11 tenths: $(grep -e '^✗' -e Overall "$TMP/security.log")"
exporter_exposure=$(sed -n 's/^→ Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$TMP/security.log")
# shellcheck disable=SC2016 # systemd's variables, as the units name them
for row in "service|Environment|ZENTU_WHOIS_EXPORTER_OPTIONS=" \
  "service|EnvironmentFile|-/etc/default/zentu-whois-exporter" \
  'service|ExecStart|/usr/bin/zentu-whois-exporter --config.file=/etc/zentu-whois/exporter.yml $ZENTU_WHOIS_EXPORTER_OPTIONS' \
  'service|ExecReload|/bin/kill -HUP $MAINPID' \
  "service|Restart|on-failure" \
  "service|DynamicUser|yes" \
  "service|CapabilityBoundingSet|" \
  "service|ReadWritePaths|" \
  "service|WantedBy|multi-user.target" \
  "socket|ListenStream|127.0.0.1:9843" \
  "socket|WantedBy|sockets.target"; do
  IFS='|' read -r type key value <<<"$row"
  [ "$(unit_setting "$exporter.$type" "$key")" = "$value" ] ||
    fail "$exporter.$type: $key is '$(unit_setting "$exporter.$type" "$key")', not '$value'"
done

# set_of GROUP|CALL...: the system calls named, groups expanded, one a line.
set_of() {
  local item
  for item in "$@"; do
    if [[ $item == @* ]]; then
      # shellcheck disable=SC2046 # one word a member
      set_of $(systemd-analyze syscall-filter "$item" | sed -n '2,$s/^    \([@a-z0-9_-]\+\)$/\1/p')
    else
      echo "$item"
    fi
  done
}
# filter NAME allowed|denied: the system calls the unit NAME@.service allows or denies.
filter() {
  local lines
  if [ "$2" = allowed ]; then
    lines=$(unit_setting "$1" SystemCallFilter | grep -v '^~')
  else
    lines=$(unit_setting "$1" SystemCallFilter | sed -n 's/^~//p')
  fi
  while read -r line; do
    # shellcheck disable=SC2086 # a list of groups and calls
    set_of $line
  done <<<"$lines" | sort -u
}

# Names from this mount namespace's own /etc/hosts; a whois server on IPv4 and one on IPv6, and a
# Carbon listener on each; Carbon is named on the command line or is the default.
hosts_only '127.0.0.2 whois.example.net'
start_responder "$RESPONDER" -l 127.0.0.2 -l ::1 --lifetime 60
nc -lk 127.0.0.1 2003 >"$TMP/carbon.txt" &
PIDS+=($!)
nc -lk ::1 2003 >"$TMP/carbon6.txt" &
PIDS+=($!)
listens() { [ "$(ss -Hltn 'sport = :2003' | wc -l)" -eq 2 ]; }
wait_for 50 listens || fail "nc did not listen on 127.0.0.1 and [::1] port 2003"
# LeakSanitizer, in the sanitizer build, cannot work under ptrace; the other tests run it.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
unset ZENTU_WHOIS_CARBON
mkdir "$TMP/textfile"

# traced NAME STATUS PROGRAM ARGS...: PROGRAM ARGS under strace, into TMP/trace.NAME; its exit
# status must be STATUS.
traced() {
  local name=$1 status=$2 rc=0
  shift 2
  strace -f -qq -o "$TMP/trace.$name" "$@" 2>"$TMP/$name.err" || rc=$?
  [ "$rc" -eq "$status" ] || fail "the traced $name: exit status $rc, $(cat "$TMP/$name.err")"
}
traced graphite.name 0 "$GRAPHITE" whois.example.net
traced graphite.ipv6 0 "$GRAPHITE" '[::1]' '[::1]:2003'
traced graphite.refused 1 "$GRAPHITE" 127.0.0.3 127.0.0.1:2099
traced textfile.name 0 "$TEXTFILE" whois.example.net "$TMP/textfile"
traced textfile.ipv6 0 "$TEXTFILE" '[::1]' "$TMP/textfile"
traced textfile.refused 2 "$TEXTFILE" 127.0.0.3 "$TMP/textfile"
# The exporter on its default address with a modules file of its own: scrapes of the name, of
# the IPv6 server and of a refused probe, a reload, another scrape and its stop.
printf 'modules:\n  whois:\n    port: 43\n' >"$TMP/exporter.yml"
strace -f -qq -o "$TMP/trace.exporter.run" "$EXPORTER" --config.file="$TMP/exporter.yml" \
  2>"$TMP/exporter.err" &
tracer=$!
PIDS+=("$tracer")
# scrape TARGET: the exporter's answer to a probe of TARGET.
scrape() { curl -sS -g --max-time 30 "http://127.0.0.1:9843/probe?target=$1"; }
wait_for 100 curl -s -o /dev/null --max-time 5 http://127.0.0.1:9843/metrics ||
  fail "the traced exporter did not answer: $(cat "$TMP/exporter.err")"
for row in 'whois.example.net 1 4' '[::1] 1 6' '127.0.0.3 0 0' 'reload' 'whois.example.net 1 4'; do
  read -r target success family <<<"$row"
  if [ "$target" = reload ]; then
    kill -HUP "$(ps -o pid= --ppid "$tracer")"
    continue
  fi
  scrape "$target" >"$TMP/answer" 2>&1 || fail "the exporter's scrape of $target: $(cat "$TMP/answer")"
  [ "$(grep -E '^(probe_success|zentu_whois_ip_protocol) ' "$TMP/answer" | sort)" = \
    "probe_success $success"$'\n'"zentu_whois_ip_protocol $family" ] ||
    fail "the exporter's answer for $target: $(cat "$TMP/answer")"
done
kill -TERM "$(ps -o pid= --ppid "$tracer")"
status=0
wait "$tracer" || status=$?
[ "$status" -eq 0 ] || fail "the traced exporter exited $status: $(cat "$TMP/exporter.err")"
carbon_got() { grep -q "^zentu\.whois\.$2\.available 1 " "$1"; }
wait_for 50 carbon_got "$TMP/carbon.txt" whois_example_net ||
  fail "the IPv4 listener got: $(cat "$TMP/carbon.txt")"
wait_for 50 carbon_got "$TMP/carbon6.txt" __5b_3a_3a1_5d ||
  fail "the IPv6 listener got: $(cat "$TMP/carbon6.txt")"
for row in 'whois_example_net whois.example.net' '__5b_3a_3a1_5d [::1]'; do
  read -r node server <<<"$row"
  grep -qxF "zentu_whois_available{server=\"$server\"} 1" "$TMP/textfile/zentu-whois-$node.prom" ||
    fail "the textfile of $server: $(cat "$TMP/textfile/zentu-whois-$node.prom")"
done

# check_trace NAME PROGRAM: the traces of PROGRAM keep within the filters of NAME@.service, and
# opened both an IPv4 and an IPv6 socket; prints the count of distinct calls.
check_trace() {
  local name=$1 program=$2 used allowed denied families opened outside
  used=$(cat "$TMP/trace.$program".* | sed -nE 's/^[0-9]+ +([a-z0-9_]+)\(.*/\1/p' | sort -u)
  [ -n "$used" ] || fail "strace recorded no system calls of $program"
  allowed=$(filter "$name" allowed)
  denied=$(filter "$name" denied)
  families=$(unit_setting "$name" RestrictAddressFamilies | tr ' ' '\n' | sort -u)
  if [ -z "$allowed" ] || [ -z "$denied" ] || [ -z "$families" ]; then fail "$name has no filters"; fi
  outside=$(comm -23 <(echo "$used") <(echo "$allowed") | tr '\n' ' ')
  [ -z "$outside" ] || fail "$program: system calls outside $name's allow list: $outside"
  outside=$(comm -12 <(echo "$used") <(echo "$denied") | tr '\n' ' ')
  [ -z "$outside" ] || fail "$program: system calls on $name's deny list: $outside"
  opened=$(cat "$TMP/trace.$program".* | sed -nE 's/.*socket\((AF_[A-Z0-9]+),.*/\1/p' | sort -u)
  outside=$(comm -23 <(echo "$opened") <(echo "$families") | tr '\n' ' ')
  [ -z "$outside" ] || fail "$program: socket families $name does not allow: $outside"
  for family in AF_INET AF_INET6; do
    grep -qx "$family" <<<"$opened" || fail "$program opened no $family socket: $opened"
  done
  wc -l <<<"$used"
}
graphite_calls=$(check_trace zentu-whois graphite)
textfile_calls=$(check_trace zentu-whois-textfile textfile)
exporter_calls=$(check_trace "$exporter.service" exporter)
echo "PASS: both unit pairs and the exporter's verify, exit 2 a success, /etc/default/zentu-whois" \
  "and /etc/zentu-whois/%i.conf, every minute; the exporter's settings, modules, reload and" \
  "address; exposure $graphite_exposure, $textfile_exposure and $exporter_exposure;" \
  "$graphite_calls, $textfile_calls and $exporter_calls system calls, IPv4 and IPv6 sockets," \
  "within the units' filters"
