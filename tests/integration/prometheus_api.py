"""One instant query of Prometheus' HTTP API (/api/v1/query), its samples one a line.

Usage: prometheus_api.py URL EXPR
       prometheus_api.py URL --targets

Prints each sample of the result as its labels (without the metric name), sorted, in the form
name="value" joined by commas, a space and the value; the lines sorted. With --targets, prints
each active target whose last scrape failed (/api/v1/targets): its labels and its last error.
Exits with status 1 and
the error on standard error when Prometheus refuses the query or cannot be reached within 5 s.
"""

import json
import sys
import urllib.error
import urllib.parse
import urllib.request


def get(url, what):
    try:
        with urllib.request.urlopen(url, timeout=5) as response:
            answer = json.load(response)
    except (urllib.error.URLError, OSError, ValueError) as error:
        sys.exit(f"{what}: {error}")
    if answer.get("status") != "success":
        sys.exit(f"{what}: {answer}")
    return answer


def main(url, expr):
    if expr == "--targets":
        answer = get(f"{url}/api/v1/targets?state=active", "targets")
        for target in answer["data"]["activeTargets"]:
            if target["health"] != "up":
                print(f"{target['labels']}: {target['health']}: {target['lastError']}")
        return
    answer = get(f"{url}/api/v1/query?{urllib.parse.urlencode({'query': expr})}", f"query {expr}")
    lines = []
    for sample in answer["data"]["result"]:
        labels = ",".join(f'{name}="{value}"' for name, value in sorted(sample["metric"].items())
                          if name != "__name__")
        lines.append(f"{labels} {sample['value'][1]}")
    for line in sorted(lines):
        print(line)


if __name__ == "__main__":
    main(*sys.argv[1:])
