"""A day of zentu-whois-textfile's files in a real Prometheus, and the dashboards over that day.

Usage: grafana_day.py openmetrics DAY_DIR            (prints an OpenMetrics file)
       grafana_day.py compare PROMETHEUS_DASHBOARD PROMETHEUS_URL GRAPHITE_DASHBOARD GRAPHITE_URL
                      FROM UNTIL

DAY_DIR holds a folder per minute of the day, named by its Unix second, with the files
zentu-whois-textfile wrote then: openmetrics gives every sample stamped with that second, as a
scrape a minute would have found it, for promtool tsdb create-blocks-from openmetrics (which has
no staleness markers: a series a file drops is still found for 5 minutes, as Prometheus's
lookback finds it, where a scrape would have marked it stale). compare evaluates the Prometheus
dashboard's Uptime and Last probe (instant, at UNTIL, $__range 1d) and its Response time (over
the day, a step a minute) in the Prometheus at PROMETHEUS_URL, and the Graphite dashboard's
Uptime and Response time in the graphite-web at GRAPHITE_URL over FROM to UNTIL, $server as All;
prints each server's uptime and last probe, and exits 1 when the two uptimes differ, when a
response time is drawn at a minute the server was down, or when a last probe is not the day's
last minute.
"""

import json
import os
import sys
import urllib.parse
import urllib.request

from promtool_series import samples


def openmetrics(day_dir):
    families = {}
    for stamp in sorted(os.listdir(day_dir), key=int):
        folder = os.path.join(day_dir, stamp)
        for name in sorted(os.listdir(folder)):
            for series, value in samples(os.path.join(folder, name)).items():
                family = series.partition("{")[0]
                families.setdefault(family, {}).setdefault(series, []).append((stamp, value))
    for family in sorted(families):
        print(f"# TYPE {family} gauge")
        for series, points in sorted(families[family].items()):
            for stamp, value in points:
                print(f"{series} {value} {stamp}")
    print("# EOF")


def get(url):
    with urllib.request.urlopen(url, timeout=60) as answer:
        return json.load(answer)


def promql(url, expr, **params):
    kind = "query_range" if "step" in params else "query"
    query = urllib.parse.urlencode({"query": expr, **params})
    found = get(f"{url}/api/v1/{kind}?{query}")["data"]["result"]
    return {r["metric"].get("server", ""): r.get("values") or [r["value"]] for r in found}


def graphite(url, target, start, until):
    query = urllib.parse.urlencode({"target": target, "from": start, "until": until,
                                    "format": "json"})
    return {s["target"]: [(t, v) for v, t in s["datapoints"] if v is not None]
            for s in get(f"{url}/render?{query}")}


def compare(prometheus_dashboard, prometheus, graphite_dashboard, graphite_url, start, until):
    start, until = int(start), int(until)
    with open(prometheus_dashboard, encoding="utf-8") as file:
        panels = {p["title"]: p["targets"][0] for p in json.load(file)["panels"]}
    with open(graphite_dashboard, encoding="utf-8") as file:
        targets = {p["title"]: p["targets"][0]["target"] for p in json.load(file)["panels"]}

    def expr(title):
        return panels[title]["expr"].replace("$server", ".+").replace("$__range", "1d")

    def target(title):
        return (targets[title].replace("${prefix}", "").replace("$server", "*")
                .replace("${__range_s}", str(until - start)))

    uptime = promql(prometheus, expr("Uptime"), time=until)
    age = promql(prometheus, expr("Last probe"), time=until)
    available = promql(prometheus, 'zentu_whois_available', start=start + 60, end=until,
                       step=60)
    replies = promql(prometheus, expr("Response time"), start=start + 60, end=until, step=60)
    graphite_uptime = graphite(graphite_url, target("Uptime"), start, until)
    graphite_replies = graphite(graphite_url, target("Response time"), start, until)
    bad = []
    for server in sorted(uptime):
        node = server.replace(".", "_")
        theirs = [v for _, v in graphite_uptime.get(node, [])]
        ours = float(uptime[server][0][1])
        print(f"{server}: uptime {ours:.6f} (Prometheus), {theirs} (Graphite), last probe "
              f"{age[server][0][1]} s ago, {len(replies.get(server, []))} response times, "
              f"{len(graphite_replies.get(node, []))} in Graphite")
        if len(theirs) != 1 or abs(theirs[0] - ours) > 1e-9:
            bad.append(f"{server}: uptime {ours} in Prometheus, {theirs} in Graphite")
        if float(age[server][0][1]) != 0:
            bad.append(f"{server}: last probe {age[server][0][1]} s before the day's last minute")
        down = {t for t, v in available[server] if v != "1"}
        drawn_down = [t for t, _ in replies.get(server, []) if t in down]
        graphite_down = [t for t, _ in graphite_replies.get(node, []) if t in down]
        if drawn_down or graphite_down or not down:
            bad.append(f"{server}: response times at minutes it was down: {drawn_down} "
                       f"(Prometheus), {graphite_down} (Graphite), of {len(down)}")
    if sorted(uptime) != sorted(available) or not uptime:
        bad.append(f"uptime of {sorted(uptime)}, servers {sorted(available)}")
    if bad:
        sys.exit("\n".join(bad))


if __name__ == "__main__":
    {"openmetrics": openmetrics, "compare": compare}[sys.argv[1]](*sys.argv[2:])
