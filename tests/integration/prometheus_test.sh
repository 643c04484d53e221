#!/bin/bash
# Integration test: the Prometheus example's files, read by a real node_exporter (Debian's
# prometheus-node-exporter) through its textfile collector and scraped over HTTP on loopback.
# Three servers (alive, refused, and a server text that tries to close its label and start a
# series of its own), then the alive one again once it has gone away.
# Usage: prometheus_test.sh ZENTU_WHOIS RESPONDER EXAMPLES_DIR
set -euo pipefail
CHECK=$1 RESPONDER=$2 EXAMPLES=$3  # RESPONDER is used by start_responder
BIN=$(dirname "$CHECK")
. "$(dirname "$0")/lib.sh"
need prometheus-node-exporter curl unshare ip
enter_netns "$@"

mkdir "$TMP/textfile"
prometheus-node-exporter --collector.disable-defaults --collector.textfile \
  --collector.textfile.directory="$TMP/textfile" --web.listen-address=127.0.0.1:9100 \
  >"$TMP/node-exporter.log" 2>&1 &
PIDS+=($!)
scrape() { curl -sf --max-time 5 http://127.0.0.1:9100/metrics >"$TMP/metrics"; }
wait_for 300 scrape || fail "node_exporter did not answer: $(tail -5 "$TMP/node-exporter.log")"

# textfile HOST STATUS: runs the example for HOST, as its cron line does, and checks the exit status
# and that the log record reached standard error.
textfile() {
  local rc=0
  PATH="$BIN:$PATH" "$EXAMPLES/prometheus/zentu-whois-textfile" "$1" "$TMP/textfile" \
    2>"$TMP/textfile.err" || rc=$?
  [ "$rc" -eq "$2" ] || fail "zentu-whois-textfile '$1': exit status $rc, $(cat "$TMP/textfile.err")"
  grep -Eq '^[0-9/]{10} [0-9:]{8} (OK|ERROR): ' "$TMP/textfile.err" ||
    fail "zentu-whois-textfile '$1': no log record: $(cat "$TMP/textfile.err")"
}
# scraped: the scraped zentu_whois lines and the textfile collector's error flag, the alive
# server's response time replaced by MS.
scraped() {
  scrape || fail "the scrape failed"
  grep -E '^(# (HELP|TYPE) )?(zentu_whois|node_textfile_scrape_error)' "$TMP/metrics" |
    sed -E 's/^(zentu_whois_duration_milliseconds\{server="127\.0\.0\.2"\}) [0-9]+$/\1 MS/'
}

start_responder -l 127.0.0.2 --count 1 --lifetime 60
hostile=$'a"b\\c\nzentu_whois_available{server="x"} 1'
textfile 127.0.0.2 0
textfile 127.0.0.4 2
textfile "$hostile" 2
help_available="# HELP zentu_whois_available 1 when the whois server replied 'alive' to the last probe, else 0."
help_duration="# HELP zentu_whois_duration_milliseconds Response time of the last whois probe, 0 when it failed before a complete reply."
expected="# HELP node_textfile_scrape_error 1 if there was an error opening or reading a file, 0 otherwise
# TYPE node_textfile_scrape_error gauge
node_textfile_scrape_error 0
$help_available
# TYPE zentu_whois_available gauge
zentu_whois_available{server=\"127.0.0.2\"} 1
zentu_whois_available{server=\"127.0.0.4\"} 0
zentu_whois_available{server=\"a\\\"b\\\\c\\nzentu_whois_available{server=\\\"x\\\"} 1\"} 0
$help_duration
# TYPE zentu_whois_duration_milliseconds gauge
zentu_whois_duration_milliseconds{server=\"127.0.0.2\"} MS
zentu_whois_duration_milliseconds{server=\"127.0.0.4\"} 0
zentu_whois_duration_milliseconds{server=\"a\\\"b\\\\c\\nzentu_whois_available{server=\\\"x\\\"} 1\"} 0"
got=$(scraped)
[ "$got" = "$expected" ] || fail "the scrape holds:
$got"

# Each server has one file, readable by node_exporter's own user on Debian, and no temp file is
# left behind.
files=$(find "$TMP/textfile" -mindepth 1 -printf '%m %P\n' | sort)
expected_files="644 zentu-whois-127_0_0_2.prom
644 zentu-whois-127_0_0_4.prom
644 zentu-whois-a_b_c_zentu_whois_available_server__x___1.prom"
[ "$files" = "$expected_files" ] || fail "the textfile directory holds: $files"

# The responder has gone: the next probe replaces that server's file.
timeout 10 tail --pid="${PIDS[-1]}" -f /dev/null || fail "the responder did not exit"
textfile 127.0.0.2 2
scrape || fail "the scrape failed"
got=$(grep '"127\.0\.0\.2"' "$TMP/metrics")
[ "$got" = $'zentu_whois_available{server="127.0.0.2"} 0\nzentu_whois_duration_milliseconds{server="127.0.0.2"} 0' ] ||
  fail "after the second probe the scrape holds: $got"
echo "PASS: node_exporter serves each server's two series under its own escaped label, replaced whole by the next probe"
