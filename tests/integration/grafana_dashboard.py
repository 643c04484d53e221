"""The form both Grafana dashboards share, for their tests: what Grafana 10 and 11 import.

check_form(dashboard, kind) gives the differences from it: schemaVersion 39, no id, every panel
and target on the data-source variable ${datasource} (no fixed data-source uid), that variable of
the kind (prometheus or graphite), and a server variable that takes several servers, has All,
and starts at All.
"""

SCHEMA_VERSION = 39


def check_form(dashboard, kind):
    """The differences of dashboard from the form: a list of texts, empty when none."""
    bad = []
    if dashboard.get("schemaVersion") != SCHEMA_VERSION:
        bad.append(f"schemaVersion {dashboard.get('schemaVersion')}, expected {SCHEMA_VERSION}")
    if dashboard.get("id") is not None:
        bad.append(f"id {dashboard['id']}: an imported dashboard gets its own")
    wanted = {"type": kind, "uid": "${datasource}"}
    for panel in dashboard["panels"]:
        for where in [panel] + panel["targets"]:
            if where.get("datasource") != wanted:
                bad.append(f"{panel['title']}: data source {where.get('datasource')}")
    variables = {v["name"]: v for v in dashboard["templating"]["list"]}
    source = variables.get("datasource", {})
    if (source.get("type"), source.get("query")) != ("datasource", kind):
        bad.append(f"no data-source variable for {kind}: {source}")
    server = variables.get("server", {})
    if server.get("datasource") != wanted:
        bad.append(f"the server variable's data source {server.get('datasource')}")
    if not (server.get("multi") and server.get("includeAll")
            and server.get("current", {}).get("value") == ["$__all"]):
        bad.append("the server variable must take several servers, have All and start at All")
    return bad
