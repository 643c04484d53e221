#!/bin/bash
# Integration test: a real Prometheus (Debian's prometheus) scrapes zentu-whois-exporter through
# the shipped scrape jobs (examples/prometheus/exporter-scrape.yml, only the interval set), and
# the test reads what Prometheus stored through its HTTP API. Five whois servers, two from the
# jobs' static targets and three from a file_sd file: alive, slow (answers after 1 s), nothing
# listening, a reply without "alive", a name without an address; each shows its probe_success,
# the stage it stopped in, its phases and durations. The same jobs again for two more
# exporters, as further vantage points are added: one over TLS with basic auth from a web
# configuration file (and once with a wrong password), one in a network namespace of its own
# that cannot reach the servers.
# Usage: prometheus_exporter_test.sh ZENTU_WHOIS_EXPORTER RESPONDER EXAMPLES_DIR
set -euo pipefail
EXPORTER=$1 RESPONDER=$2 EXAMPLES=$(realpath "$3")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"
need prometheus promtool curl openssl python3 unshare ip mount
enter_netns "$@"
# The static targets of the shipped jobs are these two names; the third has no address.
hosts_only '127.0.0.1 localhost' '127.0.0.2 whois.example.net' '127.0.0.4 whois.example.org'

# The exporters read the built-in module only, whatever this machine's /etc holds.
[ ! -e /etc/zentu-whois ] || mount -t tmpfs tmpfs /etc/zentu-whois

start_responder "$RESPONDER" -l 127.0.0.2 -r $'% live\r\nalive\r\n' --lifetime 170
start_slow_server 127.0.0.4 1
start_responder "$RESPONDER" -l 127.0.0.5 -r $'% no match\r\n' --lifetime 170

# start_exporter NAME ARG...: the exporter with ARGS, its log in TMP/exporter-NAME.log.
start_exporter() {
  local name=$1
  shift
  "$EXPORTER" "$@" 2>"$TMP/exporter-$name.log" &
  PIDS+=($!)
}
# answers URL [CURL_ARG...]: whether URL answers 200.
answers() { curl -sf --connect-timeout 1 --max-time 5 -o /dev/null "$@"; }

# The plain exporter, where the shipped jobs expect it.
start_exporter local
wait_for 100 answers http://127.0.0.1:9843/metrics ||
  fail "the exporter did not answer: $(cat "$TMP/exporter-local.log")"

# The exporter over TLS with basic auth: a throwaway certificate for 127.0.0.1, its own CA.
P=$TMP/prometheus
mkdir -p "$P/zentu-whois-targets"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout "$TMP/key.pem" \
  -out "$TMP/cert.pem" >"$TMP/openssl.log" 2>&1 || fail "openssl: $(cat "$TMP/openssl.log")"
printf 'whois-secret' >"$P/password"
printf 'wrong-secret' >"$P/wrong-password"
hash=$(python3 - <<'PY'
import ctypes
crypt = ctypes.CDLL("libcrypt.so.1")
crypt.crypt_gensalt.restype = crypt.crypt.restype = ctypes.c_char_p
crypt.crypt_gensalt.argtypes = [ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p, ctypes.c_int]
crypt.crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
print(crypt.crypt(b"whois-secret", crypt.crypt_gensalt(b"$2b$", 10, None, 0)).decode())
PY
)
cat >"$TMP/web.yml" <<YAML
tls_server_config:
  cert_file: $TMP/cert.pem
  key_file: $TMP/key.pem
basic_auth_users:
  prometheus: '$hash'
YAML
start_exporter tls --web.listen-address=127.0.0.1:9844 --web.config.file="$TMP/web.yml"
wait_for 100 answers --cacert "$TMP/cert.pem" -u prometheus:whois-secret \
  https://127.0.0.1:9844/metrics ||
  fail "the TLS exporter did not answer: $(cat "$TMP/exporter-tls.log")"

