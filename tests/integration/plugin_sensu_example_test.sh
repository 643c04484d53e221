#!/bin/bash
# Integration test: the shipped Sensu Go check for check_zentu_whois parses as YAML with the
# settings it needs, and its command, run against a loopback responder, prints the performance
# data that Sensu's nagios_perfdata extractor reads: the labels time and available, each with a
# number. (Sensu Go itself is not packaged in Debian.)
# Usage: plugin_sensu_example_test.sh CHECK_ZENTU_WHOIS RESPONDER EXAMPLES_DIR
set -euo pipefail
PLUGIN=$1 RESPONDER=$2 EXAMPLES=$3
. "$(dirname "$0")/lib.sh"
need python3 unshare ip
python3 -c 'import yaml' 2>/dev/null || missing "python3-yaml"
enter_netns "$@"

start_responder "$RESPONDER" -l 127.0.0.1 --lifetime 60
python3 - "$EXAMPLES/sensu/check_zentu_whois.yaml" "$PLUGIN" <<'PY' || fail "the sensu example"
import re, shlex, subprocess, sys, yaml
with open(sys.argv[1]) as f:
    check = yaml.safe_load(f)
assert check["type"] == "CheckConfig" and check["api_version"] == "core/v2", check
body = next(v for k, v in check.items() if k not in ("type", "api_version", "metadata"))
assert body["output_metric_format"] == "nagios_perfdata", body
assert body["timeout"] > 20, body
argv = shlex.split(body["command"])
assert argv[0] == "/usr/lib/nagios/plugins/check_zentu_whois" and argv[1] == "-H", argv
argv[0], argv[2] = sys.argv[2], "127.0.0.1"
run = subprocess.run(argv, capture_output=True, text=True, timeout=30)
assert run.returncode == 0 and run.stderr == "", run
text, perfdata = run.stdout.rstrip("\n").split("|")
assert text.startswith("WHOIS OK - whois replied 'alive' in "), text
points = dict(item.split("=", 1) for item in perfdata.split())
assert sorted(points) == ["available", "time"], points
assert re.fullmatch(r"\d+\.\d{6}s;2\.000000;5\.000000;0\.000000;20\.000000", points["time"]), points
assert points["available"] == "1;;;0;1", points
PY
echo "PASS: the sensu example parses; its command prints time and available as perfdata"
