#!/bin/bash
# The checks systemd_boot_test.sh runs inside the Debian root it boots, as the unit
# zentu-boot-check.service (installed as /usr/local/sbin/zentu-boot-check): one file in /results
# for each fact the test compares.
set -u
out=/results
whisper=/var/lib/graphite/whisper/zentu/whois
textfiles=/var/lib/prometheus/node-exporter
# The servers of both unit pairs: alive on IPv4, by a name, on IPv6 (its Carbon on IPv6 too, set
# in the instance's file), with request options from the instance's file (port 4343), and dead;
# and 127.0.0.9, dead, whose textfile timer runs until the server is retired.
servers=(127.0.0.1 localhost '[::1]' 127.0.0.2 127.0.0.3)
textfile_servers=(127.0.0.1 '[::1]' 127.0.0.2 127.0.0.3)
# retry TRIES COMMAND...: runs COMMAND once a second until it succeeds, at most TRIES times.
retry() {
  local tries=$1 i
  shift
  for ((i = 0; i < tries; i++)); do
    "$@" && return 0
    sleep 1
  done
  return 1
}
listens() { timeout 1 bash -c "exec 3<>/dev/tcp/$1/$2" 2>/dev/null; }
# listening ADDRESS PORT: waits for a listener there, at most 60 s; the checks end, saying so, when
# none comes.
listening() {
  retry 60 listens "$1" "$2" && return 0
  systemctl --no-pager status carbon-cache.service whois-responder.service rwhois-responder.service
  echo "nothing listens on $1 port $2"
  exit 1
}
# node SERVER: the metric node of the servers above.
node() {
  case $1 in
    '[::1]') echo __5b_3a_3a1_5d ;;
    127.0.0.2) echo 127_0_0_2__4343 ;;
    *) echo "${1//./_}" ;;
  esac
}
points() {
  local file
  file=$whisper/$(node "$1")/available.wsp
  [ -f "$file" ] && whisper-fetch "$file" | awk '$2 != "None" { print $2 }'
}
# sample FILE NAME: the value of the series NAME in the textfile FILE.
sample() { [ -f "$1" ] && awk -v name="$2" 'index($0, name "{") == 1 { print $NF }' "$1"; }
textfile() { echo "$textfiles/zentu-whois-$(node "$1").prom"; }
two_runs() {
  local server failures
  for server in "${servers[@]}"; do [ "$(points "$server" | wc -l)" -ge 2 ] || return 1; done
  # The dead server's file counts its failures in a row, each run reading the one before.
  failures=$(sample "$(textfile 127.0.0.3)" zentu_whois_failures_in_a_row)
  [ "${failures:-0}" -ge 2 ] || return 1
  for server in "${textfile_servers[@]}"; do [ -f "$(textfile "$server")" ] || return 1; done
}
activating() { systemctl list-units --plain --no-legend --state=activating 'zentu-whois*'; }
idle() { [ -z "$(activating)" ]; }

timeout 120 systemctl is-system-running --wait >"$out/state"
systemctl list-units --failed --plain --no-legend >"$out/failed"
# Carbon on every address, IPv6 too (Debian's carbon.conf has 0.0.0.0), restarted if the boot
# started it.
sed -i 's/^LINE_RECEIVER_INTERFACE = 0\.0\.0\.0$/LINE_RECEIVER_INTERFACE = ::/' /etc/carbon/carbon.conf
systemctl restart carbon-cache.service
listening 127.0.0.1 2003
listening ::1 2003
systemd-run --unit=whois-responder /usr/local/bin/zentu-whois-responder --lifetime 460
systemd-run --unit=rwhois-responder /usr/local/bin/zentu-whois-responder -l 127.0.0.2 -p 4343 \
  -r 'rwhois ready' --lifetime 460
listening 127.0.0.1 43
listening 127.0.0.2 4343
# The instances' own settings, as the units' documentation gives them; the options' quotes keep
# "rwhois ready" one word.
mkdir -p /etc/zentu-whois
echo 'ZENTU_WHOIS_CARBON=[::1]:2003' >"/etc/zentu-whois/$(systemd-escape '[::1]').conf"
echo "ZENTU_WHOIS_OPTIONS='-p 4343 -e \"rwhois ready\"'" >/etc/zentu-whois/127.0.0.2.conf
for server in "${servers[@]}"; do
  systemctl enable --now "zentu-whois@$(systemd-escape "$server").timer"