# The exporter of another site: a network namespace of its own, reached over a veth pair; its
# loopback has none of the servers.
site_b() {
  ip link set lo up
  wait_for 100 ip link show vantage-b >/dev/null 2>&1 || exit 1
  ip addr add 192.0.2.2/24 dev vantage-b
  ip link set vantage-b up
  exec "$EXPORTER" --web.listen-address=192.0.2.2:9843 2>"$TMP/exporter-site_b.log"
}
EXPORTER=$EXPORTER TMP=$TMP unshare -n -- "$BASH" -c "$(declare -f wait_for site_b); site_b" &
PIDS+=($!)
# own_netns PID: whether PID has left this network namespace (unshare has run).
own_netns() { [ "$(readlink "/proc/$1/ns/net")" != "$(readlink /proc/self/ns/net)" ]; }
wait_for 100 own_netns "$!" || fail "the exporter of site_b got no network namespace"
ip link add vantage-a type veth peer name vantage-b netns "${PIDS[-1]}" 2>"$TMP/veth.log" ||
  missing "a veth pair between network namespaces: $(cat "$TMP/veth.log")"
ip addr add 192.0.2.1/24 dev vantage-a
ip link set vantage-a up
wait_for 100 answers http://192.0.2.2:9843/metrics ||
  fail "the exporter of site_b did not answer: $(cat "$TMP/exporter-site_b.log" 2>&1)"

# Prometheus: the shipped jobs every 3 s (the probe may take the 3 s scrape timeout less half a
# second, which leaves the slow server 1.5 s to spare), a copy of them for each further site;
# the three servers of the file_sd file beside its configuration.
python3 "$HERE/exporter_scrape.py" "$EXAMPLES/prometheus/exporter-scrape.yml" 3s \
  --site tls 127.0.0.1:9844 "$TMP/cert.pem" prometheus "$P/password" \
  --site badauth 127.0.0.1:9844 "$TMP/cert.pem" prometheus "$P/wrong-password" \
  --site site_b 192.0.2.2:9843 >"$P/prometheus.yml" || fail "the configuration"
cat >"$P/zentu-whois-targets/test.yml" <<'YAML'
- targets: [127.0.0.3, 127.0.0.5, whois.unknown.example]
YAML
promtool check config "$P/prometheus.yml" >"$TMP/promtool.out" 2>&1 ||
  fail "promtool check config: $(cat "$TMP/promtool.out")"
prometheus --config.file="$P/prometheus.yml" --storage.tsdb.path="$P/data" \
  --web.listen-address=127.0.0.1:9090 >"$P/log" 2>&1 &
PIDS+=($!)
wait_for 300 answers http://127.0.0.1:9090/-/ready ||
  fail "Prometheus did not start: $(tail -5 "$P/log")"

