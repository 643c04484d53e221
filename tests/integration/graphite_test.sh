#!/bin/bash
# Integration test: the check's standard output, piped unchanged into a real Carbon (Debian's
# graphite-carbon), is stored as the right points, read back with whisper-fetch.
# Usage: graphite_test.sh ZENTU_WHOIS RESPONDER EXAMPLES_DIR
set -euo pipefail
CHECK=$1 RESPONDER=$2 EXAMPLES=$3  # RESPONDER is used by start_responder
. "$(dirname "$0")/lib.sh"
need carbon-cache whisper-fetch nc unshare ip
enter_netns "$@"

# Carbon with every listener on loopback, everything in TMP, tags off, no user switch; the
# shipped schema and aggregation files with the retention shortened to 1 s points.
mkdir -p "$TMP/storage/whisper" "$TMP/log" "$TMP/conf"
cat >"$TMP/conf/carbon.conf" <<CONF
[cache]
STORAGE_DIR = $TMP/storage/
LOCAL_DATA_DIR = $TMP/storage/whisper/
WHITELISTS_DIR = $TMP/storage/lists/
CONF_DIR = $TMP/conf/
LOG_DIR = $TMP/log/
PID_DIR = $TMP/
USER =
DATABASE = whisper
ENABLE_TAGS = False
MAX_CACHE_SIZE = inf
MAX_UPDATES_PER_SECOND = inf
MAX_CREATES_PER_MINUTE = inf
LINE_RECEIVER_INTERFACE = 127.0.0.1
LINE_RECEIVER_PORT = 2003
ENABLE_UDP_LISTENER = False
UDP_RECEIVER_INTERFACE = 127.0.0.1
PICKLE_RECEIVER_INTERFACE = 127.0.0.1
PICKLE_RECEIVER_PORT = 2004
CACHE_QUERY_INTERFACE = 127.0.0.1
CACHE_QUERY_PORT = 7002
ENABLE_MANHOLE = False
CARBON_METRIC_INTERVAL = 0
CONF
sed 's/^retentions = .*/retentions = 1s:1h/' "$EXAMPLES/graphite/storage-schemas.conf" \
  >"$TMP/conf/storage-schemas.conf"
printf '[default]\npattern = .*\nretentions = 1s:1h\n' >>"$TMP/conf/storage-schemas.conf"
cp "$EXAMPLES/graphite/storage-aggregation.conf" "$TMP/conf/storage-aggregation.conf"

carbon-cache --config="$TMP/conf/carbon.conf" --pidfile="$TMP/carbon.pid" --logdir="$TMP/log" \
  --nodaemon start >"$TMP/log/console.log" 2>&1 &
PIDS+=($!)
carbon_listens() { (exec 6<>/dev/tcp/127.0.0.1/2003) 2>/dev/null; }
wait_for 300 carbon_listens || fail "carbon did not listen: $(tail -20 "$TMP/log/console.log")"

# probe NAME ARGS...: runs the check, its stdout goes unchanged to Carbon (as in the shipped cron
# line) and is kept for the assertions.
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

start_responder -l 127.0.0.1 --count 1 --lifetime 60
rc=$(probe healthy -s 127.0.0.1)
[ "$rc" -eq 0 ] || fail "healthy: exit status $rc"
expect_probe "$TMP/healthy.out" "$TMP/healthy.err" 1 measured "OK: whois replied 'alive'"
T1=$T MS1=$MS

# The same metric paths again, one second later, now with nothing listening on port 43.
timeout 10 tail --pid="${PIDS[-1]}" -f /dev/null || fail "the responder did not exit"
later_than() { [ "$(date +%s)" -gt "$1" ]; }
wait_for 30 later_than "$T1" || fail "the clock did not advance"
rc=$(probe refused -s 127.0.0.1)
[ "$rc" -eq 2 ] || fail "refused: exit status $rc"
expect_probe "$TMP/refused.out" "$TMP/refused.err" 0 0 "ERROR: could not connect to 127.0.0.1:43: *"
T2=$T
[ "$T2" -gt "$T1" ] || fail "both probes carry timestamp $T1"

# point PATH TIME: the stored value at TIME, as whisper-fetch prints it, or nothing yet.
point() {
  local file=$TMP/storage/whisper/${1//.//}.wsp
  [ -f "$file" ] || return 0
  whisper-fetch --from=$(($2 - 1)) --until="$2" "$file" | awk -v t="$2" '$1 == t && $2 != "None" { print $2 }'
}
# stored PATH TIME VALUE: true once the point at TIME has the numeric VALUE.
stored() {
  local got
  got=$(point "$1" "$2")
  [ -n "$got" ] && awk -v a="$got" -v b="$3" 'BEGIN { exit !(a + 0 == b + 0) }'
}
# Carbon writes about a second after receiving, and loses what it has not written when stopped.
for expected in "available $T1 1" "duration $T1 $MS1" "available $T2 0" "duration $T2 0"; do
  read -r path time value <<<"$expected"
  wait_for 200 stored "zentu.whois.$path" "$time" "$value" ||
    fail "zentu.whois.$path at $time: expected $value, whisper has '$(point "zentu.whois.$path" "$time")'"
done
echo "PASS: carbon stored available=1 duration=$MS1 at $T1 and available=0 duration=0 at $T2"
