#!/bin/bash
# Integration test: every target of the Graphite dashboard (examples/grafana), as its JSON holds
# it, evaluated by Debian's graphite-web through its render API over the whisper files a real
# carbon-cache stored from zentu-whois-graphite -X: twelve rounds of probes, a second or more
# apart, of one alive server, one where nothing listens, one slow, one flapping (failing for a
# while, then a wrong reply and refusals) and one whose name has no address. A target naming a
# path carbon-cache never stored fails the test. With PICTURE, the availability and response time
# of the slow and the flapping server are also drawn by the render API, into that PNG file.
# Usage: grafana_graphite_test.sh ZENTU_WHOIS_GRAPHITE RESPONDER EXAMPLES_DIR [PICTURE]
set -euo pipefail
GRAPHITE=$1 RESPONDER=$2 EXAMPLES=$(realpath "$3") PICTURE=${4:+$(realpath -m "$4")}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"
need carbon-cache whisper-fetch graphite-manage curl unshare ip mount
# Debian's Python, whose modules graphite-web and whisper are, whatever python3 comes first.
PY=/usr/bin/python3
"$PY" -c 'import whisper, graphite' 2>/dev/null || missing "graphite-web and whisper for $PY"
enter_netns "$@"
hosts_only '127.0.0.1 localhost'
# shellcheck disable=SC2119 # no files: start_carbon's own schema, every series in 1 s points
start_carbon

# probe SERVER STATUS: one probe of SERVER by zentu-whois-graphite -X to the Carbon above, in the
# environment a service manager gives; its exit status must be STATUS.
probe() {
  local rc=0
  env -i LANG=C.UTF-8 "$GRAPHITE" -X "$1" 127.0.0.1:2003 >"$TMP/probe.out" 2>"$TMP/probe.err" ||
    rc=$?
  [ "$rc" -eq "$2" ] || fail "zentu-whois-graphite -X $1: exit status $rc, $(cat "$TMP/probe.err")"
}

start_responder "$RESPONDER" -l 127.0.0.2 --lifetime 170
start_slow_server 127.0.0.4 1
# The rounds of the flapping server, as grafana_render.py's OUTCOMES has them.
flaps=(alive alive none none none none alive alive alive wrong none none)
started=0
for round in "${!flaps[@]}"; do
  # Each round in a second of its own, so that Carbon's 1 s points keep every probe.
  wait_for 30 later_than "$started" || fail "the clock did not advance"
  started=$(date +%s)
  probe 127.0.0.2 0
  probe 127.0.0.3 2
  probe 127.0.0.4 0
  probe whois.unknown.example 2
  case ${flaps[round]} in
    alive) start_flapping_server "$RESPONDER" && probe 127.0.0.5 0 ;;
    wrong) start_flapping_server "$RESPONDER" -r $'% no match\r\n' && probe 127.0.0.5 2 ;;
    none) probe 127.0.0.5 2 ;;
  esac
  if [ "${flaps[round]}" != none ]; then
    timeout 10 tail --pid="${PIDS[-1]}" -f /dev/null || fail "the flapping server did not exit"
  fi
done
UNTIL=$(date +%s)

# Carbon writes a second or so after it receives: wait for all 241 points (12 rounds of
# available for 5 servers; 12 rounds of duration and 4 phases for the alive and the slow server,
# and the flapping one's 6 rounds that read a reply, as only a probe that read its reply has
# them; and the stage of each of the 31 failed probes).
stored_points() {
  local file
  find "$(whisper zentu.whois)" -name '*.wsp' | while read -r file; do
    whisper-fetch --from="$SERIES_FROM" "$file" | awk '$2 != "None"'
  done | wc -l
}
all_stored() { [ "$(stored_points)" -eq 241 ]; }
wait_for 300 all_stored ||
  fail "carbon-cache stored $(stored_points) points, expected 241"
wait_for 30 later_than "$UNTIL" || fail "the clock did not advance"

# graphite-web on 127.0.0.1:8080 (Django's own server), its files in TMP, over Carbon's whisper.
G=$TMP/graphite-web
mkdir "$G"
# The command as an array, not a function, so that $! below is the server's own PID (env execs).
graphite_env=(env PYTHONPATH="$HERE" GRAPHITE_SETTINGS_MODULE=graphite_web_settings
  ZENTU_GRAPHITE_DIR="$G" ZENTU_WHISPER_DIR="$(whisper '')")
"${graphite_env[@]}" graphite-manage migrate --run-syncdb >"$G/migrate.log" 2>&1 ||
  fail "graphite-manage migrate: $(tail -5 "$G/migrate.log")"
"${graphite_env[@]}" graphite-manage runserver --noreload 127.0.0.1:8080 >"$G/server.log" 2>&1 &
PIDS+=($!)
answers() { curl -sf --max-time 5 'http://127.0.0.1:8080/render?target=x&format=json' >/dev/null; }
wait_for 300 answers || fail "graphite-web did not answer: $(tail -20 "$G/server.log")"

"$PY" "$HERE/grafana_render.py" "$EXAMPLES/grafana/zentu-whois-graphite.json" "$(whisper '')" \
  http://127.0.0.1:8080 "$SERIES_FROM" "$UNTIL" >"$TMP/render.out" ||
  fail "the Graphite dashboard: $(cat "$TMP/render.out")"
cat "$TMP/render.out"
echo "PASS: the Graphite dashboard's targets, through graphite-web's render API over 12 rounds of" \
  "five scripted servers: availability, response time, phases, down now and for how long"

[ -n "$PICTURE" ] || exit 0
# The picture: availability (left axis, 0 to 2, so that it stays below) and response time
# (right axis, ms) of the slow and the flapping server, each point held until the next probe.
args=()
for server in 127.0.0.4 127.0.0.5; do
  node=zentu.whois.${server//./_}
  args+=(--data-urlencode "target=alias(keepLastValue($node.available), '$server available')"
    --data-urlencode \
    "target=alias(secondYAxis(keepLastValue($node.duration)), '$server response time')")
done
curl -sf --max-time 30 -G -o "$PICTURE" "${args[@]}" --data-urlencode "from=$SERIES_FROM" \
  --data-urlencode "until=$UNTIL" \
  --data-urlencode 'title=two whois servers, 12 probes by zentu-whois-graphite' \
  --data-urlencode 'vtitle=available (1 up, 0 down)' \
  --data-urlencode 'vtitleRight=response time (ms)' \
  -d width=800 -d height=360 -d yMinLeft=0 -d yMaxLeft=2 -d yMinRight=0 -d yMaxRight=1200 \
  -d tz=UTC -d lineMode=staircase -d lineWidth=2 -d bgcolor=ffffff -d fgcolor=000000 \
  -d majorGridLineColor=999999 -d minorGridLineColor=dddddd 'http://127.0.0.1:8080/render' ||
  fail "the render API did not draw the picture: $(tail -5 "$G/server.log")"
echo "PICTURE: $PICTURE"
