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
icinga_setup "$COMMAND_CONF"
cp "$EXAMPLES/icinga2/check_zentu_whois.conf" "$I/contrib/"
mkdir -p "$I/conf.d"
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
if icinga2 daemon --help 2>&1 | grep -q -- '--dump-objects'; then dump=(--dump-objects); fi
icinga2 daemon -C "${dump[@]}" -c /etc/icinga2/icinga2.conf "${ICINGA_DIRS[@]}" \
  >"$I/validate.log" 2>&1 ||
  fail "icinga2 rejects the stock configuration with the example: $(tail -20 "$I/validate.log")"
icinga2 object list --type Service "${ICINGA_DIRS[@]}" >"$I/objects.txt" 2>&1 ||
  fail "icinga2 object list: $(tail -5 "$I/objects.txt")"
icinga2 object list --type Host "${ICINGA_DIRS[@]}" >"$I/hosts.txt" 2>&1 ||
  fail "icinga2 object list: $(tail -5 "$I/hosts.txt")"
# The stock host's name is the node's, by default this machine's FQDN: the one host besides ours.
node=$(sed -n "s/^Object '\\([^']*\\)' of type 'Host':\$/\\1/p" "$I/hosts.txt" |
  grep -vx 'whois[12]' || true)
[ -n "$node" ] && [[ $node != *$'\n'* ]] || fail "hosts besides whois1 and whois2: '$node'"
services=$(sed -n "s/^Object '\\([^']*!whois[^']*\\)' of type 'Service':\$/\\1/p" "$I/objects.txt" | sort)
expected=$(printf '%s\n' "$node!whois 192.0.2.43" "$node!whois [2001:db8::43]" \
  "$node!whois whois.example.net" whois1!whois whois2!whois whois1!whois-plugin \
  whois2!whois-plugin | sort)
[ "$services" = "$expected" ] || fail "whois services: '$services', expected '$expected'"

python3 - "$EXAMPLES" <<'PY' || fail "telegraf or sensu example"
import re, shlex, sys, tomllib, yaml
examples = sys.argv[1]
check = "/usr/bin/zentu-whois"
worst_case = 20  # seconds: 10 to resolve and connect, 10 for the reply

# The keys each tool documents for the release the README names; a key outside them is a
# misspelling that Telegraf refuses to start on and Sensu ignores. Telegraf 1.31: the exec
# input's own, the options every input has (its metric filters among them), and the graphite
# parser's.
TELEGRAF_EXEC_KEYS = {
    "commands", "environment", "timeout", "ignore_error", "data_format",
    "alias", "interval", "precision", "collection_jitter", "collection_offset",
    "name_override", "name_prefix", "name_suffix", "tags",
    "namepass", "namedrop", "fieldinclude", "fieldexclude", "fieldpass", "fielddrop",
    "tagpass", "tagdrop", "taginclude", "tagexclude",
    "separator", "templates",
}
# Sensu Go 5.3: a resource's top level, its metadata, and the attributes of a check's body, which
# Sensu's resource format keeps under the field named here.
BODY = "spec"
SENSU_RESOURCE_KEYS = {"type", "api_version", "metadata", BODY}
SENSU_METADATA_KEYS = {"name", "namespace", "labels", "annotations"}
SENSU_CHECK_KEYS = {
    "command", "subscriptions", "handlers", "interval", "cron", "publish", "timeout", "ttl",
    "stdin", "low_flap_threshold", "high_flap_threshold", "runtime_assets", "check_hooks",
    "subdue", "proxy_entity_name", "proxy_requests", "round_robin", "output_metric_format",
    "output_metric_handlers",
}

def known_keys(where, keys, documented):
    unknown = set(keys) - documented
    assert not unknown, f"{where}: keys the tool does not document: {sorted(unknown)}"

def seconds(duration):
    """A Telegraf duration of whole seconds or minutes, such as "30s" or "5m"."""
    number, unit = re.fullmatch(r"(\d+)([sm])", duration).groups()
    return int(number) * (60 if unit == "m" else 1)

# Both Sensu examples: documented keys only, and scheduled (publish, an interval longer than the
# timeout).
for example in ("zentu-whois.yaml", "check_zentu_whois.yaml"):
    with open(f"{examples}/sensu/{example}") as f:
        for resource in yaml.safe_load_all(f):
            known_keys(f"{example}: resource", resource, SENSU_RESOURCE_KEYS)
            known_keys(f"{example}: metadata", resource["metadata"], SENSU_METADATA_KEYS)
            body = resource[BODY]
            known_keys(f"{example}: check body", body, SENSU_CHECK_KEYS)
            assert body["publish"] is True, (example, body)  # else it is never scheduled
            assert worst_case < body["timeout"] < body["interval"], (example, body)

def server_of(command, shell):
    """The server a command probes: the check, -s and one word, which a shell must not expand."""
    words = shlex.split(command)
    assert words[:2] == [check, "-s"] and len(words) == 3, command
    assert not shell or not re.search(r"[][*?]", words[2]) or f"'{words[2]}'" in command, command
    return words[2]

with open(f"{examples}/telegraf/zentu-whois.conf", "rb") as f:
    inputs = tomllib.load(f)["inputs"]["exec"]
servers = []
for exec_input in inputs:
    known_keys("telegraf [[inputs.exec]]", exec_input, TELEGRAF_EXEC_KEYS)
    assert worst_case < seconds(exec_input["timeout"]) < seconds(exec_input["interval"]), exec_input
    assert exec_input["data_format"] == "graphite", exec_input
    assert exec_input["ignore_error"] is True, exec_input
    assert exec_input["separator"] == "_", exec_input
    assert exec_input["templates"] == ["zentu.whois.* measurement.measurement.field"], exec_input
    (command,) = exec_input["commands"]
    servers.append(server_of(command, shell=False))  # Telegraf runs no shell
    assert exec_input["tags"] == {"server": servers[-1]}, exec_input
assert len(servers) > 1 and len(set(servers)) == len(servers), servers

with open(f"{examples}/sensu/zentu-whois.yaml") as f:
    checks = list(yaml.safe_load_all(f))
name_rule = re.compile(r"[\w.\-]+")  # Sensu's rule for resource and entity names
names, entities, servers = set(), set(), set()
for resource in checks:
    assert resource["type"] == "CheckConfig" and resource["api_version"] == "core/v2", resource
    names.add(resource["metadata"]["name"])
    body = resource[BODY]
    servers.add(server_of(body["command"], shell=True))  # no redirection: stderr is kept
    entities.add(body["proxy_entity_name"])
    assert body["round_robin"] is True and body["subscriptions"], body
    assert body["handlers"] and body["output_metric_handlers"], body
    assert body["output_metric_format"] == "graphite_plaintext", body
assert all(name_rule.fullmatch(n) for n in names | entities), (names, entities)
assert len(checks) > 1 and len(names) == len(entities) == len(servers) == len(checks), checks
PY
echo "PASS: icinga2 accepts the example in the stock configuration; telegraf and sensu examples parse"
