#!/bin/bash
# Integration test: scripts/test and scripts/deps, each run against stubs of the tools it calls
# (cmake, ctest and the stage scripts; dpkg-query, apt-get, systemctl, update-rc.d) on a PATH of
# the test's own: the exact lines and exit status a user sees, and the calls the stubs were given.
# deps runs in a private mount namespace whose /etc/systemd/system, /etc/rc?.d, /usr/sbin and
# /run are empty file systems of its own, where the apt-get stub enables units as an install does.
# Usage: scripts_test.sh SOURCE_DIR
set -euo pipefail
SOURCE=$1
. "$(dirname "$0")/lib.sh"
need unshare mount find
export CALLS=$TMP/calls PLAN=$TMP/plan TMP
mkdir -p "$TMP/bin" "$PLAN"
export PATH=$TMP/bin:$PATH

# stub DIR NAME...: stubs that log their call and answer with what the row planned for it:
# PLAN/CALL.out and PLAN/CALL.status, CALL being the call's words joined by spaces, '/' as ':'.
stub() {
  local dir=$1 name
  shift
  for name in "$@"; do
    # shellcheck disable=SC2016 # the stub's own expansions
    printf '%s\n' '#!/bin/sh' 'echo "${0##*/} $*" >>"$CALLS"' 'key=$(echo "${0##*/} $*" | tr / :)' \
      '[ ! -f "$PLAN/$key.out" ] || cat "$PLAN/$key.out"' \
      'exit "$(cat "$PLAN/$key.status" 2>/dev/null || echo 0)"' >"$dir/$name"
    chmod 755 "$dir/$name"
  done
}
# plan CALL STATUS [OUTPUT]: what the stub of CALL prints and the status it exits with.
plan() {
  local key
  key=$(tr / : <<<"$1")
  printf '%s' "${3:-}" >"$PLAN/$key.out"
  echo "$2" >"$PLAN/$key.status"
}
# expect WHAT ACTUAL EXPECTED: the exact text, else the row fails.
expect() {
  [ "$2" = "$3" ] || fail "$ROW: $1:"$'\n'"$2"$'\n'"expected:"$'\n'"$3"
}

# scripts/test in a copy of the checkout's layout, its stage scripts stubs.
REPO=$TMP/repo
mkdir -p "$REPO/scripts"
cp "$SOURCE/scripts/test" "$REPO/scripts/test"
stub "$TMP/bin" cmake ctest
stub "$REPO/scripts" deps lint
# run_test ARG...: scripts/test, its output in TMP/out and TMP/err, its exit status in STATUS.
run_test() {
  rm -f "$CALLS"
  STATUS=0
  "$REPO/scripts/test" "$@" >"$TMP/out" 2>"$TMP/err" || STATUS=$?
}
# stage_lines VERDICT...: the six stage lines, each stage's verdict in turn.
stage_lines() {
  local name
  for name in packages 'release build' 'release tests' lint 'asan build' 'asan tests'; do
    echo "stage $name: $1"
    shift
  done
}

# ctest's lines for a run in the release tree, three of its four tests skipped (newer ctest
# prints a test's labels after its status); the tree's LastTest.log holds each test's output,
# among it the reason of a skip: a script's, the sandbox's, GoogleTest's.
tree=$REPO/build/default
mkdir -p "$tree/Testing/Temporary"
skipped_run="Test project $tree
1/4 Test #1: Check.Alive ......................   Passed    0.01 sec
2/4 Test #2: Check.Refused ....................***Skipped   0.00 sec
3/4 Test #3: integration.plugin_gwhois ........***Skipped   0.01 sec
4/4 Test #4: Check.Reset ......................***Skipped   0.00 sec

100% tests passed, 0 tests failed out of 4

The following tests did not run:
	  2 - Check.Refused (Skipped)
	  3 - integration.plugin_gwhois (Skipped)                integration
	  4 - Check.Reset (Skipped)                              e2e
"
for test in 1:Check.Alive 2:Check.Refused 3:integration.plugin_gwhois 4:Check.Reset; do
  why='[WARNING] sandbox.cpp:106: skipping: no private namespaces for the tests: unshare: EPERM'
  case $test in
    1:*) why='[       OK ] Check.Alive (10 ms)' ;;
    3:*) why='SKIP: gwhois is not available' ;;
    4:*) why=$'/src/tests/support/behaviours.cpp:303: Skipped\nthe sanitizers\' runtime changes this row' ;;
  esac
  printf '%s\n' "${test%%:*}/4 Testing: ${test#*:}" "${test%%:*}/4 Test: ${test#*:}" \
    'Command: "/bin/sh" "-c" "echo SKIP: not this"' 'Output:' '----------' "$why" \
    '<end of output>' 'Test Passed.'
done >"$tree/Testing/Temporary/LastTest.log"