done
for server in "${textfile_servers[@]}" 127.0.0.9; do
  systemctl enable --now "zentu-whois-textfile@$(systemd-escape "$server").timer"
done
retired=$textfiles/zentu-whois-127_0_0_9.prom
written() { two_runs && [ -f "$retired" ]; }
retry 240 written || journalctl -q -o short-monotonic -u 'zentu-whois*' | tail -n 40
systemctl stop 'zentu-whois@*.timer' 'zentu-whois-textfile@*.timer'
systemctl start zentu-whois-textfile@127.0.0.9.timer
retry 60 idle
for server in "${servers[@]}"; do
  points "$server" >"$out/available.$server"
  systemctl show -p Result --value "zentu-whois@$(systemd-escape "$server").service" \
    >"$out/result.$server"
done
for server in "${textfile_servers[@]}"; do
  file=$(textfile "$server")
  for name in zentu_whois_available zentu_whois_failures_in_a_row; do
    sample "$file" "$name" >"$out/$name.$server"
  done
  stat -c '%a %U' "$file" >"$out/mode.$server"
  systemctl show -p Result --value "zentu-whois-textfile@$(systemd-escape "$server").service" \
    >"$out/textfile-result.$server"
done
# An instance with a space and a '$' in it: one argument, the '$' naming nothing.
# shellcheck disable=SC2016 # the '$' is the instance's own
systemctl start "zentu-whois-textfile@$(systemd-escape 'no such$HOME name').service"
sample "$textfiles/zentu-whois-_no_20such_24HOME_20name.prom" zentu_whois_available >"$out/odd"
grep '^zentu_whois_available{' "$textfiles/zentu-whois-_no_20such_24HOME_20name.prom" >>"$out/odd"
# node_exporter's scrape of the files, as Prometheus gets it.
systemctl start prometheus-node-exporter.service
listening 127.0.0.1 9100
node_scrape() {
  python3 -c '
import urllib.request
text = urllib.request.urlopen("http://127.0.0.1:9100/metrics", timeout=10).read().decode()
for line in text.splitlines():
    if line.startswith(("zentu_whois_available{", "node_textfile_scrape_error ")):
        print(line)' | sort
}
node_scrape >"$out/scrape"
# A server retired as the units' documentation says: its timer disabled, then the withdraw
# service; its file goes, and node_exporter no longer serves its series.
systemctl disable --now zentu-whois-textfile@127.0.0.9.timer
systemctl start zentu-whois-textfile-withdraw@127.0.0.9.service
echo $? >"$out/withdraw.status"
if [ -e "$retired" ]; then echo "$retired is there" >>"$out/withdraw.status"; fi
node_scrape >"$out/withdrawn.scrape"
for unit in zentu-whois@127.0.0.1.service zentu-whois-textfile@127.0.0.1.service \
  zentu-whois-exporter.service; do
  systemd-analyze security "$unit" >"$out/security.$unit" 2>&1
done

# result UNIT NAME: how UNIT's last run ended, and what the unit's processes and systemd logged
# for it, into out/NAME.result and out/NAME.journal.
result() {
  systemctl show -p Result --value "$1" >"$out/$2.result"
  journalctl --sync
  journalctl -q -o cat -u "$1" >"$out/$2.journal"
}
# start UNIT NAME: starts UNIT, then result.
start() {
  systemctl start "$1"
  result "$1" "$2"
}
# A server that logs each query it gets, one a line, and replies "it's ready" (a connection that
# sends nothing, as listening makes, is not logged).
systemd-run --unit=query-whois python3 -c '
import socket
server = socket.create_server(("127.0.0.8", 43))
server.settimeout(400)
while True:
    connection, _ = server.accept()
    with connection:
        connection.settimeout(10)
        query = b""
        while not query.endswith(b"\r\n"):
            chunk = connection.recv(4096)
            if not chunk:
                break
            query += chunk
        if not query:
            continue
        with open("/root/queries", "a", encoding="utf-8") as log:
            log.write(query.decode("utf-8", "replace").removesuffix("\r\n") + "\n")
        connection.sendall(b"it\x27s ready\r\n")'
