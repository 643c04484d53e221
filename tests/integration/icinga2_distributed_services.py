"""The distributed Icinga 2 test's check of the services: over both nodes' REST APIs, forces a
check of every service (repeated until the satellite has the synced objects); over the master's,
waits for a result of each and compares the services, their states, outputs and performance
data with what an operator must see, and check_source with the satellite.
Usage: icinga2_distributed_services.py PASSWORD CA_FILE MASTER_ADDRESS SATELLITE_ADDRESS
SATELLITE_NAME"""
import re, sys, time
from icinga_api import icinga_api
password, ca, master, satellite_address, satellite = sys.argv[1:]
alive = r"WHOIS OK - whois replied 'alive' in [0-9.]+ [mu]?s ?"
time_value = r"time=[0-9.]+u?s;2[0-9.]*;5[0-9.]*;0[0-9.]*;20[0-9.]*"
expected = {  # name: state, output, other performance data, how many time values
    "whois1.example.net!whois": (0, alive, ["available=1;;;0;1"], {1}),
    "whois2.example.net!whois": (2, r"WHOIS CRITICAL - could not connect to \[::1\]:43: "
                                 r"(.*: )?Connection refused ?", ["available=0;;;0;1"], {0, 1}),
    f"from-agent!whois from {satellite}": (0, alive, ["available=1;;;0;1"], {1}),
}

apis = {address: icinga_api(address, password, ca) for address in (master, satellite_address)}


def call(address, path, body, query=False):
    return apis[address](path, body, query)

deadline = time.monotonic() + 120
while True:
    services = call(master, "/v1/objects/services", {"attrs": ["last_check_result"]}, query=True)
    results = {s["name"]: s["attrs"]["last_check_result"] for s in services}
    if results and all(results.values()):
        break
    if time.monotonic() > deadline:
        sys.exit(f"no check results: {results}")
    for address in master, satellite_address:
        try:
            call(address, "/v1/actions/reschedule-check",
                 {"type": "Service", "filter": "!service.last_check_result", "force": True})
        except (OSError, RuntimeError):
            pass  # not listening yet, or no such services (yet)
    time.sleep(0.5)

if sorted(results) != sorted(expected):
    sys.exit(f"services {sorted(results)}, expected {sorted(expected)}")
for name, (state, output, perfdata, times) in expected.items():
    result = results[name]
    timings = [p for p in result["performance_data"] if p.startswith("time=")]
    others = [p for p in result["performance_data"] if not p.startswith("time=")]
    if (result["state"] != state or not re.fullmatch(output, result["output"])
            or others != perfdata or len(timings) not in times
            or not all(re.fullmatch(time_value, t) for t in timings)):
        sys.exit(f"{name}: state {result['state']}, output {result['output']!r}, performance "
                 f"data {result['performance_data']}; expected state {state}, output matching "
                 f"{output!r}, {perfdata} and {times} time values")
    if result["check_source"] != satellite:
        sys.exit(f"{name}: check_source {result['check_source']!r}, expected {satellite!r}")