ROW="every stage passes, the skips counted by their reasons"
rm -f "$PLAN"/*
plan 'ctest --preset default' 0 "$skipped_run"
run_test
expect "stage lines" "$(tail -n 6 "$TMP/out")" "$(stage_lines passed passed \
  "passed, 3 skipped: 1 gwhois is not available; 1 no private namespaces for the tests: unshare: EPERM; 1 the sanitizers' runtime changes this row" \
  passed passed passed)"
expect status "$STATUS" 0
expect calls "$(cat "$CALLS")" "deps test
cmake --preset default
cmake --build --preset default
ctest --preset default
cmake --preset asan
lint build/asan
cmake --preset asan
cmake --build --preset asan
ctest --preset asan"

ROW="a test stage fails"
rm -f "$PLAN"/*
plan 'ctest --preset asan' 8 "Test project $REPO/build/asan
50% tests passed, 1 tests failed out of 2

The following tests FAILED:
	  2 - Probe.ResetAfterMarker (Failed)                    e2e
Errors while running CTest
"
run_test
expect "stage lines" "$(tail -n 6 "$TMP/out")" "$(stage_lines passed passed passed passed passed \
  'failed: 1 of 2 tests failed, the first: Probe.ResetAfterMarker (Failed)')"
expect status "$STATUS" 1

ROW="the packages fail: every stage that needs them is skipped"
rm -f "$PLAN"/*
plan 'deps test' 1 $'missing packages: gwhois\n'
run_test
expect "stage lines" "$(tail -n 6 "$TMP/out")" "$(stage_lines 'failed: exit status 1' \
  'skipped: the packages failed' 'skipped: the release build was skipped' \
  'skipped: the packages failed' 'skipped: the packages failed' \
  'skipped: the asan build was skipped')"
expect status "$STATUS" 1
expect calls "$(cat "$CALLS")" "deps test"

# Arguments: usage and nothing run.
test_usage='usage: scripts/test   (no arguments: runs every stage: the packages, the release build and its tests, lint, the asan build and its tests)'
for row in "--help|0|$test_usage|" "-h|0|$test_usage|" "--fast|2||$test_usage" \
  "-h x|2||$test_usage"; do
  IFS='|' read -r args status out err <<<"$row"
  ROW="scripts/test $args"
  read -ra words <<<"$args"
  run_test "${words[@]}"
  expect stdout "$(cat "$TMP/out")" "$out"
  expect stderr "$(cat "$TMP/err")" "$err"
  expect status "$STATUS" "$status"
  [ ! -e "$CALLS" ] || fail "$ROW: ran $(cat "$CALLS")"
done

# scripts/deps, with stubs of its own: dpkg-query finds every package but those in TMP/missing;
# apt-get install checks that no service may start, then enables two units, an alias and a SysV
# script's start links, and masks a unit, as packages' scripts do; systemctl disable and
# update-rc.d disable remove the links or turn them into stop links, as the real ones do.
rm -f "$TMP/bin"/*
cat >"$TMP/bin/dpkg-query" <<'STUB'
#!/bin/sh
for package; do :; done
grep -qx "$package" "$TMP/missing" || echo "install ok installed"
STUB
cat >"$TMP/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >>"$CALLS"
[ "$1" = install ] || exit 0
/usr/sbin/policy-rc.d nagios4 start
echo "policy-rc.d: $?" >>"$CALLS"
cd /etc/systemd/system && mkdir -p multi-user.target.wants
ln -s /lib/systemd/system/carbon-cache.service multi-user.target.wants/
ln -s /lib/systemd/system/nagios4.service multi-user.target.wants/
ln -s /lib/systemd/system/icinga2.service icinga.service
ln -s /dev/null gwhois.service
for level in 2 3 4 5; do ln -s ../init.d/nagios4 "/etc/rc$level.d/S01nagios4"; done
STUB
cat >"$TMP/bin/systemctl" <<'STUB'
#!/bin/sh
echo "systemctl $*" >>"$CALLS"
[ "$1" = disable ] || exit 0
shift 2
for unit; do find /etc/systemd/system -type l \( -name "$unit" -o -lname "*/$unit" \) -delete; done
STUB
cat >"$TMP/bin/update-rc.d" <<'STUB'
#!/bin/sh
echo "update-rc.d $*" >>"$CALLS"
for link in /etc/rc?.d/S??"$1"; do mv "$link" "${link%/*}/K01$1"; done
STUB
chmod 755 "$TMP/bin/dpkg-query" "$TMP/bin/apt-get" "$TMP/bin/systemctl" "$TMP/bin/update-rc.d"
printf '%s\n' 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"' 'VERSION_ID="12"' >"$TMP/os-release"
flags=-m
[ "$(id -u)" -eq 0 ] || flags=-rm
covered=(/etc/systemd/system /etc/rc{S,0,1,2,3,4,5,6}.d /usr/sbin /run)
for folder in "${covered[@]}" /etc/os-release; do
  [ -e "$folder" ] || missing "$folder, which the namespace of scripts/deps covers"
done
unshare "$flags" --propagation private true 2>/dev/null ||
  missing "a private mount namespace (unshare $flags)"
unshare --map-user=1000 --map-group=1000 true 2>/dev/null ||
  missing "a user namespace (unshare --map-user)"
