"""The Graphite dashboard's targets through graphite-web's render API, against the whisper files.

Usage: grafana_render.py DASHBOARD WHISPER_DIR URL FROM UNTIL

WHISPER_DIR is what carbon-cache stored from zentu-whois-graphite -X for the scripted servers of
grafana_graphite_test.sh, probed in the rounds OUTCOMES lists; URL is graphite-web's. Checks the
form Grafana imports (grafana_dashboard.py), and that every path a target or the server variable
names matches series in WHISPER_DIR, then evaluates each panel's target as the dashboard holds it,
$server as "All" (*), by the render API (format=json, FROM to UNTIL) and compares the datapoints
with those the panel must show: availability, response time and phases as whisper holds them (and
as the servers were scripted), and the servers down at the end with the points since their last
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
}
# Per role, each round's outcome: 1 alive, else the stage the failed probe stopped in.
ROUNDS = 12
OUTCOMES = {
    "alive": [1] * ROUNDS,
    "dead": ["connect"] * ROUNDS,
    "slow": [1] * ROUNDS,
    "flapping": [1, 1, "connect", "connect", "connect", "connect", 1, 1, 1, "expect", "connect",
                 "connect"],
    "unknown": ["lookup"] * ROUNDS,
}
PHASES = ["resolve", "connect", "firstbyte", "transfer"]


def render(url, target, start, until):
    """The render API's series for target: {name: [(time, value)] of the non-null points}."""
    query = urllib.parse.urlencode({"target": target, "from": start, "until": until,
                                    "format": "json"})
    with urllib.request.urlopen(f"{url}/render?{query}", timeout=30) as answer:
        series = json.load(answer)
    return {s["target"]: [(t, v) for v, t in s["datapoints"] if v is not None] for s in series}


def variable_values(url, variable):
    """The server variable's values: its query through the find API, kept by its regex."""
    query = urllib.parse.urlencode({"query": variable["query"]})
    with urllib.request.urlopen(f"{url}/metrics/find?{query}", timeout=30) as answer:
        texts = [node["text"] for node in json.load(answer)]
    keep = re.compile(variable["regex"].strip("/"))
    return sorted(text for text in texts if keep.search(text))


def stored(whisper_dir, path, start, until):
    """The whisper file's non-null points of a dotted path: [(time, value)]."""
    (begin, _, step), values = whisper.fetch(
        os.path.join(whisper_dir, *path.split(".")) + ".wsp", start, until)
    return [(begin + i * step, v) for i, v in enumerate(values) if v is not None]


def tree(whisper_dir):
    """Every dotted path of the tree: the series and the folders above them."""
    paths = set()
    for folder, _, files in os.walk(whisper_dir):
        relative = os.path.relpath(folder, whisper_dir)
        base = "" if relative == "." else relative.replace(os.sep, ".")
        if base:
            paths.add(base)
        paths |= {f"{base}.{f[:-4]}".lstrip(".") for f in files if f.endswith(".wsp")}
    return paths


def patterns(text):
    """The path patterns a target names, $server as *, and %. of applyByNode as the node's path."""
    text = text.replace("$server", "*").replace('"%"', "")
    found = re.findall(r"zentu\.whois(?:\.[\w*]+)*", text)
    found += ["zentu.whois.*." + p for p in re.findall(r"%\.([\w*.]+)", text)]
    return found


def down_for(points, start, until, step):
    """Every second from start to until: the points since the last good probe x 60, as the panel's
    target computes it (each gap holding the value before it), None before the first probe."""
    values, last, down, at_up = {}, None, 0, None
    given = dict(points)
    for time in range(start - start % step + step, until + 1, step):
        last = given.get(time, last)
        if last is None:
            continue
        down += 1 - last
        at_up = down if last == 1 else at_up
        values[time] = (down - (at_up or 0)) * 60
    return values


