"""A promtool rule test of the Prometheus dashboard's queries, over the files of scripted probes.

Usage: grafana_promql.py DASHBOARD ROUNDS_DIR EXPORTED_DIR

ROUNDS_DIR holds one folder per server role (alive, dead, slow, flapping, unknown), each with the
files zentu-whois-textfile wrote in probe rounds 0.prom, 1.prom, ...: a scrape a minute finds round
N at N minutes. EXPORTED_DIR holds the same for zentu-whois-exporter's answers to /probe in the
same rounds, which a scrape of the shipped job labels with the server as instance, job
zentu_whois and vantage local. Checks first the form Grafana imports (grafana_dashboard.py), and
that every metric and label name the dashboard's queries, legends and variables use is one the
files or answers hold (exit status 1 and the names on standard error if not); then prints a
promtool test file whose promql_expr_test evaluates each panel's query, as the dashboard holds it
with $server as "All" (.+), and the server list's query, at each round, and expects the samples
the scripted servers must give: availability, response time and phases as the files and answers
hold them, the stage a failed probe stopped in, the servers down with their failed probes in a
row x 60 s (the files) or the time since their last good probe, or their first (the answers),
and every server in the list.
"""

import json
import os
import re
import sys

from grafana_dashboard import check_form
from promtool_series import labelled, samples

SERVERS = {
    "alive": "127.0.0.2",
    "dead": "127.0.0.3",
    "slow": "127.0.0.4",
    "flapping": "127.0.0.5",
    "unknown": "whois.unknown.example",
}
# Per role and round: 1 alive, or the stage the failed probe stopped in.
OUTCOMES = {
    "alive": [1, 1, 1, 1, 1, 1],
    "dead": ["connect"] * 6,
    "slow": [1, 1, 1, 1, 1, 1],
    "flapping": [1, "connect", 1, 1, "expect", "connect"],
    "unknown": ["lookup"] * 6,
}
PANELS = [
    "Availability",
    "Response time",
    "Phases of the probe",
    "Where a failed probe stopped",
    "Servers down now",
]
PROMQL_WORDS = {"and", "or", "unless", "by", "without", "on", "ignoring", "group_left",
                "group_right", "bool", "offset"}


def queries(dashboard):
    """{panel title: expr} of the dashboard, and the server variable's query."""
    found = {}
    for panel in dashboard["panels"]:
        (target,) = panel["targets"]
        found[panel["title"]] = (target["expr"], target.get("legendFormat", ""))
    (variable,) = [v for v in dashboard["templating"]["list"] if v["name"] == "server"]
    return found, variable["query"]


def exported_labels(role):
    """The labels a scrape of the shipped job adds to the exporter's answer for role."""
    return f'instance="{SERVERS[role]}",job="zentu_whois",vantage="local"'


def names_used(text):
    """The metric names and the label names a query, legend or variable query uses."""
    labels = set(re.findall(r"{{\s*(\w+)\s*}}", text))
    labels |= set(re.findall(r"(\w+)\s*(?:=~|!~|!=|=)\s*\"", text))
    for group in re.findall(r"\b(?:by|without|on|ignoring)\s*\(([^)]*)\)", text):
        labels |= {name.strip() for name in group.split(",") if name.strip()}
    labels |= set(re.findall(r"label_values\([^,]*,\s*(\w+)\)", text))
    grouping = r"\b(?:by|without|on|ignoring)\s*\([^)]*\)"
    bare = re.sub(r"\"[^\"]*\"|{{[^}]*}}|{[^}]*}|\[[^\]]*\]|" + grouping, " ", text)
    metrics = {word for word in re.findall(r"\b[a-zA-Z_:][\w:]*\b(?!\s*\()", bare)
               if word not in PROMQL_WORDS and word != "label_values" and word not in labels}
    return metrics, labels


def names_written(scrapes):
    """The metric names and label names the scrapes hold."""
    metrics, labels = set(), set()
    for scrape in scrapes:
        for series in scrape:
            name, _, rest = series.partition("{")
            metrics.add(name)
            labels |= set(re.findall(r"(\w+)=\"", rest))
    return metrics, labels


def check_names(found, variable, scrapes):
    """Exits with the names that no scrape holds, and the queries that ignore the variable."""
    metrics, labels = names_written(scrapes)
    bad = []
    variable = variable.removeprefix("query_result(").removesuffix(")")
    for where, text in [(title, f"{expr} {legend}") for title, (expr, legend) in found.items()] + [
            ("the server variable", variable)]:
        used_metrics, used_labels = names_used(text)
        bad += [f"{where}: metric {m}" for m in sorted(used_metrics - metrics)]
        bad += [f"{where}: label {l}" for l in sorted(used_labels - labels)]
    bad += [f"{title}: no $server in {expr}"
            for title, (expr, _) in found.items() if "$server" not in expr]
    if set(found) != set(PANELS):
        bad.append(f"panels {sorted(found)}, expected {sorted(PANELS)}")
    if bad:
        sys.exit("the dashboard names what no file of zentu-whois-textfile nor answer of"
                 " zentu-whois-exporter holds, or ignores $server:\n  " + "\n  ".join(bad))


