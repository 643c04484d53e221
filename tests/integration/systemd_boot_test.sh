#!/bin/bash
# Integration test: the packaged units of both paths, zentu-whois@ (Carbon) and
# zentu-whois-textfile@ (node_exporter), under a real systemd. Boots a fresh Debian root of this
# machine's release (debootstrap from the mirror its apt uses) with systemd-nspawn -b in a network
# namespace that has only loopback, with the package from DEB_DIR, carbon-cache fed by the shipped
# Graphite examples and listening on IPv4 and IPv6, prometheus-node-exporter, and the bundled
# responder; timers for a live IPv4 address, a name, the IPv6 address with an IPv6 Carbon, a
# server on another port with another reply (request options from the instance's file) and an
# address where nothing listens. Checks that the system runs with no failed unit, that two runs or
# more of each Graphite timer left availability 1 / 1 / 1 / 1 / 0 in whisper as a dynamic user,
# that the textfile timers left files of root's, readable by all, which node_exporter serves, the
# dead server's failures counted from file to file, that an instance with a space and a '$' is one
# argument, that an unreachable Carbon fails the unit with the program's message, that no run
# logs an unset variable (systemd 254 and later warn of one), and the services' exposure as
# systemd-analyze security rates it on the running system. The settings: the options written as
# documented reach a scripted server as asked, an apostrophe included, and in single quotes lose
# it; a stray word of the options fails the Graphite unit; an instance '-x' is the server '-x';
# ZENTU_WHOIS_INSTANCE set in the instance's file or in /etc/default/zentu-whois fails the unit
# before any probe; ZENTU_WHOIS_PREFIX and --name give Graphite's dc1.zentu.whois.front and the
# file zentu-whois-front.prom. A server retired as documented (its timer disabled, then
# zentu-whois-textfile-withdraw@) loses its file and its series in node_exporter's scrape; the
# withdraw service removes the file its settings name; a second start of a probe still running
# joins it, one process in the unit. The exporter: installed, neither
# enabled nor started; its socket enabled, the first scrape starts the service, which takes the
# socket from systemd, runs as a dynamic user without a capability and answers probe_success 1
# for the responder; a reload keeps the process serving and loads the modules file written since;
# a stop ends the process with exit status 0, and the service started alone binds 127.0.0.1:9843
# itself. Then removal, with timers of both pairs and the exporter enabled and started, a probe
# running and a service failed: apt-get remove stops and disables them all and keeps the textfiles
# and the settings, apt-get purge also takes the textfiles ours wrote and no other file, and the
# settings, and leaves no link or unit of ours behind; so does a purge in the root before the
# boot, where systemd does not run.
# Usage: systemd_boot_test.sh DEB_DIR RESPONDER
set -euo pipefail
DEBS=$1 RESPONDER=$2
. "$(dirname "$0")/lib.sh"
need debootstrap systemd-nspawn apt-get apt-config unshare findmnt timeout
[ "$(id -u)" -eq 0 ] || missing "root (debootstrap and systemd-nspawn -b)"
[ -e /sys/fs/cgroup/cgroup.controllers ] || [ -d /sys/fs/cgroup/systemd ] ||
  missing "a cgroup hierarchy for systemd-nspawn (/sys/fs/cgroup has neither cgroup2 nor name=systemd)"
# The unit's PrivateUsers= needs a user namespace, which the kernel refuses to a chrooted process.
unshare --user true 2>/dev/null ||
  missing "user namespaces for the unit's PrivateUsers= (unshare --user; refused in a chroot)"

# The rest runs as the first process of a new PID namespace, in a private mount namespace: what
# debootstrap and nspawn mount, and every process they start, end with this script.
if [ -z "${ZENTU_TEST_IN_NS:-}" ]; then
  rmdir "$TMP"
  ZENTU_TEST_IN_NS=1 exec unshare --mount --propagation private --pid --fork --kill-child \
    --mount-proc -- "$BASH" "$0" "$(realpath "$DEBS")" "$(realpath "$RESPONDER")"
