#!/bin/bash
# Integration test: the exporter's alert rules (examples/prometheus/zentu-whois-exporter.rules.yml)
# through promtool, over the very answers zentu-whois-exporter gives. Its /probe answers for a
# live server, one where nothing listens and one that answers after 2.5 s, each clean by
# promtool check metrics, become the scrapes of promtool's rule tests at 15 s and at 60 s: down
# at the third failed probe in a row, all through the interval after it, and never at the second
# (nor for two failures and a success), and no more once the probe's scrapes fail; slow after 5
# minutes of slow probes and never for a fast one; unreachable after a minute without the
# exporter.
# Usage: prometheus_exporter_alerts_test.sh ZENTU_WHOIS_EXPORTER RESPONDER EXAMPLES_DIR
set -euo pipefail
EXPORTER=$1 RESPONDER=$2 EXAMPLES=$(realpath "$3")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"
need promtool curl python3 unshare ip mount
enter_netns "$@"
RULES=$EXAMPLES/prometheus/zentu-whois-exporter.rules.yml
promtool check rules "$RULES" >"$TMP/promtool.out" 2>&1 ||
  fail "promtool check rules: $(cat "$TMP/promtool.out")"

# The exporter with its built-in module only, whatever this machine's /etc holds.
[ ! -e /etc/zentu-whois ] || mount -t tmpfs tmpfs /etc/zentu-whois
"$EXPORTER" 2>"$TMP/exporter.log" &
PIDS+=($!)
start_responder "$RESPONDER" -l 127.0.0.2 --lifetime 120
start_slow_server 127.0.0.4 2.5
wait_for 100 curl -sf --max-time 5 -o /dev/null http://127.0.0.1:9843/metrics ||
  fail "the exporter did not answer: $(cat "$TMP/exporter.log")"

# answer NAME TARGET SUCCESS: the exporter's answer for TARGET, as Prometheus' scrape asks for
# it, in TMP/NAME.prom; clean by promtool check metrics, with probe_success SUCCESS.
answer() {
  curl -sf --max-time 20 -H 'X-Prometheus-Scrape-Timeout-Seconds: 15' -o "$TMP/$1.prom" \
    "http://127.0.0.1:9843/probe?target=$2&module=whois" || fail "/probe of $2 failed"
  if ! promtool check metrics <"$TMP/$1.prom" >"$TMP/lint" 2>&1 || [ -s "$TMP/lint" ]; then
    fail "promtool check metrics on the answer for $2: $(cat "$TMP/lint")"
  fi
  grep -qx "probe_success $3" "$TMP/$1.prom" || fail "the answer for $2: $(cat "$TMP/$1.prom")"
}
answer live 127.0.0.2 1
answer dead 127.0.0.3 0
answer slow 127.0.0.4 1
grep -qE '^probe_duration_seconds (2\.[5-9]|[3-9]\.)' "$TMP/slow.prom" ||
  fail "the slow probe's answer: $(cat "$TMP/slow.prom")"
echo "PASS: the exporter's answers for a live, a dead and a slow server, clean by promtool" \
  "check metrics"

# series INSTANCE ROLE...: the input_series of the scrapes of INSTANCE that found these answers
# ("-" a scrape that failed).
series() {
  local instance=$1 role answers=()
  shift
  for role in "$@"; do
    if [ "$role" = - ]; then answers+=(-); else answers+=("$TMP/$role"); fi
  done
  python3 "$HERE/promtool_series.py" \
    --labels "instance=\"$instance\",job=\"zentu_whois\",vantage=\"local\"" "${answers[@]}"
}
# roles ROLE COUNT...: ROLE.prom COUNT times, then the next; one a word. ROLE "-": a scrape
# that failed.
roles() {
  local n
  while [ $# -gt 0 ]; do
    for ((n = 0; n < $2; n++)); do
      if [ "$1" = - ]; then printf -- '- '; else printf '%s.prom ' "$1"; fi
    done
    shift 2
  done
}
# alert NAME AT [INSTANCE]: a rule test entry: at AT, NAME fires for INSTANCE, or for none.
alert() {
  printf '      - eval_time: %s\n        alertname: %s\n' "$2" "$1"
  [ $# -eq 3 ] || return 0
  case $1 in
    ZentuWhoisExporterDown) cat <<YAML
        exp_alerts:
          - exp_labels: {severity: critical, instance: "$3", job: zentu_whois, vantage: local}
            exp_annotations:
              summary: "whois server $3 is down: at least 3 probes in a row failed"
              description: "At least the last 3 probes of $3 from local failed in a row. This alert fires at the third failed probe in a row and ends at the next probe that succeeds; zentu_whois_failure_stage says where the last one stopped, and the exporter's log says why."
YAML
    ;;
    ZentuWhoisExporterSlow) cat <<YAML
        exp_alerts:
          - exp_labels: {severity: warning, instance: "$3", job: zentu_whois, vantage: local}
            exp_annotations:
              summary: "whois server $3 answers slowly: every probe took more than 2 s for 5 minutes"
              description: "Every probe of $3 from local for 5 minutes succeeded and took more than 2 s; zentu_whois_phase_seconds says which phase takes the time."
YAML
    ;;
    ZentuWhoisExporterUnreachable) cat <<YAML
        exp_alerts:
          - exp_labels: {severity: critical, instance: "$3", job: zentu_whois_exporter, vantage: local}
            exp_annotations:
              summary: "zentu-whois-exporter $3 cannot be scraped"
              description: "Prometheus has not reached zentu-whois-exporter at $3 (local) for 1 minute: no whois server is probed from there. Check that the service runs (systemctl status zentu-whois-exporter) and listens where the scrape job says."
