#!/bin/bash
# Integration test: the files of zentu-whois-textfile, read by a real node_exporter (Debian's
# prometheus-node-exporter) through its textfile collector and scraped over HTTP on loopback.
# Seven servers (alive, a name outside ASCII, refused, and server texts that tried to share a
# file or to close their label and start a series of their own), then the alive one again once
# it has gone away; then the probes whose file cannot be written, on a full and on a read-only
# file system, whose series go absent or age; names of up to 253 bytes, and long ones outside
# ASCII; a folder without write permission; the shipped cron lines as cron runs them, from the
# package's place and from a prefix install; last, the unusable command lines (the alert rules
# are tested in prometheus_alerts_test.sh).
# Usage: prometheus_test.sh ZENTU_WHOIS_TEXTFILE RESPONDER EXAMPLES_DIR BUILD_DIR
set -euo pipefail
TEXTFILE=$1 RESPONDER=$2 EXAMPLES=$3 BUILD=$4
. "$(dirname "$0")/lib.sh"
need prometheus-node-exporter curl sha256sum setpriv unshare ip mount cmake
enter_netns "$@"

# Names from this mount namespace's own /etc/hosts: a name outside ASCII by its ASCII form, and
# the servers of the shipped cron lines.
hosts_only '127.0.0.5 xn--bcher-kva.example' '127.0.0.2 whois.example.net' \
  '127.0.0.4 whois.example.org' '127.0.0.4 whois.example.com'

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

