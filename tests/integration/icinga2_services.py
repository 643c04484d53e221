"""The Icinga 2 test's check of the services: forces a check of each over the REST API, waits
until each has a result and compares the services, their states and plugin outputs with what an
operator must see. Usage: icinga2_services.py PASSWORD CA_FILE RECORD_PATTERN"""
import re, sys, time
from icinga_api import icinga_api
password, ca, record = sys.argv[1:]
metrics = r"\n\nzentu\.whois\.available {} (\d+)\nzentu\.whois\.duration \d+ \1"
alive = record + re.escape("OK: whois replied 'alive'") + metrics.format(1)
expected = {
    "node!whois 127.0.0.1": (0, alive),
    "node!whois 127.0.0.2": (2, record + re.escape("ERROR: could not connect to 127.0.0.2:43: ") + ".+"
                             + metrics.format(0)),
    "none!whois": (3, re.escape("Error: zentu-whois: the host has neither address nor address6; "
                                "set vars.zentu_whois_server") + "\n(.|\n)*"),
    "v4!whois": (0, alive),
    "v6!whois": (0, alive),
}

call = icinga_api("127.0.0.1", password, ca)

deadline = time.monotonic() + 120
while True:
    try:
        call("/v1/actions/reschedule-check", {"type": "Service", "filter": "true", "force": True})
        break
    except (OSError, RuntimeError) as error:
        if time.monotonic() > deadline:
            sys.exit(f"the API did not answer: {error}")
        time.sleep(0.2)
while True:
    services = call("/v1/objects/services", {"attrs": ["last_check_result"]}, query=True)
    results = {s["name"]: s["attrs"]["last_check_result"] for s in services}
    if results and all(results.values()):
        break
    if time.monotonic() > deadline:
        sys.exit(f"no check results: {results}")
    time.sleep(0.2)

if sorted(results) != sorted(expected):
    sys.exit(f"services {sorted(results)}, expected {sorted(expected)}")
for name, (state, output) in expected.items():
    result = results[name]
    if result["state"] != state or not re.fullmatch(output, result["output"]):
        sys.exit(f"{name}: state {result['state']}, output {result['output']!r}; "
                 f"expected state {state}, output matching {output!r}")
    if result["performance_data"]:
        sys.exit(f"{name}: performance data {result['performance_data']}")
