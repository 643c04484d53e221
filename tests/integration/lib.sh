# Helpers shared by the integration test scripts: skipping, a private network namespace, a temp
# folder with cleanup, bounded waits, the responder, and checks of the exact output.

# A tool the test needs is missing: under CI that is a failure, elsewhere a skip (status 77).
missing() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $1 is required (CI=true)" >&2
    exit 1
  fi
  echo "SKIP: $1 is not available" >&2
  exit 77
}

need() {
  local tool
  for tool in "$@"; do command -v "$tool" >/dev/null || missing "$tool"; done
}

# Runs the calling script again inside a new network namespace that has only loopback, as the
# first process of a new PID namespace: if the script is killed, the kernel ends every server it
# started, whatever happens to the cleanup below. /proc is mounted anew (in a private mount
# namespace) so that it shows this PID namespace: the sanitizers' leak checker reads it.
enter_netns() {
  if [ -z "${ZENTU_TEST_IN_NETNS:-}" ]; then
    local flags=-n
    [ "$(id -u)" -eq 0 ] || flags=-rn
    unshare "$flags" --pid --fork --kill-child --mount-proc true 2>/dev/null ||
      missing "network, PID and mount namespaces (unshare $flags --pid --mount-proc)"
    ZENTU_TEST_IN_NETNS=1 exec unshare "$flags" --pid --fork --kill-child --mount-proc -- \
      "$BASH" "$0" "$@"
  fi
  ip link set lo up
}

# Processes listed in PIDS are ended by PID when the script exits, then TMP is removed.
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do
    kill "$pid" 2>/dev/null && timeout 10 tail --pid="$pid" -f /dev/null
  done
  [ -n "${TMP:-}" ] && rm -rf "$TMP"
}
TMP=$(mktemp -d)
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# wait_for TENTHS COMMAND...: retries COMMAND every 0.1 s, at most TENTHS times.
wait_for() {
  local tries=$1
  shift
  for ((i = 0; i < tries; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# start_responder ARGS...: starts the bundled responder, returns once it listens.
start_responder() {
  "$RESPONDER" --ready-fd 3 "$@" 3>"$TMP/responder.ready" &
  PIDS+=($!)
  wait_for 50 test -s "$TMP/responder.ready" || fail "the responder did not start"
}

# expect_probe STDOUT STDERR AVAILABLE DURATION MESSAGE: checks the exact output of one probe.
# DURATION "measured" accepts any count of milliseconds; MESSAGE is the log message without header
# and its two newlines, as a glob so that a system error text can be left open with *.
# Sets T (the timestamp) and MS (the duration) from the metric lines.
expect_probe() {
  local out=$1 err=$2 available=$3 duration=$4 message=$5
  local pattern=$'^zentu\\.whois\\.available ([01]) ([0-9]+)\nzentu\\.whois\\.duration ([0-9]+) ([0-9]+)\n$'
  local text
  text=$(cat "$out"; echo x)
  text=${text%x}
  [[ $text =~ $pattern ]] || fail "stdout is not two metric lines: $(od -c "$out" | head -5)"
  [ "${BASH_REMATCH[1]}" = "$available" ] || fail "availability ${BASH_REMATCH[1]}, expected $available"
  [ "${BASH_REMATCH[2]}" = "${BASH_REMATCH[4]}" ] || fail "the two lines carry different timestamps"
  T=${BASH_REMATCH[2]}
  MS=${BASH_REMATCH[3]}
  [ "$duration" = measured ] || [ "$MS" = "$duration" ] || fail "duration $MS, expected $duration"
  local record
  record=$(cat "$err"; echo x)
  record=${record%x}
  local header='^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '
  [[ $record =~ $header ]] || fail "stderr has no log header: $record"
  # shellcheck disable=SC2053
  [[ ${record:20} == $message$'\n\n' ]] || fail "log message '${record:20}', expected '$message'"
}

# Icinga 2 in this test's private mount namespace (after enter_netns): I is its folder, with its
# state, cache, log and run paths in I/state (ICINGA_DIRS, the -D options that say so); Debian's
# plugins-contrib.d is replaced by a copy holding COMMAND_CONF as the package installs it, its
# program path turned into CHECK when given; Icinga runs as this user.
ICINGA_CONTRIB=/usr/share/icinga2/include/plugins-contrib.d
icinga_setup() {
  local command_conf=$1 check=${2:-/usr/bin/zentu-whois} dir
  I=$TMP/icinga
  mkdir -p "$I/contrib" "$I/state"
  cp -a "$ICINGA_CONTRIB/." "$I/contrib/"
  sed "s|\"/usr/bin/zentu-whois\"|\"$check\"|" "$command_conf" >"$I/contrib/zentu-whois.conf"
  mount --bind "$I/contrib" "$ICINGA_CONTRIB"
  ICINGA_DIRS=()
  for dir in CacheDir DataDir LogDir InitRunDir SpoolDir; do ICINGA_DIRS+=("-D$dir=$I/state"); done
  export ICINGA2_USER ICINGA2_GROUP
  ICINGA2_USER=$(id -un) ICINGA2_GROUP=$(id -gn)
}
