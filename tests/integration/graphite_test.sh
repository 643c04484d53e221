#!/bin/bash
# Integration test: the check's metrics in a real Carbon (Debian's graphite-carbon), read back with
# whisper-fetch and whisper-info. The one-server form pipes the check's standard output unchanged;
# the shipped cron lines and zentu-whois-graphite give ten servers series of their own, stored
# with the shipped schema and aggregation rules, and keep a hostile server text to one path level.
# Usage: graphite_test.sh ZENTU_WHOIS RESPONDER EXAMPLES_DIR
set -euo pipefail
CHECK=$1 RESPONDER=$2 EXAMPLES=$3
BIN=$(dirname "$CHECK") # the build puts zentu-whois-graphite beside the check
. "$(dirname "$0")/lib.sh"
need carbon-cache whisper-fetch whisper-info nc ss setpriv unshare ip mount
enter_netns "$@"

# The example cron lines name whois.example.net, .org and .com: this mount namespace's own
# /etc/hosts puts them on loopback, and nothing is asked of a name server.
hosts_only '127.0.0.2 whois.example.net' '127.0.0.3 whois.example.org' \
  '127.0.0.4 whois.example.com' '127.0.0.3 whois_example.net' '127.0.0.5 xn--bcher-kva.example'

# Carbon on loopback with the shipped schema and aggregation files, and one section in front
# that gives the one-server paths 1-second points, so that two probes a second apart are two
# points.
{
  printf '[one_server_test]\npattern = ^zentu\\.whois\\.(available|duration)$\nretentions = 1s:1h\n\n'
  cat "$EXAMPLES/graphite/storage-schemas.conf"
  printf '\n[default]\npattern = .*\nretentions = 1s:1h\n'
} >"$TMP/storage-schemas.conf"
start_carbon "$TMP/storage-schemas.conf" "$EXAMPLES/graphite/storage-aggregation.conf"

