#!/bin/bash
# Integration test: the Debian package as debian/ builds it, twice, from two clones of this
# checkout's commit in different folders, under umask 022 and 002, in UTC and in a zone 14 hours
# east of it, with the clock 400 days apart, each with its test step: the .debs (the package and
# its -dbgsym) are byte for byte the same, and carry the version of the release built on. On the
# first build: every compile command has each hardening flag debian/rules adds or Debian 13's
# dpkg-buildflags gives for this architecture, blhc finds no missing flag in its log,
# hardening-check finds PIE, the stack protector, RELRO and immediate binding in both programs,
# lintian --pedantic reports no error and no warning, and the manual pages carry the date of
# debian/changelog. From the first clone, the source package (its orig tarball made by
# debian/orig-tarball) builds and lintian --pedantic finds no error or warning in it; the orig
# tarball alone builds, its programs of the changelog's upstream version. Depends names a libc6
# that has every version node the programs need. The packages and the first build's .buildinfo
# are left in OUT_DIR for the tests that install them.
# Usage: deb_test.sh SOURCE_DIR OUT_DIR
set -euo pipefail
SOURCE=$1 OUT=$2
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/elf.sh"
need git dpkg-buildpackage dpkg-checkbuilddeps faketime blhc hardening-check lintian sha256sum \
  python3
# Every tool's temporary files go in this test's folder, which goes with the test: Debian 12's
# lintian leaves its mldbm-elf-* databases behind in TMPDIR.
export TMPDIR=$TMP/tmp
mkdir "$TMPDIR"
git -C "$SOURCE" rev-parse --verify -q HEAD >/dev/null || missing "a git checkout at $SOURCE"
(cd "$SOURCE" && dpkg-checkbuilddeps) 2>"$TMP/builddeps" ||
  missing "the build dependencies: $(cat "$TMP/builddeps")"
# The README's first step: apt resolves debian/control's build dependencies on this release.
apt-get -s build-dep "$SOURCE" >"$TMP/build-dep" 2>&1 ||
  fail "apt-get build-dep $SOURCE: $(tail -n 5 "$TMP/build-dep")"
[ -z "$(git -C "$SOURCE" status --porcelain --untracked-files=no)" ] ||
  echo "note: uncommitted changes are not part of the packages built here" >&2
# Each build has as many jobs as this machine has cores, at most 6 (other tests run beside it);
# dpkg-buildflags is printed for the log.
jobs=$(($(nproc) < 6 ? $(nproc) : 6))
DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh | sed 's/^/dpkg-buildflags: /'

# build NAME FOLDER UMASK TZ FAKETIME DEB_BUILD_OPTIONS: one clone and one build, its log in
# TMP/NAME.log, its packages in the clone's parent folder.
build() {
  local name=$1 folder=$2 mask=$3 zone=$4 clock=$5 options=$6
  mkdir -p "$folder"
  (
    umask "$mask"
    git clone -q --no-hardlinks "$SOURCE" "$folder/zentu-whois"
    cd "$folder/zentu-whois"
    TZ=$zone DEB_BUILD_OPTIONS="parallel=$jobs $options" \
      faketime -f "$clock" dpkg-buildpackage -us -uc -b
  ) >"$TMP/$name.log" 2>&1 || fail "dpkg-buildpackage ($name build): $(build_failure "$TMP/$name.log")"
}
build first "$TMP/one" 022 UTC +0d ""
build second "$TMP/the/second/build" 002 Pacific/Kiritimati +400d ""

