"""The Graphite dashboard's targets through graphite-web's render API, against the whisper files.

Usage: grafana_render.py DASHBOARD WHISPER_DIR URL FROM UNTIL PREFIX

WHISPER_DIR is what carbon-cache stored, as 1-minute points, from zentu-whois-graphite -X for the
scripted servers of grafana_graphite_test.sh, probed in the rounds OUTCOMES lists, round N at
FROM + (N + 1) minutes; URL is graphite-web's. PREFIX is the Prefix variable's value ("" or
"dc1.", whose paths lead to the same files). Checks the form Grafana imports
(grafana_dashboard.py), and that every path a target or the server variable names matches series
in WHISPER_DIR, then evaluates each panel's target as the dashboard holds it, $server as "All"
(*), or as each server for a panel repeated per server, ${__range_s} as UNTIL - FROM, by the render
API (format=json, FROM to UNTIL) and compares the datapoints with those the panel must show:
availability (each point held for 3 minutes, stale after more without a probe), response time of the probes that
found the server up, uptime, the age of the last probe, the phases one server to a panel, the
stage a failed probe stopped in, and the servers down at the end with the points since their last
good probe x 60 s. Prints what it checked; exits 1 with the differences.
"""

import fnmatch
import json
import os
import re
import sys
import urllib.parse
import urllib.request

import whisper

from grafana_dashboard import check_form

NODES = {
    "alive": "127_0_0_2",
    "dead": "127_0_0_3",
    "slow": "127_0_0_4",
    "flapping": "127_0_0_5",
    "unknown": "whois_unknown_example",
    "stopped": "127_0_0_6",
}
# Per role, each round's outcome: 1 alive, None no probe, else the stage the failed probe
# stopped in.
ROUNDS = 12
OUTCOMES = {
    "alive": [1] * ROUNDS,
    "dead": ["connect"] * ROUNDS,
    "slow": [1] * ROUNDS,
    "flapping": [1, 1, "connect", "connect", "connect", "connect", 1, 1, 1, "expect", "connect",
                 "connect"],
    "unknown": ["lookup"] * ROUNDS,
    "stopped": [1, 1, 1, None, None, None, 1, None, None, None, None, None],
}
PHASES = ["resolve", "connect", "firstbyte", "transfer"]
STEP = 60
# A reply read whole: the probes that write a duration and phases.
READ = (1, "expect")


def render(url, target, start, until):
    """The render API's series for target: [(name, [(time, value)] of the non-null points)]."""
    query = urllib.parse.urlencode({"target": target, "from": start, "until": until,
                                    "format": "json"})
    with urllib.request.urlopen(f"{url}/render?{query}", timeout=30) as answer:
        series = json.load(answer)
    return [(s["target"], [(t, v) for v, t in s["datapoints"] if v is not None]) for s in series]


def variable_values(url, variable, prefix):
    """The server variable's values: its query through the find API, kept by its regex."""
    query = urllib.parse.urlencode({"query": variable["query"].replace("${prefix}", prefix)})
    with urllib.request.urlopen(f"{url}/metrics/find?{query}", timeout=30) as answer:
        texts = [node["text"] for node in json.load(answer)]
    keep = re.compile(variable["regex"].strip("/"))
    return sorted(text for text in texts if keep.search(text))


def stored(whisper_dir, path, start, until):
    """The whisper file's non-null points of a dotted path: [(time, value)], none without one."""
    file = os.path.join(whisper_dir, *path.split(".")) + ".wsp"
    if not os.path.exists(file):
        return []
    (begin, _, step), values = whisper.fetch(file, start, until)
    return [(begin + i * step, v) for i, v in enumerate(values) if v is not None]


def tree(whisper_dir):
    """Every dotted path of the tree: the series and the folders above them."""
    paths = set()
    for folder, _, files in os.walk(whisper_dir, followlinks=True):
        relative = os.path.relpath(folder, whisper_dir)
        base = "" if relative == "." else relative.replace(os.sep, ".")
        if base:
            paths.add(base)
        paths |= {f"{base}.{f[:-4]}".lstrip(".") for f in files if f.endswith(".wsp")}
    return paths


def patterns(text):
    """The path patterns a target names, $server as *, and %. of applyByNode as the node's path."""
    text = text.replace("$server", "*").replace('"%"', "")
    found = re.findall(r"(?:[\w-]+\.)*zentu\.whois(?:\.[\w*]+)*", text)
    base = found[0].rsplit(".", 1)[0] if found else "zentu.whois.*"
    found += [f"{base}.{p}" for p in re.findall(r"%\.([\w*.]+)", text)]
    return found


def down_for(points, start, until):
    """Every minute from start to until: the points since the last good probe x 60, as the panel's
    target computes it (each gap holding the value before it), None before the first probe."""
    values, last, down, at_up = {}, None, 0, None
    given = dict(points)
    for time in range(start - start % STEP + STEP, until + 1, STEP):
        last = given.get(time, last)
        if last is None:
            continue
        down += 1 - last
        at_up = down if last == 1 else at_up
        values[time] = (down - (at_up or 0)) * 60
    return values


