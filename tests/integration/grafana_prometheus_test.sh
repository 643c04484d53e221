#!/bin/bash
# Integration test: every query of the Prometheus dashboard (examples/grafana), as its JSON holds
# it, evaluated by promtool (promql_expr_test) over the files zentu-whois-textfile wrote and the
# answers zentu-whois-exporter gave while probing scripted servers, six rounds of probes (the
# files with -X) as six scrapes a minute apart: one alive, one where nothing listens, one slow,
# one flapping (alive, refused, alive, alive, a wrong reply, refused), one whose name has no
# address, and one alive whose probes stop after two rounds (its file stays as it was, and a
# scrape of the exporter for it fails); and the alive one's host probed by zentu-whois-textfile
# alone twice more, once on another port and once under a --name, three series of one server
# that the legends must tell apart. zentu-whois-textfile's wall clock is libfaketime's,
# standing at round N's minute of promtool's clock (N x 60 s after 1970's start), so that its
# stamps are the scrapes' times. A query that names a metric or label neither holds fails the
# test.
# Usage: grafana_prometheus_test.sh ZENTU_WHOIS_TEXTFILE ZENTU_WHOIS_EXPORTER RESPONDER EXAMPLES_DIR
set -euo pipefail
TEXTFILE=$1 EXPORTER=$2 RESPONDER=$3 EXAMPLES=$(realpath "$4")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"
need promtool python3 curl unshare ip mount
[ -n "$(faketime_lib)" ] || missing "libfaketime (package faketime)"
enter_netns "$@"
hosts_only '127.0.0.1 localhost'
# The exporter with its built-in module only, whatever this machine's /etc holds.
[ ! -e /etc/zentu-whois ] || mount -t tmpfs tmpfs /etc/zentu-whois
"$EXPORTER" 2>"$TMP/exporter.log" &
PIDS+=($!)
wait_for 100 curl -sf --max-time 5 -o /dev/null http://127.0.0.1:9843/metrics ||
  fail "the exporter did not answer: $(cat "$TMP/exporter.log")"

D=$TMP/textfile
mkdir "$D"
# probe ROLE SERVER ROUND STATUS [NODE OPTION...]: one probe of SERVER with -X into D, at ROUND
# minutes of 1970 (at_second), so that it is stamped so; its exit status must be STATUS; its file
# is kept as ROUNDS/ROLE/ROUND.prom. Then the exporter's answer for SERVER, as a scrape asks for
# it, in EXPORTED/ROLE/ROUND.prom. With NODE, the probe has the OPTIONs as well, its file is
# zentu-whois-NODE.prom, and the exporter is not asked.
probe() {
  local rc=0 node=${5:-${2//./_}}
  mkdir -p "$TMP/rounds/$1" "$TMP/exported/$1"
  at_second $(($3 * 60)) "$TEXTFILE" -X "${@:6}" "$2" "$D" >"$TMP/probe.out" 2>"$TMP/probe.err" ||
    rc=$?
  [ "$rc" -eq "$4" ] || fail "probe of $2 in round $3: exit status $rc, $(cat "$TMP/probe.err")"
  cp "$D/zentu-whois-$node.prom" "$TMP/rounds/$1/$3.prom"
  [ $# -lt 5 ] || return 0
  curl -sf --max-time 20 -H 'X-Prometheus-Scrape-Timeout-Seconds: 15' \
    -o "$TMP/exported/$1/$3.prom" "http://127.0.0.1:9843/probe?target=$2&module=whois" ||
    fail "the exporter's /probe of $2 in round $3 failed"
}

start_responder "$RESPONDER" -l 127.0.0.2 --lifetime 170
start_responder "$RESPONDER" -l 127.0.0.2 -p 4343 --lifetime 170
start_responder "$RESPONDER" -l 127.0.0.6 --lifetime 170
start_slow_server 127.0.0.4 1
# The flapping server's rounds: alive, nothing listening, alive, alive, no "alive" in the reply,
# nothing listening.
flaps=(alive none alive alive wrong none)
for round in 0 1 2 3 4 5; do
  probe alive 127.0.0.2 "$round" 0
  probe port 127.0.0.2 "$round" 0 127_0_0_2__4343 -p 4343
  probe named 127.0.0.2 "$round" 0 whois-b --name=whois-b
  probe dead 127.0.0.3 "$round" 2
  probe slow 127.0.0.4 "$round" 0
  probe unknown whois.unknown.example "$round" 2
  if [ "$round" -lt 2 ]; then
    probe stopped 127.0.0.6 "$round" 0
  else
    cp "$D/zentu-whois-127_0_0_6.prom" "$TMP/rounds/stopped/$round.prom"
  fi
  case ${flaps[round]} in
    alive) start_flapping_server "$RESPONDER" --count 2 && probe flapping 127.0.0.5 "$round" 0 ;;
    wrong) start_flapping_server "$RESPONDER" --count 2 -r $'% no match\r\n' &&
      probe flapping 127.0.0.5 "$round" 2 ;;
    none) probe flapping 127.0.0.5 "$round" 2 ;;
  esac
  if [ "${flaps[round]}" != none ]; then
    timeout 10 tail --pid="${PIDS[-1]}" -f /dev/null || fail "the flapping server did not exit"
  fi
done

cd "$HERE"
python3 grafana_promql.py "$EXAMPLES/grafana/zentu-whois-prometheus.json" "$TMP/rounds" \
  "$TMP/exported" >"$TMP/dashboard_test.yml" || fail "the dashboard's names"
promtool test rules "$TMP/dashboard_test.yml" >"$TMP/promtool.out" 2>&1 ||
  fail "promtool test rules: $(cat "$TMP/promtool.out"); the test: $(cat "$TMP/dashboard_test.yml")"
echo "PASS: the Prometheus dashboard's seven queries and its server list, at six scrapes of six" \
  "scripted servers' files and exporter answers: availability with stale, response time of good" \
  "replies, uptime, last probe, phases a panel per server, where a probe stopped, down now;" \
  "and a legend of its own for each series, with one server on two ports and under a name"
