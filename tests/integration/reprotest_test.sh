#!/bin/bash
# Integration test: reprotest builds the source package (made from a clone of this checkout's
# commit, its orig tarball by debian/orig-tarball) twice, the second time with every variation
# it has that needs neither other users nor a FUSE file system: environment, build path,
# kernel, ASLR, number of CPUs, clock, domain and host name, home, locales, exec path, time zone
# and umask; both builds run the package's tests. The .debs are byte for byte the same.
# Left out: user_group (needs users to sudo to) and fileordering (needs disorderfs and
# /dev/fuse, which a container often lacks).
# Usage: reprotest_test.sh SOURCE_DIR
set -euo pipefail
SOURCE=$1
. "$(dirname "$0")/lib.sh"
need git dpkg-buildpackage faketime reprotest setarch taskset python3
git -C "$SOURCE" rev-parse --verify -q HEAD >/dev/null || missing "a git checkout at $SOURCE"
(cd "$SOURCE" && dpkg-checkbuilddeps) 2>"$TMP/builddeps" ||
  missing "the build dependencies: $(cat "$TMP/builddeps")"

git clone -q --no-hardlinks "$SOURCE" "$TMP/src/zentu-whois"
(cd "$TMP/src/zentu-whois" && debian/orig-tarball && dpkg-buildpackage -us -uc -S) \
  >"$TMP/source.log" 2>&1 || fail "dpkg-buildpackage -S: $(build_failure "$TMP/source.log")"
dsc=("$TMP"/src/zentu-whois_*.dsc)
cd "$TMP"
# Each build has as many jobs as this machine has cores, at most 6 (reprotest varies the CPUs it
# may run on). reprotest exits 1 when the builds differ (its diff in the log), else a build or
# reprotest itself failed: the build's own error, never the build script reprotest quotes.
status=0
DEB_BUILD_OPTIONS="parallel=$(($(nproc) < 6 ? $(nproc) : 6))" \
  reprotest --vary=-user_group,-fileordering "${dsc[0]}" -- null \
  >"$TMP/reprotest.log" 2>&1 || status=$?
[ "$status" -ne 1 ] || fail "reprotest: the two builds differ:" \
  "$(grep -m 20 -E '^(Binary files .* differ|Files .* differ|Only in |--- |\+\+\+ )' "$TMP/reprotest.log")"
[ "$status" -eq 0 ] || fail "reprotest (exit $status): $(build_failure "$TMP/reprotest.log")"
grep -qx 'Reproduction successful' "$TMP/reprotest.log" ||
  fail "reprotest exited 0 without 'Reproduction successful': $(build_failure "$TMP/reprotest.log")"
grep -E '^No differences in ' "$TMP/reprotest.log"
# Both builds ran the tests, and they passed.
[ "$(grep -cE '^[0-9]+% tests passed, 0 tests failed out of [0-9]+' "$TMP/reprotest.log")" = 2 ] ||
  fail "not two passing test steps in reprotest's log: $(grep -E 'tests passed' "$TMP/reprotest.log")"
echo "PASS: the source package builds reproducibly under reprotest's variations, tests on"