listening 127.0.0.8 43
# The options as the settings document them, the whole value unquoted: the apostrophe reaches the
# probe; then the same in single quotes, which cannot hold it.
conf=/etc/zentu-whois/127.0.0.8.conf
echo 'ZENTU_WHOIS_OPTIONS=-q "it'"'"'s here" -e "it'"'"'s ready"' >"$conf"
start zentu-whois-textfile@127.0.0.8.service quoted
sample "$textfiles/zentu-whois-127_0_0_8.prom" zentu_whois_available >>"$out/quoted.result"
echo "ZENTU_WHOIS_OPTIONS='-q \"it's here\"'" >"$conf"
start zentu-whois-textfile@127.0.0.8.service single-quoted
sample "$textfiles/zentu-whois-127_0_0_8.prom" zentu_whois_available >>"$out/single-quoted.result"
rm "$conf" "$textfiles/zentu-whois-127_0_0_8.prom"
cp /root/queries "$out/queries"
# A word with a space left unquoted: a third operand, which fails the Graphite unit, nothing sent
# (a probe of "ready" to a Carbon named by the instance, before).
echo 'ZENTU_WHOIS_OPTIONS=-e rwhois ready' >/etc/zentu-whois/127.0.0.1.conf
start zentu-whois@127.0.0.1.service stray
if [ -e "$whisper/ready" ]; then echo "whisper has a node ready" >>"$out/stray.result"; fi
rm /etc/zentu-whois/127.0.0.1.conf
# An instance that begins with '-' is the server, not an option; the withdraw service removes
# its file, of a server never retired by a timer.
dash=$(systemd-escape -- -x)
start "zentu-whois-textfile@$dash.service" dash
grep '^zentu_whois_available{' "$textfiles/zentu-whois--x.prom" >>"$out/dash.result"
start "zentu-whois-textfile-withdraw@$dash.service" dash-withdrawn
if [ -e "$textfiles/zentu-whois--x.prom" ]; then echo "zentu-whois--x.prom is there" >>"$out/dash-withdrawn.result"; fi
# A ZENTU_WHOIS_INSTANCE set by the instance's file, and by /etc/default/zentu-whois: each unit
# fails, probing nothing (before, it probed the server the file named, 127.0.0.1).
echo ZENTU_WHOIS_INSTANCE=127.0.0.1 >/etc/zentu-whois/127.0.0.6.conf
start zentu-whois-textfile@127.0.0.6.service instance-file
rm /etc/zentu-whois/127.0.0.6.conf
cp /etc/default/zentu-whois /root/default
echo ZENTU_WHOIS_INSTANCE=127.0.0.1 >/etc/default/zentu-whois
start zentu-whois@127.0.0.6.service instance-default
start zentu-whois-textfile-withdraw@127.0.0.6.service instance-withdraw
cp /root/default /etc/default/zentu-whois
# The vantage point and a node of the server's own: Graphite's paths under dc1 and the node
# front, the textfile zentu-whois-front.prom, which the withdraw service, reading the same
# settings, removes, leaving the file of the instance's own node.
printf '%s\n' ZENTU_WHOIS_PREFIX=dc1 ZENTU_WHOIS_OPTIONS=--name=front >/etc/zentu-whois/127.0.0.1.conf
start zentu-whois@127.0.0.1.service named
named() { [ -f /var/lib/graphite/whisper/dc1/zentu/whois/front/available.wsp ]; }
retry 60 named
whisper-fetch /var/lib/graphite/whisper/dc1/zentu/whois/front/available.wsp |
  awk '$2 != "None" { print $2 }' >>"$out/named.result"
start zentu-whois-textfile@127.0.0.1.service named-textfile
grep '^zentu_whois_available{' "$textfiles/zentu-whois-front.prom" >>"$out/named-textfile.result"
start zentu-whois-textfile-withdraw@127.0.0.1.service named-withdrawn
for file in zentu-whois-front.prom zentu-whois-127_0_0_1.prom; do
  if [ -e "$textfiles/$file" ]; then echo "$file" >>"$out/named-withdrawn.result"; fi
done
rm /etc/zentu-whois/127.0.0.1.conf

