#!/bin/bash
# Draws the README's picture: a day of one-minute probes of two whois servers, whois-a.example
# and whois-b.example, by the real zentu-whois-graphite -X, stored by a real carbon-cache, drawn
# by Debian's graphite-web through its render API (PNG); and the same minutes probed by
# zentu-whois-textfile -X, its files stamped with their minute into a real Prometheus
# (promtool tsdb create-blocks-from openmetrics), where the Prometheus dashboard's uptime, last
# probe and response time over the day are checked against the Graphite dashboard's
# (grafana_day.py). The day is the 24 hours that ended over a minute ago; the programs' wall clock
# is libfaketime's, standing at each probe's minute (their waits and durations keep the real
# monotonic clock), so 5760 probes take minutes, not a day. Each minute /etc/hosts (this test's
# own) gives each name one of several loopback addresses: a scripted server answering after 20
# to 180 ms (slower in the working hours), nothing listening (an outage), or a reply without
# "alive".
# Usage: graphite_picture.sh ZENTU_WHOIS_GRAPHITE ZENTU_WHOIS_TEXTFILE RESPONDER EXAMPLES_DIR PICTURE
set -euo pipefail
GRAPHITE=$1 TEXTFILE=$2 RESPONDER=$3 EXAMPLES=$(realpath "$4") PICTURE=$(realpath -m "$5")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"
need carbon-cache graphite-manage curl unshare ip mount promtool prometheus
PY=/usr/bin/python3
"$PY" -c 'import whisper, graphite' 2>/dev/null || missing "graphite-web and whisper for $PY"
[ -n "$(faketime_lib)" ] || missing "libfaketime (package faketime)"
enter_netns "$@"
hosts_only '127.0.0.1 localhost'
printf '[everything]\npattern = .*\nretentions = 1m:2d\n' >"$TMP/schemas.conf"
printf '[everything]\npattern = .*\nxFilesFactor = 0\naggregationMethod = average\n' \
  >"$TMP/aggregation.conf"
start_carbon "$TMP/schemas.conf" "$TMP/aggregation.conf"

# The servers answering after 20, 35, 50, 80, 120 and 180 ms on 127.0.1.1 to 127.0.1.6; a reply
# without "alive" on 127.0.1.9; nothing listens on 127.0.1.8.
delays=(0.020 0.035 0.050 0.080 0.120 0.180)
for i in "${!delays[@]}"; do
  PYTHONPATH=$SUPPORT python3 - "127.0.1.$((i + 1))" "${delays[i]}" "$TMP/server-$i.ready" <<'PY' &
import sys
from zentu_stage import WhoisScript, serve_tcp
address, delay, ready = sys.argv[1], float(sys.argv[2]), sys.argv[3]
serve_tcp(address, 43, ready, 3600, WhoisScript(b"% picture server\r\nalive\r\n", delay=delay))
PY
  PIDS+=($!)
  wait_for 100 test -s "$TMP/server-$i.ready" || fail "the server on 127.0.1.$((i + 1)) did not start"
done
start_responder "$RESPONDER" -l 127.0.1.9 --lifetime 3600 -r $'% no match\r\n'

# address NAME MINUTE: the address of NAME in MINUTE of the day in UTC (0-1439).
address() {
  local tier
  case $1:$2 in
    a:5[1-4][0-9] | b:12[0-8][0-9]) echo 127.0.1.8 && return ;;  # outages
    a:9[0-1][0-9]) echo 127.0.1.9 && return ;;  # a reply without "alive"
  esac
  # Each server's own minute for the schedule's wobble, so that the two do not fail together.
  local at=$2 block
  [ "$1" = b ] && at=$((($2 + 97) % 1440))
  if [ $((at * 7919 % 211)) -eq 0 ]; then echo 127.0.1.8 && return; fi  # a failure now and then
  # Slower from 08:00 to 18:00, a little faster or slower from one 10 minutes to the next, and
  # now and then one slow reply.
  block=$((at / 10))
  tier=$((($2 >= 480 && $2 < 1080 ? 3 : 1) + block * 31 % 7 / 3 - 1))
  [ "$1" = b ] && tier=$((tier > 0 ? tier - 1 : 0))
  [ "$((at * 131 % 197))" -lt 2 ] && tier=5
  echo "127.0.1.$((tier + 1))"
}

