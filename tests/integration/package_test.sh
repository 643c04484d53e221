#!/bin/bash
# Integration test: the Debian package builds with CPack, installs with dpkg, works from /usr/bin,
# has its manual pages found by man, ships the systemd units without enabling them, and removes
# cleanly. Installs system-wide, so it needs root
# and refuses to touch a zentu-whois package that was installed before it. Then the same package
# installs with apt on a minimal Debian 13 root made with debootstrap from this machine's mirror,
# probes the responder from there and is purged without a trace: built on Debian 12, the oldest
# release supported, that is the package for both.
# Usage: package_test.sh BUILD_DIR RESPONDER
set -euo pipefail
BUILD=$1 RESPONDER=$2
SCRIPTS=$(cd "$(dirname "$0")/../../scripts" && pwd)
# The whole test in a mount namespace of its own, every mount in it private: the Debian 13 root's
# mounts never show on the machine, and go with the test. (Before lib.sh makes its folder, which
# the exec would leave behind.)
if [ -z "${ZENTU_PACKAGE_TEST_PRIVATE:-}" ] && [ "$(id -u)" -eq 0 ] &&
  command -v unshare >/dev/null; then
  ZENTU_PACKAGE_TEST_PRIVATE=1 exec unshare --mount --propagation private --pid --fork \
    --kill-child --mount-proc -- "$BASH" "$0" "$@"
fi
. "$(dirname "$0")/lib.sh"
need cpack dpkg dpkg-deb dpkg-shlibdeps man systemd-analyze debootstrap gpgv unshare chroot ip
[ "$(id -u)" -eq 0 ] || missing "root (dpkg -i)"
[ -r /usr/share/keyrings/debian-archive-keyring.gpg ] || missing "debian-archive-keyring"
if dpkg-query -W -f '${Status}' zentu-whois 2>/dev/null | grep -q installed; then
  missing "a system without zentu-whois installed (it is installed already)"
fi

cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$TMP/pkg" >"$TMP/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$TMP/cpack.log")"
deb=("$TMP"/pkg/zentu-whois_*.deb)
[ -f "${deb[0]}" ] || fail "no package in $TMP/pkg: $(ls "$TMP/pkg")"

# From here on the package is removed on every path out.
remove() { dpkg -r zentu-whois >/dev/null 2>&1 || true; cleanup; }
trap remove EXIT
dpkg -i "${deb[0]}" >"$TMP/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$TMP/dpkg.log")"

out=$(/usr/bin/zentu-whois -h; echo "x$?")
expected=$'Usage: /usr/bin/zentu-whois <flags>\n\nFlags:\n  -s  --server\t\tsets the whois-server used to perform the check\nx0'
[ "$out" = "$expected" ] || fail "zentu-whois -h printed: $(printf '%s' "$out" | od -c | head)"
for name in zentu-whois zentu-whois-graphite; do
  page=$(man -w "$name") || fail "man -w $name found nothing"
  [ "$page" = "/usr/share/man/man1/$name.1.gz" ] || fail "man page at $page"
done
[ -x /usr/bin/zentu-whois-graphite ] || fail "no /usr/bin/zentu-whois-graphite"
# The units as installed: their program and manual pages exist, and nothing enabled them.
units=(/usr/lib/systemd/system/zentu-whois@.service /usr/lib/systemd/system/zentu-whois@.timer)
for unit in "${units[@]}"; do [ -f "$unit" ] || fail "missing $unit"; done
systemd-analyze verify /usr/lib/systemd/system/zentu-whois@whois.example.net.{service,timer} \
  >"$TMP/verify.log" 2>&1 || fail "systemd-analyze verify: $(cat "$TMP/verify.log")"
if grep zentu-whois "$TMP/verify.log"; then fail "systemd-analyze verify has remarks"; fi
enabled=$(find /etc/systemd/system -name 'zentu-whois*')
[ -z "$enabled" ] || fail "enabled on install: $enabled"
suggests=$(dpkg-query -W -f '${Suggests}' zentu-whois)
[ "$suggests" = "netcat-openbsd, prometheus-node-exporter" ] || fail "Suggests: '$suggests'"
for f in copyright changelog.Debian.gz README.md examples/nagios4/zentu-whois.cfg; do
  [ -f "/usr/share/doc/zentu-whois/$f" ] || fail "missing /usr/share/doc/zentu-whois/$f"
done
# Icinga 2's command definition, where the stock `include <plugins-contrib>` reads it.
icinga=/usr/share/icinga2/include/plugins-contrib.d/zentu-whois.conf
[ -f "$icinga" ] || fail "missing $icinga"
# The monitoring plugin, where Debian's schedulers look for plugins, with its page and its
# Icinga 2 CheckCommand.
plugin=/usr/lib/nagios/plugins/check_zentu_whois
contrib=/usr/share/icinga2/include/plugins-contrib.d/check_zentu_whois.conf
out=$("$plugin" -V; echo "x$?")
[ "$out" = $'check_zentu_whois 1.0.0\nx3' ] || fail "$plugin -V printed: $out"
[ "$(man -w check_zentu_whois)" = /usr/share/man/man1/check_zentu_whois.1.gz ] ||
  fail "no man page for check_zentu_whois"
[ -f "$contrib" ] || fail "missing $contrib"
depends=$(dpkg-query -W -f '${Depends}' zentu-whois)
[[ $depends == *libc6* ]] || fail "Depends from shlibdeps missing: '$depends'"

