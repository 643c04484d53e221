#!/bin/bash
# Integration test: the Prometheus example's files, read by a real node_exporter (Debian's
# prometheus-node-exporter) through its textfile collector and scraped over HTTP on loopback.
# Six servers (alive, refused, and server texts that tried to share a file or to close their label
# and start a series of their own), then the alive one again once it has gone away; then the
# probes whose file cannot be written, on a full and on a read-only file system, whose series go
# absent or age; last, the shipped alert rules through promtool's own rule tests.
# Usage: prometheus_test.sh ZENTU_WHOIS RESPONDER EXAMPLES_DIR
set -euo pipefail
CHECK=$1 RESPONDER=$2 EXAMPLES=$3  # RESPONDER is used by start_responder
BIN=$(dirname "$CHECK")
. "$(dirname "$0")/lib.sh"
need prometheus-node-exporter promtool curl iconv unshare ip mount
enter_netns "$@"

# The collector's directory is a small file system of this mount namespace's own, to be filled
# and made read-only below; it is unmounted before the temp folder is removed.
mkdir "$TMP/textfile"
mount -t tmpfs -o size=256k,mode=755 tmpfs "$TMP/textfile"
trap 'umount -l "$TMP/textfile" 2>/dev/null; cleanup' EXIT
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
# scraped [ALIVE]: the scraped zentu_whois lines and the textfile collector's error flag, the
# response time of the server ALIVE replaced by MS, and each probe's timestamp by T once it is
# found to lie between the test's start and now.
BEFORE=$(date +%s)
scraped() {
  scrape || fail "the scrape failed"
  grep -E '^(# (HELP|TYPE) )?(zentu_whois|node_textfile_scrape_error)' "$TMP/metrics" |
    awk -v alive="zentu_whois_duration_milliseconds{server=\"${1:-}\"}" -v from="$BEFORE" -v to="$(date +%s)" '
      $1 == alive && $2 ~ /^[0-9]+$/ { sub(/ [0-9]+$/, " MS") }
      /^zentu_whois_last_probe_timestamp_seconds\{/ && $NF + 0 >= from && $NF + 0 <= to { sub(/ [^ ]+$/, " T") }
      { print }'
}
# listing: the textfile directory's entries but the filler below, mode and path, one a line.
listing() { find "$TMP/textfile" -mindepth 1 ! -name filler -printf '%m %P\n' | LC_ALL=C sort; }

# Alive, refused, then server texts that would share a file under a mapping that is not
# one-to-one (127_0_0_4 beside 127.0.0.4, a quote beside a backslash), and one that tries to close
# its label and start a series of its own.
start_responder -l 127.0.0.2 --count 1 --lifetime 60
hostile=$'a"b\\c\nzentu_whois_available{server="x"} 1'
textfile 127.0.0.2 0
textfile 127.0.0.4 2
textfile 127_0_0_4 2
textfile 'a"b' 2
textfile 'a\b' 2
textfile "$hostile" 2
expected=$(cat <<'EOF'
# HELP node_textfile_scrape_error 1 if there was an error opening or reading a file, 0 otherwise
# TYPE node_textfile_scrape_error gauge
node_textfile_scrape_error 0
# HELP zentu_whois_available 1 when the whois server replied 'alive' to the last probe, else 0.
# TYPE zentu_whois_available gauge
zentu_whois_available{server="127.0.0.2"} 1
zentu_whois_available{server="127.0.0.4"} 0
zentu_whois_available{server="127_0_0_4"} 0
zentu_whois_available{server="a\"b"} 0
zentu_whois_available{server="a\"b\\c\nzentu_whois_available{server=\"x\"} 1"} 0
zentu_whois_available{server="a\\b"} 0
# HELP zentu_whois_duration_milliseconds Response time of the last whois probe, 0 when it failed before a complete reply.
# TYPE zentu_whois_duration_milliseconds gauge
zentu_whois_duration_milliseconds{server="127.0.0.2"} MS
zentu_whois_duration_milliseconds{server="127.0.0.4"} 0
zentu_whois_duration_milliseconds{server="127_0_0_4"} 0
zentu_whois_duration_milliseconds{server="a\"b"} 0
zentu_whois_duration_milliseconds{server="a\"b\\c\nzentu_whois_available{server=\"x\"} 1"} 0
zentu_whois_duration_milliseconds{server="a\\b"} 0
# HELP zentu_whois_last_probe_timestamp_seconds Unix time at which the last whois probe started.
# TYPE zentu_whois_last_probe_timestamp_seconds gauge
zentu_whois_last_probe_timestamp_seconds{server="127.0.0.2"} T
zentu_whois_last_probe_timestamp_seconds{server="127.0.0.4"} T
zentu_whois_last_probe_timestamp_seconds{server="127_0_0_4"} T
zentu_whois_last_probe_timestamp_seconds{server="a\"b"} T
zentu_whois_last_probe_timestamp_seconds{server="a\"b\\c\nzentu_whois_available{server=\"x\"} 1"} T
zentu_whois_last_probe_timestamp_seconds{server="a\\b"} T
EOF
)
got=$(scraped 127.0.0.2)
[ "$got" = "$expected" ] || fail "the scrape holds:
$got"

# Each server has a file of its own, readable by node_exporter's own user on Debian, and no temp
# file is left behind.
files=$(listing)
expected_files="644 zentu-whois-127_0_0_2.prom
644 zentu-whois-127_0_0_4.prom
644 zentu-whois-_127_5f0_5f0_5f4.prom
644 zentu-whois-_a_22b.prom
644 zentu-whois-_a_22b_5cc_0azentu_5fwhois_5favailable_7bserver_3d_22x_22_7d_201.prom
644 zentu-whois-_a_5cb.prom"
[ "$files" = "$expected_files" ] || fail "the textfile directory holds: $files"

# The responder has gone: the next probe replaces that server's file.
timeout 10 tail --pid="${PIDS[-1]}" -f /dev/null || fail "the responder did not exit"
textfile 127.0.0.2 2
got=$(scraped | grep '"127\.0\.0\.2"')
[ "$got" = 'zentu_whois_available{server="127.0.0.2"} 0
zentu_whois_duration_milliseconds{server="127.0.0.2"} 0
zentu_whois_last_probe_timestamp_seconds{server="127.0.0.2"} T' ] ||
  fail "after the second probe the scrape holds: $got"
echo "PASS: node_exporter serves each server's three series under its own escaped label, from a file of its own, replaced whole by the next probe"

# --- Probes whose file cannot be written, and a check that gives no metric lines. Each row: what
# is done before the probe and undone once the row has passed, the server, its node, whether its old file is
# removed (and node_exporter no longer serves its series) or stays byte for byte, and the last line
# on standard error, a glob where the words are the system's.
D=$TMP/textfile
fill() { dd if=/dev/zero of="$D/filler" bs=4k 2>/dev/null || true; } # ends at the tmpfs size
unfill() { rm "$D/filler"; }
read_only() { mount -o remount,bind,ro "$D"; }
writable() { mount -o remount,bind,rw "$D"; }
# A zentu-whois that cannot start, as when it runs out of memory before the probe.
mkdir "$TMP/broken"
printf '#!/bin/sh\necho "zentu-whois: out of memory before the probe" >&2\nexit 127\n' \
  >"$TMP/broken/zentu-whois"
chmod +x "$TMP/broken/zentu-whois"
CHECK_PATH=$BIN
broken() { CHECK_PATH=$TMP/broken; }
working() { CHECK_PATH=$BIN; }
folder() { rm "$D/zentu-whois-_a_5cb.prom" && mkdir "$D/zentu-whois-_a_5cb.prom"; }
no_folder() { rmdir "$D/zentu-whois-_a_5cb.prom"; }
rows=(
  "fill unfill 127.0.0.2 127_0_0_2 removed|cannot write $D/zentu-whois-127_0_0_2.prom: No space left on device; the old file is removed"
  "read_only writable 127.0.0.4 127_0_0_4 stays|cannot write $D/zentu-whois-127_0_0_4.prom: Read-only file system; the old file stays, as it cannot be removed: Read-only file system"
  "broken working 127.0.0.4 127_0_0_4 removed|zentu-whois gave no metric lines (exit status 127); the old file is removed"
  "folder no_folder a\\b _a_5cb stays|cannot write $D/zentu-whois-_a_5cb.prom: *; the old file stays, as it cannot be removed: Is a directory"
)
for row in "${rows[@]}"; do
  read -r setup undo server node fate <<<"${row%%|*}"
  file=$D/zentu-whois-$node.prom
  "$setup"
  before=$(listing)
  [ ! -f "$file" ] || cp "$file" "$TMP/old.prom"
  rc=0
  PATH="$CHECK_PATH:$PATH" "$EXAMPLES/prometheus/zentu-whois-textfile" "$server" "$D" \
    >"$TMP/textfile.out" 2>"$TMP/textfile.err" || rc=$?
  after=$(listing)
  [ "$rc" -eq 1 ] || fail "$setup: exit status $rc, $(cat "$TMP/textfile.err")"
  [ ! -s "$TMP/textfile.out" ] || fail "$setup: stdout $(cat "$TMP/textfile.out")"
  err=$(sed -E 's#^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} #DATE #' "$TMP/textfile.err")
  first="DATE ERROR: could not connect to ${server//\\/\\\\}:43: *"$'\n' # the server as a glob
  [ "$setup" != broken ] || first='zentu-whois: out of memory before the probe'
  # shellcheck disable=SC2053 # the expected text is a glob
  [[ $err == $first$'\n'"zentu-whois-textfile: "${row#*|} ]] || fail "$setup: stderr '$err'"
  if [ "$fate" = removed ]; then
    [ "$after" = "$(grep -vFx "644 zentu-whois-$node.prom" <<<"$before")" ] ||
      fail "$setup: the textfile directory holds: $after"
    if scraped | grep -F "{server=\"$server\"}"; then fail "$setup: node_exporter still serves $server"; fi
  else
    [ "$after" = "$before" ] || fail "$setup: the textfile directory holds: $after"
    [ ! -f "$file" ] || cmp "$TMP/old.prom" "$file" || fail "$setup: $file has changed"
  fi
  "$undo"
done
echo "PASS: ${#rows[@]} probes that cannot write their file remove it, or leave it whole where it cannot be removed, and exit 1"

# --- Unusable command lines: nothing is probed, nothing is written, exit status 1.
error_cases=(
  "|usage: zentu-whois-textfile HOST [DIR]"
  "''|HOST must not be empty"
  "'[]'|HOST must not be empty"
  "$'caf\\xe9'|HOST must be UTF-8 text: it is the value of the server label"
)
before=$(listing)
args=()
for row in "${error_cases[@]}"; do
  eval "args=(${row%%|*})"
  rc=0
  PATH="$BIN:$PATH" "$EXAMPLES/prometheus/zentu-whois-textfile" "${args[@]}" \
    >"$TMP/textfile.out" 2>"$TMP/textfile.err" || rc=$?
  [ "$rc" -eq 1 ] || fail "zentu-whois-textfile ${row%%|*}: exit status $rc"
  [ ! -s "$TMP/textfile.out" ] || fail "zentu-whois-textfile ${row%%|*}: stdout $(cat "$TMP/textfile.out")"
  [ "$(cat "$TMP/textfile.err")" = "zentu-whois-textfile: ${row#*|}" ] ||
    fail "zentu-whois-textfile ${row%%|*}: stderr '$(cat "$TMP/textfile.err")'"
done
[ "$(listing)" = "$before" ] || fail "an unusable command line changed the textfile directory: $(listing)"
echo "PASS: zentu-whois-textfile refuses ${#error_cases[@]} unusable command lines with exit status 1"

# --- The shipped alert rules: valid, and right on promtool's own tests of them.
promtool check rules "$EXAMPLES/prometheus/zentu-whois.rules.yml" >"$TMP/promtool.out" 2>&1 ||
  fail "promtool check rules: $(cat "$TMP/promtool.out")"
promtool test rules "$(dirname "$0")/prometheus_rules_test.yml" >"$TMP/promtool.out" 2>&1 ||
  fail "promtool test rules: $(cat "$TMP/promtool.out")"
echo "PASS: promtool checks the alert rules and passes their tests (down, absent, stale)"
