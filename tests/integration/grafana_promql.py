"""A promtool rule test of the Prometheus dashboard's queries, over the files of scripted probes.

Usage: grafana_promql.py DASHBOARD ROUNDS_DIR EXPORTED_DIR

ROUNDS_DIR holds one folder per server role (alive, dead, slow, flapping, unknown, stopped, and
port and named: the alive one's host on another port and under a --name), each with the files
zentu-whois-textfile wrote in probe rounds 0.prom, 1.prom, ... (for a round without a probe, the
file as the last probe left it): a scrape a minute finds round N at N minutes, the probes stamped
so. EXPORTED_DIR holds the same for zentu-whois-exporter's answers to /probe in the same rounds
(none for a round without a probe: the scrape failed, up is 0; none for port and named, which only
zentu-whois-textfile probes), which a scrape of the shipped job labels with the server as instance,
job zentu_whois and vantage local. Checks first the form Grafana imports (grafana_dashboard.py),
that a stacked panel is drawn once per server, and that every metric and label name the dashboard's
queries, legends and variables use is one the files or answers hold (exit status 1 and the names on
standard error if not), and that the legends, rendered as Grafana renders a legend format (a label
the series lacks as nothing), give each series of a panel's answer a legend of its own; then prints
a promtool test file whose promql_expr_test evaluates each panel's query, as the dashboard holds it
with $server as "All" (.+), or as each server for a panel repeated per server, $__range as 1h, and
the server list's query, at each round, and expects the samples the scripted servers must give:
availability (stale, 2, once the last probe is more than 180 s old or the scrape failed), response
time only of the probes that found the server up, uptime, the age of the last probe, the phases,
the stage a failed probe stopped in, the servers down with their failed probes in a row x 60 s (the
files) or the time since their last good probe, or their first (the answers), and every server in
the list.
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
    "stopped": "127.0.0.6",
    "port": "127.0.0.2",
    "named": "127.0.0.2",
}
# The labels of a role's files past server=, for the roles only zentu-whois-textfile probes.
TEXTFILE_ONLY = {"port": ',port="4343"', "named": ',name="whois-b"'}
# Per role and round: 1 alive, None no probe, or the stage the failed probe stopped in.
OUTCOMES = {
    "alive": [1, 1, 1, 1, 1, 1],
    "dead": ["connect"] * 6,
    "slow": [1, 1, 1, 1, 1, 1],
    "flapping": [1, "connect", 1, 1, "expect", "connect"],
    "unknown": ["lookup"] * 6,
    "stopped": [1, 1, None, None, None, None],
    "port": [1, 1, 1, 1, 1, 1],
    "named": [1, 1, 1, 1, 1, 1],
}
# A reply read whole: the probes that write a response time and phases.
READ = (1, "expect")
PANELS = [
    "Availability",
    "Response time",
    "Uptime",
    "Last probe",
    "Phases of the probe: $server",
    "Where a failed probe stopped",
    "Servers down now",
]
# The dashboard's time range, for $__range: longer than the six rounds.
RANGE = "1h"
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


def last_probe(role, n):
    """The round of the last probe of role up to round n."""
    return max(k for k in range(n + 1) if OUTCOMES[role][k] is not None)


def expected(title, rounds, role, n):
    """The samples the panel's query gives for role's file at round n: (labels, value) pairs.
    Without a probe the file stays as the last probe wrote it, and is scraped as it is."""
    server, probed = f'server="{SERVERS[role]}"{TEXTFILE_ONLY.get(role, "")}', last_probe(role, n)
    outcome, values, plain = OUTCOMES[role][probed], rounds[role][n], f"{{{server}}}"
    failures = 0
    for earlier in OUTCOMES[role][: n + 1]:
        if earlier is not None:
            failures = 0 if earlier == 1 else failures + 1
    duration = f"zentu_whois_duration_seconds{plain}"
    assert (duration in values) == (outcome in READ), f"{role} round {n}: {values}"
    if title == "Availability":
        if (n - probed) * 60 > 180:
            return [(plain, "2")]
        return [(f"zentu_whois_available{plain}", "1" if outcome == 1 else "0")]
    if title == "Response time":
        if role == "slow":
            assert float(values[duration]) >= 1, f"{role} round {n}: {values[duration]}"
        return [(duration, values[duration])] if outcome == 1 else []
    if title == "Uptime":
        up = [1 if OUTCOMES[role][last_probe(role, k)] == 1 else 0 for k in range(n + 1)]
        return [(plain, repr(sum(up) / len(up)))]
    if title == "Last probe":
        return [(plain, str((n - probed) * 60))]
    if title == "Phases of the probe: $server":
        if outcome not in READ:
            return []
        return [(key, values[key]) for key in sorted(values)
                if key.startswith("zentu_whois_phase_seconds{")]
    if title == "Where a failed probe stopped":
        if outcome == 1:
            return []
        return [(f'zentu_whois_failure_stage{{{server},stage="{outcome}"}}', "1")]
    return [(plain, str(failures * 60))] if failures else []


def expected_exported(title, exported, role, n):
    """The samples the panel's query gives for the exporter's answer for role at round n; None
    for no answer, a scrape that failed (up 0)."""
    if role in TEXTFILE_ONLY:
        return []
    server, outcome = SERVERS[role], OUTCOMES[role][n]
    labels = f'{exported_labels(role)},server="{server}"'
    values = exported[role][n]
    answered = [k for k in range(n + 1) if OUTCOMES[role][k] is not None]
    if title == "Availability":
        if outcome is None:
            return [(f"{{{labels}}}", "2")]
        return [(f"probe_success{{{labels}}}", "1" if outcome == 1 else "0")]
    if title == "Uptime":
        up = [1 if OUTCOMES[role][k] == 1 else 0 for k in answered]
        return [(f"{{{labels}}}", repr(sum(up) / len(up)))]
    if title == "Last probe":
        return [(f"{{{labels}}}", str((n - answered[-1]) * 60))]
    if outcome is None:
        return []
    if title == "Response time":
        key = f"probe_duration_seconds{{{exported_labels(role)}}}"
        if role == "slow":
            assert float(values[key]) >= 1, f"{role} round {n}: {key} {values[key]}"
        return [(f"probe_duration_seconds{{{labels}}}", values[key])] if outcome == 1 else []
    if title == "Phases of the probe: $server":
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
    """{role: [the samples of each round]} of the files in folder/ROLE/N.prom, none where there is
    no file."""
    found = {}
    for role in SERVERS:
        labels = with_labels(role)
        found[role] = []
        for n in range(len(OUTCOMES[role])):
            path = os.path.join(folder, role, f"{n}.prom")
            found[role].append({labelled(series, labels): value for series, value
                                in (samples(path) if os.path.exists(path) else {}).items()})
    return found


def read_exported(folder):
    """read_rounds of the exporter's answers, with the up that Prometheus writes for each scrape
    of the shipped job: 1 with an answer, 0 without."""
    found = read_rounds(folder, exported_labels)
    for role, scrapes in found.items():
        for scrape in scrapes if role not in TEXTFILE_ONLY else []:
            scrape[f"up{{{exported_labels(role)}}}"] = "1" if scrape else "0"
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


def legend(legend_format, labels):
    """The legend Grafana draws for a series of labels (name="value" pairs in braces): each
    {{name}} replaced by the label's value, by nothing where the series has no such label."""
    values = dict(re.findall(r'(\w+)="([^"]*)"', labels.partition("{")[2]))
    return re.sub(r"{{\s*(\w+)\s*}}", lambda m: values.get(m[1], ""), legend_format)


