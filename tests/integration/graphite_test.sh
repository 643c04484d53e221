#!/bin/bash
# Integration test: the check's metrics in a real Carbon (Debian's graphite-carbon), read back with
# whisper-fetch and whisper-info. The one-server form pipes the check's standard output unchanged;
# the shipped cron lines and zentu-whois-graphite give eleven servers series of their own, stored
# with the shipped schema and aggregation rules, keep a hostile server text to one path level and
# a long name outside ASCII to one path level Carbon can store; then the program's refusals, and
# where its lines go: CARBON before ZENTU_WHOIS_CARBON, IPv6, and a Carbon name whose first
# address is dead.
# Usage: graphite_test.sh ZENTU_WHOIS ZENTU_WHOIS_GRAPHITE RESPONDER EXAMPLES_DIR
set -euo pipefail
CHECK=$1 GRAPHITE=$2 RESPONDER=$3 EXAMPLES=$4
. "$(dirname "$0")/lib.sh"
need carbon-cache whisper-fetch whisper-info nc ss setpriv unshare ip mount
/usr/bin/python3 -c 'import whisper' 2>/dev/null || missing "python3-whisper, to read a coarser archive"
enter_netns "$@"

# The example cron lines name whois.example.net, .org and .com: this mount namespace's own
# /etc/hosts puts them on loopback, and nothing is asked of a name server. carbon.example has a
# dead IPv6 address first and a live IPv4 one.
hosts_only '127.0.0.2 whois.example.net' '127.0.0.3 whois.example.org' \
  '127.0.0.4 whois.example.com' '127.0.0.3 whois_example.net' '127.0.0.5 xn--bcher-kva.example' \
  '::1 carbon.example' '127.0.0.1 carbon.example'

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
# VALUE ("measured": any number of milliseconds, as the per-server duration has three decimals).
stored_once() {
  local got
  got=$(points "$1" "$2")
  { [ -n "$got" ] && [ "$(wc -l <<<"$got")" -eq 1 ]; } || return 1
  got=${got#* }
  if [ "$3" = measured ]; then
    [[ $got =~ ^[0-9]+(\.[0-9]+)?$ ]]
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
# one refusing (nothing listens on 127.0.0.4 port 43), and an RWhois server on 127.0.0.4 port
# 4321, watched with the request options.
start_responder "$RESPONDER" -l 127.0.0.2 -l 127.0.0.5 -l ::1 --lifetime 120
start_responder "$RESPONDER" -l 127.0.0.3 -r $'% no such domain\r\n' --lifetime 120
start_responder "$RESPONDER" -l 127.0.0.4 -p 4321 -r $'%rwhois V-1.5 whois.example.com ready\r\n' \
  --lifetime 120
FROM=$(($(date +%s) - 60))

# Every line of the shipped cron file, the one-server line too, run as cron runs it: as nobody,
# with cron's PATH, the build's programs and a logger that keeps the lines in /usr/bin. The
# one-server line writes to the paths above, so it waits for a second after the last probe there.
# The third line watches the RWhois server.
setpriv --reuid=nobody --regid="$(id -g nobody)" --init-groups true 2>/dev/null ||
  missing "root, to run the cron lines as nobody"
syslog_stub
usr_bin_with "$TMP/stub/logger" "$CHECK" "$GRAPHITE"
wait_for 30 later_than "$T2" || fail "the clock did not advance"
run_cron "$EXAMPLES/graphite/zentu-whois.cron" 4
# undated FILE: the file with each log header's date and time replaced by DATE.
undated() {
  sed -E 's#^(zentu-whois: )?[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} #\1DATE #' "$1"
}
expected="zentu-whois: DATE OK: whois replied 'alive'
zentu-whois: DATE ERROR: whois did not reply 'alive'
zentu-whois: DATE OK: whois replied 'rwhois'
zentu-whois: DATE OK: whois replied 'alive'"
[ "$(undated "$TMP/syslog")" = "$expected" ] || fail "syslog holds: $(cat "$TMP/syslog")"

# The other servers through the program itself, with its exit status and standard error, in the
# locale a service manager gives (LANG=C.UTF-8): a name outside ASCII, looked up by its ASCII
# form; whois_example.net (the no-marker server) beside whois.example.net, two texts that differ
# in a quote and a backslash only, one that tries to add path levels and metric fields, and has a
# letter of two bytes, and a Cyrillic name of 91 bytes whose node, 264 characters, is cut.
hostile=$'evil x y.z\xc3\xa9 zentu.whois.injected 1 0'
cyrillic=whois.$(printf 'д%.0s' {1..40}).рф
servers=(127.0.0.5 '[::1]' bücher.example whois_example.net 'a"b' 'a\b' "$hostile" "$cyrillic")
statuses=(0 0 0 2 2 2 2 2)
records=("DATE OK: whois replied 'alive'" "DATE OK: whois replied 'alive'"
  "DATE OK: whois replied 'alive'"
  "DATE ERROR: whois did not reply 'alive'"
  'DATE ERROR: could not connect to a"b:43: lookup a"b: '
  'DATE ERROR: could not connect to a\b:43: lookup a\b: '
  "DATE ERROR: could not connect to $hostile:43: lookup $hostile: "
  "DATE ERROR: could not connect to $cyrillic:43: lookup ")
for i in "${!servers[@]}"; do
  set +e
  env -u LC_ALL -u LC_CTYPE LANG=C.UTF-8 "$GRAPHITE" "${servers[i]}" 2>"$TMP/script.err"
  rc=$?
  set -e
  [ "$rc" -eq "${statuses[i]}" ] ||
    fail "zentu-whois-graphite '${servers[i]}': exit status $rc, $(cat "$TMP/script.err")"
  record=$(undated "$TMP/script.err")
  [[ $record == "${records[i]}"* ]] || fail "zentu-whois-graphite '${servers[i]}' logged '$record'"
done
# The Cyrillic name's node: '_', each byte as '_' and two hex digits but the ASCII letters, cut
# to its first 136 characters and '-' and the SHA-256 of the name.
digest=$(printf '%s' "$cyrillic" | sha256sum)
cyrillic_node=_whois_2e$(printf '_d0_b4%.0s' {1..40})
cyrillic_node=${cyrillic_node:0:136}-${digest%% *}

# Each server's node, with the values its series must hold, one point each since FROM: its
# availability, its duration when the reply was read whole ("-": none at all), and for a failed
# probe the step it stopped in, whose series holds one point 1. A host name keeps its letters,
# digits and '-' and has its dots made '_'; any other text is escaped byte by byte behind a
# leading '_'; a port other than 43 follows as "__PORT".
expected_series=(
  "whois_example_net 1 measured"
  "whois_example_org 0 measured expect"
  "whois_example_com__4321 1 measured"
  "127_0_0_5 1 measured"
  "__5b_3a_3a1_5d 1 measured"
  "_b_c3_bccher_2eexample 1 measured"
  "_whois_5fexample_2enet 0 measured expect"
  "_a_22b 0 - lookup"
  "_a_5cb 0 - lookup"
  "_evil_20x_20y_2ez_c3_a9_20zentu_2ewhois_2einjected_201_200 0 - lookup"
  "$cyrillic_node 0 - lookup"
)
for row in "${expected_series[@]}"; do
  read -r node available duration stage <<<"$row"
  items=("available $available")
  [ "$duration" = - ] || items+=("duration $duration")
  [ -z "$stage" ] || items+=("stage.$stage 1")
  for expected in "${items[@]}"; do
    read -r metric value <<<"$expected"
    wait_for 200 stored_once "zentu.whois.$node.$metric" "$FROM" "$value" ||
      fail "zentu.whois.$node.$metric: expected one point $value, whisper has '$(points "zentu.whois.$node.$metric" "$FROM")'"
  done
done
# The one-server line wrote its own two points; nothing else reached Carbon, so the files are
# exactly the one-server pair and per server its availability, its duration when the reply was
# read whole, and the step where a probe failed.
wait_for 200 stored_once zentu.whois.available "$T2" 1 ||
  fail "the one-server cron line: zentu.whois.available has '$(points zentu.whois.available "$T2")'"
expected_files=$( (
  echo available.wsp duration.wsp
  for row in "${expected_series[@]}"; do
    read -r node _ duration stage <<<"$row"
    echo "$node/available.wsp"
    [ "$duration" = - ] || echo "$node/duration.wsp"
    [ -z "$stage" ] || echo "$node/stage/$stage.wsp"
  done
) | tr ' ' '\n' | sort)
files=$(cd "$(whisper zentu.whois)" && find . -type f | sed 's|^\./||' | sort)
[ "$files" = "$expected_files" ] || fail "whisper files: $(echo "$files" | tr '\n' ' ')"

# The shipped schema and aggregation rules, as whisper-info reads them from the per-server files.
for row in "${expected_series[@]}"; do
  read -r node _ duration stage <<<"$row"
  items=("available average")
  [ "$duration" = - ] || items+=("duration average")
  [ -z "$stage" ] || items+=("stage.$stage max")
  for expected in "${items[@]}"; do
    read -r metric method <<<"$expected"
    info=$(whisper-info "$(whisper "zentu.whois.$node.$metric").wsp" |
      awk -F': ' '/^(aggregationMethod|xFilesFactor|secondsPerPoint|points)/ { printf "%s=%s ", $1, $2 }')
    want="aggregationMethod=$method xFilesFactor=0.0 secondsPerPoint=60 points=43200 secondsPerPoint=300 points=51840 secondsPerPoint=3600 points=17520 "
    [ "$info" = "$want" ] || fail "zentu.whois.$node.$metric: whisper-info gives '$info'"
  done
done
echo "PASS: nine servers, a hostile server text and a long name outside ASCII, eleven servers' series apart, stored 1m:30d,5m:180d,1h:2y (available and duration average, no duration for a probe without a whole reply, a failed probe's step max, xFilesFactor 0)"

# --- The phases under a prefix and a name, with the shipped rules. The program's lines are caught
# on their way (nc on port 2010 takes them, then hands them to Carbon unchanged), so that whisper
# must hold exactly the values the program sent, in milliseconds to the microsecond, the phases
# adding up to the duration, each file averaged with xFilesFactor 0.
nc -l 127.0.0.1 2010 >"$TMP/prefixed.txt" &
PIDS+=($!)
nc_listens() { [ -n "$(ss -Hltn 'src 127.0.0.1:2010')" ]; }
wait_for 50 nc_listens || fail "nc did not listen on port 2010"
rc=0
"$GRAPHITE" -X --prefix=dc-1.probes -n primary 127.0.0.5 127.0.0.1:2010 2>"$TMP/script.err" || rc=$?
[ "$rc" -eq 0 ] || fail "zentu-whois-graphite -X --prefix: exit status $rc, $(cat "$TMP/script.err")"
timeout 10 tail --pid="${PIDS[-1]}" -f /dev/null || fail "nc on port 2010 did not end"
base=dc-1.probes.zentu.whois.primary
leaves=(available duration time_resolve time_connect time_firstbyte time_transfer)
# Six lines in this order, one stamp, availability 1, the rest milliseconds with three decimals.
awk -v base="$base" -v leaves="${leaves[*]}" '
  BEGIN { n = split(leaves, leaf, " ") }
  { ok = ok && $1 == base "." leaf[NR] && NF == 3 && $3 == stamp && (NR == 1 ? $2 == "1" : $2 ~ /^[0-9]+\.[0-9][0-9][0-9]$/) }
  NR == 1 { ok = $1 == base ".available" && $2 == "1" && NF == 3; stamp = $3 }
  END { exit !(ok && NR == n) }' "$TMP/prefixed.txt" ||
  fail "the prefixed lines: $(cat "$TMP/prefixed.txt")"
# The duration is the sum of the phases, to the microsecond.
awk '$1 ~ /duration$/ { d = $2 } $1 ~ /time_/ { s += $2 * 1000 } END { exit !(int(d * 1000 + 0.5) == int(s + 0.5)) }' \
  "$TMP/prefixed.txt" || fail "the phases do not add up to the duration: $(cat "$TMP/prefixed.txt")"
nc -q0 127.0.0.1 2003 <"$TMP/prefixed.txt" || fail "nc could not deliver to carbon"
while read -r path value stamp; do
  wait_for 200 stored "$path" $((stamp / 60 * 60)) "$value" ||
    fail "$path: expected $value at $((stamp / 60 * 60)), whisper has '$(points "$path" $((stamp - 120)))'"
  info=$(whisper-info "$(whisper "$path").wsp" |
    awk -F': ' '/^(aggregationMethod|xFilesFactor|secondsPerPoint|points)/ { printf "%s=%s ", $1, $2 }')
  [ "$info" = "aggregationMethod=average xFilesFactor=0.0 secondsPerPoint=60 points=43200 secondsPerPoint=300 points=51840 secondsPerPoint=3600 points=17520 " ] ||
    fail "$path: whisper-info gives '$info'"
done <"$TMP/prefixed.txt"
echo "PASS: --prefix and -n: the six lines of -X under dc-1.probes.zentu.whois.primary, stored as sent, the phases adding up to the duration, each averaged"

# Two probes a minute apart in one 5-minute slot, through the shipped rules under a prefix: the
# 5-minute archive holds the duration's average and the phases' averages, which still add up,
# the share of probes alive, and the step's maximum; the failed probe in between sends no
# duration and pulls no average down.
slot=$((($(date +%s) / 300 - 1) * 300))
sums=p.zentu.whois.sums
{
  printf '%s\n' "$sums.available 1 $slot" "$sums.duration 1.000 $slot" "$sums.time_resolve 0.100 $slot" \
    "$sums.time_connect 0.200 $slot" "$sums.time_firstbyte 0.300 $slot" "$sums.time_transfer 0.400 $slot"
  printf '%s\n' "$sums.available 0 $((slot + 60))" "$sums.stage.connect 1 $((slot + 60))"
  t=$((slot + 120))
  printf '%s\n' "$sums.available 1 $t" "$sums.duration 3.500 $t" "$sums.time_resolve 0.300 $t" \
    "$sums.time_connect 0.500 $t" "$sums.time_firstbyte 2.000 $t" "$sums.time_transfer 0.700 $t"
} | nc -q0 127.0.0.1 2003 || fail "nc could not deliver to carbon"
wait_for 200 stored "$sums.time_transfer" $((slot + 120)) 0.7 || fail "carbon did not store the two probes"
wait_for 200 stored "$sums.available" $((slot + 120)) 1 || fail "carbon did not store the availability"
got=$(/usr/bin/python3 - "$(whisper $sums)" "$slot" <<'PY'
import sys
import whisper
folder, slot = sys.argv[1], int(sys.argv[2])
for leaf in ("available", "duration", "time_resolve", "time_connect", "time_firstbyte",
             "time_transfer", "stage/connect"):
    (start, _, step), values = whisper.fetch(f"{folder}/{leaf}.wsp", slot - 1, slot + 299,
                                             archiveToSelect="5m")
    print(leaf, step, round(values[(slot - start) // step], 6))
PY
)
[ "$got" = "available 300 0.666667
duration 300 2.25
time_resolve 300 0.2
time_connect 300 0.35
time_firstbyte 300 1.15
time_transfer 300 0.55
stage/connect 300 1.0" ] || fail "the 5-minute archive holds: $got"
echo "PASS: the 5-minute archive averages the duration and its phases alike (2.25 ms = 0.2 + 0.35 + 1.15 + 0.55), availability 2 of 3, a failed probe's step 1"

# --- The program's own errors: nothing is sent, the reason is on standard error, exit status 1.
# A Carbon that accepts nothing: a listener whose accept queue one connection fills, so that a
# further connection is never made; the send gives up at its bound of 10 s.
start_full_listener 127.0.0.1 2005
usage="zentu-whois-graphite: usage: zentu-whois-graphite [-p PORT] [-q QUERY] [-e TEXT]... [-A] [-X] [-n NAME] [--prefix=PREFIX] HOST [CARBON]"
utf8="zentu-whois-graphite: HOST must be UTF-8 text: it is the value of the server label"
refused="DATE ERROR: could not connect to 127.0.0.4:43: Connection refused"
error_cases=(
  "|$usage"
  "''|zentu-whois-graphite: HOST must not be empty"
  "'[]'|zentu-whois-graphite: HOST must not be empty"
  "$'caf\\xe9'|$utf8"
  "$'\\xf4\\x90\\x80\\x80.example'|$utf8"
  "$'\\xc0\\xae.example'|$utf8"
  "$'\\xed\\xa0\\x80.example'|$utf8"
  "$'whois\\nexample.net'|zentu-whois-graphite: HOST must not contain control characters"
  "$'whois.example.net\\x7f'|zentu-whois-graphite: HOST must not contain control characters"
  "whois/1.example.net|zentu-whois-graphite: HOST must not contain '/', which no host name or address has (a systemd instance name is made with systemd-escape)"
  "127.0.0.5 a:b:c|zentu-whois-graphite: CARBON must be NAME, NAME:PORT, [IPV6] or [IPV6]:PORT, not 'a:b:c'"
  "127.0.0.5 127.0.0.1:0|zentu-whois-graphite: CARBON's port must be 1 to 65535, not 0"
  "127.0.0.5 127.0.0.1:65536|zentu-whois-graphite: CARBON's port must be 1 to 65535, not 65536"
  "127.0.0.5 '[::1]:99999'|zentu-whois-graphite: CARBON's port must be 1 to 65535, not 99999"
  "127.0.0.5 127.0.0.1:2003 x|$usage"
  "-t 3 127.0.0.5|zentu-whois-graphite: unknown option -t"
  "-p 0 127.0.0.5|zentu-whois-graphite: --port: '0' is not a port number, 1 to 65535"
  "-n whois.example.net 127.0.0.5|zentu-whois-graphite: --name: NAME must be 1 to 200 ASCII letters, digits, '-' and '_'"
  "--prefix=a..b 127.0.0.5|zentu-whois-graphite: --prefix: PREFIX must be levels of ASCII letters, digits, '-' and '_', joined by '.'"
  "127.0.0.4 127.0.0.1:2099|$refused

zentu-whois-graphite: could not send the metrics to Carbon at 127.0.0.1:2099: Connection refused"
  "127.0.0.4 127.0.0.1:2005|$refused

zentu-whois-graphite: could not send the metrics to Carbon at 127.0.0.1:2005: no answer within the 10 s limit"
  "127.0.0.4 '[::1]:2099'|$refused

zentu-whois-graphite: could not send the metrics to Carbon at [::1]:2099: Connection refused"
)
args=()
for row in "${error_cases[@]}"; do
  eval "args=(${row%%|*})"
  set +e
  timeout 60 "$GRAPHITE" "${args[@]}" >"$TMP/script.out" 2>"$TMP/script.err"
  rc=$?
  set -e
  [ "$rc" -eq 1 ] || fail "zentu-whois-graphite ${row%%|*}: exit status $rc"
  [ ! -s "$TMP/script.out" ] || fail "zentu-whois-graphite ${row%%|*}: stdout $(cat "$TMP/script.out")"
  err=$(undated "$TMP/script.err")
  [ "$err" = "${row#*|}" ] || fail "zentu-whois-graphite ${row%%|*}: stderr '$err'"
done
# Without a CARBON argument, the environment's ZENTU_WHOIS_CARBON names Carbon.
rc=0
ZENTU_WHOIS_CARBON='[::1]:2099' "$GRAPHITE" 127.0.0.4 2>"$TMP/script.err" || rc=$?
err=$(undated "$TMP/script.err")
if [ "$rc" -ne 1 ] || [ "$err" != "${error_cases[-1]#*|}" ]; then
  fail "zentu-whois-graphite with ZENTU_WHOIS_CARBON: exit status $rc, stderr '$err'"
fi
echo "PASS: zentu-whois-graphite refuses ${#error_cases[@]} unusable command lines and deliveries with exit status 1"

# --- Where the lines go. delivered ADDRESS PORT ENVIRONMENT [CARBON]: one probe of 127.0.0.5 with
# ZENTU_WHOIS_CARBON=ENVIRONMENT and the CARBON argument, if given, reaches a listener on ADDRESS
# port PORT that takes one connection: exit status 0, the two lines and nothing else.
delivered() {
  local address=$1 port=$2 environment=$3 rc=0 lines received
  shift 3
  nc -l "$address" "$port" >"$TMP/carbon.$port.txt" &
  PIDS+=($!)
  listening() { [ -n "$(ss -Hltn "src [$address]:$port")" ] || [ -n "$(ss -Hltn "src $address:$port")" ]; }
  wait_for 50 listening || fail "nc did not listen on $address port $port"
  ZENTU_WHOIS_CARBON=$environment "$GRAPHITE" 127.0.0.5 "$@" 2>"$TMP/script.err" || rc=$?
  [ "$rc" -eq 0 ] ||
    fail "zentu-whois-graphite with ZENTU_WHOIS_CARBON='$environment' $*: exit status $rc, $(cat "$TMP/script.err")"
  timeout 10 tail --pid="${PIDS[-1]}" -f /dev/null || fail "nc on $address port $port did not end"
  lines=$'^zentu\\.whois\\.127_0_0_5\\.available 1 ([0-9]+)\nzentu\\.whois\\.127_0_0_5\\.duration [0-9]+\\.[0-9]{3} ([0-9]+)\n$'
  received=$(cat "$TMP/carbon.$port.txt"; echo x)
  { [[ ${received%x} =~ $lines ]] && [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ]; } ||
    fail "$address port $port received: $(od -c "$TMP/carbon.$port.txt" | head -5)"
}
# An IPv6 address without a port in the environment: Carbon's plaintext port 2003.
delivered ::1 2003 '[::1]'
# CARBON given beats ZENTU_WHOIS_CARBON, which names a port where nothing listens.
delivered ::1 2007 127.0.0.1:2099 '[::1]:2007'
# carbon.example's first address, ::1, takes no connection (a full accept queue, as above); the
# lines go to its second, 127.0.0.1, well within the limit of 10 s.
start_full_listener ::1 2006
delivered 127.0.0.1 2006 '' carbon.example:2006
echo "PASS: the lines reach ZENTU_WHOIS_CARBON='[::1]' on port 2003, an explicit CARBON before" \
  "ZENTU_WHOIS_CARBON, and a Carbon name's live IPv4 address after its dead IPv6 one"