def check_panel(title, got, whisper_dir, start, until, step):
    """The differences of one panel's series from those it must show."""
    def whisper_of(role, leaf):
        return stored(whisper_dir, f"zentu.whois.{NODES[role]}.{leaf}", start, until)
    want = {}
    if title == "Availability":
        for role, node in NODES.items():
            want[node] = whisper_of(role, "available")
            if [v for _, v in want[node]] != [1 if o == 1 else 0 for o in OUTCOMES[role]]:
                return [f"{node}: whisper holds {want[node]}, the servers were {OUTCOMES[role]}"]
    elif title == "Response time":
        # Only a probe that read its reply whole has a duration: a server none of whose probes
        # did has no series at all.
        for role, node in NODES.items():
            read = [o for o in OUTCOMES[role] if o in (1, "expect")]
            if not read:
                continue
            want[node] = whisper_of(role, "duration")
            slow = [v >= 1000 for _, v in want[node]] if role == "slow" else []
            if len(want[node]) != len(read) or not all(slow):
                return [f"{node}: whisper holds durations {want[node]}"]
    elif title == "Phases of the probe":
        for role in ("alive", "slow", "flapping"):
            read = [o for o in OUTCOMES[role] if o in (1, "expect")]
            for phase in PHASES:
                want[f"{NODES[role]}.time_{phase}"] = whisper_of(role, f"time_{phase}")
                if len(want[f"{NODES[role]}.time_{phase}"]) != len(read):
                    return [f"{NODES[role]}.time_{phase}: {want[f'{NODES[role]}.time_{phase}']}"]
    elif title == "Where a failed probe stopped":
        for role, node in NODES.items():
            for (time, _), outcome in zip(whisper_of(role, "available"), OUTCOMES[role]):
                if outcome != 1:
                    want.setdefault(f"{node}.{outcome}", []).append((time, 1.0))
    elif title == "Servers down now":
        for role, node in NODES.items():
            values = down_for(whisper_of(role, "available"), start, until, step)
            if OUTCOMES[role][-1] != 1:
                want[node] = sorted(values.items())
    if set(got) != set(want):
        return [f"series {sorted(got)}, expected {sorted(want)}"]
    return [f"{name}: {got[name]}, expected {want[name]}"
            for name in sorted(want) if got[name] != want[name]]


def main(dashboard_path, whisper_dir, url, start, until):
    start, until = int(start), int(until)
    with open(dashboard_path, encoding="utf-8") as file:
        dashboard = json.load(file)
    bad = check_form(dashboard, "graphite")
    if bad:
        sys.exit("the dashboard is not in the form Grafana imports:\n  " + "\n  ".join(bad))
    paths = tree(whisper_dir)
    targets = {p["title"]: p["targets"][0]["target"] for p in dashboard["panels"]}
    (variable,) = [v for v in dashboard["templating"]["list"] if v["name"] == "server"]
    bad = []
    for title, text in list(targets.items()) + [("the server variable", variable["query"])]:
        if title != "the server variable" and "$server" not in text:
            bad.append(f"{title}: no $server in {text}")
        for pattern in patterns(text):
            if not fnmatch.filter(paths, pattern):
                bad.append(f"{title}: no series {pattern}")
    if bad:
        sys.exit("the dashboard names what carbon-cache never stored, or ignores $server:\n  "
                 + "\n  ".join(bad))
    step = whisper.info(os.path.join(whisper_dir, "zentu", "whois", NODES["alive"],
                                     "available.wsp"))["archives"][0]["secondsPerPoint"]
    values = variable_values(url, variable)
    if values != sorted(NODES.values()):
        sys.exit(f"the server variable: {values}, expected {sorted(NODES.values())}")
    print(f"the server variable: {len(values)} servers as expected")
    for title, target in targets.items():
        got = render(url, target.replace("$server", "*"), start, until)
        differences = check_panel(title, got, whisper_dir, start, until, step)
        if differences:
            sys.exit(f"{title}: {target}\n  " + "\n  ".join(differences))
        print(f"{title}: {len(got)} series as expected")


if __name__ == "__main__":
    main(*sys.argv[1:])
