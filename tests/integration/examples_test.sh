#!/bin/bash
# Integration test: the shipped Icinga 2 definitions pass Icinga's own validation (and apply the
# service), and the Telegraf and Sensu Go files parse as TOML and YAML with the settings they need.
# Usage: examples_test.sh EXAMPLES_DIR
set -euo pipefail
EXAMPLES=$1
. "$(dirname "$0")/lib.sh"
need icinga2 python3
python3 -c 'import yaml' 2>/dev/null || missing "python3-yaml"

mkdir -p "$TMP/icinga/state"
cat >"$TMP/icinga/icinga2.conf" <<CONF
include <itl>
template Service "generic-service" { }
object Host "whois1" {
  address = "192.0.2.43"
  check_command = "dummy"
  vars.zentu_whois_server = "\$address\$"
}
object Host "no-whois" {
  address = "192.0.2.44"
  check_command = "dummy"
}
include "$EXAMPLES/icinga2/zentu-whois.conf"
CONF
dirs=()
for dir in CacheDir DataDir LogDir InitRunDir RunDir SpoolDir; do dirs+=("-D$dir=$TMP/icinga/state"); done
ICINGA2_USER=$(id -un) ICINGA2_GROUP=$(id -gn) \
  icinga2 daemon -C -c "$TMP/icinga/icinga2.conf" "${dirs[@]}" >"$TMP/icinga/validate.log" 2>&1 ||
  fail "icinga2 rejects the example: $(cat "$TMP/icinga/validate.log")"
grep -q 'Instantiated 1 Service\.' "$TMP/icinga/validate.log" ||
  fail "the apply rule should give exactly one host the service: $(cat "$TMP/icinga/validate.log")"

python3 - "$EXAMPLES" <<'PY' || fail "telegraf or sensu example"
import sys, tomllib, yaml
examples = sys.argv[1]
with open(f"{examples}/telegraf/zentu-whois.conf", "rb") as f:
    (exec_input,) = tomllib.load(f)["inputs"]["exec"]
assert exec_input["data_format"] == "graphite", exec_input
assert exec_input["ignore_error"] is True, exec_input
assert exec_input["commands"][0].startswith("/usr/bin/zentu-whois -s "), exec_input
assert exec_input["templates"] == ["zentu.whois.* measurement.measurement.field"], exec_input
with open(f"{examples}/sensu/zentu-whois.yaml") as f:
    check = yaml.safe_load(f)
assert check["type"] == "CheckConfig" and check["api_version"] == "core/v2", check
# The resource's settings: the one mapping beside type, api_version and metadata.
body = next(v for k, v in check.items() if k not in ("type", "api_version", "metadata"))
assert body["output_metric_format"] == "graphite_plaintext", body
assert body["command"].startswith("/usr/bin/zentu-whois -s "), body
assert body["timeout"] > 20, body
PY
echo "PASS: icinga2 accepts the example; telegraf and sensu examples parse"