def expected(title, rounds, role, n):
    """The samples the panel's query gives for role at round n: (labels, value) pairs."""
    server, outcome = SERVERS[role], OUTCOMES[role][n]
    values = rounds[role][n]
    failures = 0
    for earlier in OUTCOMES[role][: n + 1]:
        failures = 0 if earlier == 1 else failures + 1
    if title == "Availability":
        return [(f'zentu_whois_available{{server="{server}"}}', "1" if outcome == 1 else "0")]
    if title == "Response time":
        key = f'zentu_whois_duration_seconds{{server="{server}"}}'
        # A probe without a whole reply has no response time at all: a gap, not a 0.
        if outcome in ("connect", "lookup"):
            assert key not in values, f"{role} round {n}: {key} {values[key]}"
            return []
        if role == "slow":
            assert float(values[key]) >= 1, f"{role} round {n}: {key} {values[key]}"
        return [(key, values[key])]
    if title == "Phases of the probe":
        if outcome in ("connect", "lookup"):
            return []
        return [(key, values[key]) for key in sorted(values)
                if key.startswith("zentu_whois_phase_seconds{")]
    if title == "Where a failed probe stopped":
        if outcome == 1:
            return []
        return [(f'zentu_whois_failure_stage{{server="{server}",stage="{outcome}"}}', "1")]
    return [(f'{{server="{server}"}}', str(failures * 60))] if failures else []


def expected_exported(title, exported, role, n):
    """The samples the panel's query gives for the exporter's answer for role at round n."""
    server, outcome = SERVERS[role], OUTCOMES[role][n]
    labels = f'{exported_labels(role)},server="{server}"'
    values = exported[role][n]
    if title == "Availability":
        return [(f"probe_success{{{labels}}}", "1" if outcome == 1 else "0")]
    if title == "Response time":
        key = f"probe_duration_seconds{{{exported_labels(role)}}}"
        if role == "slow":
            assert float(values[key]) >= 1, f"{role} round {n}: {key} {values[key]}"
        return [(f"probe_duration_seconds{{{labels}}}", values[key])]
    if title == "Phases of the probe":
        phases = [(key.replace("}", f',server="{server}"}}'), values[key]) for key in sorted(values)
                  if key.startswith("zentu_whois_phase_seconds{")]
        assert len(phases) == (0 if outcome in ("connect", "lookup") else 4), f"{role} round {n}"
        return phases
    if title == "Where a failed probe stopped":
        if outcome == 1:
            return []
        return [(f'zentu_whois_failure_stage{{{labels},stage="{outcome}"}}', "1")]
    if outcome == 1:
        return []
    good = [k for k in range(n) if OUTCOMES[role][k] == 1]
    return [(f"{{{labels}}}", str((n - (good[-1] if good else 0)) * 60))]


def quoted(text):
    return "'" + text.replace("'", "''") + "'"


def read_rounds(folder, with_labels):
    """{role: [the samples of each round]} of the files in folder/ROLE/N.prom."""
    found = {}
    for role in SERVERS:
        labels = with_labels(role)
        found[role] = [{labelled(series, labels): value for series, value
                        in samples(os.path.join(folder, role, f"{n}.prom")).items()}
                       for n in range(len(OUTCOMES[role]))]
    return found


def print_series(rounds):
    """The input_series of every series in rounds, a scrape a round."""
    names = {series for role in SERVERS for scrape in rounds[role] for series in scrape}
    for series in sorted(names):
        role = next(r for r in SERVERS if any(series in scrape for scrape in rounds[r]))
        values, seen = [], False
        for scrape in rounds[role]:
            seen = seen or series in scrape
            values.append(scrape.get(series, "stale" if seen else "_"))
        print(f"      - series: {quoted(series)}\n        values: '{' '.join(values)}'")


def print_test(expr, n, want):
    print(f"      - expr: {quoted(expr)}\n        eval_time: {n}m\n        exp_samples:"
          + ("" if want else " []"))
    for labels, value in want:
        print(f"          - labels: {quoted(labels)}\n            value: {value}")


def main(dashboard_path, rounds_dir, exported_dir):
    with open(dashboard_path, encoding="utf-8") as file:
        dashboard = json.load(file)
    bad = check_form(dashboard, "prometheus")
    if bad:
        sys.exit("the dashboard is not in the form Grafana imports:\n  " + "\n  ".join(bad))
    found, variable = queries(dashboard)
    rounds = read_rounds(rounds_dir, lambda role: "")
    exported = read_rounds(exported_dir, exported_labels)
    check_names(found, variable, [scrape for data in (rounds, exported) for role in SERVERS
                                  for scrape in data[role]])
    print("rule_files: []\nevaluation_interval: 1m\ntests:\n  - interval: 1m\n    input_series:")
    print_series(rounds)
    print_series(exported)
    print("    promql_expr_test:")
    for title in PANELS:
        expr = found[title][0].replace("$server", ".+")
        for n in range(6):
            print_test(expr, n, [pair for role in SERVERS for pair in
                                 expected(title, rounds, role, n)
                                 + expected_exported(title, exported, role, n)])
    # The server list: each server once, seen through the files and the answers both.
    listed = variable.removeprefix("query_result(").removesuffix(")")
    for n in range(6):
        print_test(listed, n, [(f'{{server="{SERVERS[role]}"}}', "2") for role in SERVERS])


if __name__ == "__main__":
    main(*sys.argv[1:])
