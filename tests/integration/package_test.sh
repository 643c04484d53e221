#!/bin/bash
# Integration test: the Debian package that integration.deb built (DEB_DIR), installed only into
# minimal Debian roots this test makes with debootstrap from this machine's mirror, never on the
# machine itself. In a root of this machine's release: piuparts installs, removes and purges it
# (no file left, no error), the package and its -dbgsym install with apt, every program runs from
# its place, the conffiles are registered, and the package purges without a trace; autopkgtest
# runs debian/tests there, and the README's install commands build the same bytes there and
# install them. On the oldest release supported (scripts/releases), the same package (the package
# for them all) installs, runs and purges on a root of every newer release too.
# Usage: package_test.sh DEB_DIR RESPONDER SOURCE_DIR
set -euo pipefail
DEBS=$1 RESPONDER=$2 SOURCE=$3
SCRIPTS=$(cd "$(dirname "$0")/../../scripts" && pwd)
# The whole test in a mount namespace of its own, every mount in it private: the roots' mounts
# never show on the machine, and go with the test. (Before lib.sh makes its folder, which the
# exec would leave behind.)
if [ -z "${ZENTU_PACKAGE_TEST_PRIVATE:-}" ] && [ "$(id -u)" -eq 0 ] &&
  command -v unshare >/dev/null; then
  ZENTU_PACKAGE_TEST_PRIVATE=1 exec unshare --mount --propagation private --pid --fork \
    --kill-child --mount-proc -- "$BASH" "$0" "$@"
fi
. "$(dirname "$0")/lib.sh"
need dpkg-deb debootstrap gpgv unshare chroot ip piuparts autopkgtest autopkgtest-virt-chroot git \
  python3
[ "$(id -u)" -eq 0 ] || missing "root (debootstrap, chroot)"
[ -r /usr/share/keyrings/debian-archive-keyring.gpg ] || missing "debian-archive-keyring"
deb=("$DEBS"/zentu-whois_*_amd64.deb)
dbgsym=("$DEBS"/zentu-whois-dbgsym_*_amd64.deb)
{ [ -f "${deb[0]}" ] && [ -f "${dbgsym[0]}" ]; } ||
  fail "no zentu-whois and zentu-whois-dbgsym packages in $DEBS (integration.deb builds them)"

# What the package declares: its version sorts below a Debian upload of the same upstream
# version, its libc from shlibs, the compiler runtime linked in, what it suggests, its conffiles.
field() { dpkg-deb -f "${deb[0]}" "$1"; }
version=$(field Version)
[[ $version == 1.0.0-0zentu* ]] || fail "Version: $version"
dpkg --compare-versions "$version" lt 1.0.0-1 || fail "$version does not sort below 1.0.0-1"
# The exporter's libraries from shlibs (each with a version or none; yaml-cpp is linked in, the
# C++ runtime is the system's), and procps for the reload's kill. Debian 13 names two of the
# libraries with the t64 suffix of its 64-bit time_t transition.
depends='^libc6 \(>= 2\.[0-9]+\), libcrypt1 [^,]*, libgcc-s1 [^,]*, libgnutls30(t64)? [^,]*, '
depends+='libmicrohttpd12(t64)? [^,]*, libstdc\+\+6 [^,]*, libsystemd0[^,]*, procps$'
[[ $(field Depends) =~ $depends ]] || fail "Depends: $(field Depends)"
[[ $(field Static-Built-Using) =~ ^gcc-[0-9]+\ \(=\ [^\)]+\),\ yaml-cpp\ \(=\ [^\)]+\)$ ]] ||
  fail "Static-Built-Using: '$(field Static-Built-Using)'"
[ "$(field Suggests)" = "icinga2, netcat-openbsd, prometheus-node-exporter" ] ||
  fail "Suggests: $(field Suggests)"
dpkg-deb --ctrl-tarfile "${deb[0]}" | tar -xO ./conffiles >"$TMP/conffiles"
[ "$(cat "$TMP/conffiles")" = $'/etc/default/zentu-whois\n/etc/default/zentu-whois-exporter\n/etc/nagios-plugins/config/zentu-whois.cfg\n/etc/zentu-whois/exporter.yml' ] ||
  fail "conffiles: $(cat "$TMP/conffiles")"