def expected(title, node, whisper_dir, start, until):
    """{series name: points} that one evaluation of the panel must give, for node (None: All)."""
    def whisper_of(role, leaf):
        return stored(whisper_dir, f"zentu.whois.{NODES[role]}.{leaf}", start, until)
    rounds = [start + STEP * (n + 1) for n in range(ROUNDS)]
    roles = [r for r in NODES if node in (None, NODES[r])]
    want = {}
    for role in roles:
        name, outcomes = NODES[role], OUTCOMES[role]
        probed = [(t, o) for t, o in zip(rounds, outcomes) if o is not None]
        if [v for _, v in whisper_of(role, "available")] != [
                1 if o == 1 else 0 for _, o in probed]:
            return f"{name}: whisper holds {whisper_of(role, 'available')}, the servers {outcomes}"
        durations = whisper_of(role, "duration")
        if [t for t, _ in durations] != [t for t, o in probed if o in READ] or (
                role == "slow" and min(v for _, v in durations) < 1000):
            return f"{name}: whisper holds durations {durations}"
        if title == "Availability":
            # Up to 3 missed probes in a row hold the value before them; more are stale (2).
            values = [None if o is None else 1.0 if o == 1 else 0.0 for o in outcomes]
            want[name] = []
            for n, value in enumerate(values):
                if value is None:
                    before = max(k for k in range(n) if values[k] is not None)
                    after = next((k for k in range(n, ROUNDS) if values[k] is not None), ROUNDS)
                    value = values[before] if after - before - 1 <= 3 else 2.0
                want[name].append((rounds[n], value))
        elif title == "Response time":
            good = {t for t, o in probed if o == 1}
            want[name] = [(t, v) for t, v in durations if t in good]
        elif title == "Uptime":
            up = [1 if o == 1 else 0 for _, o in probed]
            want[name] = [sum(up) / len(up)]
        elif title == "Last probe":
            last = None
            want[name] = []
            for t, o in zip(rounds, outcomes):
                last = t if o is not None else last
                want[name].append((t, float(t - last)))
        elif title == "Phases of the probe: $server":
            for phase in PHASES:
                points = whisper_of(role, f"time_{phase}")
                if [t for t, _ in points] != [t for t, o in probed if o in READ]:
                    return f"{name}.time_{phase}: {points}"
                if points:
                    want[f"time_{phase}"] = points
        elif title == "Where a failed probe stopped":
            for t, o in probed:
                if o != 1:
                    want.setdefault(f"{name}.{o}", []).append((t, 1.0))
        elif title == "Servers down now":
            values = down_for(whisper_of(role, "available"), start, until)
            if probed[-1][1] != 1:
                want[name] = sorted(values.items())
    return want


def check_panel(panel, got, node, whisper_dir, start, until):
    """The differences of one evaluation of a panel from what it must show."""
    title = panel["title"]
    names = [name for name, _ in got]
    if len(set(names)) != len(names):
        return [f"{len(names)} series, {len(set(names))} names: {sorted(names)}"]
    want = expected(title, node, whisper_dir, start, until)
    if isinstance(want, str):
        return [want]
    got = dict(got)
    if title == "Uptime":
        got = {name: [v for _, v in points] for name, points in got.items()}
    if set(got) != set(want):
        return [f"series {sorted(got)}, expected {sorted(want)}"]
    return [f"{name}: {got[name]}, expected {want[name]}"
            for name in sorted(want) if got[name] != want[name]]


def main(dashboard_path, whisper_dir, url, start, until, prefix):
    start, until = int(start), int(until)
    with open(dashboard_path, encoding="utf-8") as file:
        dashboard = json.load(file)
    bad = check_form(dashboard, "graphite")
    if bad:
        sys.exit("the dashboard is not in the form Grafana imports:\n  " + "\n  ".join(bad))
    paths = tree(whisper_dir)
    panels = {p["title"]: p for p in dashboard["panels"]}
    (variable,) = [v for v in dashboard["templating"]["list"] if v["name"] == "server"]

    def interpolated(text, server):
        return (text.replace("${prefix}", prefix).replace("$server", server)
                .replace("${__range_s}", str(until - start)))

    bad = []
    for title, text in [(t, p["targets"][0]["target"]) for t, p in panels.items()] + [
            ("the server variable", variable["query"])]:
        if title != "the server variable" and "$server" not in text:
            bad.append(f"{title}: no $server in {text}")
        if "${prefix}zentu.whois." not in text:
            bad.append(f"{title}: no ${{prefix}} before zentu.whois in {text}")
        for pattern in patterns(interpolated(text, "*")):
            if not fnmatch.filter(paths, pattern):
                bad.append(f"{title}: no series {pattern}")
    if bad:
        sys.exit("the dashboard names what carbon-cache never stored, or ignores a variable:\n  "
                 + "\n  ".join(bad))
    values = variable_values(url, variable, prefix)
    if values != sorted(NODES.values()):
        sys.exit(f"the server variable: {values}, expected {sorted(NODES.values())}")
    print(f"the server variable, prefix '{prefix}': {len(values)} servers as expected")
    for title, panel in panels.items():
        # Grafana draws a panel repeated per server once for each server, $server as that one.
        nodes = values if panel.get("repeat") == "server" else [None]
        for node in nodes:
            target = interpolated(panel["targets"][0]["target"], node or "*")
            got = render(url, target, start, until)
            differences = check_panel(panel, got, node, whisper_dir, start, until)
            if differences:
                sys.exit(f"{title}, $server {node or 'All'}: {target}\n  "
                         + "\n  ".join(differences))
        print(f"{title}: {len(nodes)} panel(s) as expected")


if __name__ == "__main__":
    main(*sys.argv[1:])
