#!/bin/bash
# Integration test: every target of the Graphite dashboard (examples/grafana), as its JSON holds
# it, evaluated by Debian's graphite-web through its render API over the whisper files a real
# carbon-cache stored, as 1-minute points, from zentu-whois-graphite -X: twelve rounds of probes a
# minute apart of one alive server, one where nothing listens, one slow, one flapping (failing for
# a while, then a wrong reply and refusals), one whose name has no address, and one alive that is
# probed in rounds 0-2 and 6 only (3 probes missed, then 5). The program's wall clock is
# libfaketime's, standing at each round's minute (twelve minutes that ended over a minute ago, so
# that whisper keeps them); its waits and durations keep the real monotonic clock. Every target is
# evaluated again with the paths under a prefix (dc1.zentu.whois, the same files). A target naming
# a path carbon-cache never stored fails the test.
# Usage: grafana_graphite_test.sh ZENTU_WHOIS_GRAPHITE RESPONDER EXAMPLES_DIR
set -euo pipefail
GRAPHITE=$1 RESPONDER=$2 EXAMPLES=$(realpath "$3")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"
need carbon-cache whisper-fetch graphite-manage curl unshare ip mount
# Debian's Python, whose modules graphite-web and whisper are, whatever python3 comes first.
PY=/usr/bin/python3
"$PY" -c 'import whisper, graphite' 2>/dev/null || missing "graphite-web and whisper for $PY"
[ -n "$(faketime_lib)" ] || missing "libfaketime (package faketime)"
enter_netns "$@"
hosts_only '127.0.0.1 localhost'
printf '[everything]\npattern = .*\nretentions = 1m:1d\n' >"$TMP/schemas.conf"
printf '[everything]\npattern = .*\nxFilesFactor = 0\naggregationMethod = average\n' \
  >"$TMP/aggregation.conf"
start_carbon "$TMP/schemas.conf" "$TMP/aggregation.conf"

# probe AT SERVER STATUS: one probe of SERVER by zentu-whois-graphite -X to the Carbon above, at
# the Unix second AT (at_second), so that it is stamped AT; its exit status must be STATUS.
probe() {
  local rc=0
  at_second "$1" "$GRAPHITE" -X "$2" 127.0.0.1:2003 >"$TMP/probe.out" 2>"$TMP/probe.err" || rc=$?
  [ "$rc" -eq "$3" ] || fail "zentu-whois-graphite -X $2: exit status $rc, $(cat "$TMP/probe.err")"
}

start_responder "$RESPONDER" -l 127.0.0.2 --lifetime 170
start_responder "$RESPONDER" -l 127.0.0.6 --lifetime 170
start_slow_server 127.0.0.4 1
# The rounds of the flapping server, as grafana_render.py's OUTCOMES has them; the server on
# 127.0.0.6 is probed in rounds 0, 1, 2 and 6 only.
flaps=(alive alive none none none none alive alive alive wrong none none)
FROM=$(($(date +%s) / 60 * 60 - 14 * 60))
for round in "${!flaps[@]}"; do
  at=$((FROM + 60 + round * 60))
  probe "$at" 127.0.0.2 0
  probe "$at" 127.0.0.3 2
  probe "$at" 127.0.0.4 0
  probe "$at" whois.unknown.example 2
  case $round in 0 | 1 | 2 | 6) probe "$at" 127.0.0.6 0 ;; esac
  case ${flaps[round]} in
    alive) start_flapping_server "$RESPONDER" && probe "$at" 127.0.0.5 0 ;;
    wrong) start_flapping_server "$RESPONDER" -r $'% no match\r\n' && probe "$at" 127.0.0.5 2 ;;
    none) probe "$at" 127.0.0.5 2 ;;
  esac
  if [ "${flaps[round]}" != none ]; then
    timeout 10 tail --pid="${PIDS[-1]}" -f /dev/null || fail "the flapping server did not exit"
  fi
done
UNTIL=$((FROM + 13 * 60 - 1))

# Carbon writes a second or so after it receives: wait for all 265 points: 12 rounds of available
# for 5 servers and 4 for the one probed now and then (64); a duration and 4 phases for each of
# the 34 probes that read a reply (12 of the alive, 12 of the slow, 6 of the flapping server, 4 of
# the one probed now and then: 170); and the stage of each of the 31 failed probes.
stored_points() {
  local file
  find "$(whisper zentu.whois)" -name '*.wsp' | while read -r file; do
    whisper-fetch --from="$FROM" --until="$UNTIL" "$file" | awk '$2 != "None"'
  done | wc -l
}
all_stored() { [ "$(stored_points)" -eq 265 ]; }
wait_for 300 all_stored ||
  fail "carbon-cache stored $(stored_points) points, expected 265"
# The same files under a prefix, as zentu-whois-graphite --prefix=dc1 would name them.
mkdir "$(whisper dc1)"
ln -s ../zentu "$(whisper dc1.zentu)"

start_graphite_web

for prefix in '' dc1.; do
  "$PY" "$HERE/grafana_render.py" "$EXAMPLES/grafana/zentu-whois-graphite.json" "$(whisper '')" \
    http://127.0.0.1:8080 "$FROM" "$UNTIL" "$prefix" >"$TMP/render.out" ||
    fail "the Graphite dashboard, prefix '$prefix': $(cat "$TMP/render.out")"
  cat "$TMP/render.out"
done
echo "PASS: the Graphite dashboard's targets, through graphite-web's render API over 12 rounds a" \
  "minute apart of six scripted servers, without a prefix and with one: availability with stale," \
  "response time of good replies, uptime, last probe, phases a panel per server, down now"
