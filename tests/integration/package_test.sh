#!/bin/bash
# Integration test: the Debian package builds with CPack, installs with dpkg, works from /usr/bin,
# has its manual pages found by man, ships the systemd units without enabling them, and removes
# cleanly. Installs system-wide, so it needs root
# and refuses to touch a zentu-whois package that was installed before it.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
BUILD=$1
. "$(dirname "$0")/lib.sh"
need cpack dpkg dpkg-deb dpkg-shlibdeps man systemd-analyze
[ "$(id -u)" -eq 0 ] || missing "root (dpkg -i)"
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
echo "PASS: $(basename "${deb[0]}") installs (Depends: $depends), runs, has its man page, removes"