def check_legends(tests):
    """Exits with the series that share a legend with another series of the same answer."""
    bad = []
    for title, legend_format, _, n, want in tests:
        drawn = {}
        for labels, _ in want:
            drawn.setdefault(legend(legend_format, labels), []).append(labels)
        bad += [f"{title} at {n}m: {shared!r} for {', '.join(series)}"
                for shared, series in drawn.items() if len(series) > 1]
    if bad:
        sys.exit("series that the dashboard's legends do not tell apart:\n  " + "\n  ".join(bad))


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
    # A stack is one panel's series: a stacked panel must be drawn once per server.
    repeats = {p["title"]: p.get("repeat") == "server" for p in dashboard["panels"]}
    stacked = [p["title"] for p in dashboard["panels"] if p["fieldConfig"]["defaults"].get(
        "custom", {}).get("stacking", {}).get("mode", "none") != "none" and not repeats[p["title"]]]
    if stacked:
        sys.exit(f"{stacked}: stacks the series of every server into one; repeat it per server")
    rounds = read_rounds(rounds_dir, lambda role: "")
    exported = read_exported(exported_dir)
    check_names(found, variable, [scrape for data in (rounds, exported) for role in SERVERS
                                  for scrape in data[role]])
    tests = []
    for title in PANELS:
        # Grafana draws a panel repeated per server once for each server, $server as that one
        # (its dots escaped, as Grafana escapes a value for =~), else once, $server as All.
        servers = list(dict.fromkeys(SERVERS.values()))
        repeated = ([[role for role in SERVERS if SERVERS[role] == server] for server in servers]
                    if repeats[title] else [list(SERVERS)])
        for roles in repeated:
            value = SERVERS[roles[0]].replace(".", "\\\\.") if repeats[title] else ".+"
            expr = found[title][0].replace("$server", value).replace("$__range", RANGE)
            for n in range(6):
                tests.append((title, found[title][1], expr, n, [
                    pair for role in roles for pair in expected(title, rounds, role, n)
                    + expected_exported(title, exported, role, n)]))
    check_legends(tests)
    print("rule_files: []\nevaluation_interval: 1m\ntests:\n  - interval: 1m\n    input_series:")
    print_series(rounds)
    print_series(exported)
    print("    promql_expr_test:")
    for _, _, expr, n, want in tests:
        print_test(expr, n, want)
    # The server list: each server once, seen through the files and the answers (while any), a
    # series a file and an answer.
    listed = variable.removeprefix("query_result(").removesuffix(")")
    for n in range(6):
        print_test(listed, n, [(f'{{server="{server}"}}', str(sum(
            1 + (role not in TEXTFILE_ONLY and OUTCOMES[role][n] is not None)
            for role in SERVERS if SERVERS[role] == server))) for server in servers])


if __name__ == "__main__":
    main(*sys.argv[1:])
