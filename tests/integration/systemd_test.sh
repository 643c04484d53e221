#!/bin/bash
# Integration test: the zentu-whois@ service and timer pass systemd-analyze verify, say what they
# promise (exit status 2 a success, the environment file, a start every minute), the service's
# sandbox rates as hardened by systemd-analyze security, and zentu-whois-graphite, traced through
# a probe by name with a delivery and a refused probe with a refused delivery, makes only system
# calls and opens only socket families that the unit's filters allow.
# Usage: systemd_test.sh ZENTU_WHOIS RESPONDER UNITS_DIR
set -euo pipefail
CHECK=$1 RESPONDER=$2 UNITS=$3
BIN=$(cd "$(dirname "$CHECK")" && pwd)
. "$(dirname "$0")/lib.sh"
need systemd-analyze strace nc unshare ip ss mount
enter_netns "$@"

# The units as shipped, but running the build's script (verify checks that the program exists).
mkdir "$TMP/units"
for unit in 'zentu-whois@.service' 'zentu-whois@.timer'; do
  sed "s|/usr/bin/zentu-whois-graphite|$BIN/zentu-whois-graphite|" "$UNITS/$unit" >"$TMP/units/$unit"
done
service=$TMP/units/zentu-whois@whois.example.net.service
timer=$TMP/units/zentu-whois@whois.example.net.timer
# Verify also loads the machine's own units; only what it says about these counts.
systemd-analyze verify --man=no "$service" "$timer" >"$TMP/verify.log" 2>&1 ||
  fail "systemd-analyze verify: $(cat "$TMP/verify.log")"
if grep zentu-whois "$TMP/verify.log"; then fail "systemd-analyze verify has remarks"; fi
# The threshold is ten times the exposure level that systemd-analyze prints: 1.1, the level of
# the shipped sandbox, so that loosening a setting that systemd scores fails here.
systemd-analyze security --offline=yes --threshold=11 "$service" >"$TMP/security.log" 2>&1 ||
  fail "exposure above 1.1: $(grep -e '^✗' -e Overall "$TMP/security.log")"
exposure=$(sed -n 's/^→ Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$TMP/security.log")

# What the unit files promise: a failed probe (exit 2) leaves the unit successful, Carbon's
# address comes from /etc/default/zentu-whois (optional), and the timer starts the service at
# the start of every minute: two elapses 60 s apart, each at second 00.
unit_setting() { sed -n "s/^$1=//p" "$UNITS/zentu-whois@.service"; }
[ "$(unit_setting SuccessExitStatus)" = 2 ] ||
  fail "SuccessExitStatus is '$(unit_setting SuccessExitStatus)', not 2"
[ "$(unit_setting EnvironmentFile)" = -/etc/default/zentu-whois ] ||
  fail "EnvironmentFile is '$(unit_setting EnvironmentFile)', not -/etc/default/zentu-whois"
schedule=$(sed -n 's/^OnCalendar=//p' "$UNITS/zentu-whois@.timer")
{ [ -n "$schedule" ] && [[ $schedule != *$'\n'* ]]; } || fail "the timer's OnCalendar: '$schedule'"
# The elapses are the lines that end in a time (their labels differ between systemd releases).
elapses=$(TZ=UTC systemd-analyze calendar --iterations=2 "$schedule" |
  sed -nE 's/^ *[A-Za-z. #0-9]+: [A-Z][a-z]{2} ([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC)$/\1/p')
mapfile -t elapse < <(while read -r when; do date -u -d "$when" +%s; done <<<"$elapses")
{ [ "${#elapse[@]}" -eq 2 ] && [ $((elapse[1] - elapse[0])) -eq 60 ] && [ $((elapse[0] % 60)) -eq 0 ]; } ||
  fail "the timer's schedule '$schedule' elapses at: $(tr '\n' ' ' <<<"$elapses")"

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
allowed=$(unit_setting SystemCallFilter | grep -v '^~' | while read -r line; do
  # shellcheck disable=SC2086 # a list of groups and calls
  set_of $line
done | sort -u)
denied=$(unit_setting SystemCallFilter | sed -n 's/^~//p' | while read -r line; do
  # shellcheck disable=SC2086 # a list of groups and calls
  set_of $line
done | sort -u)
families=$(unit_setting RestrictAddressFamilies | tr ' ' '\n' | sort -u)
if [ -z "$allowed" ] || [ -z "$denied" ] || [ -z "$families" ]; then fail "the unit has no filters"; fi

# A name the script resolves from this mount namespace's own /etc/hosts, a listener for Carbon.
hosts_only '127.0.0.2 whois.example.net'
start_responder "$RESPONDER" -l 127.0.0.2 --count 1 --lifetime 60
nc -lk 127.0.0.1 2003 >"$TMP/carbon.txt" &
PIDS+=($!)
listens() { [ -n "$(ss -Hltn 'sport = :2003')" ]; }
wait_for 50 listens || fail "nc did not listen"
# LeakSanitizer, in the sanitizer build, cannot work under ptrace; the other tests run it.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
strace -f -qq -o "$TMP/trace.alive" "$BIN/zentu-whois-graphite" whois.example.net 2>/dev/null ||
  fail "the traced probe by name failed"
rc=0
strace -f -qq -o "$TMP/trace.refused" "$BIN/zentu-whois-graphite" 127.0.0.3 127.0.0.1:2099 \
  2>/dev/null || rc=$?
[ "$rc" -eq 1 ] || fail "the refused probe and delivery: exit status $rc"
grep -q '^zentu\.whois\.whois_example_net\.available 1 ' "$TMP/carbon.txt" ||
  fail "the listener got: $(cat "$TMP/carbon.txt")"

used=$(cat "$TMP"/trace.* | sed -nE 's/^[0-9]+ +([a-z0-9_]+)\(.*/\1/p' | sort -u)
[ -n "$used" ] || fail "strace recorded no system calls"
outside=$(comm -23 <(echo "$used") <(echo "$allowed") | tr '\n' ' ')
[ -z "$outside" ] || fail "system calls outside the unit's allow list: $outside"
blocked=$(comm -12 <(echo "$used") <(echo "$denied") | tr '\n' ' ')
[ -z "$blocked" ] || fail "system calls on the unit's deny list: $blocked"
opened=$(cat "$TMP"/trace.* | sed -nE 's/.*socket\((AF_[A-Z0-9]+),.*/\1/p' | sort -u)
unlisted=$(comm -23 <(echo "$opened") <(echo "$families") | tr '\n' ' ')
[ -z "$unlisted" ] || fail "socket families the unit does not allow: $unlisted"
echo "PASS: the units verify, exit 2 a success, /etc/default/zentu-whois, every minute, exposure $exposure, $(wc -l <<<"$used") system calls and" \
  "families $(echo "$opened" | tr '\n' ' ')within the unit's filters"
