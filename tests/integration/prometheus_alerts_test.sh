#!/bin/bash
# Integration test: the shipped alert rules, through promtool, over the very files
# zentu-whois-textfile writes. First the rules' own cases (prometheus_rules_test.yml); then
# probes of two servers, one failing four times and then alive, one failing twice and then alive
# after 5 s, each file clean by promtool check metrics and kept; last, promtool's rule tests over
# those files as scrapes every 15 s and every 60 s would have found them (the same file twice, a
# file missed, a file gone), down at the third failure in a row and never at the second.
# Usage: prometheus_alerts_test.sh ZENTU_WHOIS_TEXTFILE RESPONDER EXAMPLES_DIR
set -euo pipefail
TEXTFILE=$1 RESPONDER=$2 EXAMPLES=$(realpath "$3")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"
need promtool python3 unshare ip
enter_netns "$@"

promtool check rules "$EXAMPLES/prometheus/zentu-whois.rules.yml" >"$TMP/promtool.out" 2>&1 ||
  fail "promtool check rules: $(cat "$TMP/promtool.out")"
promtool test rules "$HERE/prometheus_rules_test.yml" >"$TMP/promtool.out" 2>&1 ||
  fail "promtool test rules: $(cat "$TMP/promtool.out")"
echo "PASS: promtool checks the alert rules and passes their tests (down, absent, stale, none)"