# The same bytes from both builds.
(cd "$TMP/one" && sha256sum ./*.deb) >"$TMP/first.sha256"
(cd "$TMP/the/second/build" && sha256sum ./*.deb) >"$TMP/second.sha256"
sed 's/^/first build:  /' "$TMP/first.sha256"
sed 's/^/second build: /' "$TMP/second.sha256"
[ "$(wc -l <"$TMP/first.sha256")" -eq 2 ] || fail "not two packages: $(cat "$TMP/first.sha256")"
grep -q ' \./zentu-whois-dbgsym_.*\.deb$' "$TMP/first.sha256" || fail "no -dbgsym package"
diff "$TMP/first.sha256" "$TMP/second.sha256" >&2 || fail "the two builds differ"

# Each test step ran the unit and end-to-end tests, and nothing else.
for name in first second; do
  grep -E '^[0-9]+% tests passed, 0 tests failed out of [0-9]+' "$TMP/$name.log" ||
    fail "no test summary in the $name build's log"
  ! grep -E 'Test +#[0-9]+: (integration|valgrind|fuzz)\.' "$TMP/$name.log" ||
    fail "the package's test step ran the integration, valgrind or fuzz tests ($name build)"
done

# What the build requires (scdoc for the manual pages, cmake, GoogleTest for the tests) is a build
# dependency: this machine has them all whatever debian/control says, but each one's package
# must be among the build dependencies the .buildinfo lists.
sed -n '/^Installed-Build-Depends:/,/^[^ ]/{/^ /p}' "$TMP"/one/zentu-whois_*.buildinfo >"$TMP/installed"
cache=("$TMP"/one/zentu-whois/obj-*/CMakeCache.txt)
for file in "$(sed -n 's/^SCDOC:FILEPATH=//p' "${cache[0]}")" \
  "$(sed -n 's/^CMAKE_COMMAND:INTERNAL=//p' "${cache[0]}")" \
  "$(sed -n 's/^GTest_DIR:PATH=//p' "${cache[0]}")/GTestConfig.cmake"; do
  package=$(dpkg-query -S "$(realpath "$file")" | cut -d: -f1)
  grep -q "^ $package (= " "$TMP/installed" || fail "$file is from $package, not a build dependency"
done

# The version: the source's, then the Debian release built on (none on testing or unstable).
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
# shellcheck source=/dev/null # the machine's own release file
release=$(. /etc/os-release && echo "${VERSION_ID%%.*}")
version=$(dpkg-parsechangelog -l "$SOURCE/debian/changelog" -SVersion)${release:+~deb$release}
for package in zentu-whois zentu-whois-dbgsym; do
  [ -f "$TMP/one/${package}_${version}_$arch.deb" ] ||
    fail "no ${package}_${version}_$arch.deb: $(cd "$TMP/one" && echo ./*.deb)"
done
[ "$(dpkg-deb -f "$TMP/one/zentu-whois-dbgsym_${version}_$arch.deb" Depends)" = \
  "zentu-whois (= $version)" ] || fail "the -dbgsym package does not depend on zentu-whois $version"

# Debian's flags everywhere in the build log, all five hardening features in both programs.
# blhc on Debian 12 knows neither stack clash nor branch protection: each compile command is
# checked here for every flag the architecture has on Debian 13 (which debian/rules adds on 12).
case $arch in
  amd64) promised=(-fstack-clash-protection -fcf-protection) ;;
  arm64) promised=(-fstack-clash-protection -mbranch-protection=standard) ;;
  armhf | armel) promised=(-fstack-clash-protection) ;;
  *) promised=() ;;
esac
grep -E '^cd [^ ]+ && /usr/bin/c\+\+ .* -c [^ ]+\.cpp$' "$TMP/first.log" >"$TMP/compiles"
for flag in -fstack-protector-strong -D_FORTIFY_SOURCE=2 "${promised[@]}"; do
  ! grep -v -- " $flag " "$TMP/compiles" >"$TMP/without" ||
    fail "$(wc -l <"$TMP/without") compile commands without $flag, as: $(head -n 1 "$TMP/without")"
done
# make's progress lines of parallel jobs can come apart from their commands, which blhc then
# takes for a build that hides its commands: every object counted below has its command in the
# log instead, and blhc checks the flags of each command.
objects=$(grep -cE '^\[ *[0-9]+%\] Building CXX object ' "$TMP/first.log")
commands=$(grep -cE '^cd [^ ]+ && /usr/bin/c\+\+ .* -c [^ ]+\.cpp$' "$TMP/first.log")
{ [ "$objects" -gt 0 ] && [ "$commands" -eq "$objects" ]; } ||
  fail "$objects objects built, $commands compile commands in the log"