# run_deps AS ARG...: scripts/deps ARGS, as root or as user 1000 (AS root or user), in its
# namespace; its stdout, stderr and status, and the links left there (and a policy left behind),
# in TMP. Each mount is made by the child of unshare, in the new namespace only.
run_deps() {
  local as=$1
  shift
  rm -f "$CALLS"
  # shellcheck disable=SC2016 # the child's own expansions
  unshare "$flags" --propagation private bash -c '
    set -e
    tmp=$1 as=$2 deps=$3
    shift 3
    for folder in /etc/systemd/system /etc/rc{S,0,1,2,3,4,5,6}.d /usr/sbin /run; do
      mount -t tmpfs tmpfs "$folder"
    done
    mount --bind "$tmp/os-release" /etc/os-release
    mkdir -p /run/systemd/system /etc/systemd/system/multi-user.target.wants
    ln -s /lib/systemd/system/cron.service /etc/systemd/system/multi-user.target.wants/
    ln -s ../init.d/cron /etc/rc2.d/S01cron
    status=0
    if [ "$as" = root ]; then
      "$deps" "$@" >"$tmp/out" 2>"$tmp/err" || status=$?
    else
      unshare --map-user=1000 --map-group=1000 "$deps" "$@" >"$tmp/out" 2>"$tmp/err" || status=$?
    fi
    echo "$status" >"$tmp/status"
    find /etc/systemd/system /etc/rc?.d -type l -printf "%p -> %l\n" | LC_ALL=C sort >"$tmp/links"
    [ ! -e /usr/sbin/policy-rc.d ] || echo "a policy-rc.d left behind" >>"$tmp/links"
  ' x "$TMP" "$as" "$SOURCE/scripts/deps" "$@" || fail "$ROW: the namespace of scripts/deps failed"
}
cron_links='/etc/rc2.d/S01cron -> ../init.d/cron
/etc/systemd/system/multi-user.target.wants/cron.service -> /lib/systemd/system/cron.service'
deps_usage='usage: scripts/deps [build|test|bench]   (build: compile and run the check; test: everything, the default; bench: what bench/run needs)'
# deps_row AS ARGS MISSING OUT ERR STATUS CALLS LINKS: a run of scripts/deps by AS (root or
# user) with the words ARGS, the packages MISSING absent; what must be seen: stdout, stderr, the
# exit status, the calls of the stubs, the links left.
deps_row() {
  local args
  ROW="scripts/deps${2:+ $2} (as $1, missing: ${3:-none})"
  tr ' ' '\n' <<<"$3" >"$TMP/missing"
  read -ra args <<<"$2"
  run_deps "$1" "${args[@]}"
  expect stdout "$(cat "$TMP/out")" "$4"
  expect stderr "$(cat "$TMP/err")" "$5"
  expect status "$(cat "$TMP/status")" "$6"
  expect calls "$(cat "$CALLS" 2>/dev/null)" "$7"
  expect "links left" "$(cat "$TMP/links")" "$8"
}
deps_row root tset '' '' "$deps_usage" 2 '' "$cron_links"
deps_row root 'build test' '' '' "$deps_usage" 2 '' "$cron_links"
deps_row root --help '' "$deps_usage" '' 0 '' "$cron_links"
# Only the build's packages are wanted for a build.
deps_row root build gwhois '' '' 0 '' "$cron_links"
deps_row root bench gwhois '' '' 0 '' "$cron_links"
deps_row user test 'graphite-carbon gwhois' '' 'missing packages: graphite-carbon gwhois
install them as root with scripts/deps, or with: apt-get install --no-install-recommends graphite-carbon gwhois (with a /usr/sbin/policy-rc.d that exits 101, so that no service starts)' \
  1 '' "$cron_links"
# What the install enabled is disabled, and nothing else: the links of before stay, as does the
# mask.
deps_row root '' 'graphite-carbon nagios4-core icinga2-bin' \
  'installing: graphite-carbon nagios4-core icinga2-bin
deps: disabling the units the install enabled: carbon-cache.service icinga2.service nagios4.service
deps: disabling the SysV script the install enabled: nagios4' '' 0 'apt-get update -q
apt-get install -y -q --no-install-recommends graphite-carbon nagios4-core icinga2-bin
policy-rc.d: 101
systemctl disable -q carbon-cache.service icinga2.service nagios4.service
systemctl stop carbon-cache.service icinga2.service nagios4.service
update-rc.d nagios4 disable' '/etc/rc2.d/K01nagios4 -> ../init.d/nagios4
/etc/rc2.d/S01cron -> ../init.d/cron
/etc/rc3.d/K01nagios4 -> ../init.d/nagios4
/etc/rc4.d/K01nagios4 -> ../init.d/nagios4
/etc/rc5.d/K01nagios4 -> ../init.d/nagios4
/etc/systemd/system/gwhois.service -> /dev/null
/etc/systemd/system/multi-user.target.wants/cron.service -> /lib/systemd/system/cron.service'
echo "PASS: scripts/test's stage lines, calls and status; scripts/deps' lines, calls, status and" \
  "the links it leaves"