# query EXPR: the samples of EXPR, one a line: labels, a space, the value.
query() { python3 "$HERE/prometheus_api.py" http://127.0.0.1:9090 "$1"; }
# Every target scraped at least once: 4 sites x (5 servers + the exporter); probe series from
# the 3 sites whose scrapes are allowed.
# Once a second (a query starts Python), for 60 tries and 90 s at most.
scraped() { [ "$(query 'count(up) * 100 + count(probe_success)')" = ' 2415' ]; }
deadline=$((SECONDS + 90))
for ((try = 0; try < 60 && SECONDS < deadline; try++)); do
  ! scraped || break
  sleep 1
done
scraped ||
  fail "Prometheus did not scrape every target: up $(query up); failing: $(query --targets)"

# expect EXPR EXPECTED: Prometheus answers EXPR with exactly the lines EXPECTED.
expect() {
  local got
  got=$(query "$1")
  [ "$got" = "$2" ] || fail "$1 gives:
$got
expected:
$2"
}
at='job="zentu_whois",vantage="local"'
success="instance=\"127.0.0.3\",$at 0
instance=\"127.0.0.5\",$at 0
instance=\"whois.example.net\",$at 1
instance=\"whois.example.org\",$at 1
instance=\"whois.unknown.example\",$at 0"
expect 'probe_success{vantage="local"}' "$success"
expect 'zentu_whois_failure_stage{vantage="local"} == 1' \
  "instance=\"127.0.0.3\",job=\"zentu_whois\",stage=\"connect\",vantage=\"local\" 1
instance=\"127.0.0.5\",job=\"zentu_whois\",stage=\"expect\",vantage=\"local\" 1
instance=\"whois.unknown.example\",job=\"zentu_whois\",stage=\"lookup\",vantage=\"local\" 1"
expect 'count by (instance) (zentu_whois_failure_stage{vantage="local"})' 'instance="127.0.0.3" 6
instance="127.0.0.5" 6
instance="whois.example.net" 6
instance="whois.example.org" 6
instance="whois.unknown.example" 6'
# The four phases of each probe whose reply was read, no more than its whole duration together.
expect 'count by (instance) (zentu_whois_phase_seconds{vantage="local"} >= 0)' \
  'instance="127.0.0.5" 4
instance="whois.example.net" 4
instance="whois.example.org" 4'
expect 'count by (instance) (probe_duration_seconds{vantage="local"}
  >= on (instance) sum by (instance) (zentu_whois_phase_seconds{vantage="local"}))' \
  'instance="127.0.0.5" 1
instance="whois.example.net" 1
instance="whois.example.org" 1'
# The slow server's second is in its first byte, and its probe took longer than the live one's.
expect 'count(zentu_whois_phase_seconds{instance="whois.example.org",phase="firstbyte",
  vantage="local"} >= 1)' ' 1'
expect 'count(probe_duration_seconds{instance="whois.example.org",vantage="local"}
  > on (vantage) probe_duration_seconds{instance="whois.example.net",vantage="local"})' ' 1'
expect 'zentu_whois_reply_bytes{vantage="local"} > 0' "instance=\"127.0.0.5\",$at 12
instance=\"whois.example.net\",$at 15
instance=\"whois.example.org\",$at 27"
expect 'zentu_whois_ip_protocol{vantage="local"}' "instance=\"127.0.0.3\",$at 0
instance=\"127.0.0.5\",$at 4
instance=\"whois.example.net\",$at 4
instance=\"whois.example.org\",$at 4
instance=\"whois.unknown.example\",$at 0"
expect 'count by (outcome) (zentu_whois_exporter_probes_total{vantage="local"} > 0)' \
  'outcome="failure" 1
outcome="success" 1'
echo "PASS: Prometheus scrapes the exporter through the shipped jobs: live, slow, dead, wrong" \
  "reply and unresolvable each with their probe_success, stage, phases and durations"

# TLS with basic auth: the same answers; with the wrong password every scrape is refused, and
# the exporter counts the refusals.
expect 'probe_success{vantage="tls"}' "${success//local/tls}"
expect 'count by (vantage) (up{vantage=~"tls|badauth"} == 1)' 'vantage="tls" 6'
expect 'count by (vantage) (up{vantage=~"tls|badauth"} == 0)' 'vantage="badauth" 6'
expect 'count(zentu_whois_exporter_requests_refused_total{reason="unauthorized",
  vantage="tls"} > 0)' ' 1'
echo "PASS: over TLS with basic auth from a web configuration file the same series; a wrong" \
  "password is refused and counted"

# Two vantage points, one Prometheus: the live server is up from one, down from the other.
expect 'probe_success{instance="whois.example.net",vantage=~"local|site_b"}' \
  "instance=\"whois.example.net\",$at 1
instance=\"whois.example.net\",${at//local/site_b} 0"
expect 'zentu_whois_failure_stage{instance="whois.example.net",vantage="site_b"} == 1' \
  'instance="whois.example.net",job="zentu_whois",stage="connect",vantage="site_b" 1'
echo "PASS: two exporters in two network namespaces, one Prometheus: 1 from the site that" \
  "reaches the server, 0 (connect) from the one that cannot"
