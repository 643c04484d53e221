"""Says why a package build failed, from its log (dpkg-buildpackage's, alone or under reprotest).

The step that failed: the first error line a compiler or linker, a debhelper step,
dpkg-buildpackage (or dpkg-source) and apt each printed. When the tests failed, ctest's count and its first failing test
with that test's own output lines. Under reprotest, whose log holds both builds, the first build
whose tests failed. Without any of these, the first exception line (reprotest's own) or the log's
last lines. Usage: build_failure.py LOG
"""

import re
import sys

MAX_LINES = 60

STEP_ERRORS = (
    re.compile(r"^\S+:\d+(:\d+)?: (fatal error|error): |undefined reference to |^collect2: error: "),
    re.compile(r"^dh_[a-z_]+: error: "),
    re.compile(r"^dpkg-[a-z]+: error: "),
    re.compile(r"^E: "),  # apt's
)
EXCEPTION = re.compile(r"^[A-Za-z_.]+(Error|Exception|Failure): ")
SUMMARY = re.compile(r"^\d+% tests passed, (\d+) tests? failed out of (\d+)$")
FAILED_ENTRY = re.compile(r"^\s*(\d+) - (.*)$")
# Where one test's output ends: another test's result, start ("test 3", "Start 3: ...") or
# verbose line ("3: ..."), or the summary.
OUTPUT_END = re.compile(r"^\s*\d+/\d+ Test +#|^test \d+$|^\s+Start +\d+: |^\d+: |^\d+% tests passed")


def first_failing_test(lines):
    """The count, the first failing test and its output lines, from the first ctest run that
    failed: its summary, the first entry of its list of failed tests, and the lines after that
    test's result (printed there with --output-on-failure)."""
    project = 0
    for at, line in enumerate(lines):
        if line.startswith("Test project "):
            project = at
        if line != "The following tests FAILED:" or at + 1 == len(lines):
            continue
        entry = FAILED_ENTRY.match(lines[at + 1])
        if not entry:
            continue
        number, name = entry.groups()
        run = lines[project:at]
        counts = [m.groups() for m in map(SUMMARY.match, run) if m]
        result = re.compile(r"^\s*\d+/\d+ Test +#%s: " % number)
        output = []
        for start, text in enumerate(run):
            if result.match(text) and "Passed" not in text:
                for text in run[start + 1:]:
                    if OUTPUT_END.match(text):
                        break
                    output.append(text)
                break
        while output and not output[-1].strip():
            output.pop()
        count = "%s of %s tests failed, " % counts[-1] if counts else ""
        return "ctest: %sthe first: %s" % (count, name), output
    return None, []


def reasons(lines):
    found = []
    for pattern in STEP_ERRORS:
        found += [line for line in lines if pattern.search(line)][:1]
    test, output = first_failing_test(lines)
    if test:
        found.append(test + (":" if output else ""))
        if len(output) > MAX_LINES:
            left = len(output) - MAX_LINES
            output = output[:MAX_LINES] + ["(%d more lines)" % left]
        found += ["  " + line for line in output]
    if not found:
        found = [line for line in lines if EXCEPTION.match(line)][:1]
    if not found:
        found = ["no error line in the log, which ends:"] + lines[-10:]
    return found


def main():
    with open(sys.argv[1], encoding="utf-8", errors="replace") as log:
        lines = log.read().splitlines()
    print("\n".join(reasons(lines)))


if __name__ == "__main__":
    main()
