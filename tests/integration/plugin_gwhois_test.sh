#!/bin/bash
# Integration test: check_zentu_whois against a whois server written elsewhere, Debian's gwhois
# proxy, started for each connection on loopback port 43 as inetd starts it, with the upstream
# of .test names the bundled responder on 127.0.0.3 port 4343. The default query is judged alive
# by gwhois's echo of it ("Process query: 'alivewhois'"), with or without the upstream: the echo
# caveat. A real query with -e for the upstream's answer is OK while the upstream answers, and
# CRITICAL once it is gone.
# Usage: plugin_gwhois_test.sh CHECK_ZENTU_WHOIS RESPONDER
set -euo pipefail
PLUGIN=$1 RESPONDER=$2
. "$(dirname "$0")/lib.sh"
need gwhois python3 unshare ip mount
enter_netns "$@"

# gwhois's configuration as the package installs it, plus a pattern file of ours, read first,
# that sends .test names to the upstream; over /etc/gwhois in this test's mount namespace only.
G=$TMP/gwhois
mkdir -p "$G"
cp -a /etc/gwhois/. "$G/"
printf ':whois|127.0.0.3|port=4343\n\\.test$\n' >"$G/pattern.zentu-test"
mount --bind "$G" /etc/gwhois

# What inetd does for the line the package offers ("whois stream tcp nowait nobody
# /usr/bin/gwhois gwhois"): one gwhois per connection, the connection its standard input,
# output and error. Serves for at most 170 s.
PYTHONPATH=$SUPPORT python3 - "$TMP/inetd.ready" <<'PY' &
import subprocess, sys
from zentu_stage import serve_tcp
def gwhois(connection):
    connection.settimeout(None)  # a blocking descriptor, as inetd hands it over
    try:
        subprocess.run(["gwhois"], executable="/usr/bin/gwhois", stdin=connection,
                       stdout=connection, stderr=connection, timeout=30)
    except subprocess.TimeoutExpired:
        pass
serve_tcp("127.0.0.1", 43, sys.argv[1], 170, gwhois)
PY
PIDS+=($!)
wait_for 100 test -s "$TMP/inetd.ready" || fail "the inetd stand-in did not listen"

start_responder "$RESPONDER" -l 127.0.0.3 -p 4343 --lifetime 120 \
  -r $'Domain Name: EXAMPLE.TEST\r\nRegistrar: Example Registrar\r\n'
UPSTREAM=${PIDS[-1]}

# probe WANT_STATUS WANT_OUTPUT ARGS...: runs the plugin with -v and compares its whole output,
# each time in it written T (an attempt's marks too), the reply's size S (which must be the one
# -v gives).
probe() {
  local want_status=$1 want=$2 out status=0 size
  shift 2
  out=$("$PLUGIN" -H 127.0.0.1 -v "$@") || status=$?
  [[ $out =~ reply:\ ([0-9]+)\ bytes ]] || fail "no reply size in '$out'"
  size=${BASH_REMATCH[1]}
  out=$(sed -E "s/ in [0-9]+\.[0-9]{3} s\|/ in T s|/; s/time=[0-9]+\.[0-9]{6}s;/time=Ts;/;
                s/\([0-9]+\.[0-9]{6} s; known at [0-9.]+ s, tried from [0-9.]+ s to [0-9.]+ s\)/(T s)/;
                s/$size bytes/S bytes/" <<<"$out")
  [ "$out" = "$want" ] || fail "check_zentu_whois $*: '$out', expected '$want'"
  [ "$status" = "$want_status" ] || fail "check_zentu_whois $*: exit $status, expected $want_status"
}

ECHOED=$'WHOIS OK - whois replied \'alive\' in T s|time=Ts;;;0.000000;20.000000 available=1;;;0;1
127.0.0.1:43: connected (T s)
reply: S bytes, \'alive\' at offset 16'
ANSWERED=$'WHOIS OK - whois replied \'Domain Name:\' in T s|time=Ts;;;0.000000;20.000000 available=1;;;0;1
127.0.0.1:43: connected (T s)
reply: S bytes, \'Domain Name:\' at offset '
NOT_ANSWERED=$'WHOIS CRITICAL - no \'Domain Name:\' in the reply (S bytes)|time=Ts;;;0.000000;20.000000 available=0;;;0;1
127.0.0.1:43: connected (T s)
reply: S bytes, no \'Domain Name:\''

# The upstream answers: the real query finds its answer; the default query finds only itself,
# at offset 16 of "Process query: 'alivewhois'".
out=$("$PLUGIN" -H 127.0.0.1 -v -q example.test -e 'Domain Name:') ||
  fail "the real query with the upstream up: '$out'"
[[ $out =~ \'Domain\ Name:\'\ at\ offset\ ([0-9]+) ]] || fail "no offset in '$out'"
probe 0 "$ANSWERED${BASH_REMATCH[1]}" -q example.test -e 'Domain Name:'
probe 0 "$ECHOED"

# The upstream is gone: gwhois still answers, and only the real query sees that it cannot.
kill "$UPSTREAM"
timeout 10 tail --pid="$UPSTREAM" -f /dev/null || fail "the upstream did not end"
probe 2 "$NOT_ANSWERED" -q example.test -e 'Domain Name:'
probe 0 "$ECHOED"
echo "PASS: gwhois's echo is alive for the default query; -q example.test -e 'Domain Name:' is OK with the upstream and CRITICAL without"