fi
ROOT=$(mktemp -d /var/tmp/zentu-systemd-boot.XXXXXX)
# The cgroups this script made for the container, left and removed once it has stopped.
cgroups=()
leave_cgroups() {
  local group
  for group in "${cgroups[@]}"; do
    echo "$BASHPID" >"${group%/*}/cgroup.procs" || true
    find "$group" -depth -type d -exec rmdir {} + 2>/dev/null || true
  done
  cgroups=()
}
finish() {
  leave_cgroups
  findmnt -rn -o TARGET | { grep -F "$ROOT/" || true; } | sort -r | xargs -r umount -l
  rm -rf --one-file-system "$ROOT"
  cleanup
}
trap finish EXIT

deb=("$DEBS"/zentu-whois_*_amd64.deb)
[ -f "${deb[0]}" ] || fail "no package in $DEBS (integration.deb builds it)"
# A root of this machine's release from the mirror its apt uses, no service started in it
# (scripts/debian-root); Carbon through apt there, which debootstrap cannot resolve (virtual
# packages).
# shellcheck source=/dev/null # the machine's own release file
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
"$(dirname "$0")/../../scripts/debian-root" --include=systemd,systemd-sysv,dbus "$suite" "$ROOT" \
  >"$TMP/debootstrap.log" 2>&1 || fail "debian-root '$suite': $(tail -n 20 "$TMP/debootstrap.log")"
mount -t proc proc "$ROOT/proc"
in_root() { DEBIAN_FRONTEND=noninteractive timeout 300 chroot "$ROOT" "$@"; }
in_root apt-get install -y -q --no-install-recommends graphite-carbon prometheus-node-exporter \
  >"$TMP/apt.log" 2>&1 ||
  fail "apt-get install graphite-carbon prometheus-node-exporter in the root: $(tail -n 20 "$TMP/apt.log")"

# The package, installed in the root only; Carbon set up as the README says; the machine's name
# table as Debian's installer writes it; the responder; the unit that runs the checks
# (systemd_boot_check.sh) once the system is up, writes what it saw to /results and powers off.
cp "${deb[0]}" "$ROOT/root/zentu-whois.deb"
in_root apt-get install -y -q --no-install-recommends /root/zentu-whois.deb >"$TMP/dpkg.log" 2>&1 ||
  fail "apt-get install in the root: $(tail -n 20 "$TMP/dpkg.log")"
links=$(find "$ROOT/etc/systemd" -name 'zentu-whois*')
[ -z "$links" ] || fail "the package enabled units: $links"
# A purge where systemd does not run (a chroot: nothing stops or disables the instances first)
# leaves no link of the timers or the exporter enabled there; then the package again, for the
# boot (its libraries stay installed).
in_root systemctl enable zentu-whois@127.0.0.1.timer zentu-whois-textfile@127.0.0.1.timer \
  zentu-whois-exporter.socket zentu-whois-exporter.service >"$TMP/enable.log" 2>&1 ||
  fail "systemctl enable in the root: $(cat "$TMP/enable.log")"
in_root apt-get purge -y -q zentu-whois >"$TMP/dpkg.log" 2>&1 ||
  fail "apt-get purge in the root: $(tail -n 20 "$TMP/dpkg.log")"
links=$(find "$ROOT/etc/systemd" -name 'zentu-whois*')
[ -z "$links" ] || fail "links left by apt-get purge in the root: $links"
in_root dpkg -i /root/zentu-whois.deb >"$TMP/dpkg.log" 2>&1 ||
  fail "dpkg -i in the root, after the purge: $(cat "$TMP/dpkg.log")"
umount "$ROOT/proc"
rm "$ROOT/usr/sbin/policy-rc.d"
cp "$ROOT"/usr/share/doc/zentu-whois/examples/graphite/storage-{schemas,aggregation}.conf \
  "$ROOT/etc/carbon/"
printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$ROOT/etc/hosts"
cp "$RESPONDER" "$ROOT/usr/local/bin/zentu-whois-responder"
cat >"$ROOT/etc/systemd/system/zentu-boot-check.service" <<'UNIT'
[Unit]
Description=zentu-whois units under test
After=multi-user.target

[Service]
Type=simple
ExecStart=/usr/local/sbin/zentu-boot-check
ExecStopPost=/bin/systemctl --no-block poweroff
RuntimeMaxSec=480
StandardOutput=file:/results/trace
StandardError=inherit

