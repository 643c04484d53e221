#!/bin/bash
# The checks systemd_boot_test.sh runs inside the Debian root it boots, as the unit
# zentu-boot-check.service (installed as /usr/local/sbin/zentu-boot-check): one file in /results
# for each fact the test compares.
set -u
out=/results
whisper=/var/lib/graphite/whisper/zentu/whois
servers=(127.0.0.1 localhost 127.0.0.3)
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
listens() { timeout 1 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" 2>/dev/null; }
points() {
  local file=$whisper/${1//./_}/available.wsp
  [ -f "$file" ] && whisper-fetch "$file" | awk '$2 != "None" { print $2 }'
}
two_runs() {
  local server
  for server in "${servers[@]}"; do [ "$(points "$server" | wc -l)" -ge 2 ] || return 1; done
}
idle() { ! systemctl list-units --plain --no-legend --state=activating 'zentu-whois@*' | grep -q .; }

timeout 120 systemctl is-system-running --wait >"$out/state"
systemctl list-units --failed --plain --no-legend >"$out/failed"
systemctl start carbon-cache.service
retry 60 listens 2003 || {
  echo "carbon-cache did not listen on 127.0.0.1:2003 in 60 s; its journal:"
  journalctl -q -u carbon-cache.service -n 20
  exit 1
}
systemd-run --unit=whois-responder /usr/local/bin/zentu-whois-responder --lifetime 400
retry 30 listens 43 || {
  echo "the responder did not listen on 127.0.0.1:43 in 30 s; its journal:"
  journalctl -q -u whois-responder.service -n 20
  exit 1
}
for server in "${servers[@]}"; do
  systemctl enable --now "zentu-whois@$(systemd-escape "$server").timer"
done
retry 240 two_runs || journalctl -q -o short-monotonic -u 'zentu-whois@*' | tail -n 20
systemctl stop 'zentu-whois@*.timer'
retry 60 idle
for server in "${servers[@]}"; do
  points "$server" >"$out/available.$server"
  systemctl show -p Result --value "zentu-whois@$server.service" >"$out/result.$server"
done
systemd-analyze security zentu-whois@127.0.0.1.service >"$out/security" 2>&1

# An address where no Carbon listens, set as the service's documentation says.
unit=zentu-whois@127.0.0.1.service
echo ZENTU_WHOIS_CARBON=127.0.0.1:2099 >/etc/default/zentu-whois
cursor=$(journalctl -q -n 0 --show-cursor | sed -n 's/^-- cursor: //p')
systemctl start "$unit"
echo $? >"$out/start.status"
systemctl show -p Result --value "$unit" >"$out/result.unreachable"
# What the script and the check wrote since, by the name on their output stream, and the user they
# ran as. Picked here, not by journalctl matches: the unit fields of a line from a process that
# has exited may be missing, and journalctl 252 skips the first match after --after-cursor.
run() {
  journalctl -q --after-cursor="$cursor" -o json | python3 -c '
import json, sys
for line in sys.stdin:
    entry = json.loads(line)
    if entry.get("SYSLOG_IDENTIFIER") == "zentu-whois-graphite":
        print(entry["_UID"], entry["MESSAGE"], sep="\t")'
}
logged() { journalctl --sync && run | grep -q Carbon; }
retry 10 logged
run | cut -f 2- >"$out/journal"
run | cut -f 1 | sort -u >"$out/uid"
journalctl -q -u "$unit" -n 20 >"$out/journal.unit"
echo finished >"$out/done"