# The exporter, as its documentation says: its socket enabled, not started by the package; the
# first scrape starts the service, which takes the listener from systemd, runs as a dynamic user
# without capabilities and probes the responder; a reload keeps the process and its socket and
# reads the modules file written since; a stop of both ends the process, which exits 0; the
# service alone binds the address itself.
exporter=zentu-whois-exporter
# get PATH: GET http://127.0.0.1:9843PATH, its status code on one line, then the body.
get() {
  python3 - "$1" <<'PYTHON'
import sys, urllib.error, urllib.request
try:
    with urllib.request.urlopen("http://127.0.0.1:9843" + sys.argv[1], timeout=60) as answer:
        print(answer.status)
        sys.stdout.write(answer.read().decode())
except urllib.error.HTTPError as error:
    print(error.code)
    sys.stdout.write(error.read().decode())
except OSError as error:
    print("no answer:", error)
PYTHON
}
# scrape NAME PATH: the status code and the series probe_success and zentu_whois_ip_protocol of
# the answer to PATH, into out/exporter.NAME.
scrape() {
  get "$2" | {
    read -r code
    echo "$code"
    grep -E '^(probe_success|zentu_whois_ip_protocol) ' | sort
  } >"$out/exporter.$1"
}
# process NAME: the exporter's main process: its user, capabilities and listener from systemd.
process() {
  local pid
  pid=$(systemctl show -p MainPID --value "$exporter.service")
  echo "$pid" >"$out/exporter.$1.pid"
  [ "$pid" != 0 ] || return 0
  grep -E '^(Uid|Gid|Cap(Inh|Prm|Eff|Bnd|Amb)|NoNewPrivs):' "/proc/$pid/status" |
    tr -s '\t' ' ' >"$out/exporter.$1.status"
  tr '\0' '\n' <"/proc/$pid/environ" | grep -E '^LISTEN_FDS=' >"$out/exporter.$1.fds"
}
# states UNIT...: is-enabled and is-active of each unit, one line.
states() {
  local unit
  for unit in "$@"; do
    echo "$unit $(systemctl is-enabled "$unit") $(systemctl is-active "$unit")"
  done
}
states "$exporter.socket" "$exporter.service" >"$out/exporter.installed"
systemctl enable --now "$exporter.socket" >"$out/exporter.enable" 2>&1
echo $? >>"$out/exporter.enable"
states "$exporter.socket" "$exporter.service" >"$out/exporter.enabled"
scrape socket '/probe?target=127.0.0.1'
process socket
# A modules file, read by the reload and not before: its rwhois module probes the responder on
# 127.0.0.2 port 4343. The shipped one, all comments, comes back afterwards.
cp /etc/zentu-whois/exporter.yml /root/exporter.yml
cat >/etc/zentu-whois/exporter.yml <<'YAML'
modules:
  whois:
    port: 43
  rwhois:
    port: 4343
    expect: ["rwhois ready"]
YAML
scrape unloaded '/probe?target=127.0.0.2&module=rwhois'
systemctl reload "$exporter.service"
echo $? >"$out/exporter.reload"
scrape reloaded '/probe?target=127.0.0.2&module=rwhois'
scrape whois '/probe?target=127.0.0.1'
process reloaded
systemctl stop "$exporter.socket" "$exporter.service"
systemctl show -p ActiveState -p Result -p ExecMainCode -p ExecMainStatus "$exporter.service" |
  sort >"$out/exporter.stopped"
pid=$(cat "$out/exporter.socket.pid")
if [ "$pid" != 0 ] && [ -e "/proc/$pid" ]; then echo "$pid runs" >>"$out/exporter.stopped"; fi
if listens 127.0.0.1 9843; then echo "127.0.0.1:9843 listens" >>"$out/exporter.stopped"; fi
# Alone, without its socket: the default address, bound by the exporter.
systemctl start "$exporter.service"
retry 30 listens 127.0.0.1 9843
scrape alone '/probe?target=127.0.0.1'
process alone
systemctl stop "$exporter.service"
cp /root/exporter.yml /etc/zentu-whois/exporter.yml

# An address where no Carbon listens, set as the service's documentation says.
unit=zentu-whois@127.0.0.1.service
echo ZENTU_WHOIS_CARBON=127.0.0.1:2099 >/etc/default/zentu-whois
cursor=$(journalctl -q -n 0 --show-cursor | sed -n 's/^-- cursor: //p')
systemctl start "$unit"
echo $? >"$out/start.status"
systemctl show -p Result --value "$unit" >"$out/result.unreachable"
# What the program and the check wrote since, by the name on their output stream, and the user
# they ran as. Picked here, not by journalctl matches: the unit fields of a line from a process
# that has exited may be missing, and journalctl 252 skips the first match after --after-cursor.
run() {
  journalctl -q --after-cursor="$cursor" -o json | python3 -c '
import json, sys
for line in sys.stdin:
    entry = json.loads(line)
    if entry.get("SYSLOG_IDENTIFIER") == "zentu-whois-graphite":
        print(entry["_UID"], entry["MESSAGE"], sep="\t")'
}
logged() { journalctl --sync && [[ $(run) == *Carbon* ]]; }
retry 10 logged
run | cut -f 2- >"$out/journal"
run | cut -f 1 | sort -u >"$out/uid"
journalctl -q -u "$unit" -n 20 >"$out/journal.unit"

