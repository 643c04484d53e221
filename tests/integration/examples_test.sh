#!/bin/bash
# Integration test: the Icinga 2 commands and apply rules, the example's and those of
# check_zentu_whois(1) pasted together into Debian's stock Icinga 2 configuration, pass its
# validation and give the marked hosts their services; the Telegraf and Sensu Go files parse as
# TOML and YAML with the settings each server's probe needs, and only keys their tools document.
# Usage: examples_test.sh EXAMPLES_DIR COMMAND_CONF PLUGIN_MAN_PAGE
set -euo pipefail
EXAMPLES=$1 COMMAND_CONF=$2 PLUGIN_MAN=$3
. "$(dirname "$0")/lib.sh"
need icinga2 python3 unshare ip mount
python3 -c 'import yaml' 2>/dev/null || missing "python3-yaml"
for path in /etc/icinga2/icinga2.conf /etc/icinga2/conf.d "$ICINGA_CONTRIB"; do
  [ -r "$path" ] || missing "read access to $path (icinga2-common; root)"
done
enter_netns "$@"

# In this test's private mount namespace: both commands where the package installs them, and a
# copy of the stock conf.d with the example, the plugin's apply rules as its manual page prints
# them, and hosts that use them: one server at its IPv4 address, one at its IPv6 address only,
# and the stock host NodeName given the example's list of servers, its one line added as the
# example says.
I=$TMP/icinga
mkdir -p "$I/state" "$I/conf.d"
icinga_contrib "$I/contrib" "$COMMAND_CONF" "$EXAMPLES/icinga2/check_zentu_whois.conf"
cp -a /etc/icinga2/conf.d/. "$I/conf.d/"
cp "$EXAMPLES/icinga2/zentu-whois.conf" "$I/conf.d/"
sed -n '/^apply Service /,/^}$/p' "$PLUGIN_MAN" >"$I/conf.d/plugin-services.conf"
[ "$(grep -c '^apply Service ' "$I/conf.d/plugin-services.conf")" -eq 3 ] ||
  fail "expected three apply rules in check_zentu_whois(1): $(cat "$I/conf.d/plugin-services.conf")"
servers_line=$(sed -n 's/^ \*  *\(vars\.whois_servers = .*\)$/\1/p' \
  "$EXAMPLES/icinga2/zentu-whois.conf")
[ -n "$servers_line" ] || fail "no vars.whois_servers line in the Icinga 2 example"
grep -q '^object Host NodeName {$' "$I/conf.d/hosts.conf" ||
  fail "no NodeName host in the stock hosts.conf"
sed -i "/^object Host NodeName {\$/a\\  $servers_line" "$I/conf.d/hosts.conf"
cat >"$I/conf.d/whois-hosts.conf" <<'CONF'
object Host "whois1" {
  import "generic-host"
  address = "192.0.2.43"
  vars.whois = true
}
object Host "whois2" {
  import "generic-host"
  address6 = "2001:db8::43"
  vars.whois = true
}
CONF
mount --bind "$I/conf.d" /etc/icinga2/conf.d
# `icinga2 object list` reads the objects file that validation writes: always up to Icinga 2.13,
# only when asked (--dump-objects) from 2.14 on, which 2.13 does not know.
dump=()
# The help is read whole first: under pipefail, a grep -q that stops at its match would leave the
# writer a SIGPIPE and the pipeline a failure.
help=$(icinga2 daemon --help 2>&1 || true)
if grep -q -- '--dump-objects' <<<"$help"; then dump=(--dump-objects); fi
icinga_in "$I/state" daemon -C "${dump[@]}" -c /etc/icinga2/icinga2.conf >"$I/validate.log" 2>&1 ||
  fail "icinga2 rejects the stock configuration with the example: $(tail -20 "$I/validate.log")"
icinga_in "$I/state" object list --type Service >"$I/objects.txt" 2>&1 ||
  fail "icinga2 object list: $(tail -5 "$I/objects.txt")"
icinga_in "$I/state" object list --type Host >"$I/hosts.txt" 2>&1 ||
  fail "icinga2 object list: $(tail -5 "$I/hosts.txt")"
# The stock host's name is the node's, by default this machine's FQDN: the one host besides ours.
node=$(sed -n "s/^Object '\\([^']*\\)' of type 'Host':\$/\\1/p" "$I/hosts.txt" |
  grep -vx 'whois[12]' || true)
{ [ -n "$node" ] && [[ $node != *$'\n'* ]]; } || fail "hosts besides whois1 and whois2: '$node'"
services=$(sed -n "s/^Object '\\([^']*!whois[^']*\\)' of type 'Service':\$/\\1/p" "$I/objects.txt" | sort)
expected=$(printf '%s\n' "$node!whois 192.0.2.43" "$node!whois [2001:db8::43]" \
  "$node!whois whois.example.net" whois1!whois whois2!whois whois1!whois-plugin \
  whois2!whois-plugin | sort)
[ "$services" = "$expected" ] || fail "whois services: '$services', expected '$expected'"

python3 "$(dirname "$0")/examples_telegraf_sensu.py" "$EXAMPLES" || fail "telegraf or sensu example"
echo "PASS: icinga2 accepts the example in the stock configuration; telegraf and sensu examples parse"