# --- The probes. probe SERVER STATUS [OPTION...]: one probe of SERVER with the options into the
# textfile folder, in the environment a service manager gives; its exit status must be STATUS,
# its file must be clean by promtool check metrics; a copy of the file is added to FILES.
# PROBES counts the probes, and names the copies.
D=$TMP/textfile
mkdir "$D" "$TMP/probes"
FILES=() PROBES=0
probe() {
  local server=$1 status=$2 rc=0 file copy
  shift 2
  env -i LANG=C.UTF-8 "$TEXTFILE" "$@" "$server" "$D" >"$TMP/probe.out" 2>"$TMP/probe.err" || rc=$?
  [ "$rc" -eq "$status" ] || fail "probe of $server $*: exit status $rc, $(cat "$TMP/probe.err")"
  file=$D/zentu-whois-${server//./_}.prom
  promtool check metrics <"$file" >"$TMP/lint" 2>&1 ||
    fail "promtool check metrics on the file of $server $*: $(cat "$TMP/lint")"
  [ ! -s "$TMP/lint" ] || fail "promtool check metrics on the file of $server $*: $(cat "$TMP/lint")"
  copy=$TMP/probes/$((++PROBES)).prom
  cp "$file" "$copy"
  FILES+=("$copy")
}
# Before its server listens, a failed probe (connect) of the same server, the same file; then the
# server listens, on the same port (another port would be another series and another file).
for _ in 1 2 3 4; do probe 127.0.0.2 2; done
start_responder "$RESPONDER" -l 127.0.0.2 --count 1 --lifetime 60
probe 127.0.0.2 0
down=("${FILES[@]}")
FILES=()
for _ in 1 2; do probe 127.0.0.3 2; done
start_slow_server 127.0.0.3 5
probe 127.0.0.3 0
fault=("${FILES[@]}")
# The files count the failures in a row, reading back the one before; the slow probe took 5 s.
for row in "${down[0]} 1" "${down[2]} 3" "${down[3]} 4" "${down[4]} 0" "${fault[1]} 2" "${fault[2]} 0"; do
  read -r file count <<<"$row"
  grep -qx "zentu_whois_failures_in_a_row{server=\"[0-9.]*\"} $count" "$file" ||
    fail "$file does not count $count failures in a row: $(cat "$file")"
done
grep -qE '^zentu_whois_duration_seconds\{server="127\.0\.0\.3"\} [5-9]\.[0-9]{6}$' "${fault[2]}" ||
  fail "the slow probe's file: $(cat "${fault[2]}")"
grep -qx 'zentu_whois_failure_stage{server="127.0.0.2",stage="connect"} 1' "${down[0]}" ||
  fail "the failed probe's file: $(cat "${down[0]}")"
echo "PASS: ${#down[@]} + ${#fault[@]} files written by zentu-whois-textfile, clean by promtool check metrics"

# --- The rules over the files. repeat COUNT FILE: FILE COUNT times, one a line.
repeat() { for ((i = 0; i < $1; i++)); do echo "$2"; done; }
# series FILE...: the input_series of the scrapes that found these files.
series() { python3 "$HERE/promtool_series.py" "$@"; }
# down AT [SERVER:COUNT...]: a rule test entry: at AT, ZentuWhoisDown fires for each SERVER, with
# COUNT failures in a row, and for no other server.
down() {
  local at=$1 alert server count
  shift
  printf '      - eval_time: %s\n        alertname: ZentuWhoisDown\n' "$at"
  [ $# -eq 0 ] || printf '        exp_alerts:\n'
  for alert in "$@"; do
    server=${alert%:*} count=${alert##*:}
    cat <<YAML
          - exp_labels:
              severity: critical
              server: "$server"
            exp_annotations:
              summary: "whois server $server is down: $count probes in a row failed"
              description: "The last $count probes of $server in a row failed. This alert fires at the third failed probe in a row and ends at the next probe that succeeds; zentu_whois_failure_stage says where the last one stopped, and its log record (syslog or the journal) says why."
YAML
  done
}
absent_alert() {
  cat <<YAML
      - eval_time: $1
        alertname: ZentuWhoisAbsent
        exp_alerts:
          - exp_labels:
              severity: critical
              server: "$2"
            exp_annotations:
              summary: "whois server $2 has no probe results"
              description: "The series of $2 have been gone for 2 minutes: zentu-whois-textfile could not write its file (see syslog or the journal), or its node_exporter is not scraped."
YAML
}

# Every 15 s, a probe a minute: four scrapes a probe, and the scrape at 2m still finds the second
# failure of 127.0.0.3, whose next probe ends 5 s later.
mapfile -t a15 < <(repeat 4 "${down[0]}"; repeat 4 "${down[1]}"; repeat 4 "${down[2]}"
  repeat 4 "${down[3]}"; repeat 8 "${down[4]}")
mapfile -t b15 < <(repeat 4 "${fault[0]}"; repeat 5 "${fault[1]}"; repeat 15 "${fault[2]}")
# Every 60 s: the first scrapes find a file twice, as when each probe ends just after a scrape.
a60=("${down[0]}" "${down[1]}" "${down[1]}" "${down[2]}" "${down[3]}" "${down[4]}")
b60=("${fault[0]}" "${fault[1]}" "${fault[1]}" "${fault[2]}")
# Every 60 s, a file missed, then the file gone (node_exporter no longer serves the series).
missed=("${down[0]}" "${down[2]}" "${down[3]}" "${down[4]}" - - - - -)
cat >"$TMP/files_test.yml" <<YAML
rule_files:
  - $EXAMPLES/prometheus/zentu-whois.rules.yml
evaluation_interval: 5s
tests:
  - interval: 15s
    input_series:
$(series "${a15[@]}")
$(series "${b15[@]}")
    alert_rule_test:
$(down 1m55s)
$(down 2m 127.0.0.2:3)
$(down 2m15s 127.0.0.2:3)
$(down 3m 127.0.0.2:4)
$(down 3m55s 127.0.0.2:4)
$(down 4m)
$(down 5m45s)
  - interval: 1m
    input_series:
$(series "${a60[@]}")
$(series "${b60[@]}")
    alert_rule_test:
$(down 2m)
$(down 3m 127.0.0.2:3)
$(down 4m 127.0.0.2:4)
$(down 5m)
  - interval: 1m
    input_series:
$(series "${missed[@]}")
    alert_rule_test:
$(down 1m 127.0.0.2:3)
$(down 2m 127.0.0.2:4)
$(down 3m)
      - eval_time: 5m55s
        alertname: ZentuWhoisAbsent
$(absent_alert 6m 127.0.0.2)
YAML
promtool test rules "$TMP/files_test.yml" >"$TMP/promtool.out" 2>&1 ||
  fail "promtool test rules over the files: $(cat "$TMP/promtool.out"); the test: $(cat "$TMP/files_test.yml")"
echo "PASS: over the program's files, scraped every 15 s and every 60 s, down at the third failure" \
  "in a row and never at the second (nor at the issue's two failures and a 5 s success), absent once gone"