[Install]
WantedBy=multi-user.target
UNIT
ln -s /etc/systemd/system/zentu-boot-check.service \
  "$ROOT/etc/systemd/system/multi-user.target.wants/zentu-boot-check.service"
install -m 755 "$(dirname "$0")/systemd_boot_check.sh" "$ROOT/usr/local/sbin/zentu-boot-check"

# nspawn leaves the container in the cgroup it runs in: a fresh one in each hierarchy systemd
# uses, so that no other container's units share the container's.
mapfile -t memberships </proc/self/cgroup
for membership in "${memberships[@]}"; do
  IFS=: read -r _ controllers path <<<"$membership"
  case $controllers in
    name=systemd) hierarchy=/sys/fs/cgroup/systemd ;;
    '')
      hierarchy=/sys/fs/cgroup/unified
      [ -d "$hierarchy" ] || hierarchy=/sys/fs/cgroup
      ;;
    *) continue ;;
  esac
  group=$hierarchy${path%/}/${ROOT##*/}
  mkdir "$group" || fail "could not make the cgroup $group"
  cgroups+=("$group")
  echo "$BASHPID" >"$group/cgroup.procs" || fail "could not enter the cgroup $group"
done
mkdir "$TMP/results"
# nspawn keeps its locks and mount propagation folders in /run/systemd/nspawn: here a fresh /run.
mount -t tmpfs -o mode=755 tmpfs /run
started=$(date +%s)
boot=0
timeout -k 30 540 systemd-nspawn -q -b -D "$ROOT" --private-network --register=no --keep-unit \
  --console=pipe --bind="$TMP/results:/results" </dev/null >"$TMP/boot.log" 2>&1 || boot=$?
leave_cgroups
[ -f "$TMP/results/state" ] ||
  missing "a Debian root booted by systemd-nspawn -b (exit status $boot: $(tail -n 5 "$TMP/boot.log"))"
# Why the checks stopped: what they printed, else the console's last lines.
if ! { [ -f "$TMP/results/done" ] && [ "$boot" -eq 0 ]; }; then
  if [ -s "$TMP/results/trace" ]; then
    why="they printed: $(tail -n 20 "$TMP/results/trace")"
  else
    why="they printed nothing (/results/trace $([ -f "$TMP/results/trace" ] && echo empty || echo missing))"
    console=$(tail -n 20 "$TMP/boot.log")
    why+="; the console's last lines: ${console:-none, the console stayed empty}"
  fi
  fail "the checks in the booted root stopped before the end (nspawn exit status $boot): $why"
fi

r=$TMP/results
# exporter_checks: what the checks in the root saw of the exporter; its uid in exporter_uid.
exporter_checks() {
  local name answer disabled=$'zentu-whois-exporter.socket disabled inactive\nzentu-whois-exporter.service disabled inactive'
  for name in installed reinstalled; do
    [ "$(cat "$r/exporter.$name")" = "$disabled" ] ||
      fail "the exporter's units after the package's $name: $(cat "$r/exporter.$name")"
  done
  [ "$(tail -n 1 "$r/exporter.enable")" = 0 ] ||
    fail "systemctl enable --now zentu-whois-exporter.socket: $(cat "$r/exporter.enable")"
  [ "$(cat "$r/exporter.enabled")" = $'zentu-whois-exporter.socket enabled active\nzentu-whois-exporter.service disabled inactive' ] ||
    fail "the exporter's units once the socket was enabled: $(cat "$r/exporter.enabled")"
  answer=$'200\nprobe_success 1\nzentu_whois_ip_protocol 4'
  for name in socket reloaded whois alone; do
    [ "$(cat "$r/exporter.$name")" = "$answer" ] ||
      fail "the exporter's answer ($name): $(cat "$r/exporter.$name"); the checks printed: $(cat "$r/trace")"
  done
  [ "$(head -n 1 "$r/exporter.unloaded")" = 400 ] ||
    fail "the exporter knew the module rwhois before the reload: $(cat "$r/exporter.unloaded")"
  [ "$(cat "$r/exporter.reload")" = 0 ] || fail "systemctl reload exited $(cat "$r/exporter.reload")"
  [ "$(cat "$r/exporter.reloaded.pid")" = "$(cat "$r/exporter.socket.pid")" ] ||
    fail "the reload replaced the process $(cat "$r/exporter.socket.pid") by $(cat "$r/exporter.reloaded.pid")"
  [ "$(cat "$r/exporter.alone.pid")" != "$(cat "$r/exporter.socket.pid")" ] ||
    fail "the exporter started alone is the process the socket started"
  [ "$(cat "$r/exporter.stopped")" = $'ActiveState=inactive\nExecMainCode=1\nExecMainStatus=0\nResult=success' ] ||
    fail "after systemctl stop, the exporter: $(cat "$r/exporter.stopped")"
  [ "$(cat "$r/exporter.socket.fds")" = LISTEN_FDS=1 ] ||
    fail "the exporter started by its socket got '$(cat "$r/exporter.socket.fds")'"
  [ ! -s "$r/exporter.alone.fds" ] || fail "the exporter started alone got $(cat "$r/exporter.alone.fds")"
  exporter_uid=$(sed -n 's/^Uid: \([0-9]*\) \1 \1 \1$/\1/p' "$r/exporter.socket.status")
  { [[ $exporter_uid =~ ^[0-9]+$ ]] && [ "$exporter_uid" -ge 61184 ] && [ "$exporter_uid" -le 65519 ]; } ||
    fail "the exporter ran as $(grep -E '^(Uid|Gid):' "$r/exporter.socket.status"), not a dynamic user"
  for name in socket alone; do
    [ "$(grep -v -E '^(Uid|Gid):' "$r/exporter.$name.status")" = 'CapInh: 0000000000000000
CapPrm: 0000000000000000
CapEff: 0000000000000000
CapBnd: 0000000000000000
CapAmb: 0000000000000000
NoNewPrivs: 1' ] || fail "the exporter ($name) had: $(cat "$r/exporter.$name.status")"
  done
}
[ "$(cat "$r/state")" = running ] || fail "the booted system is '$(cat "$r/state")'"
[ ! -s "$r/failed" ] || fail "failed units at boot: $(cat "$r/failed")"
# Every run of each timer left its server's availability, two runs at least: the checks stop the
# timers once each server has two points, and on a slow machine the quicker ones may have run a
# third time by then.
for row in '127.0.0.1 1.000000' 'localhost 1.000000' '[::1] 1.000000' '127.0.0.2 1.000000' \
  '127.0.0.3 0.000000'; do
  read -r server value <<<"$row"
  mapfile -t got <"$r/available.$server"
  { [ "${#got[@]}" -ge 2 ] && ! grep -qvx "$value" "$r/available.$server"; } ||
    fail "availability of $server in whisper: ${got[*]}, expected $value at least" \
      "twice; the checks in the root printed: $(cat "$r/trace")"
  [ "$(cat "$r/result.$server")" = success ] ||
    fail "the Graphite unit of $server ended with '$(cat "$r/result.$server")'"
done
# The textfile units: available, and failures in a row (the dead server's, two or more).
for row in '127.0.0.1 1 0' '[::1] 1 0' '127.0.0.2 1 0' '127.0.0.3 0 [2-9]'; do
  read -r server available failures <<<"$row"
  held="$(cat "$r/zentu_whois_available.$server") $(cat "$r/zentu_whois_failures_in_a_row.$server")"
  # shellcheck disable=SC2053 # the count is a glob
  [[ $held == "$available "$failures ]] ||
    fail "the textfile of $server holds available and failures '$held'; the checks printed: $(cat "$r/trace")"
  [ "$(cat "$r/mode.$server")" = '644 root' ] || fail "the textfile of $server: $(cat "$r/mode.$server")"
  [ "$(cat "$r/textfile-result.$server")" = success ] ||
    fail "the textfile unit of $server ended with '$(cat "$r/textfile-result.$server")'"
done
# shellcheck disable=SC2016 # the '$' is the server's own
[ "$(cat "$r/odd")" = '0
zentu_whois_available{server="no such$HOME name"} 0' ] ||
  fail "the instance 'no such\$HOME name' wrote: $(cat "$r/odd")"
# shellcheck disable=SC2016 # the '$' is the server's own
# node_exporter writes the labels in its own order, by name.
[ "$(cat "$r/scrape")" = 'node_textfile_scrape_error 0
zentu_whois_available{port="4343",server="127.0.0.2"} 1
zentu_whois_available{server="127.0.0.1"} 1
zentu_whois_available{server="127.0.0.3"} 0
zentu_whois_available{server="127.0.0.9"} 0
zentu_whois_available{server="[::1]"} 1
zentu_whois_available{server="no such$HOME name"} 0' ] ||
  fail "node_exporter in the root served: $(cat "$r/scrape")"
# The retired server: the withdraw service succeeded, its file went, and node_exporter lost its
# series and no other.
[ "$(cat "$r/withdraw.status")" = 0 ] || fail "the withdraw service of 127.0.0.9: $(cat "$r/withdraw.status")"
[ "$(cat "$r/withdrawn.scrape")" = "$(grep -vF 'server="127.0.0.9"' "$r/scrape")" ] ||
  fail "node_exporter served after the withdraw: $(cat "$r/withdrawn.scrape")"
# ran NAME RESULT [LINE...]: the unit's run NAME ended with RESULT, and these lines followed.
ran() {
  local name=$1
  shift
  [ "$(cat "$r/$name.result")" = "$(printf '%s\n' "$@")" ] ||
    fail "$name: the unit ended with '$(cat "$r/$name.result")', not '$*'; its journal: $(tail -n 5 "$r/$name.journal")"
}
# The options as documented, unquoted: the probe asked exactly the query, with its apostrophe,
# and found the text; in single quotes the query loses the apostrophe (the reply, without
# "alive", is a failed probe).
ran quoted success 1
ran single-quoted success 0
[ "$(cat "$r/queries")" = 'it'"'"'s here
its here' ] || fail "the scripted server was asked: $(cat "$r/queries")"
# A stray word of the options fails the Graphite unit and sends nothing.
ran stray exit-code
grep -q '^zentu-whois-graphite: ' "$r/stray.journal" ||
  fail "the stray word: the unit's journal: $(cat "$r/stray.journal")"
# An instance beginning with '-' is the server; its withdraw removes its file.
ran dash success 'zentu_whois_available{server="-x"} 0'
ran dash-withdrawn success
# A ZENTU_WHOIS_INSTANCE set by a file fails the unit before any probe.
for name in instance-file instance-default instance-withdraw; do
  ran "$name" exit-code
  grep -qxF 'ZENTU_WHOIS_INSTANCE is set by an environment file; the instance names the server' \
    "$r/$name.journal" || fail "$name: the unit's journal: $(cat "$r/$name.journal")"
  if grep -q 'OK: \|ERROR: ' "$r/$name.journal"; then fail "$name probed: $(cat "$r/$name.journal")"; fi
done
# The prefix and the node of the server's own, from the instance's file.
{ [ "$(head -n 1 "$r/named.result")" = success ] && [ "$(sed 1d "$r/named.result" | sort -u)" = 1.000000 ]; } ||
  fail "dc1.zentu.whois.front.available in whisper: $(cat "$r/named.result")"
ran named-textfile success 'zentu_whois_available{server="127.0.0.1",name="front"} 1'
ran named-withdrawn success zentu-whois-127_0_0_1.prom
# A second start of a probe still running joined it: one invocation, one process.
mapfile -t once <"$r/once"
{ [ "${#once[@]}" -eq 3 ] && [ -n "${once[0]}" ] && [ "${once[0]}" = "${once[1]}" ] && [ "${once[2]}" = 1 ]; } ||
  fail "a second start of a running probe: invocations and processes ${once[*]}"
[ "$(cat "$r/start.status")" != 0 ] || fail "systemctl start succeeded with Carbon unreachable"
[ "$(cat "$r/result.unreachable")" = exit-code ] ||
  fail "with Carbon unreachable the unit ended with '$(cat "$r/result.unreachable")'"
record='^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} OK: whois replied '\''alive'\''
zentu-whois-graphite: could not send the metrics to Carbon at 127\.0\.0\.1:2099: Connection refused$'
[[ $(cat "$r/journal") =~ $record ]] ||
  fail "the run logged: $(cat "$r/journal"); the unit's journal: $(cat "$r/journal.unit")"
# Removal. Before it, both pairs' timers waiting, a probe running, a service failed; after
# apt-get remove and after apt-get purge, no link to a unit of ours and none of them loaded
# (running, waiting or failed). The textfiles stay on remove, go on purge, and only they go.
before_remove='zentu-whois@127\.0\.0\.5\.service failed failed
zentu-whois@127\.0\.0\.1\.timer active (waiting|running)
zentu-whois-textfile@127\.0\.0\.4\.service activating start
zentu-whois-textfile@127\.0\.0\.1\.timer active (waiting|running)
zentu-whois-exporter\.socket active running
zentu-whois-exporter\.service active running'
for step in remove purge; do
  [ "$(cat "$r/$step.status")" = 0 ] ||
    fail "apt-get $step in the booted root: $(tail -n 20 "$r/$step.log")"
  grep -c -E -x -f <(echo "$before_remove") "$r/$step.before" | grep -qx 6 ||
    fail "before apt-get $step, systemd had loaded: $(cat "$r/$step.before")"
  [ ! -s "$r/$step.links" ] || fail "links left by apt-get $step: $(cat "$r/$step.links")"
  [ ! -s "$r/$step.units" ] ||
    fail "units of ours loaded after apt-get $step: $(cat "$r/$step.units"); apt said: $(cat "$r/$step.log")"
done
[ "$(grep -vx zentu-whois-127_0_0_4.prom "$r/remove.textfiles")" = 'zentu-whois-127_0_0_1.prom
zentu-whois-127_0_0_2__4343.prom
zentu-whois-127_0_0_3.prom
zentu-whois-__5b_3a_3a1_5d.prom
zentu-whois-_no_20such_24HOME_20name.prom' ] ||
  fail "the textfiles after apt-get remove: $(cat "$r/remove.textfiles")"
[ "$(cat "$r/purge.textfiles")" = 'apt.prom
zentu-whois-for.example.prom' ] || fail "the textfiles after apt-get purge: $(cat "$r/purge.textfiles")"
# The settings and the exporter's modules, configuration files, stay on remove and go on purge;
# the programs go on remove.
[ "$(cat "$r/remove.files")" = '/etc/default/zentu-whois
/etc/default/zentu-whois-exporter
/etc/zentu-whois/exporter.yml' ] || fail "files of ours after apt-get remove: $(cat "$r/remove.files")"
[ ! -s "$r/purge.files" ] || fail "files of ours after apt-get purge: $(cat "$r/purge.files")"
[ ! -s "$r/unset" ] || fail "systemd logged for the units: $(cat "$r/unset")"
systemd=$(cat "$r/systemd")
[[ $systemd =~ ^[0-9]+$ ]] || fail "systemctl --version in the root gave '$systemd'"
unset_checked="no unset variable logged"
if [ "$systemd" -lt 254 ]; then
  unset_checked="unset variables not checked (systemd $systemd does not warn of them, 254 does)"
  echo "note: $unset_checked" >&2
fi
uid=$(cat "$r/uid")
{ [[ $uid =~ ^[0-9]+$ ]] && [ "$uid" -ge 61184 ] && [ "$uid" -le 65519 ]; } ||
  fail "the service ran as uid '$uid', not a dynamic user"
for row in 'zentu-whois@127.0.0.1.service 1.1' 'zentu-whois-textfile@127.0.0.1.service 1.4' \
  'zentu-whois-exporter.service 1.1'; do
  read -r unit level <<<"$row"
  rating=$(grep '^→ Overall exposure level' "$r/security.$unit" || true)
  [ "$rating" = "→ Overall exposure level for $unit: $level OK :-)" ] ||
    fail "systemd-analyze security $unit: $(tail -n 3 "$r/security.$unit")"
done
exporter_checks
echo "PASS: Debian $suite booted in $(($(date +%s) - started)) s, whisper held ${got[*]}," \
  "node_exporter served the textfiles, uid $uid, IPv6 servers and Carbon reached, the options" \
  "and the odd instance taken as written, no file changing the server, the retired server's" \
  "series gone, the unreachable Carbon failed the unit, remove and purge" \
  "left no unit, link or textfile of ours, $unset_checked, exposure 1.1, 1.4 and 1.1 OK; the" \
  "exporter by its socket and alone, uid $exporter_uid, no capability, reloaded, stopped"