YAML
    ;;
  esac
}
# at SECONDS: SECONDS as a duration promtool reads.
at() { echo "${1}s"; }

# One test a scrape interval I (seconds): a.example fails four times in a row between two
# successes, b.example twice; c.example is slow throughout, d.example fast; e.example fails five
# times in a row after seven successes, and then its scrapes fail; the exporter is unreachable
# from the third scrape to the seventh.
interval_test() {
  local i=$1 d
  # shellcheck disable=SC2046 # one answer a word
  cat <<YAML
  - interval: ${i}s
    input_series:
$(series a.example $(roles live 1 dead 4 live 3))
$(series b.example $(roles live 1 dead 2 live 5))
$(series c.example $(roles slow $((600 / i))))
$(series d.example $(roles live $((600 / i))))
$(series e.example $(roles live 7 dead 5 - 3))
      - series: 'up{instance="127.0.0.1:9843",job="zentu_whois_exporter",vantage="local"}'
        values: '1 1 0 0 0 0 0 1 1 1'
    alert_rule_test:
YAML
  # The second failure, from its scrape to the next: nothing. The third, from a second after its
  # scrape to a second before the next (at its very scrape, Prometheus before 3.0 still counts
  # the success three intervals back in the window), and the fourth: a.example. Then it ends.
  for d in 0 1 $((i / 2)) $((i - 1)); do alert ZentuWhoisExporterDown "$(at $((2 * i + d)))"; done
  for d in 1 $((i / 2)) $((i - 1)) $((i + i / 2)); do
    alert ZentuWhoisExporterDown "$(at $((3 * i + d)))" a.example
  done
  alert ZentuWhoisExporterDown "$(at $((5 * i + 1)))"
  alert ZentuWhoisExporterDown "$(at $((8 * i)))"
  # e.example down at its fifth failure; at the first failed scrape after it, no more, although
  # the longest windows still hold all five failures.
  alert ZentuWhoisExporterDown "$(at $((11 * i + 1)))" e.example
  alert ZentuWhoisExporterDown "$(at $((12 * i + 1)))"
  # Slow from the first scrape on: pending for 5 minutes, then firing.
  alert ZentuWhoisExporterSlow "$(at 299)"
  alert ZentuWhoisExporterSlow "$(at 301)" c.example
  alert ZentuWhoisExporterSlow "$(at 590)" c.example
  # Unreachable from the third scrape on: pending for a minute, then firing until the eighth.
  alert ZentuWhoisExporterUnreachable "$(at $((2 * i + 59)))"
  alert ZentuWhoisExporterUnreachable "$(at $((2 * i + 61)))" 127.0.0.1:9843
  alert ZentuWhoisExporterUnreachable "$(at $((7 * i + 1)))"
}
{
  printf 'rule_files:\n  - %s\nevaluation_interval: 1s\ntests:\n' "$RULES"
  interval_test 15
  interval_test 60
} >"$TMP/exporter_test.yml"
promtool test rules "$TMP/exporter_test.yml" >"$TMP/promtool.out" 2>&1 ||
  fail "promtool test rules over the exporter's answers: $(cat "$TMP/promtool.out");" \
    "the test: $(cat "$TMP/exporter_test.yml")"
echo "PASS: over the exporter's answers, scraped every 15 s and every 60 s: down at the third" \
  "failure in a row and never at the second, slow after 5 minutes, unreachable after 1"
