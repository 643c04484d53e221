#!/bin/bash
# Integration test: the package builds in pbuilder, one of Debian's chroot builders (root in a
# chroot whose / is no mount point), and its build-time tests run there instead of skipping: the
# build log shows every test passed, the end-to-end ones among them, and none skipped for want of
# the private namespaces the tests make. pbuilder's base, build place, apt cache and results live
# in this test's folder under /var/tmp (nothing under the machine's /var/cache/pbuilder), its
# mounts in a mount namespace of this test's own. A fresh base and a build take minutes: the test
# runs on the newest release of scripts/releases only (one CI root), or on any release with
# ZENTU_CHROOT_BUILD_TEST=1.
# Usage: pbuilder_test.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: a build tree of the same source)
set -euo pipefail
SOURCE=$1 BUILD=$2
# The whole test in a mount namespace of its own: pbuilder's mounts never show on the machine,
# and go with the test. Its mounts are made shared again there, as on a machine (systemd's), so
# that a mount the build's tests let out of their own namespace would be left behind and seen.
if [ -z "${ZENTU_PBUILDER_TEST_PRIVATE:-}" ] && [ "$(id -u)" -eq 0 ] &&
  command -v unshare >/dev/null; then
  ZENTU_PBUILDER_TEST_PRIVATE=1 exec unshare --mount --propagation private --pid --fork \
    --kill-child --mount-proc -- "$BASH" "$0" "$@"
fi
. "$(dirname "$0")/lib.sh"
# shellcheck source=/dev/null # this machine's own
own=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
newest=$(grep -v '^#' "$SOURCE/scripts/releases" | head -n 1 | cut -d' ' -f1)
if [ "$own" != "$newest" ] && [ "${ZENTU_CHROOT_BUILD_TEST:-}" != 1 ]; then
  echo "SKIP: the build in pbuilder runs on the newest release, $newest, only (this is" \
    "${own:-unnamed}; ZENTU_CHROOT_BUILD_TEST=1 runs it here)" >&2
  exit 77
fi
need pbuilder debootstrap git dpkg-buildpackage findmnt
[ "$(id -u)" -eq 0 ] || missing "root (pbuilder)"
[ -n "${ZENTU_PBUILDER_TEST_PRIVATE:-}" ] || missing "a mount namespace of the test's own (unshare)"
git -C "$SOURCE" rev-parse --verify -q HEAD >/dev/null || missing "a git checkout at $SOURCE"
mount --make-rshared /
# The build's tests must run as many e2e tests as a build tree of this checkout has. Counted in a
# copy of the tree's test lists: even `ctest -N` rewrites a tree's Testing/Temporary/LastTest.log,
# where the suite running this test keeps its tests' output.
mkdir "$TMP/lists"
(cd "$BUILD" && find . -name CTestTestfile.cmake -exec cp --parents {} "$TMP/lists/" \;)
E2E=$(ctest --test-dir "$TMP/lists" -N -L e2e | sed -n 's/^Total Tests: //p')
[[ $E2E =~ ^[1-9][0-9]*$ ]] || fail "no e2e tests in $BUILD"

# Under /var/tmp: debootstrap makes the base's device nodes, which a /tmp mounted nodev refuses.
WORK=$(mktemp -d /var/tmp/zentu-pbuilder-test-XXXXXX)
remove_work() {
  local target
  findmnt -rn -o TARGET | grep -F "$WORK/" | sort -r |
    while read -r target; do umount -l "$target"; done || true
  rm -rf --one-file-system "$WORK"
  cleanup
}
trap remove_work EXIT
machine_cache() { find /var/cache/pbuilder 2>/dev/null | sort; }
machine_cache >"$TMP/cache-before"

# The source package, made from a clone of this checkout's commit.
git clone -q --no-hardlinks "$SOURCE" "$WORK/src/zentu-whois"
(cd "$WORK/src/zentu-whois" && debian/orig-tarball && dpkg-buildpackage -us -uc -S -d) \
  >"$WORK/source.log" 2>&1 || fail "dpkg-buildpackage -S: $(tail -n 30 "$WORK/source.log")"
dsc=("$WORK"/src/zentu-whois_*.dsc)

