"""The Prometheus configuration of a test, made from the shipped scrape jobs of
zentu-whois-exporter (examples/prometheus/exporter-scrape.yml).

Usage: exporter_scrape.py SHIPPED INTERVAL [--site NAME ADDRESS [CA USER PASSWORD_FILE]]...

Prints the configuration: the shipped jobs with only their scrape interval (and a timeout no
longer than it) set to INTERVAL; then, for each --site, a copy of every job for the exporter at
ADDRESS, as a second vantage point is added (docs/monitoring.md, Vantage points): named
JOB_NAME, its vantage label NAME, its job label the shipped one; over HTTPS with the CA file
and basic auth when CA, USER and PASSWORD_FILE are given.
"""

import copy
import sys

import yaml

SHIPPED_ADDRESS = "127.0.0.1:9843"
SHIPPED_VANTAGE = "local"


def with_interval(job, interval):
    job = dict(job, scrape_interval=interval)
    job["scrape_timeout"] = interval
    return job


def for_site(job, name, address, tls):
    """The copy of a shipped job for the exporter of one more site."""
    site = copy.deepcopy(job)
    site["job_name"] = f"{job['job_name']}_{name}"
    replaced = 0
    for rule in site.get("relabel_configs", []):
        if rule.get("target_label") == "__address__" and rule["replacement"] == SHIPPED_ADDRESS:
            rule["replacement"], replaced = address, replaced + 1
        if rule.get("target_label") == "vantage":
            rule["replacement"] = name
    for group in site.get("static_configs", []):
        if group["targets"] == [SHIPPED_ADDRESS]:
            group["targets"], replaced = [address], replaced + 1
        if "vantage" in group.get("labels", {}):
            group["labels"]["vantage"] = name
    if replaced != 1:
        sys.exit(f"job {job['job_name']}: the exporter's address {SHIPPED_ADDRESS} is not where"
                 " the test expects it")
    site.setdefault("relabel_configs", []).append(
        {"target_label": "job", "replacement": job["job_name"]})
    if tls:
        ca, user, password_file = tls
        site["scheme"] = "https"
        site["tls_config"] = {"ca_file": ca}
        site["basic_auth"] = {"username": user, "password_file": password_file}
    return site


def main(argv):
    shipped_path, interval, rest = argv[0], argv[1], argv[2:]
    with open(shipped_path, encoding="utf-8") as file:
        shipped = yaml.safe_load(file)
    jobs = [with_interval(job, interval) for job in shipped["scrape_configs"]]
    sites = []
    while rest:
        if rest[0] != "--site" or len(rest) < 3:
            sys.exit(__doc__)
        end = 3
        while end < len(rest) and rest[end] != "--site":
            end += 1
        if end not in (3, 6):
            sys.exit(__doc__)
        sites.append((rest[1], rest[2], rest[3:end] or None))
        rest = rest[end:]
    local = list(jobs)
    for name, address, tls in sites:
        jobs += [for_site(job, name, address, tls) for job in local]
    print(yaml.safe_dump({"scrape_configs": jobs}, sort_keys=False), end="")


if __name__ == "__main__":
    main(sys.argv[1:])
