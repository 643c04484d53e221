#!/bin/bash
# Integration test: the demo's refusals, as root with one capability taken away (setpriv
# --bounding-set), each naming what the demo needs; and the whole demo as a container's root.
# Runs the demo's half inside its network namespace from a copy of the script beside the build's
# two programs, as the demo lays them out.
# Usage: demo_test.sh DEMO CHECK RESPONDER
set -euo pipefail
DEMO=$1 CHECK=$2 RESPONDER=$3
. "$(dirname "$0")/lib.sh"
need setpriv unshare ip
[ "$(id -u)" -eq 0 ] || missing "root (setpriv --bounding-set)"
mkdir -p "$TMP/tree/scripts" "$TMP/tree/build/default/bin"
cp "$DEMO" "$TMP/tree/scripts/demo"
cp "$CHECK" "$RESPONDER" "$TMP/tree/build/default/bin/"

declare -A refusal=(
  [net_admin]="demo: needs CAP_NET_ADMIN in the new network namespace to bring up its loopback: run it as root with CAP_NET_ADMIN, or as a user with unprivileged user namespaces (sysctl kernel.unprivileged_userns_clone=1) (ip link set lo up: Operation not permitted)"
  [net_bind_service]="zentu-whois-responder: cannot listen on 127.0.0.1: Permission denied
demo: the responder did not start within 5 s (it binds port 43 on loopback: needs CAP_NET_BIND_SERVICE in the namespace)"
)
# A container's root (no CAP_SYS_ADMIN or CAP_NET_ADMIN here) makes the namespace inside a user
# namespace, which starts with every capability: the one is taken away inside.
netns=-n
unshare -n ip link set lo up 2>/dev/null || netns=-rn
for capability in "${!refusal[@]}"; do
  status=0
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin ZENTU_DEMO_IN_NETNS=1 \
    unshare "$netns" -- setpriv --bounding-set "-$capability" bash "$TMP/tree/scripts/demo" \
    >"$TMP/out" 2>"$TMP/err" || status=$?
  { [ "$status" -eq 1 ] && [ ! -s "$TMP/out" ] && [ "$(cat "$TMP/err")" = "${refusal[$capability]}" ]; } ||
    fail "without CAP_${capability^^}: exit status $status, stdout '$(cat "$TMP/out")'," \
      "stderr '$(cat "$TMP/err")', expected '${refusal[$capability]}'"
done

# Root without CAP_SYS_ADMIN and CAP_NET_ADMIN, as in a container (systemd-nspawn): the whole demo
# runs, in a user namespace. Its build is stubbed (the programs are in place); the dates, times
# and durations it prints are written D, T and N.
mkdir -p "$TMP/stub"
printf '#!/bin/sh\nexit 0\n' >"$TMP/stub/cmake"
cp "$TMP/stub/cmake" "$TMP/tree/scripts/deps"
chmod 755 "$TMP/stub/cmake" "$TMP/tree/scripts/deps"
status=0
env -i PATH="$TMP/stub:/usr/sbin:/usr/bin:/sbin:/bin" \
  setpriv --bounding-set -sys_admin,-net_admin bash "$TMP/tree/scripts/demo" \
  >"$TMP/out" 2>"$TMP/err" || status=$?
metrics='zentu.whois.available 1 T
zentu.whois.duration N T'
probe() { printf '$ zentu-whois -s %s\nD OK: whois replied '"'alive'"'\n\n(exit status 0)\n' "$1"; }
expected_err="demo: building with 'cmake --preset default && cmake --build --preset default'
$(probe 127.0.0.1)
$(probe localhost)"
out=$(sed -E 's/^(zentu\.whois\.available 1|zentu\.whois\.duration [0-9]+) [0-9]+$/\1 T/; s/duration [0-9]+ T$/duration N T/' "$TMP/out")
err=$(sed -E 's|^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} |D |' "$TMP/err")
{ [ "$status" -eq 0 ] && [ "$out" = "$metrics"$'\n'"$metrics" ] && [ "$err" = "$expected_err" ]; } ||
  fail "without CAP_SYS_ADMIN and CAP_NET_ADMIN: exit status $status, stdout '$(cat "$TMP/out")'," \
    "stderr '$(cat "$TMP/err")', expected '$expected_err'"
echo "PASS: without CAP_NET_ADMIN or CAP_NET_BIND_SERVICE the demo names what it needs; without" \
  "CAP_SYS_ADMIN and CAP_NET_ADMIN it runs in a user namespace"