# Removal as an administrator does it, both pairs enabled and started: every timer waiting, a
# Graphite service failed (the Carbon above), and a probe running, of a server that takes the
# connection and never answers.
ours=('zentu-whois@*' 'zentu-whois-textfile@*' 'zentu-whois-exporter.*')
# loaded: the units of ours systemd has loaded, as 'UNIT ACTIVE SUB' (failed ones have a mark
# before the name).
loaded() {
  systemctl list-units --all --plain --no-legend "${ours[@]}" |
    awk '{ sub(/^[^z]*/, ""); print $1, $3, $4 }'
}
# probing UNIT: UNIT's probe runs (past the check of the instance before it).
probing() { [ "$(systemctl show -p SubState --value "$1")" = start ]; }
started() {
  systemctl enable --now "$@" zentu-whois-exporter.socket
  get '/probe?target=127.0.0.1' >/dev/null
  systemctl start zentu-whois@127.0.0.5.service
  systemctl start --no-block zentu-whois-textfile@127.0.0.4.service
  retry 10 probing zentu-whois-textfile@127.0.0.4.service
}
# left STEP: what of the units, the textfiles and the settings is left after apt-get STEP.
left() {
  find /etc/systemd -name 'zentu-whois*' | sort >"$out/$1.links"
  loaded >"$out/$1.units"
  LC_ALL=C ls -A "$textfiles" >"$out/$1.textfiles"
  find /etc/default /usr/bin /etc/zentu-whois -mindepth 1 \
    \( -name 'zentu-whois*' -o -name exporter.yml \) | LC_ALL=C sort >"$out/$1.files"
}
systemd-run --unit=silent-whois python3 -c '
import socket, time
server = socket.create_server(("127.0.0.4", 43))
time.sleep(300)'
listening 127.0.0.4 43
timers=()
for server in "${servers[@]}"; do timers+=("zentu-whois@$(systemd-escape "$server").timer"); done
for server in "${textfile_servers[@]}"; do
  timers+=("zentu-whois-textfile@$(systemd-escape "$server").timer")
done
started "${timers[@]}"
# A second start of the probe still running, as the timer's next minute would make: it joins the
# run, one process in the unit, the same invocation.
once() {
  local unit=zentu-whois-textfile@127.0.0.4.service group
  group=$(systemctl show -p ControlGroup --value "$unit")
  systemctl show -p InvocationID --value "$unit"
  systemctl start --no-block "$unit"
  sleep 2
  systemctl show -p InvocationID --value "$unit"
  for procs in "/sys/fs/cgroup$group/cgroup.procs" "/sys/fs/cgroup/systemd$group/cgroup.procs"; do
    if [ -f "$procs" ]; then wc -l <"$procs" && break; fi
  done
}
once >"$out/once"
loaded >"$out/remove.before"
apt-get remove -y -q zentu-whois >"$out/remove.log" 2>&1
echo $? >"$out/remove.status"
left remove
# Installed again, one timer of each pair enabled and started; beside the textfiles, another
# program's, a name that no server gives, and one that a run of ours left half written.
dpkg -i /root/zentu-whois.deb >"$out/reinstall.log" 2>&1
states "$exporter.socket" "$exporter.service" >"$out/exporter.reinstalled"
started zentu-whois@127.0.0.1.timer zentu-whois-textfile@127.0.0.1.timer
touch "$textfiles"/{apt.prom,zentu-whois-for.example.prom,.zentu-whois-127_0_0_1.prom.AbC123}
loaded >"$out/purge.before"
apt-get purge -y -q zentu-whois >"$out/purge.log" 2>&1
echo $? >"$out/purge.status"
left purge
# What systemd said of our units on this boot, from the first probe to the purge, and which
# systemd it is (254 and later warn of a variable that a command line names and nothing sets).
journalctl -q -b -o cat | grep -F 'Referenced but unset' | grep -F zentu-whois >"$out/unset"
systemctl --version | awk 'NR == 1 { print $2 }' >"$out/systemd"
echo finished >"$out/done"