dpkg -r zentu-whois >"$TMP/dpkg.log" 2>&1 || fail "dpkg -r: $(cat "$TMP/dpkg.log")"
for f in /usr/bin/zentu-whois-graphite /usr/share/man/man1/zentu-whois-graphite.1.gz "${units[@]}"; do
  [ ! -e "$f" ] || fail "$f left after dpkg -r"
done
for f in /usr/bin/zentu-whois /usr/share/doc/zentu-whois /usr/share/man/man1/zentu-whois.1.gz \
  "$plugin" "$contrib" /usr/share/man/man1/check_zentu_whois.1.gz; do
  [ ! -e "$f" ] || fail "$f left after dpkg -r"
done
[ ! -e "$icinga" ] || fail "$icinga left after dpkg -r"

# A minimal Debian 13 from this machine's mirror, its apt reaching the mirror as apt does here.
release=trixie
mapfile -t archives < <("$SCRIPTS/debian-archives" "$release")
mirror=
for archive in "${archives[@]}"; do
  read -r uri suite _ <<<"$archive"
  [ "$suite" != "$release" ] || mirror=${uri%/}
done
[ -n "$mirror" ] || missing "an archive of Debian 13 ($release) on this machine's mirror"
# Under /var/tmp: debootstrap makes the root's device nodes, which a /tmp mounted nodev refuses.
# Whatever is mounted in the root (debootstrap's own mounts if it is cut short, /proc below) goes
# before the root is removed.
root=$(mktemp -d "/var/tmp/zentu-package-test-$release.XXXXXX")
remove_root() {
  local target
  findmnt -rn -o TARGET | grep -F "$root/" | sort -r |
    while read -r target; do umount -l "$target"; done || true
  rm -rf --one-file-system "$root"
}
trap 'remove_root; remove' EXIT
debootstrap --variant=minbase "$release" "$root" "$mirror" >"$TMP/debootstrap.log" 2>&1 ||
  fail "debootstrap $release: $(tail -n 20 "$TMP/debootstrap.log")"
printf 'deb %s\n' "${archives[@]}" >"$root/etc/apt/sources.list"
apt-config dump | grep -E '^Acquire::([^ ]*::)?Proxy|^Acquire::Check-(Valid-Until|Date) ' \
  >"$root/etc/apt/apt.conf.d/90machine-acquire" || true
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"  # no service starts in the root
chmod 755 "$root/usr/sbin/policy-rc.d"
mount -t proc proc "$root/proc"
cp "${deb[0]}" "$root/tmp/"
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive "$@"
}
in_root apt-get update -q >"$TMP/apt.log" 2>&1 ||
  fail "apt-get update on Debian 13: $(tail -n 20 "$TMP/apt.log")"
in_root apt-get install -y -q --no-install-recommends "/tmp/$(basename "${deb[0]}")" \
  >"$TMP/apt.log" 2>&1 || fail "apt-get install on Debian 13: $(tail -n 20 "$TMP/apt.log")"
mapfile -t shipped < <(in_root dpkg-query -L zentu-whois)

# The check and the plugin from the Debian 13 root, against the responder, in a network
# namespace with only loopback.
unshare --net -- "$BASH" -c '
  set -eu
  ip link set lo up
  "$1" --count 2 --lifetime 30 --ready-fd 3 3>"$3/responder.ready" &
  for _ in $(seq 50); do [ -s "$3/responder.ready" ] && break; sleep 0.1; done
  status=0
  chroot "$2" /usr/bin/zentu-whois -s 127.0.0.1 >"$3/probe.out" 2>"$3/probe.err" || status=$?
  echo "$status" >"$3/probe.status"
  status=0
  chroot "$2" /usr/lib/nagios/plugins/check_zentu_whois -H 127.0.0.1 \
    >"$3/plugin.out" 2>"$3/plugin.err" || status=$?
  echo "$status" >"$3/plugin.status"
  wait' x "$RESPONDER" "$root" "$TMP" || fail "the probe from the Debian 13 root did not run"
[ "$(cat "$TMP/probe.status")" = 0 ] ||
  fail "zentu-whois on Debian 13: exit $(cat "$TMP/probe.status"), $(cat "$TMP/probe.err")"
expect_probe "$TMP/probe.out" "$TMP/probe.err" 1 measured "OK: whois replied 'alive'"
plugin_line=$(cat "$TMP/plugin.out"; echo "x$(cat "$TMP/plugin.status")")
line="WHOIS OK - whois replied 'alive' in [0-9]+\.[0-9]{3} s\|"
line+="time=[0-9]+\.[0-9]{6}s;;;0\.000000;20\.000000 available=1;;;0;1"
[[ $plugin_line =~ ^$line$'\n'x0$ ]] || fail "check_zentu_whois on Debian 13 printed: $plugin_line"
[ ! -s "$TMP/plugin.err" ] ||
  fail "check_zentu_whois on Debian 13 wrote to stderr: $(cat "$TMP/plugin.err")"

in_root apt-get purge -y -q zentu-whois >"$TMP/apt.log" 2>&1 ||
  fail "apt-get purge on Debian 13: $(tail -n 20 "$TMP/apt.log")"
! in_root dpkg-query -W zentu-whois >/dev/null 2>&1 ||
  fail "zentu-whois still known to dpkg after purge"
for path in "${shipped[@]}"; do
  [[ $path == */zentu-whois* || $path == */check_zentu_whois* ]] || continue  # shared folders
  [ ! -e "$root$path" ] || fail "$path left on Debian 13 after apt-get purge"
done
echo "PASS: $(basename "${deb[0]}") installs (Depends: $depends), runs, has its man page," \
  "removes; on Debian 13 too"