# pbuilder reads ~/.pbuilderrc too: HOME is the test's. The base is of this machine's release,
# from the mirror its apt uses; the build has no network (pbuilder's unshare -n). It builds as
# root: as pbuilder's own build user the tests can make no namespace at all (a chrooted process
# may not make a user namespace, nor one without it any other), and say so as they skip.
mirror=$("$SOURCE/scripts/debian-archives" --mirror "$own") || fail "no mirror of $own"
eval "$(apt-config shell http_proxy Acquire::http::Proxy)"
mkdir -p "$WORK/build" "$WORK/aptcache" "$WORK/result" "$WORK/home"
cat >"$WORK/pbuilderrc" <<EOF
BASETGZ=$WORK/base.tgz
BUILDPLACE=$WORK/build
APTCACHE=$WORK/aptcache
APTCACHEHARDLINK=no
BUILDRESULT=$WORK/result
MIRRORSITE=$mirror
OTHERMIRROR=
DISTRIBUTION=$own
COMPONENTS=main
USENETWORK=no
BUILDUSERID=
BUILDUSERNAME=
CCACHEDIR=
HOOKDIR=
BINDMOUNTS=
EXTRAPACKAGES=
export http_proxy=${http_proxy:-}
export DEB_BUILD_OPTIONS="parallel=$(($(nproc) < 6 ? $(nproc) : 6))"
EOF
# run_pbuilder COMMAND ARGUMENT...: the options go before the .dsc, which pbuilder wants last.
# The build gets a builder's environment, not this CI run's: pbuilder passes the caller's on, and
# CI=true would fail the rows whose tools (locales, carbon-cache, promtool) are no build
# dependency, where a builder's run skips them.
run_pbuilder() {
  env -u CI HOME="$WORK/home" timeout 2400 pbuilder "$1" --configfile "$WORK/pbuilderrc" "${@:2}"
}
run_pbuilder create >"$WORK/create.log" 2>&1 ||
  fail "pbuilder create: $(tail -n 30 "$WORK/create.log")"
# failures LOG: ctest's list of the tests that failed, and each failed assertion with its context.
failures() {
  sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$1"
  grep -E -A 12 ': Failure$' "$1" | head -n 80
}
run_pbuilder build --logfile "$WORK/build.log" "${dsc[0]}" >/dev/null 2>&1 ||
  fail "pbuilder build: $(failures "$WORK/build.log"; tail -n 20 "$WORK/build.log")"

# What ctest told of the build-time tests: all passed, the e2e ones among them, none skipped for
# want of their namespaces. A test may still skip for a tool the build does not depend on (its
# reason is in the log, and in the line below).
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+$' "$WORK/build.log") ||
  fail "no ctest summary in the build log: $(tail -n 60 "$WORK/build.log")"
[[ $summary == "100% tests passed, 0 tests failed out of "* ]] || fail "ctest: $summary"
e2e=$(grep -E '^e2e += ' "$WORK/build.log" | sed -E 's/.*\(([0-9]+) tests\)$/\1/')
[ "$e2e" = "$E2E" ] || fail "the build ran ${e2e:-no} e2e tests, expected $E2E"
! grep -m 5 'skipping: no private namespaces' "$WORK/build.log" ||
  fail "tests skipped in the build for want of their namespaces (above)"
skipped=$(grep -cE '\(Skipped\)( |$)' "$WORK/build.log" || true)
reasons=$(grep -oE 'skipping: [^:]+' "$WORK/build.log" | sort -u | sed 's/^skipping: //' |
  paste -sd ';' | sed 's/;/; /g')
ls "$WORK/result"/zentu-whois_*.deb >/dev/null 2>&1 || fail "no package in $WORK/result"

# Nothing left behind: no mount below the test's folder (the tests' namespaces let none out),
# nothing new under the machine's /var/cache/pbuilder.
left=$(findmnt -rn -o TARGET | grep -F "$WORK/" || true)
[ -z "$left" ] || fail "mounts left after the build: $left"
machine_cache | cmp -s - "$TMP/cache-before" ||
  fail "pbuilder wrote under /var/cache/pbuilder: $(machine_cache | diff "$TMP/cache-before" - || true)"
echo "PASS: in pbuilder, $summary, $e2e of them e2e; none skipped for want of namespaces," \
  "$skipped for other wants${reasons:+ ($reasons)}"