# probe AT COMMAND...: COMMAND at the Unix second AT (at_second); exit status 0 or 2.
probe() {
  at_second "$@" >/dev/null 2>"$TMP/probe.err" || [ $? -eq 2 ] ||
    fail "${*:2}: $(cat "$TMP/probe.err")"
}

UNTIL=$(($(date +%s) / 60 * 60 - 60))
FROM=$((UNTIL - 1440 * 60))
D=$TMP/textfile
mkdir "$D" "$TMP/day"
for minute in $(seq 1 1440); do
  at=$((FROM + minute * 60))
  of_day=$((at % 86400 / 60))
  printf '127.0.0.1 localhost\n%s whois-a.example\n%s whois-b.example\n' \
    "$(address a "$of_day")" "$(address b "$of_day")" >"$TMP/hosts"
  for name in whois-a.example whois-b.example; do
    probe "$at" "$GRAPHITE" -X "$name" 127.0.0.1:2003
    probe "$at" "$TEXTFILE" -X "$name" "$D"
  done
  mkdir "$TMP/day/$at"
  cp "$D"/*.prom "$TMP/day/$at/"
done
stored() {
  local n
  n=$(for node in whois-a_example whois-b_example; do
    whisper-fetch --from="$FROM" --until="$UNTIL" "$(whisper "zentu.whois.$node.available").wsp" \
      2>/dev/null
  done | awk '$2 != "None"' | wc -l)
  [ "$n" -eq 2880 ]
}
wait_for 600 stored || fail "carbon-cache did not store the 2880 probes"

start_graphite_web

# The day's files in a Prometheus of its own, every sample at its minute.
cd "$HERE"
"$PY" grafana_day.py openmetrics "$TMP/day" >"$TMP/day.om"
promtool tsdb create-blocks-from openmetrics "$TMP/day.om" "$TMP/tsdb" >"$TMP/blocks.log" 2>&1 ||
  fail "promtool tsdb create-blocks-from openmetrics: $(tail -5 "$TMP/blocks.log")"
printf 'global:\n  scrape_interval: 1m\n' >"$TMP/prometheus.yml"
prometheus --config.file="$TMP/prometheus.yml" --storage.tsdb.path="$TMP/tsdb" \
  --web.listen-address=127.0.0.1:9090 >"$TMP/prometheus.log" 2>&1 &
PIDS+=($!)
ready() { curl -sf --max-time 5 -o /dev/null http://127.0.0.1:9090/-/ready; }
wait_for 300 ready || fail "Prometheus did not start: $(tail -5 "$TMP/prometheus.log")"
"$PY" grafana_day.py compare "$EXAMPLES/grafana/zentu-whois-prometheus.json" \
  http://127.0.0.1:9090 "$EXAMPLES/grafana/zentu-whois-graphite.json" http://127.0.0.1:8080 \
  "$FROM" "$UNTIL" || fail "the dashboards over the day"

# Availability (left axis, 0 to 2, so that it stays below) and the response time of the probes
# that found the server up (right axis, ms), as the Graphite dashboard's panels take them; where a
# pixel holds several minutes, the lowest availability (a failure shows) and the mean time.
args=()
for name in whois-a whois-b; do
  node=zentu.whois.${name}_example
  good="multiplySeries($node.duration, removeBelowValue($node.available, 1))"
  args+=(--data-urlencode "target=alias(consolidateBy($node.available, 'min'), '$name available')"
    --data-urlencode "target=alias(secondYAxis($good), '$name response time')")
done
curl -sf --max-time 60 -G -o "$PICTURE" "${args[@]}" --data-urlencode "from=$FROM" \
  --data-urlencode "until=$UNTIL" \
  --data-urlencode 'title=two whois servers, a day of probes a minute by zentu-whois-graphite' \
  --data-urlencode 'vtitle=available (1 up, 0 down)' \
  --data-urlencode 'vtitleRight=response time (ms)' \
  -d width=800 -d height=360 -d yMinLeft=0 -d yMaxLeft=2 -d yMinRight=0 -d yMaxRight=400 \
  -d tz=UTC -d lineMode=staircase -d lineWidth=1 -d bgcolor=ffffff -d fgcolor=000000 \
  --data-urlencode 'colorList=1f4e9c,7fa6e0,b8321f,e8a070' \
  -d majorGridLineColor=999999 -d minorGridLineColor=dddddd 'http://127.0.0.1:8080/render' ||
  fail "the render API did not draw the picture: $(tail -5 "$TMP/graphite-web/server.log")"
echo "PICTURE: $PICTURE"
