"""The examples test's check of the Telegraf and Sensu Go files: each parses as TOML or YAML,
has the settings each server's probe needs, and only keys its tool documents.
Usage: examples_telegraf_sensu.py EXAMPLES_DIR"""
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
# Sensu Go 5.3: a resource's top level (these three and the check's body, under the one word
# sensuctl's YAML gives it), its metadata, and the attributes of a check's body.
SENSU_HEADER_KEYS = {"type", "api_version", "metadata"}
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
# Every resource has the three header keys and one body key, the same word in all of them.
body_keys = set()
for example in ("zentu-whois.yaml", "check_zentu_whois.yaml"):
    with open(f"{examples}/sensu/{example}") as f:
        for resource in yaml.safe_load_all(f):
            extra = set(resource) - SENSU_HEADER_KEYS
            assert SENSU_HEADER_KEYS <= set(resource) and len(extra) == 1, (example, resource)
            body_keys |= extra
            known_keys(f"{example}: metadata", resource["metadata"], SENSU_METADATA_KEYS)
            body = resource[next(iter(extra))]
            known_keys(f"{example}: check body", body, SENSU_CHECK_KEYS)
            assert body["publish"] is True, (example, body)  # else it is never scheduled
            assert worst_case < body["timeout"] < body["interval"], (example, body)
assert len(body_keys) == 1, body_keys
(BODY,) = body_keys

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