# textfile HOST STATUS: runs the example for HOST in the locale a service manager or cron gives
# (LANG=C.UTF-8), and checks the exit status and that the log record reached standard error.
textfile() {
  local rc=0
  env -u LC_ALL -u LC_CTYPE LANG=C.UTF-8 "$TEXTFILE" "$1" "$TMP/textfile" 2>"$TMP/textfile.err" ||
    rc=$?
  [ "$rc" -eq "$2" ] || fail "zentu-whois-textfile '$1': exit status $rc, $(cat "$TMP/textfile.err")"
  grep -Eq '^[0-9/]{10} [0-9:]{8} (OK|ERROR): ' "$TMP/textfile.err" ||
    fail "zentu-whois-textfile '$1': no log record: $(cat "$TMP/textfile.err")"
}
# scraped: the scraped zentu_whois lines and the textfile collector's error flag, each response
# time replaced by S and each elapsed time by E once it is found to be a number of seconds above
# 0 (node_exporter prints the file's 0.000940 as 0.00094), and each probe's timestamp by T once it
# is found to lie between the test's start and now. Only a probe that read its reply whole has a
# response time at all.
BEFORE=$(date +%s)
scraped() {
  scrape || fail "the scrape failed"
  grep -E '^(# (HELP|TYPE) )?(zentu_whois|node_textfile_scrape_error)' "$TMP/metrics" |
    awk -v from="$BEFORE" -v to="$(date +%s)" '
      /^zentu_whois_duration_seconds\{/ && $NF ~ /^[0-9.e+-]+$/ && $NF + 0 > 0 { sub(/ [^ ]+$/, " S") }
      /^zentu_whois_elapsed_seconds\{/ && $NF ~ /^[0-9.e+-]+$/ && $NF + 0 > 0 { sub(/ [^ ]+$/, " E") }
      /^zentu_whois_last_probe_timestamp_seconds\{/ && $NF + 0 >= from && $NF + 0 <= to { sub(/ [^ ]+$/, " T") }
      { print }'
}
# listing: the textfile directory's entries but the filler below, mode and path, one a line.
listing() { find "$TMP/textfile" -mindepth 1 ! -name filler -printf '%m %P\n' | LC_ALL=C sort; }

# Alive, a name outside ASCII that is alive, refused, then server texts that would share a file
# under a mapping that is not one-to-one (127_0_0_4 beside 127.0.0.4, a quote beside a
# backslash), and one that tries to close its label and add a series of its own.
start_responder "$RESPONDER" -l 127.0.0.2 --count 1 --lifetime 60
start_responder "$RESPONDER" -l 127.0.0.5 --count 1 --lifetime 60
hostile='a"b\c} zentu_whois_available{server="x"} 1'
textfile 127.0.0.2 0
textfile bücher.example 0
textfile 127.0.0.4 2
textfile 127_0_0_4 2
textfile 'a"b' 2
textfile 'a\b' 2
textfile "$hostile" 2
expected=$(cat <<'EOF'
# HELP node_textfile_scrape_error 1 if there was an error opening or reading a file, 0 otherwise
# TYPE node_textfile_scrape_error gauge
node_textfile_scrape_error 0
# HELP zentu_whois_available 1 when the last probe's reply held 'alive' (or the -e texts), else 0.
# TYPE zentu_whois_available gauge
zentu_whois_available{server="127.0.0.2"} 1
zentu_whois_available{server="127.0.0.4"} 0
zentu_whois_available{server="127_0_0_4"} 0
zentu_whois_available{server="a\"b"} 0
zentu_whois_available{server="a\"b\\c} zentu_whois_available{server=\"x\"} 1"} 0
zentu_whois_available{server="a\\b"} 0
zentu_whois_available{server="bücher.example"} 1
# HELP zentu_whois_duration_seconds Response time of the last whois probe, present only when it read the whole reply, so that a failed probe pulls down no average or quantile.
# TYPE zentu_whois_duration_seconds gauge
zentu_whois_duration_seconds{server="127.0.0.2"} S
zentu_whois_duration_seconds{server="bücher.example"} S
# HELP zentu_whois_elapsed_seconds Seconds from the last whois probe's start to its verdict, failed or not, as the blackbox exporter's probe_duration_seconds.
# TYPE zentu_whois_elapsed_seconds gauge
zentu_whois_elapsed_seconds{server="127.0.0.2"} E
zentu_whois_elapsed_seconds{server="127.0.0.4"} E
zentu_whois_elapsed_seconds{server="127_0_0_4"} E
zentu_whois_elapsed_seconds{server="a\"b"} E
zentu_whois_elapsed_seconds{server="a\"b\\c} zentu_whois_available{server=\"x\"} 1"} E
zentu_whois_elapsed_seconds{server="a\\b"} E
zentu_whois_elapsed_seconds{server="bücher.example"} E
# HELP zentu_whois_failure_stage Where the last whois probe stopped: lookup, connect, send, reply, expect or timeout.
# TYPE zentu_whois_failure_stage gauge
zentu_whois_failure_stage{server="127.0.0.4",stage="connect"} 1
zentu_whois_failure_stage{server="127_0_0_4",stage="lookup"} 1
zentu_whois_failure_stage{server="a\"b",stage="lookup"} 1
zentu_whois_failure_stage{server="a\"b\\c} zentu_whois_available{server=\"x\"} 1",stage="lookup"} 1
zentu_whois_failure_stage{server="a\\b",stage="lookup"} 1
# HELP zentu_whois_failures_in_a_row Whois probes in a row that failed, up to and including the last one.
# TYPE zentu_whois_failures_in_a_row gauge
zentu_whois_failures_in_a_row{server="127.0.0.2"} 0
zentu_whois_failures_in_a_row{server="127.0.0.4"} 1
zentu_whois_failures_in_a_row{server="127_0_0_4"} 1
zentu_whois_failures_in_a_row{server="a\"b"} 1
zentu_whois_failures_in_a_row{server="a\"b\\c} zentu_whois_available{server=\"x\"} 1"} 1
zentu_whois_failures_in_a_row{server="a\\b"} 1
zentu_whois_failures_in_a_row{server="bücher.example"} 0
# HELP zentu_whois_last_probe_timestamp_seconds Unix time at which the last whois probe started.
# TYPE zentu_whois_last_probe_timestamp_seconds gauge
zentu_whois_last_probe_timestamp_seconds{server="127.0.0.2"} T
zentu_whois_last_probe_timestamp_seconds{server="127.0.0.4"} T
zentu_whois_last_probe_timestamp_seconds{server="127_0_0_4"} T
zentu_whois_last_probe_timestamp_seconds{server="a\"b"} T
zentu_whois_last_probe_timestamp_seconds{server="a\"b\\c} zentu_whois_available{server=\"x\"} 1"} T
zentu_whois_last_probe_timestamp_seconds{server="a\\b"} T
zentu_whois_last_probe_timestamp_seconds{server="bücher.example"} T
EOF
)
got=$(scraped)
[ "$got" = "$expected" ] || fail "the scrape holds:
$got"

# Each server has a file of its own, readable by node_exporter's own user on Debian, and no temp
# file is left behind; a failed probe says where it stopped: 127.0.0.4 refuses, the names with
# an '_', a quote or a backslash have no address.
files=$(listing)
expected_files="644 zentu-whois-127_0_0_2.prom
644 zentu-whois-127_0_0_4.prom
644 zentu-whois-_127_5f0_5f0_5f4.prom
644 zentu-whois-_a_22b.prom
644 zentu-whois-_a_22b_5cc_7d_20zentu_5fwhois_5favailable_7bserver_3d_22x_22_7d_201.prom
644 zentu-whois-_a_5cb.prom
644 zentu-whois-_b_c3_bccher_2eexample.prom"
[ "$files" = "$expected_files" ] || fail "the textfile directory holds: $files"

# The responder has gone: the next probe replaces that server's file by a new one (a file of its
# own, renamed into place), never rewriting the file a scrape may be reading.
timeout 10 tail --pid="${PIDS[-2]}" -f /dev/null || fail "the responder did not exit"
inode=$(stat -c %i "$TMP/textfile/zentu-whois-127_0_0_2.prom")
textfile 127.0.0.2 2
[ "$(stat -c %i "$TMP/textfile/zentu-whois-127_0_0_2.prom")" != "$inode" ] ||
  fail "the second probe rewrote the file in place"
got=$(scraped | grep '"127\.0\.0\.2"')
[ "$got" = 'zentu_whois_available{server="127.0.0.2"} 0
zentu_whois_elapsed_seconds{server="127.0.0.2"} E
zentu_whois_failure_stage{server="127.0.0.2",stage="connect"} 1
zentu_whois_failures_in_a_row{server="127.0.0.2"} 1
zentu_whois_last_probe_timestamp_seconds{server="127.0.0.2"} T' ] ||
  fail "after the second probe the scrape holds: $got"
echo "PASS: node_exporter serves each server's series under its own escaped label, from a file of its own, replaced whole by the next probe"

# --- Probes whose file cannot be written. Each row: what is done before the probe and undone
# once the row has passed, the server, its node, whether its old file is removed (and
# node_exporter no longer serves its series) or stays byte for byte, and the last line on
# standard error, a glob where the words are the system's.
D=$TMP/textfile
fill() { dd if=/dev/zero of="$D/filler" bs=4k 2>/dev/null || true; } # ends at the tmpfs size
unfill() { rm "$D/filler"; }
read_only() { mount -o remount,bind,ro "$D"; }
writable() { mount -o remount,bind,rw "$D"; }
folder() { rm "$D/zentu-whois-_a_5cb.prom" && mkdir "$D/zentu-whois-_a_5cb.prom"; }
no_folder() { rmdir "$D/zentu-whois-_a_5cb.prom"; }
rows=(
  "fill unfill 127.0.0.2 127_0_0_2 removed|cannot write $D/zentu-whois-127_0_0_2.prom: No space left on device; the old file is removed"
  "read_only writable 127.0.0.4 127_0_0_4 stays|cannot write $D/zentu-whois-127_0_0_4.prom: Read-only file system; the old file stays, as it cannot be removed: Read-only file system"
  "folder no_folder a\\b _a_5cb stays|cannot write $D/zentu-whois-_a_5cb.prom: *; the old file stays, as it cannot be removed: Is a directory"
)
for row in "${rows[@]}"; do
  read -r setup undo server node fate <<<"${row%%|*}"
  file=$D/zentu-whois-$node.prom
  "$setup"
  before=$(listing)
  [ ! -f "$file" ] || cp "$file" "$TMP/old.prom"
  rc=0
  "$TEXTFILE" "$server" "$D" >"$TMP/textfile.out" 2>"$TMP/textfile.err" || rc=$?
  after=$(listing)
  [ "$rc" -eq 1 ] || fail "$setup: exit status $rc, $(cat "$TMP/textfile.err")"
  [ ! -s "$TMP/textfile.out" ] || fail "$setup: stdout $(cat "$TMP/textfile.out")"
  err=$(sed -E 's#^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} #DATE #' "$TMP/textfile.err")
  first="DATE ERROR: could not connect to ${server//\\/\\\\}:43: *"$'\n' # the server as a glob
  # shellcheck disable=SC2053 # the expected text is a glob
  [[ $err == $first$'\n'"zentu-whois-textfile: "${row#*|} ]] || fail "$setup: stderr '$err'"
  if [ "$fate" = removed ]; then
    [ "$after" = "$(grep -vFx "644 zentu-whois-$node.prom" <<<"$before")" ] ||
      fail "$setup: the textfile directory holds: $after"
    got=$(scraped)
    if grep -F "{server=\"$server\"}" <<<"$got"; then fail "$setup: node_exporter still serves $server"; fi
  else
    [ "$after" = "$before" ] || fail "$setup: the textfile directory holds: $after"
    [ ! -f "$file" ] || cmp "$TMP/old.prom" "$file" || fail "$setup: $file has changed"
  fi
  "$undo"
done
echo "PASS: ${#rows[@]} probes that cannot write their file remove it, or leave it whole where it cannot be removed, and exit 1"

# --- Every server name a host can have gets a file of its own: names of 200 and 201 bytes beside
# the cut, two of 253 bytes (the longest a host name can be) that differ in their last letter
# only, and two outside ASCII: 80 bytes of one letter, and a Cyrillic name of 91 bytes whose node
# would be 264 characters. A node of more than 200 characters is cut to its first 136 and '-' and
# the SHA-256 of the server text; the label keeps the whole text.
# escaped NAME: the node of a NAME that is not a host name: '_', then each byte but an ASCII
# letter, digit or '-' as '_' and two hex digits (told by their codes, whatever the locale).
escaped() {
  local hex node=_
  while read -r hex; do
    if [[ $hex =~ ^(2d|3[0-9]|4[1-9a-f]|5[0-9a]|6[1-9a-f]|7[0-9a])$ ]]; then
      node+=$(printf '%b' "\\x$hex")
    else
      node+=_$hex
    fi
  done < <(printf '%s' "$1" | od -An -v -tx1 | tr -s ' ' '\n' | sed '/^$/d')
  echo "$node"
}
label63=$(printf 'a%.0s' {1..63})
long_names=(
  "$label63.$label63.$label63.$(printf 'b%.0s' {1..8})"
  "$label63.$label63.$label63.$(printf 'b%.0s' {1..9})"
  "$label63.$label63.$label63.$(printf 'c%.0s' {1..60})x"
  "$label63.$label63.$label63.$(printf 'c%.0s' {1..60})y"
  "$(printf 'ü%.0s' {1..40}).example"
  "whois.$(printf 'д%.0s' {1..40}).рф"
)
expected_long=()
for name in "${long_names[@]}"; do
  textfile "$name" 2
  if [[ $name == *[üд]* ]]; then
    node=$(escaped "$name")
  else
    node=${name//./_}
  fi
  if [ "${#node}" -gt 200 ]; then
    digest=$(printf '%s' "$name" | sha256sum)
    node=${node:0:136}-${digest%% *}
  fi
  expected_long+=("644 zentu-whois-$node.prom")
  # The scrape is read whole first: under pipefail, a grep -q that stops at its match would leave
  # scraped a SIGPIPE and the test a failure.
  got=$(scraped)
  grep -qxF "zentu_whois_available{server=\"$name\"} 0" <<<"$got" ||
    fail "node_exporter does not serve the server of ${#name} bytes: $(grep -c zentu_whois_available "$TMP/metrics") series"
done
{ [ "${#expected_long[0]}" -eq $((4 + 12 + 200 + 5)) ] && [ "${#expected_long[1]}" -eq $((4 + 12 + 201 + 5)) ]; } ||
  fail "the cut is not where the test expects it: ${expected_long[*]}"
missing_files=$(comm -23 <(printf '%s\n' "${expected_long[@]}" | LC_ALL=C sort) <(listing))
[ -z "$missing_files" ] || fail "files missing for the long names: $missing_files; the directory holds: $(listing)"
[[ ${expected_long[4]} == "644 zentu-whois-_$(printf '_c3_bc%.0s' {1..22})_c3-"* ]] ||
  fail "the name of 80 bytes outside ASCII has the file ${expected_long[4]}"
echo "PASS: server names of 200 to 253 bytes, and long ones outside ASCII, each have a file of their own and their whole label"

# --- A folder without write permission: root writes the file all the same; any other user can
# neither write it nor remove the old one, which stays as it was (the stale alert, not absent).
# The other user, nobody, runs a copy of the program in /usr/local/bin with cron's PATH; the
# build's program is in /usr/bin too, where the package puts it, for the cron lines below.
setpriv --reuid=nobody --regid="$(id -g nobody)" --init-groups true 2>/dev/null ||
  missing "root, to run the program as another user"
syslog_stub
usr_bin_with "$TMP/stub/logger" "$TEXTFILE"
mkdir "$TMP/local-bin"
cp "$TEXTFILE" "$TMP/local-bin/"
mount --bind "$TMP/local-bin" /usr/local/bin
textfile 127.0.0.4 2
chmod 555 "$D"
inode=$(stat -c %i "$D/zentu-whois-127_0_0_4.prom")
textfile 127.0.0.4 2
[ "$(stat -c %i "$D/zentu-whois-127_0_0_4.prom")" != "$inode" ] ||
  fail "root did not write a new file into the folder without write permission"
cp "$D/zentu-whois-127_0_0_4.prom" "$TMP/old.prom"
before=$(listing)
rc=0
setpriv --reuid=nobody --regid="$(id -g nobody)" --init-groups env -i PATH=/usr/bin:/bin \
  /usr/local/bin/zentu-whois-textfile 127.0.0.4 "$D" >"$TMP/textfile.out" 2>"$TMP/textfile.err" || rc=$?
err=$(sed -E 's#^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} #DATE #' "$TMP/textfile.err")
expected_err="DATE ERROR: could not connect to 127.0.0.4:43: Connection refused

zentu-whois-textfile: cannot write $D/zentu-whois-127_0_0_4.prom: Permission denied; the old file stays, as it cannot be removed: Permission denied"
{ [ "$rc" -eq 1 ] && [ ! -s "$TMP/textfile.out" ] && [ "$err" = "$expected_err" ]; } ||
  fail "as nobody: exit status $rc, stdout '$(cat "$TMP/textfile.out")', stderr '$err'"
{ [ "$(listing)" = "$before" ] && cmp -s "$TMP/old.prom" "$D/zentu-whois-127_0_0_4.prom"; } ||
  fail "as nobody, the folder changed: $(listing)"
chmod 755 "$D"
echo "PASS: a folder without write permission: root writes the file, nobody leaves the old one as it was, exit 1"

# --- The shipped cron lines, as cron runs them (as root, cron's PATH, /bin/sh), into Debian's
# textfile directory (here the test's folder): a file for each server, the log records in syslog.
# The third line's RWhois server answers on port 4321 with its banner. Then the same lines from a
# prefix install (cmake --install --prefix), which cron's PATH does not name: the files are
# written anew, and the dead server's counts its second failure in a row.
[ -d /var/lib/prometheus/node-exporter ] || fail "no /var/lib/prometheus/node-exporter"
mount --bind "$D" /var/lib/prometheus/node-exporter
start_responder "$RESPONDER" -l 127.0.0.2 --count 2 --lifetime 60
start_responder "$RESPONDER" -l 127.0.0.4 -p 4321 -r $'%rwhois V-1.5 whois.example.com ready\r\n' \
  --count 2 --lifetime 60
cron_scrape() {
  [ "$(scraped | grep -F 'server="whois.example.')" = \
    "zentu_whois_available{server=\"whois.example.net\"} 1
zentu_whois_available{server=\"whois.example.org\"} 0
zentu_whois_available{port=\"4321\",server=\"whois.example.com\"} 1
zentu_whois_duration_seconds{server=\"whois.example.net\"} S
zentu_whois_duration_seconds{port=\"4321\",server=\"whois.example.com\"} S
zentu_whois_elapsed_seconds{server=\"whois.example.net\"} E
zentu_whois_elapsed_seconds{server=\"whois.example.org\"} E
zentu_whois_elapsed_seconds{port=\"4321\",server=\"whois.example.com\"} E
zentu_whois_failure_stage{server=\"whois.example.org\",stage=\"connect\"} 1
zentu_whois_failures_in_a_row{server=\"whois.example.net\"} 0
zentu_whois_failures_in_a_row{server=\"whois.example.org\"} $1
zentu_whois_failures_in_a_row{port=\"4321\",server=\"whois.example.com\"} 0
zentu_whois_last_probe_timestamp_seconds{server=\"whois.example.net\"} T
zentu_whois_last_probe_timestamp_seconds{server=\"whois.example.org\"} T
zentu_whois_last_probe_timestamp_seconds{port=\"4321\",server=\"whois.example.com\"} T" ] ||
    fail "after the cron lines ($2) the scrape holds: $(scraped)"
}
run_cron "$EXAMPLES/prometheus/zentu-whois.cron" 3
cron_scrape 1 "as shipped"
got=$(sed -E 's#^(zentu-whois: )[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} #\1DATE #' "$TMP/syslog")
[ "$got" = "zentu-whois: DATE OK: whois replied 'alive'
zentu-whois: DATE ERROR: could not connect to whois.example.org:43: connect to 127.0.0.4:43: Connection refused
zentu-whois: DATE OK: whois replied 'rwhois'" ] ||
  fail "syslog holds: $got"
cmake --install "$BUILD" --prefix "$TMP/prefix" >"$TMP/install.log" 2>&1 ||
  fail "cmake --install: $(tail -5 "$TMP/install.log")"
sed "s|/usr/bin/zentu-whois-textfile |$TMP/prefix/bin/zentu-whois-textfile |" \
  "$EXAMPLES/prometheus/zentu-whois.cron" >"$TMP/prefix.cron"
run_cron "$TMP/prefix.cron" 3
cron_scrape 2 "from the prefix"
echo "PASS: the shipped cron lines, run as cron runs them from the package's place and from a" \
  "prefix install, give node_exporter each server's series"

# --- Withdrawn: --withdraw removes the file of the probe that HOST and the request options
# name, without a probe, and node_exporter serves its series no more; a second time, or for a
# file never written, it is done already. The RWhois server's file is named by its port.
for name in whois.example.com whois.example.com whois.example.invalid; do
  rc=0
  "$TEXTFILE" --withdraw -p 4321 -e rwhois -- "$name" "$D" >"$TMP/textfile.out" 2>"$TMP/textfile.err" || rc=$?
  { [ "$rc" -eq 0 ] && [ ! -s "$TMP/textfile.out" ] && [ ! -s "$TMP/textfile.err" ]; } ||
    fail "--withdraw $name: exit status $rc, stderr '$(cat "$TMP/textfile.err")'"
done
[ ! -e "$D/zentu-whois-whois_example_com__4321.prom" ] || fail "--withdraw left the file"
got=$(scraped)
if grep -F 'server="whois.example.com"' <<<"$got"; then fail "node_exporter still serves the withdrawn server"; fi
grep -qF 'zentu_whois_available{server="whois.example.net"} 1' <<<"$got" ||
  fail "--withdraw took another server's series: $got"
echo "PASS: --withdraw removes one probe's file, named by its port, and node_exporter serves its series no more"

# --- Unusable command lines: nothing is probed, nothing is written, exit status 1.
usage="usage: zentu-whois-textfile [--withdraw] [-p PORT] [-q QUERY] [-e TEXT]... [-A] [-X] [-n NAME] HOST [DIR]"
error_cases=(
  "|$usage"
  "127.0.0.4 $D x|$usage"
  "-n a.b 127.0.0.4|--name: NAME must be 1 to 200 ASCII letters, digits, '-' and '_'"
  "''|HOST must not be empty"
  "'[]'|HOST must not be empty"
  "$'caf\\xe9'|HOST must be UTF-8 text: it is the value of the server label"
  "$'\\xf4\\x90\\x80\\x80.example'|HOST must be UTF-8 text: it is the value of the server label"
  "$'\\xf8\\x88\\x80\\x80\\x80.example'|HOST must be UTF-8 text: it is the value of the server label"
  "$'\\xc0\\xae.example'|HOST must be UTF-8 text: it is the value of the server label"
  "$'\\xed\\xa0\\x80.example'|HOST must be UTF-8 text: it is the value of the server label"
  "$'whois\\nexample.net'|HOST must not contain control characters"
  "$'whois\\texample.net'|HOST must not contain control characters"
  "whois/1.example.net|HOST must not contain '/', which no host name or address has (a systemd instance name is made with systemd-escape)"
  "-p 0 127.0.0.4|--port: '0' is not a port number, 1 to 65535"
)
before=$(listing)
args=()
for row in "${error_cases[@]}"; do
  eval "args=(${row%%|*})"
  rc=0
  "$TEXTFILE" "${args[@]}" >"$TMP/textfile.out" 2>"$TMP/textfile.err" || rc=$?
  [ "$rc" -eq 1 ] || fail "zentu-whois-textfile ${row%%|*}: exit status $rc"
  [ ! -s "$TMP/textfile.out" ] || fail "zentu-whois-textfile ${row%%|*}: stdout $(cat "$TMP/textfile.out")"
  [ "$(cat "$TMP/textfile.err")" = "zentu-whois-textfile: ${row#*|}" ] ||
    fail "zentu-whois-textfile ${row%%|*}: stderr '$(cat "$TMP/textfile.err")'"
done
[ "$(listing)" = "$before" ] || fail "an unusable command line changed the textfile directory: $(listing)"
echo "PASS: zentu-whois-textfile refuses ${#error_cases[@]} unusable command lines with exit status 1"

