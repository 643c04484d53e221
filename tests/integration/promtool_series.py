"""The input_series of a promtool rule test from the textfiles a sequence of scrapes found.

Usage: promtool_series.py [--labels LABELS] FILE...  (one argument a scrape, in order: the file
that scrape read, or "-" where the file was gone)

Prints the input_series entries, indented for a test under "input_series:": each series of the
files with one value a scrape, "stale" where a scrape no longer found a series it had found
before (as Prometheus marks a series that a scrape lacks), "_" where none had yet. LABELS
(name="value" pairs joined by commas) are added to every series, as a scrape adds its target's
labels (job, instance) to what an exporter's answer holds.
"""

import sys


def samples(path):
    """The series and values of one file in the text format: {"name{labels}": "value"}."""
    found = {}
    if path == "-":
        return found
    with open(path, encoding="utf-8") as text:
        for line in text:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            series, value = line.rsplit(" ", 1)
            found[series] = value
    return found


def labelled(series, labels):
    """The series with the labels added before its own."""
    if not labels:
        return series
    name, brace, rest = series.partition("{")
    return f"{name}{{{labels},{rest}" if brace else f"{name}{{{labels}}}"


def main(args):
    labels = ""
    if args[:1] == ["--labels"]:
        labels, args = args[1], args[2:]
    scrapes = [{labelled(series, labels): value for series, value in samples(path).items()}
               for path in args]
    names = sorted({series for scrape in scrapes for series in scrape})
    for series in names:
        values, seen = [], False
        for scrape in scrapes:
            if series in scrape:
                values.append(scrape[series])
                seen = True
            else:
                values.append("stale" if seen else "_")
        quoted = series.replace("'", "''")
        print(f"      - series: '{quoted}'\n        values: '{' '.join(values)}'")


if __name__ == "__main__":
    main(sys.argv[1:])