# points PATH FROM: the stored points from FROM until now, "TIME VALUE" a line.
points() {
  local file
  file=$(whisper "$1").wsp
  [ -f "$file" ] || return 0
  whisper-fetch --from="$2" "$file" | awk '$2 != "None" { print $1, $2 }'
}
# stored PATH TIME VALUE: true once the point at TIME (a multiple of the path's step) has VALUE.
stored() {
  local got
  got=$(points "$1" $(($2 - 1)) | awk -v t="$2" '$1 == t { print $2 }')
  [ -n "$got" ] && awk -v a="$got" -v b="$3" 'BEGIN { exit !(a + 0 == b + 0) }'
}
# stored_once PATH FROM VALUE: true once the path holds exactly one point since FROM, and it has
# VALUE ("measured": any whole number of milliseconds).
stored_once() {
  local got
  got=$(points "$1" "$2")
  { [ -n "$got" ] && [ "$(wc -l <<<"$got")" -eq 1 ]; } || return 1
  got=${got#* }
  if [ "$3" = measured ]; then
    [[ $got =~ ^[0-9]+(\.0+)?$ ]]
  else
    awk -v a="$got" -v b="$3" 'BEGIN { exit !(a + 0 == b + 0) }'
  fi
}

# --- One server: the check's output piped unchanged, twice to the same paths.

# probe NAME ARGS...: runs the check, its stdout goes unchanged to Carbon (as the one-server cron
# line does) and is kept for the assertions.
probe() {
  local name=$1
  shift
  set +e
  "$CHECK" "$@" 2>"$TMP/$name.err" | tee "$TMP/$name.out" | nc -q0 127.0.0.1 2003
  local statuses=("${PIPESTATUS[@]}")
  set -e
  [ "${statuses[2]}" -eq 0 ] || fail "nc could not deliver to carbon"
  echo "${statuses[0]}"
}

start_responder "$RESPONDER" -l 127.0.0.1 --count 1 --lifetime 60
rc=$(probe healthy -s 127.0.0.1)
[ "$rc" -eq 0 ] || fail "healthy: exit status $rc"
probed=$(expect_probe "$TMP/healthy.out" "$TMP/healthy.err" 1 measured "OK: whois replied 'alive'")
read -r T1 MS1 <<<"$probed"

# The same metric paths again, one second later, now with nothing listening on port 43.
timeout 10 tail --pid="${PIDS[-1]}" -f /dev/null || fail "the responder did not exit"
later_than() { [ "$(date +%s)" -gt "$1" ]; }
wait_for 30 later_than "$T1" || fail "the clock did not advance"
rc=$(probe refused -s 127.0.0.1)
[ "$rc" -eq 2 ] || fail "refused: exit status $rc"
probed=$(expect_probe "$TMP/refused.out" "$TMP/refused.err" 0 0 "ERROR: could not connect to 127.0.0.1:43: *")
T2=${probed% *}
[ "$T2" -gt "$T1" ] || fail "both probes carry timestamp $T1"

# Carbon writes about a second after receiving, and loses what it has not written when stopped.
for expected in "available $T1 1" "duration $T1 $MS1" "available $T2 0" "duration $T2 0"; do
  read -r path time value <<<"$expected"
  wait_for 200 stored "zentu.whois.$path" "$time" "$value" ||
    fail "zentu.whois.$path at $time: expected $value, whisper has '$(points "zentu.whois.$path" $((time - 1)))'"
done
echo "PASS: carbon stored available=1 duration=$MS1 at $T1 and available=0 duration=0 at $T2"

# --- Many servers: alive by name and by IPv4 and IPv6 address, one replying without the marker,
# one refusing (nothing listens on 127.0.0.4).
start_responder "$RESPONDER" -l 127.0.0.2 -l 127.0.0.5 -l ::1 --lifetime 120
start_responder "$RESPONDER" -l 127.0.0.3 -r $'% no such domain\r\n' --lifetime 120
FROM=$(($(date +%s) - 60))

# Every line of the shipped cron file, the one-server line too, run as cron runs it: as nobody,
# with cron's PATH, the build's programs and a logger that keeps the lines in /usr/bin. The
# one-server line writes to the paths above, so it waits for a second after the last probe there.
setpriv --reuid=nobody --regid="$(id -g nobody)" --init-groups true 2>/dev/null ||
  missing "root, to run the cron lines as nobody"
syslog_stub
usr_bin_with "$TMP/stub/logger" "$BIN/zentu-whois" "$BIN/zentu-whois-graphite"
usr_share_with_node_rule "$BIN/../share/zentu-whois/node.sh"
wait_for 30 later_than "$T2" || fail "the clock did not advance"
run_cron "$EXAMPLES/graphite/zentu-whois.cron" 4
# undated FILE: the file with each log header's date and time replaced by DATE.
undated() {
  sed -E 's#^(zentu-whois: )?[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} #\1DATE #' "$1"
}
expected="zentu-whois: DATE OK: whois replied 'alive'
zentu-whois: DATE ERROR: whois did not reply 'alive'
zentu-whois: DATE ERROR: could not connect to whois.example.com:43: connect to 127.0.0.4:43: Connection refused
zentu-whois: DATE OK: whois replied 'alive'"
[ "$(undated "$TMP/syslog")" = "$expected" ] || fail "syslog holds: $(cat "$TMP/syslog")"

# The other servers through the script itself, with its exit status and standard error, in the
# locale a service manager gives (LANG=C.UTF-8): a name outside ASCII, looked up by its ASCII
# form; whois_example.net (the no-marker server) beside whois.example.net, two texts that differ
# in a quote and a backslash only, and one that tries to add path levels and metric fields, and
# has a letter of two bytes.
hostile=$'evil x y.z\xc3\xa9 zentu.whois.injected 1 0'
servers=(127.0.0.5 '[::1]' bücher.example whois_example.net 'a"b' 'a\b' "$hostile")
statuses=(0 0 0 2 2 2 2)
records=("DATE OK: whois replied 'alive'" "DATE OK: whois replied 'alive'"
  "DATE OK: whois replied 'alive'"
  "DATE ERROR: whois did not reply 'alive'"
  'DATE ERROR: could not connect to a"b:43: lookup a"b: '
  'DATE ERROR: could not connect to a\b:43: lookup a\b: '
  "DATE ERROR: could not connect to $hostile:43: lookup $hostile: ")
for i in "${!servers[@]}"; do
  set +e
  env -u LC_ALL -u LC_CTYPE LANG=C.UTF-8 "$BIN/zentu-whois-graphite" "${servers[i]}" \
    2>"$TMP/script.err"
  rc=$?
  set -e
  [ "$rc" -eq "${statuses[i]}" ] ||
    fail "zentu-whois-graphite '${servers[i]}': exit status $rc, $(cat "$TMP/script.err")"
  record=$(undated "$TMP/script.err")
  [[ $record == "${records[i]}"* ]] || fail "zentu-whois-graphite '${servers[i]}' logged '$record'"
done

# Each server's node, with the values its two series must hold: one point each since FROM. A host
# name keeps its letters, digits and '-' and has its dots made '_'; any other text is escaped
# byte by byte behind a leading '_'.
expected_series=(
  "whois_example_net 1 measured"
  "whois_example_org 0 measured"
  "whois_example_com 0 0"
  "127_0_0_5 1 measured"
  "__5b_3a_3a1_5d 1 measured"
  "_b_c3_bccher_2eexample 1 measured"
  "_whois_5fexample_2enet 0 measured"
  "_a_22b 0 0"
  "_a_5cb 0 0"
  "_evil_20x_20y_2ez_c3_a9_20zentu_2ewhois_2einjected_201_200 0 0"
)
for row in "${expected_series[@]}"; do
  read -r node available duration <<<"$row"
  for expected in "available $available" "duration $duration"; do
    read -r metric value <<<"$expected"
    wait_for 200 stored_once "zentu.whois.$node.$metric" "$FROM" "$value" ||
      fail "zentu.whois.$node.$metric: expected one point $value, whisper has '$(points "zentu.whois.$node.$metric" "$FROM")'"
  done
done
# The one-server line wrote its own two points; nothing else reached Carbon, so the files are
# exactly the one-server pair and two per server.
wait_for 200 stored_once zentu.whois.available "$T2" 1 ||
  fail "the one-server cron line: zentu.whois.available has '$(points zentu.whois.available "$T2")'"
expected_files=$( (
  echo available.wsp duration.wsp
  for row in "${expected_series[@]}"; do echo "${row%% *}/available.wsp ${row%% *}/duration.wsp"; done
) | tr ' ' '\n' | sort)
files=$(cd "$(whisper zentu.whois)" && find . -type f | sed 's|^\./||' | sort)
[ "$files" = "$expected_files" ] || fail "whisper files: $(echo "$files" | tr '\n' ' ')"

# The shipped schema and aggregation rules, as whisper-info reads them from the per-server files.
for row in "${expected_series[@]}"; do
  node=${row%% *}
  for expected in "available average" "duration max"; do
    read -r metric method <<<"$expected"
    info=$(whisper-info "$(whisper "zentu.whois.$node.$metric").wsp" |
      awk -F': ' '/^(aggregationMethod|xFilesFactor|secondsPerPoint|points)/ { printf "%s=%s ", $1, $2 }')
    want="aggregationMethod=$method xFilesFactor=0.0 secondsPerPoint=60 points=43200 secondsPerPoint=300 points=51840 secondsPerPoint=3600 points=17520 "
    [ "$info" = "$want" ] || fail "zentu.whois.$node.$metric: whisper-info gives '$info'"
  done
done
echo "PASS: nine servers and a hostile server text, ten pairs of series apart, stored 1m:30d,5m:180d,1h:2y (available average, duration max, xFilesFactor 0)"

# --- The script's own errors: nothing is sent, the reason is on standard error, exit status 1.
# A Carbon that accepts nothing: a listener whose accept queue (backlog 0) one connection fills,
# so that a further connection is never made; the send gives up at its bound of 10 s.
PYTHONPATH=$SUPPORT python3 - "$TMP/full.ready" <<'PY' &
import socket, sys, time
from zentu_stage import listen_tcp
listener = listen_tcp("127.0.0.1", 2005, 0)
held = socket.create_connection(("127.0.0.1", 2005), timeout=5)
open(sys.argv[1], "w").write("ready\n")
time.sleep(170)
PY
PIDS+=($!)
wait_for 100 test -s "$TMP/full.ready" || fail "the listener with a full accept queue did not start"
usage=$(printf 'Usage: %s <flags>\n\nFlags:\n  -s  --server\t\tsets the whois-server used to perform the check' "$BIN/zentu-whois")
refused="DATE ERROR: could not connect to 127.0.0.4:43: Connection refused"
error_cases=(
  "|zentu-whois-graphite: usage: zentu-whois-graphite HOST [CARBON]"
  "''|zentu-whois-graphite: HOST must not be empty"
  "'[]'|zentu-whois-graphite: HOST must not be empty"
  "$'whois\\nexample.net'|zentu-whois-graphite: HOST must not contain control characters"
  "$'whois.example.net\\x7f'|zentu-whois-graphite: HOST must not contain control characters"
  "whois/1.example.net|zentu-whois-graphite: HOST must not contain '/', which no host name or address has (a systemd instance name is made with systemd-escape)"
  "127.0.0.5 a:b:c|zentu-whois-graphite: CARBON must be NAME, NAME:PORT, [IPV6] or [IPV6]:PORT, not 'a:b:c'"
  "127.0.0.5 127.0.0.1:0|zentu-whois-graphite: CARBON's port must be 1 to 65535, not 0"
  "127.0.0.5 127.0.0.1:65536|zentu-whois-graphite: CARBON's port must be 1 to 65535, not 65536"
  "127.0.0.5 '[::1]:99999'|zentu-whois-graphite: CARBON's port must be 1 to 65535, not 99999"
  "127.0.0.5 127.0.0.1:2003 x|zentu-whois-graphite: usage: zentu-whois-graphite HOST [CARBON]"
  "-h|$usage
zentu-whois-graphite: zentu-whois gave no metric lines (exit status 0); nothing sent"
  "127.0.0.4 127.0.0.1:2099|$refused

zentu-whois-graphite: could not send the metrics to Carbon at 127.0.0.1:2099: connect: Connection refused"
  "127.0.0.4 127.0.0.1:2005|$refused

zentu-whois-graphite: could not send the metrics to Carbon at 127.0.0.1:2005: no connection within 10 s"
  "127.0.0.4 '[::1]:2099'|$refused

zentu-whois-graphite: could not send the metrics to Carbon at [::1]:2099: connect: Connection refused"
)
args=()
for row in "${error_cases[@]}"; do
  eval "args=(${row%%|*})"
  set +e
  timeout 60 "$BIN/zentu-whois-graphite" "${args[@]}" >"$TMP/script.out" 2>"$TMP/script.err"
  rc=$?
  set -e
  [ "$rc" -eq 1 ] || fail "zentu-whois-graphite ${row%%|*}: exit status $rc"
  [ ! -s "$TMP/script.out" ] || fail "zentu-whois-graphite ${row%%|*}: stdout $(cat "$TMP/script.out")"
  err=$(undated "$TMP/script.err")
  [ "$err" = "${row#*|}" ] || fail "zentu-whois-graphite ${row%%|*}: stderr '$err'"
done
# Without a CARBON argument, the environment's ZENTU_WHOIS_CARBON names Carbon.
rc=0
ZENTU_WHOIS_CARBON='[::1]:2099' "$BIN/zentu-whois-graphite" 127.0.0.4 2>"$TMP/script.err" || rc=$?
err=$(undated "$TMP/script.err")
if [ "$rc" -ne 1 ] || [ "$err" != "${error_cases[-1]#*|}" ]; then
  fail "zentu-whois-graphite with ZENTU_WHOIS_CARBON: exit status $rc, stderr '$err'"
fi
echo "PASS: zentu-whois-graphite refuses ${#error_cases[@]} unusable command lines and deliveries with exit status 1"

# ZENTU_WHOIS_CARBON with an IPv6 address and no port: Carbon's plaintext port 2003, the two lines
# and nothing else.
nc -l ::1 2003 >"$TMP/carbon6.txt" &
PIDS+=($!)
listens6() { [ -n "$(ss -Hltn 'src [::1]:2003')" ]; }
wait_for 50 listens6 || fail "nc did not listen on [::1]:2003"
rc=0
ZENTU_WHOIS_CARBON='[::1]' "$BIN/zentu-whois-graphite" 127.0.0.5 2>"$TMP/script.err" || rc=$?
[ "$rc" -eq 0 ] || fail "zentu-whois-graphite to [::1]: exit status $rc, $(cat "$TMP/script.err")"
timeout 10 tail --pid="${PIDS[-1]}" -f /dev/null || fail "nc on [::1]:2003 did not end"
lines=$'^zentu\\.whois\\.127_0_0_5\\.available 1 ([0-9]+)\nzentu\\.whois\\.127_0_0_5\\.duration [0-9]+ ([0-9]+)\n$'
received=$(cat "$TMP/carbon6.txt"; echo x)
{ [[ ${received%x} =~ $lines ]] && [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ]; } ||
  fail "[::1]:2003 received: $(od -c "$TMP/carbon6.txt" | head -5)"
echo "PASS: ZENTU_WHOIS_CARBON='[::1]' delivers to port 2003"