# make_root RELEASE: a minimal Debian root of RELEASE from this machine's mirror, its apt
# reaching the mirror as apt does here, no service started in it; its path in ROOT. Under
# /var/tmp: debootstrap makes the root's device nodes, which a /tmp mounted nodev refuses.
ROOTS=()
remove_roots() {
  local root target
  for root in "${ROOTS[@]}"; do
    findmnt -rn -o TARGET | grep -F "$root/" | sort -r |
      while read -r target; do umount -l "$target"; done || true
    rm -rf --one-file-system "$root"
  done
  cleanup
}
trap remove_roots EXIT
make_root() {
  local release=$1
  "$SCRIPTS/debian-archives" --mirror "$release" >/dev/null 2>&1 ||
    missing "an archive of $release on this machine's mirror"
  ROOT=$(mktemp -d "/var/tmp/zentu-package-test-$release.XXXXXX")
  ROOTS+=("$ROOT")
  "$SCRIPTS/debian-root" "$release" "$ROOT" >"$TMP/debootstrap.log" 2>&1 ||
    fail "debian-root $release: $(tail -n 20 "$TMP/debootstrap.log")"
}
in_root() {
  chroot "$ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive "$@"
}

# check_root NAME: in ROOT, the packages install with apt, the programs run from their places
# against the responder, and the package purges without a trace.
check_root() {
  local name=$1 path
  mountpoint -q "$ROOT/proc" || mount -t proc proc "$ROOT/proc"
  cp "${deb[0]}" "${dbgsym[0]}" "$ROOT/tmp/"
  in_root apt-get update -q >"$TMP/apt.log" 2>&1 ||
    fail "apt-get update on $name: $(tail -n 20 "$TMP/apt.log")"
  in_root apt-get install -y -q --no-install-recommends "/tmp/$(basename "${deb[0]}")" \
    "/tmp/$(basename "${dbgsym[0]}")" >"$TMP/apt.log" 2>&1 ||
    fail "apt-get install on $name: $(tail -n 20 "$TMP/apt.log")"
  mapfile -t shipped < <(in_root dpkg-query -L zentu-whois zentu-whois-dbgsym)

  out=$(in_root /usr/bin/zentu-whois -h; echo "x$?")
  expected=$'Usage: /usr/bin/zentu-whois <flags>\n\nFlags:\n  -s  --server\t\tsets the whois-server used to perform the check\nx0'
  [ "$out" = "$expected" ] || fail "zentu-whois -h on $name printed: $(printf '%s' "$out" | od -c | head)"
  out=$(in_root /usr/lib/nagios/plugins/check_zentu_whois -V; echo "x$?")
  [ "$out" = $'check_zentu_whois 1.0.0\nx3' ] || fail "check_zentu_whois -V on $name printed: $out"
  out=$(in_root /usr/bin/zentu-whois-exporter --version; echo "x$?")
  [ "$out" = $'zentu-whois-exporter 1.0.0\nx0' ] || fail "zentu-whois-exporter --version on $name printed: $out"
  for path in /usr/bin/zentu-whois-graphite /usr/bin/zentu-whois-textfile /usr/bin/zentu-whois-exporter; do
    [ "$(stat -c %a "$ROOT$path")" = 755 ] || fail "$path on $name: mode $(stat -c %a "$ROOT$path")"
  done
  # The debug symbols belong to the programs installed (their build IDs).
  for path in /usr/bin/zentu-whois /usr/lib/nagios/plugins/check_zentu_whois; do
    id=$(LC_ALL=C readelf -n "$ROOT$path" 2>/dev/null | sed -n 's/^ *Build ID: //p')
    { [ -n "$id" ] && [ -f "$ROOT/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ]; } ||
      fail "no debug symbols on $name for $path (build ID '$id')"
  done
  # The command definitions as installed are the files the Nagios, Icinga 2 and examples tests
  # run with.
  cmp "$ROOT/etc/nagios-plugins/config/zentu-whois.cfg" "$SOURCE/packaging/nagios/zentu-whois.cfg"
  cmp "$ROOT/etc/default/zentu-whois-exporter" "$SOURCE/packaging/default/zentu-whois-exporter"
  cmp "$ROOT/etc/zentu-whois/exporter.yml" "$SOURCE/packaging/exporter/exporter.yml"
  cmp "$ROOT/usr/share/icinga2/include/plugins-contrib.d/zentu-whois.conf" \
    "$SOURCE/packaging/icinga2/zentu-whois.conf"
  cmp "$ROOT/usr/share/icinga2/include/plugins-contrib.d/check_zentu_whois.conf" \
    "$SOURCE/examples/icinga2/check_zentu_whois.conf"
  # The units of both paths and the exporter's, as shipped (they name the programs in /usr/bin).
  for path in zentu-whois@.service zentu-whois@.timer zentu-whois-textfile@.service \
    zentu-whois-textfile@.timer zentu-whois-textfile-withdraw@.service zentu-whois-exporter.service \
    zentu-whois-exporter.socket; do
    cmp "$ROOT/usr/lib/systemd/system/$path" "$SOURCE/packaging/systemd/$path" ||
      fail "$path on $name is not the shipped unit"
  done
  # shellcheck disable=SC2016 # dpkg-query's own format fields
  [ "$(in_root dpkg-query -W -f '${Conffiles}' zentu-whois | awk '{ print $1 }')" = \
    "$(cat "$TMP/conffiles")" ] || fail "conffiles on $name: $(in_root dpkg-query -W -f '${Conffiles}' zentu-whois)"

  # The check and the plugin from the $name root, against the responder, in a network
  # namespace with only loopback.
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare --net -- "$BASH" -c '
    set -eu
    ip link set lo up
    "$1" --count 2 --lifetime 30 --ready-fd 3 3>"$3/responder.ready" &
    # A wide margin for a loaded machine; a responder that never listens is said as such.
    for _ in $(seq 600); do [ -s "$3/responder.ready" ] && break; sleep 0.1; done
    [ -s "$3/responder.ready" ] || { echo "the responder did not start" >&2; exit 1; }
    status=0
    chroot "$2" /usr/bin/zentu-whois -s 127.0.0.1 >"$3/probe.out" 2>"$3/probe.err" || status=$?
    echo "$status" >"$3/probe.status"
    status=0
    chroot "$2" /usr/lib/nagios/plugins/check_zentu_whois -H 127.0.0.1 \
      >"$3/plugin.out" 2>"$3/plugin.err" || status=$?
    echo "$status" >"$3/plugin.status"
    wait' x "$RESPONDER" "$ROOT" "$TMP" || fail "the probe from the $name root did not run"
  [ "$(cat "$TMP/probe.status")" = 0 ] ||
    fail "zentu-whois on $name: exit $(cat "$TMP/probe.status"), $(cat "$TMP/probe.err")"
  expect_probe "$TMP/probe.out" "$TMP/probe.err" 1 measured "OK: whois replied 'alive'" >/dev/null
  plugin_line=$(cat "$TMP/plugin.out"; echo "x$(cat "$TMP/plugin.status")")
  line="WHOIS OK - whois replied 'alive' in [0-9]+\.[0-9]{3} s\|"
  line+="time=[0-9]+\.[0-9]{6}s;;;0\.000000;20\.000000 available=1;;;0;1"$'\n'x0
  [[ $plugin_line =~ ^$line$ ]] || fail "check_zentu_whois on $name printed: $plugin_line"
  [ ! -s "$TMP/plugin.err" ] ||
    fail "check_zentu_whois on $name wrote to stderr: $(cat "$TMP/plugin.err")"

  in_root apt-get purge -y -q zentu-whois zentu-whois-dbgsym >"$TMP/apt.log" 2>&1 ||
    fail "apt-get purge on $name: $(tail -n 20 "$TMP/apt.log")"
  ! in_root dpkg-query -W zentu-whois >/dev/null 2>&1 ||
    fail "zentu-whois still known to dpkg after purge"
  for path in "${shipped[@]}"; do
    [[ $path == */zentu-whois* || $path == */check_zentu_whois* || $path == */.build-id/?*/* ]] ||
      continue  # shared folders
    [ ! -e "$ROOT$path" ] || fail "$path left on $name after apt-get purge"
  done
  umount "$ROOT/proc"
}

# This machine's release: piuparts first, in a copy of the fresh root; then apt, the programs
# and the purge; then autopkgtest, on a clean clone of the source. The README's build runs on a
# copy of the fresh root of its own, made before anything is installed in it: there no build
# dependency comes from anywhere but the README's commands.
# shellcheck source=/dev/null # the machine's own release file
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$release" ] || fail "no VERSION_CODENAME in /etc/os-release"
make_root "$release"
README_ROOT=$ROOT.readme
ROOTS+=("$README_ROOT")
cp -a --one-file-system "$ROOT" "$README_ROOT"
# piuparts copies the root into its own folder, beside the roots: the device nodes it copies
# need a file system that allows them.
mkdir "$ROOT.piuparts"
ROOTS+=("$ROOT.piuparts")
# A failure is told by piuparts' first error and the lines after it, else the log's end.
piuparts --existing-chroot "$ROOT" --tmpdir "$ROOT.piuparts" --keep-sources-list --no-upgrade-test \
  -d "$release" \
  "${deb[0]}" "${dbgsym[0]}" >"$TMP/piuparts.log" 2>&1 ||
  fail "piuparts on $release: $(grep -m 1 -A 20 ' ERROR: ' "$TMP/piuparts.log" ||
    tail -n 40 "$TMP/piuparts.log")"
grep -E ' INFO: PASS: All tests\.$' "$TMP/piuparts.log" || fail "piuparts passed nothing: $(tail -n 5 "$TMP/piuparts.log")"
check_root "$release"
git clone -q "$SOURCE" "$TMP/source"
mount -t proc proc "$ROOT/proc"
autopkgtest "${deb[0]}" "$TMP/source" -- chroot "$ROOT" >"$TMP/autopkgtest.log" 2>&1 ||
  fail "autopkgtest on $release: $(tail -n 30 "$TMP/autopkgtest.log")"
grep -E '^probe +PASS' "$TMP/autopkgtest.log" || fail "autopkgtest: $(tail -n 10 "$TMP/autopkgtest.log")"

# The README's install commands, as typed in a checkout on a fresh root of that release, build
# the package and install it. Where the build environment is the one integration.deb had here
# (each build dependency both .buildinfo files list in the same version), they build the very
# same bytes. The mirror may have moved on since this machine was set up: then the versions
# differ and the bytes are not compared.
ROOT=$README_ROOT
mount -t proc proc "$ROOT/proc"
# The package lists an installed system has (debootstrap leaves none); nothing is installed.
in_root apt-get update -q >"$TMP/apt.log" 2>&1 ||
  fail "apt-get update on the README's $release root: $(tail -n 20 "$TMP/apt.log")"
git clone -q "$SOURCE" "$ROOT/root/zentu-whois"
in_root bash -c 'cd /root/zentu-whois && apt-get build-dep -y -q ./ &&
  dpkg-buildpackage -us -uc -b && apt-get install -y -q \
  ../zentu-whois_*_amd64.deb ../zentu-whois-dbgsym_*_amd64.deb' >"$TMP/readme.log" 2>&1 ||
  fail "the README's install commands on $release: $(build_failure "$TMP/readme.log")"
# environment BUILDINFO: its build dependencies, one "NAME VERSION" a line, sorted by name.
environment() {
  sed -n '/^Installed-Build-Depends:/,/^[^ ]/{/^ /p}' "$1" |
    sed -E 's/^ *([^ ]+) \(= ([^)]*)\),?$/\1 \2/' | LC_ALL=C sort
}
LC_ALL=C join <(environment "$DEBS"/zentu-whois_*_amd64.buildinfo) \
  <(environment "$ROOT"/root/zentu-whois_*_amd64.buildinfo) | awk '$2 != $3' >"$TMP/environment"
if [ ! -s "$TMP/environment" ]; then
  for package in "${deb[0]}" "${dbgsym[0]}"; do
    cmp -s "$package" "$ROOT/root/$(basename "$package")" ||
      fail "$(basename "$package") built on the $release root differs from the one built here:" \
        "$(diff <(dpkg-deb -I "$package" control md5sums; dpkg-deb -c "$package") \
          <(dpkg-deb -I "$ROOT/root/$(basename "$package")" control md5sums
            dpkg-deb -c "$ROOT/root/$(basename "$package")"))"
  done
  compared="the same bytes"
else
  compared="not compared: other versions of $(awk '{ print $1 }' "$TMP/environment" | paste -sd ' ')"
fi
# shellcheck disable=SC2016 # dpkg-query's own format field
[ "$(in_root dpkg-query -W -f '${Status}' zentu-whois-dbgsym)" = "install ok installed" ] ||
  fail "the README's commands left zentu-whois-dbgsym uninstalled"

# Built on the oldest release supported, the package is the one for every newer release too.
mapfile -t releases < <(grep -Ev '^(#|$)' "$SCRIPTS/releases" | awk '{ print $1 }')
newer=()
[ "$release" != "${releases[-1]}" ] || newer=("${releases[@]:0:${#releases[@]}-1}")
for other in "${newer[@]}"; do
  make_root "$other"
  check_root "$other"
done
echo "PASS: $(basename "${deb[0]}") and its -dbgsym: piuparts, apt, the programs, purge," \
  "autopkgtest and the README's build ($compared) on $release${newer[*]:+, and on ${newer[*]}}"