# The flags come from dpkg-buildflags alone: the build's own copy of them is off.
! grep -E -- '-fstack-protector-strong .*-fstack-protector-strong' "$TMP/first.log" ||
  fail "a compile command has the hardening flags twice"
blhc --bindnow --ignore-line '\[ *[0-9]+%\] Building CXX object .*' "$TMP/first.log" ||
  fail "blhc reports missing flags"
mkdir "$TMP/tree"
dpkg-deb -x "$TMP/one/zentu-whois_${version}_$arch.deb" "$TMP/tree"
for program in usr/bin/zentu-whois usr/lib/nagios/plugins/check_zentu_whois; do
  hardening-check "$TMP/tree/$program" >"$TMP/hardening" || true
  cat "$TMP/hardening"
  for feature in 'Position Independent Executable' 'Stack protected' 'Read-only relocations' \
    'Immediate binding'; do
    grep -qx " $feature: yes" "$TMP/hardening" || fail "$program: $feature is not yes"
  done
done

# Depends names a C library that has every version node a program needs of it.
libc_covers "$TMP/one/zentu-whois_${version}_$arch.deb" "$TMP/tree"

# lintian, pedantic: anything but information and pedantic remarks fails.
lintian --pedantic -I "$TMP"/one/zentu-whois_*_"$arch".changes >"$TMP/lintian" 2>&1 || true
sed 's/^/lintian: /' "$TMP/lintian"
! grep -E '^[EWX]: ' "$TMP/lintian" || fail "lintian reports errors or warnings"

# The source package, from the first clone (the binary build's leftovers cleaned).
(cd "$TMP/one/zentu-whois" && git clean -qdfx && debian/orig-tarball &&
  dpkg-buildpackage -us -uc -S) >"$TMP/source.log" 2>&1 ||
  fail "dpkg-buildpackage -S: $(build_failure "$TMP/source.log")"
# The upstream tarball alone (no debian/ in it) configures and builds, with its own version.
mkdir "$TMP/tarball"
tar -xzf "$TMP"/one/zentu-whois_*.orig.tar.gz -C "$TMP/tarball"
upstream=$(dpkg-parsechangelog -l "$SOURCE/debian/changelog" -SVersion | sed 's/-[^-]*$//')
(cd "$TMP/tarball/zentu-whois-$upstream" && [ ! -e debian ] &&
  env -u SOURCE_DATE_EPOCH cmake -S . -B build -DZENTU_TESTS=OFF &&
  cmake --build build -j "$jobs") >"$TMP/tarball.log" 2>&1 ||
  fail "the orig tarball alone does not build: $(build_failure "$TMP/tarball.log")"
[ "$("$TMP/tarball/zentu-whois-$upstream/build/bin/check_zentu_whois" -V)" = \
  "check_zentu_whois $upstream" ] || fail "the tarball's build is not version $upstream"
lintian --pedantic -I "$TMP"/one/zentu-whois_*.dsc >"$TMP/lintian-source" 2>&1 || true
sed 's/^/lintian (source): /' "$TMP/lintian-source"
! grep -E '^[EWX]: ' "$TMP/lintian-source" || fail "lintian reports errors or warnings in the source"

# The manual pages' date is the changelog's, whatever the clock said.
released=$(date -u -d "@$(dpkg-parsechangelog -l "$SOURCE/debian/changelog" -STimestamp)" +%F)
for page in "$TMP"/tree/usr/share/man/man1/*.1.gz; do
  date=$(zcat "$page" | sed -n 's/^\.TH [^ ]* "1" "\([0-9-]*\)".*/\1/p')
  [ "$date" = "$released" ] ||
    fail "$(basename "$page"): dated '$date', not the changelog's $released"
done

mkdir -p "$OUT"
rm -f "$OUT"/*.deb "$OUT"/*.buildinfo
cp "$TMP"/one/*.deb "$TMP"/one/*.buildinfo "$OUT/"
echo "PASS: $(cd "$OUT" && echo *.deb) built twice, the same bytes; the flags, blhc," \
  "hardening-check, lintian; the source package"
