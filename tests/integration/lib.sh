# shellcheck shell=bash
# Helpers shared by the integration test scripts: skipping, a private network namespace, a temp
# folder with cleanup, bounded waits, the servers and consumers the tests start, and checks of the
# exact output. A helper takes what it needs as arguments and prints what it finds; besides the
# fixed paths SUPPORT and ICINGA_CONTRIB, the scripts share with it only TMP, the test's temp
# folder, and PIDS, the processes cleanup ends.

# The folder of zentu_stage, the loopback stage in Python, for the Python these scripts run.
SUPPORT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)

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
# Root in a container that withholds CAP_SYS_ADMIN or CAP_NET_ADMIN (systemd-nspawn, docker) runs
# the script first in a user namespace whose ids are the machine's, one for one, where it holds
# them: the servers' own users stay who they are.
enter_netns() {
  if [ -z "${ZENTU_TEST_IN_NETNS:-}" ]; then
    local flags=-n
    [ "$(id -u)" -eq 0 ] || flags=-rn
    if [ "$flags" = -n ] && [ -z "${ZENTU_TEST_IN_USERNS:-}" ] &&
      ! unshare -n ip link set lo up 2>/dev/null; then
      local status=0
      ZENTU_TEST_IN_USERNS=1 in_identity_userns "$BASH" "$0" "$@" || status=$?
      exit "$status"
    fi
    unshare "$flags" --pid --fork --kill-child --mount-proc true 2>/dev/null ||
      missing "network, PID and mount namespaces (unshare $flags --pid --mount-proc)"
    # The script starts over in the namespace and makes its temp folder there; exec runs no
    # EXIT trap, so this one goes now.
    rm -rf "$TMP"
    ZENTU_TEST_IN_NETNS=1 exec unshare "$flags" --pid --fork --kill-child --mount-proc -- \
      "$BASH" "$0" "$@"
  fi
  ip link set lo up
}

# in_identity_userns COMMAND...: runs COMMAND in a new user namespace whose ids are this one's,
# one for one, and returns its status. Root here writes the maps once COMMAND's shell has left
# this namespace; the shell waits for them on a FIFO (30 s at most, as this side waits for it).
in_identity_userns() {
  local gate=$TMP/userns-gate map='0 0 4294967295' pid _
  mkfifo "$gate"
  # shellcheck disable=SC2016 # expanded by the shell in the new namespace
  unshare --user -- "$BASH" -c 'timeout 30 cat "$0" >/dev/null && exec "$@"' "$gate" "$@" &
  pid=$!
  for _ in $(seq 600); do
    [ "$(readlink "/proc/$pid/ns/user")" = "$(readlink /proc/self/ns/user)" ] || break
    sleep 0.05
  done
  if ! { echo "$map" >"/proc/$pid/uid_map" && echo "$map" >"/proc/$pid/gid_map"; } 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" || true
    missing "a user namespace mapping every id (unshare --user; refused in a chroot)"
  fi
  timeout 30 tee "$gate" <<<go >/dev/null
  wait "$pid"
}

# hosts_only LINE...: in this test's private mount namespace (after enter_netns), names are
# looked up in an /etc/hosts of these lines alone, and nothing is asked of a name server.
hosts_only() {
  printf '%s\n' "$@" >"$TMP/hosts"
  printf 'hosts: files\n' >"$TMP/nsswitch.conf"
  mount --bind "$TMP/hosts" /etc/hosts
  mount --bind "$TMP/nsswitch.conf" /etc/nsswitch.conf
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

# fail REASON...: the test fails for REASON. A reason ending in a colon quoted a command or a file
# that printed nothing, and says so.
fail() {
  local reason="$*"
  case $reason in
    *: | *': ') reason="${reason%' '} (nothing printed)" ;;
  esac
  echo "FAIL: $reason" >&2
  exit 1
}

# wait_for TENTHS COMMAND...: retries COMMAND every 0.1 s, at most TENTHS times.
wait_for() {
  local tries=$1 i
  shift
  for ((i = 0; i < tries; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# start_responder RESPONDER ARGS...: starts the bundled responder, the program RESPONDER, with
# ARGS; returns once it listens. Each responder has a ready file of its own, empty until it
# listens, so that one started before it cannot stand for it.
start_responder() {
  local responder=$1 ready
  shift
  ready=$(mktemp -p "$TMP" responder.XXXXXX.ready)
  "$responder" --ready-fd 3 "$@" 3>"$ready" &
  PIDS+=($!)
  wait_for 50 test -s "$ready" || fail "the responder did not start: $responder $*"
}

# expect_probe STDOUT STDERR AVAILABLE DURATION MESSAGE: checks the exact output of one probe.
# DURATION "measured" accepts any count of milliseconds; MESSAGE is the log message without header
# and its two newlines, as a glob so that a system error text can be left open with *.
# Prints the metric lines' timestamp and duration: "TIMESTAMP DURATION".
expect_probe() {
  local out=$1 err=$2 available=$3 duration=$4 message=$5
  local pattern=$'^zentu\\.whois\\.available ([01]) ([0-9]+)\nzentu\\.whois\\.duration ([0-9]+) ([0-9]+)\n$'
  local text
  text=$(cat "$out"; echo x)
  text=${text%x}
  [[ $text =~ $pattern ]] || fail "stdout is not two metric lines: $(od -c "$out" | head -5)"
  [ "${BASH_REMATCH[1]}" = "$available" ] || fail "availability ${BASH_REMATCH[1]}, expected $available"
  [ "${BASH_REMATCH[2]}" = "${BASH_REMATCH[4]}" ] || fail "the two lines carry different timestamps"
  local timestamp=${BASH_REMATCH[2]} ms=${BASH_REMATCH[3]}
  [ "$duration" = measured ] || [ "$ms" = "$duration" ] || fail "duration $ms, expected $duration"
  local record
  record=$(cat "$err"; echo x)
  record=${record%x}
  local header='^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '
  [[ $record =~ $header ]] || fail "stderr has no log header: $record"
  # shellcheck disable=SC2053 # MESSAGE is a glob
  [[ ${record:20} == $message$'\n\n' ]] || fail "log message '${record:20}', expected '$message'"
  echo "$timestamp $ms"
}

# Debian's folder of the Icinga 2 command definitions that `include <plugins-contrib>` reads.
ICINGA_CONTRIB=/usr/share/icinga2/include/plugins-contrib.d

# icinga_contrib DIR FILE...: in this test's private mount namespace (after enter_netns), Debian's
# plugins-contrib.d replaced by DIR, a copy of it with each FILE added, as the package adds its
# command definitions there.
icinga_contrib() {
  local dir=$1
  shift
  mkdir -p "$dir"
  cp -a "$ICINGA_CONTRIB/." "$dir/"
  cp "$@" "$dir/"
  mount --bind "$dir" "$ICINGA_CONTRIB"
}

# icinga_env COMMAND...: runs COMMAND with the environment that makes Icinga 2 run as this user
# and group (ICINGA2_USER, ICINGA2_GROUP). In a subshell, such as a command started with &,
# COMMAND takes the subshell's place: $! is then COMMAND's PID, which cleanup ends.
icinga_env() {
  local command=(env ICINGA2_USER="$(id -un)" ICINGA2_GROUP="$(id -gn)" "$@")
  if [ "$BASHPID" != "$$" ]; then exec "${command[@]}"; fi
  "${command[@]}"
}

# icinga_in STATE ARGS...: icinga2 ARGS by icinga_env, its state, cache, log and run paths in the
# folder STATE (which the caller makes) instead of the machine's.
icinga_in() {
  local state=$1 dir defines=()
  shift
  for dir in CacheDir DataDir LogDir InitRunDir SpoolDir; do defines+=("-D$dir=$state"); done
  icinga_env icinga2 "$@" "${defines[@]}"
}

# start_slow_server ADDRESS SECONDS: a whois server on ADDRESS port 43 that reads the query,
# waits SECONDS, replies "alive" and closes; for a response time the test can tell from zero.
# Serves any number of connections for at most 180 s; returns once it listens.
start_slow_server() {
  PYTHONPATH=$SUPPORT python3 - "$1" "$2" "$TMP/slow-$1.ready" <<'PY' &
import sys
from zentu_stage import WhoisScript, serve_tcp
address, delay, ready = sys.argv[1], float(sys.argv[2]), sys.argv[3]
serve_tcp(address, 43, ready, 180, WhoisScript(b"% slow test server\r\nalive\r\n", delay=delay))
PY
  PIDS+=($!)
  wait_for 100 test -s "$TMP/slow-$1.ready" || fail "the slow server on $1 did not start"
}

# start_full_listener ADDRESS PORT: a listener on ADDRESS port PORT that takes no connection,
# its accept queue full (zentu_stage's full_accept_queue), for at most 170 s; returns once it
# is full.
start_full_listener() {
  local ready="$TMP/full-$1-$2.ready"
  PYTHONPATH=$SUPPORT python3 - "$1" "$2" "$ready" <<'PY' &
import sys, time
from zentu_stage import full_accept_queue
held = full_accept_queue(sys.argv[1], int(sys.argv[2]))
open(sys.argv[3], "w").write("ready\n")
time.sleep(170)
PY
  PIDS+=($!)
  wait_for 100 test -s "$ready" || fail "the listener on $1 port $2 with a full accept queue did not start"
}

# start_flapping_server RESPONDER ARGS...: RESPONDER on 127.0.0.5 for one connection, with ARGS,
# for a server whose verdict changes from one round to the next.
start_flapping_server() {
  local responder=$1
  shift
  start_responder "$responder" -l 127.0.0.5 --count 1 --lifetime 60 "$@"
}

# faketime_lib: the path of libfaketime.so.1 (package faketime); nothing without one.
faketime_lib() { compgen -G '/usr/lib/*/faketime/libfaketime.so.1' | head -1 || true; }

# at_second SECOND COMMAND...: runs COMMAND in the environment a service manager gives, its wall
# clock (libfaketime's, preloaded) standing still at the Unix second SECOND, its monotonic clock
# (waits, durations) the real one. Not through the faketime wrapper: its semaphore is named by its
# PID, which tests in PID namespaces of their own share.
at_second() {
  local at=$1
  shift
  env -i LANG=C.UTF-8 TZ=UTC LD_PRELOAD="$(faketime_lib)" FAKETIME_DONT_FAKE_MONOTONIC=1 \
    FAKETIME="$(date -u -d "@$at" '+%Y-%m-%d %H:%M:%S')" "$@"
}

# later_than SECONDS: whether the wall clock has passed the Unix second SECONDS, for a wait_for
# that puts each round in a second of its own.
later_than() { [ "$(date +%s)" -gt "$1" ]; }

# start_query_server ADDRESS PORT QUERY ANSWER: a whois server on ADDRESS port PORT that replies
# ANSWER to the query line QUERY (CR LF after it), "% no match" to any other, and closes; so
# that an answer shows which query came. Serves any number of connections for at most 170 s;
# returns once it listens.
start_query_server() {
  PYTHONPATH=$SUPPORT python3 - "$@" "$TMP/query-$1-$2.ready" <<'PY' &
import sys
from zentu_stage import WhoisScript, serve_tcp
address, port, query, answer, ready = sys.argv[1:]
script = WhoisScript(answers={query.encode() + b"\r\n": answer.encode()}, query_limit=1024)
serve_tcp(address, int(port), ready, 170, script)
PY
  PIDS+=($!)
  wait_for 100 test -s "$TMP/query-$1-$2.ready" || fail "the query server on $1 port $2 did not start"
}

# whisper PATH: where start_carbon's Carbon keeps the dotted metric path PATH: the file of a series
# is this and .wsp, the folder of the paths below it this alone.
whisper() {
  echo "$TMP/carbon/storage/whisper/${1//.//}"
}

# graphite_web_answers: true when start_graphite_web's server answers a render.
graphite_web_answers() {
  curl -sf --max-time 5 'http://127.0.0.1:8080/render?target=x&format=json' >/dev/null
}

# start_graphite_web: graphite-web on 127.0.0.1:8080 (Django's own server) over start_carbon's
# whisper files, its own files in $TMP/graphite-web, with graphite_web_settings.py from the
# test's folder (HERE); returns once it answers.
start_graphite_web() {
  local dir=$TMP/graphite-web
  mkdir "$dir"
  # The command as an array, not a function, so that $! below is the server's own PID (env execs).
  local graphite_env=(env PYTHONPATH="$HERE" GRAPHITE_SETTINGS_MODULE=graphite_web_settings
    ZENTU_GRAPHITE_DIR="$dir" ZENTU_WHISPER_DIR="$(whisper '')")
  "${graphite_env[@]}" graphite-manage migrate --run-syncdb >"$dir/migrate.log" 2>&1 ||
    fail "graphite-manage migrate: $(tail -5 "$dir/migrate.log")"
  "${graphite_env[@]}" graphite-manage runserver --noreload 127.0.0.1:8080 >"$dir/server.log" 2>&1 &
  PIDS+=($!)
  wait_for 300 graphite_web_answers || fail "graphite-web did not answer: $(tail -20 "$dir/server.log")"
}

# carbon_listens: true when something listens on Carbon's plaintext port 127.0.0.1:2003.
carbon_listens() {
  (exec 6<>/dev/tcp/127.0.0.1/2003) 2>/dev/null
}

# start_carbon [SCHEMAS AGGREGATION]: a carbon-cache with its plaintext listener on
# 127.0.0.1:2003, everything in $TMP/carbon, with the given storage-schemas.conf and
# storage-aggregation.conf (by default every series kept as 1 s points, averaged); returns once
# it listens. Its .wsp files are in the folder "whisper ''" prints.
start_carbon() {
  local c=$TMP/carbon whisper_dir
  whisper_dir=$(whisper '')
  mkdir -p "$whisper_dir" "$c/log" "$c/conf"
  cat >"$c/conf/carbon.conf" <<CONF
[cache]
STORAGE_DIR = $c/storage/
LOCAL_DATA_DIR = $whisper_dir
WHITELISTS_DIR = $c/storage/lists/
CONF_DIR = $c/conf/
LOG_DIR = $c/log/
PID_DIR = $c/
USER =
DATABASE = whisper
ENABLE_TAGS = False
MAX_CACHE_SIZE = inf
MAX_UPDATES_PER_SECOND = inf
MAX_CREATES_PER_MINUTE = inf
LINE_RECEIVER_INTERFACE = 127.0.0.1
LINE_RECEIVER_PORT = 2003
ENABLE_UDP_LISTENER = False
UDP_RECEIVER_INTERFACE = 127.0.0.1
PICKLE_RECEIVER_INTERFACE = 127.0.0.1
PICKLE_RECEIVER_PORT = 2004
CACHE_QUERY_INTERFACE = 127.0.0.1
CACHE_QUERY_PORT = 7002
ENABLE_MANHOLE = False
CARBON_METRIC_INTERVAL = 0
CONF
  if [ $# -eq 2 ]; then
    cp "$1" "$c/conf/storage-schemas.conf"
    cp "$2" "$c/conf/storage-aggregation.conf"
  else
    printf '[everything]\npattern = .*\nretentions = 1s:1h\n' >"$c/conf/storage-schemas.conf"
    printf '[everything]\npattern = .*\nxFilesFactor = 0\naggregationMethod = average\n' \
      >"$c/conf/storage-aggregation.conf"
  fi
  carbon-cache --config="$c/conf/carbon.conf" --pidfile="$c/carbon.pid" --logdir="$c/log" \
    --nodaemon start >"$c/log/console.log" 2>&1 &
  PIDS+=($!)
  wait_for 300 carbon_listens || fail "carbon did not listen: $(tail -20 "$c/log/console.log")"
}

# series PATH: the stored values of a dotted metric path since the test began, one per line,
# as whisper-fetch prints them; nothing while carbon has not written the series yet.
series() {
  local file
  file=$(whisper "$1").wsp
  [ -f "$file" ] || return 0
  whisper-fetch --from="$SERIES_FROM" "$file" | awk '$2 != "None" { print $2 }'
}
# The second before the test began, from which series reads.
SERIES_FROM=$(($(date +%s) - 1))

# nagios_config DIR CFG_FILE...: writes DIR/nagios.cfg for a Nagios 4 that keeps every file in
# DIR, runs as this user, counts intervals in seconds (interval_length=1) and reads
# DIR/generic.cfg (the period 24x7, the contact nobody, the templates generic-host and
# generic-service) and each CFG_FILE. Lines on standard input are added to nagios.cfg.
nagios_config() {
  local n=$1 file
  shift
  mkdir -p "$n/spool/checkresults" "$n/rw"
  cat >"$n/generic.cfg" <<'CFG'
define timeperiod {
    timeperiod_name 24x7
    alias           always
    monday          00:00-24:00
    tuesday         00:00-24:00
    wednesday       00:00-24:00
    thursday        00:00-24:00
    friday          00:00-24:00
    saturday        00:00-24:00
    sunday          00:00-24:00
}
define command {
    command_name    notify_nobody
    command_line    /bin/true
}
define contact {
    contact_name                    nobody
    host_notifications_enabled      0
    service_notifications_enabled   0
    host_notification_period        24x7
    service_notification_period     24x7
    host_notification_options       n
    service_notification_options    n
    host_notification_commands      notify_nobody
    service_notification_commands   notify_nobody
}
define host {
    name                    generic-host
    register                0
    max_check_attempts      1
    check_period            24x7
    contacts                nobody
    notification_period     24x7
    notifications_enabled   0
}
define service {
    name                    generic-service
    register                0
    check_period            24x7
    contacts                nobody
    notification_period     24x7
    notifications_enabled   0
}
CFG
  {
    echo "cfg_file=$n/generic.cfg"
    for file in "$@"; do echo "cfg_file=$file"; done
    cat <<CFG
log_file=$n/nagios.log
object_cache_file=$n/objects.cache
precached_object_file=$n/objects.precache
status_file=$n/status.dat
status_update_interval=1
temp_file=$n/nagios.tmp
temp_path=$n
lock_file=$n/nagios.lock
check_result_path=$n/spool/checkresults
state_retention_file=$n/retention.dat
retain_state_information=0
use_retained_program_state=0
command_file=$n/rw/nagios.cmd
query_socket=$n/rw/nagios.qh
log_archive_path=$n
debug_file=$n/debug.log
debug_level=0
check_external_commands=1
nagios_user=$(id -un)
nagios_group=$(id -gn)
interval_length=1
max_service_check_spread=1
max_host_check_spread=1
service_check_timeout=30
enable_notifications=0
enable_flap_detection=0
log_initial_states=1
use_syslog=0
check_for_updates=0
bare_update_check=0
enable_environment_macros=0
illegal_macro_output_chars=\`~\$&|'"<>
CFG
    cat
  } >"$n/nagios.cfg"
}

# usr_bin_with FILE...: this mount namespace's /usr/bin shows each FILE beside the programs it
# has, as after the package is installed: a read-only overlay of TMP/usr-bin on the real folder,
# which stays as it is.
usr_bin_with() {
  mkdir -p "$TMP/usr-bin"
  cp "$@" "$TMP/usr-bin/"
  mount -t overlay overlay -o "lowerdir=$TMP/usr-bin:/usr/bin" /usr/bin ||
    missing "an overlay mount on /usr/bin in a private mount namespace"
}

# syslog_stub: TMP/stub/logger, a logger that keeps, as syslog would, the lines it is given under
# its tag in TMP/syslog, and only for the options of the shipped cron lines; any user may run it.
syslog_stub() {
  mkdir -p "$TMP/stub"
  cat >"$TMP/stub/logger" <<STUB
#!/bin/sh
[ "\$*" = "-e -t zentu-whois" ] || { echo "logger \$*" >>"$TMP/syslog"; exit 64; }
grep -v '^\$' | sed 's/^/zentu-whois: /' >>"$TMP/syslog"
STUB
  chmod 755 "$TMP/stub/logger"
  install -m 666 /dev/null "$TMP/syslog"
  chmod 711 "$TMP"
}

# run_cron FILE COUNT: runs every line of the /etc/cron.d file FILE, and every line commented out
# with a '#' right before its time fields, as cron runs it: as the line's user, in /, with cron's
# environment only (SHELL=/bin/sh, PATH=/usr/bin:/bin, HOME and LOGNAME the user's), through
# /bin/sh -c, each for at most 60 s. Each line must run every minute and exit with status 0, and
# the file must have COUNT such lines.
run_cron() {
  local line=0 ran=0 text fields user command home
  local entry='^#?(([0-9*/,-]+ ){5})([a-z_][a-z0-9_-]*) (.+)$'
  while IFS= read -r text; do
    line=$((line + 1))
    [[ $text =~ $entry ]] || continue
    fields=${BASH_REMATCH[1]} user=${BASH_REMATCH[3]} command=${BASH_REMATCH[4]}
    [ "$fields" = '* * * * * ' ] || fail "$1:$line runs at '$fields', not every minute"
    home=$(getent passwd "$user" | cut -d: -f6) || fail "$1:$line: no user $user"
    (cd / && timeout 60 setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups \
      env -i SHELL=/bin/sh PATH=/usr/bin:/bin HOME="$home" LOGNAME="$user" /bin/sh -c "$command") ||
      fail "$1:$line failed as $user (exit status $?): $command"
    ran=$((ran + 1))
  done <"$1"
  [ "$ran" -eq "$2" ] || fail "expected $2 cron lines, found $ran"
}

# build_failure LOG: why the package build whose output LOG holds failed, in its own lines: the
# step's error, ctest's first failing test with its output (build_failure.py, found from any
# folder the script has gone to).
BUILD_FAILURE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/build_failure.py
build_failure() {
  python3 "$BUILD_FAILURE" "$1"
}
