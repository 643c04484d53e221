#!/usr/bin/env python3
"""Runs zentu-whois, and check_zentu_whois, zentu-whois-graphite and zentu-whois-textfile when
given, under valgrind memcheck over each outcome of the probe against loopback servers in a
private network namespace, and asserts a clean verdict and the expected output.

usage: probe_outcomes.py ZENTU_WHOIS [VALGRIND [CHECK_ZENTU_WHOIS [GRAPHITE TEXTFILE]]]

Clean means: no memory error, no heap block in use at exit, and no descriptor open at exit
besides standard input, output and error. A name lookup still out when the check exits is the
one exception: what its thread and the system resolver hold then is released by the exit
(lookups-still-out.supp, and the resolver's own sockets). Valgrind 3.19 lists such a socket among
the descriptors open at exit; from 3.24 on an open descriptor is an error, which the file's
descriptor entry suppresses, so the socket is counted from the suppressions used instead.

The namespace has its own /etc/hosts, /etc/resolv.conf and /etc/nsswitch.conf (bind mounts
that only it sees); its name server answers A queries and never AAAA ones.
"""
import dataclasses
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from zentu_stage import (NameServer, ScriptedServer, WhoisScript, bring_loopback_up,
                         enter_private_namespaces, mount_etc_files)

QUERY = b"alive@whois\r\n"
MAX_REPLY = 1024 * 1024
HEADER = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
READ_FAILED = r"ERROR: could not read data from whois: [^\n]+\n\n"
NAMESPACE_MARK = "ZENTU_VALGRIND_IN_NETNS"
SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lookups-still-out.supp")
ETC = {"hosts": "127.0.0.1 localhost\n::1 localhost\n",
       "resolv.conf": "nameserver 127.0.0.53\noptions timeout:30 attempts:5\n",
       "nsswitch.conf": "hosts: files dns\n"}


ALIVE = r"OK: whois replied 'alive'\n\n"


@dataclasses.dataclass
class Case:
    """One outcome: the host, what the server on 127.0.0.1 does (None: nothing listens), and the
    log record's message (a pattern), from which the exit status, the availability and whether
    the duration is measured follow. The ordinary row is 127.0.0.1 found alive."""
    name: str
    host: str = "127.0.0.1"
    script: WhoisScript = None
    message: str = ALIVE

    @property
    def status(self):
        return 0 if self.message.startswith("OK: ") else 2

    @property
    def available(self):
        return 1 if self.status == 0 else 0

    @property
    def measured(self):  # a complete reply was read
        return not self.message.startswith("ERROR: could not")


CASES = [
    Case("alive", script=WhoisScript(b"% liveness\r\nalive\r\n")),
    Case("alive, by a name from /etc/hosts", host="localhost", script=WhoisScript()),
    Case("alive, by a name whose IPv6 lookup never ends", host="v4only.test",
         script=WhoisScript()),
    Case("no marker", script=WhoisScript(b"ALIVE Alive a-l-i-v-e\r\n"),
         message=r"ERROR: whois did not reply 'alive'\n\n"),
    Case("refused", message=r"ERROR: could not connect to 127\.0\.0\.1:43: [^\n]+\n\n"),
    Case("an address that stands for any", host="0.0.0.0",
         message=r"ERROR: could not connect to 0\.0\.0\.0:43: 0\.0\.0\.0 is not a server address\n\n"),
    Case("reset after the reply", script=WhoisScript(then="reset"), message=READ_FAILED),
    Case("never closes (read time limit)", script=WhoisScript(then="hold"), message=READ_FAILED),
    Case("marker in the last bytes of a 1 MiB reply",
         script=WhoisScript(b"x" * (MAX_REPLY - 5) + b"alive")),
    Case("reply over 1 MiB", script=WhoisScript(b"alive\r\n" + b"x" * MAX_REPLY),
         message=READ_FAILED),
]


def descriptor_suppressions():
    """The names of the suppressions for descriptors open at exit."""
    with open(SUPPRESSIONS) as file:
        entries = re.findall(r"^\{\n\s*(.+?)\n\s*(\S+)\n", file.read(), flags=re.M)
    return {name for name, kind in entries if kind == "CoreError:FdNotClosed"}


def resolver_descriptors(log):
    """Descriptors open at exit that the system resolver opened for a lookup still out: those
    the log lists with their trace, and those a descriptor suppression took out of it."""
    count = 0
    for entry in re.split(r"^==\d+== Open ", log, flags=re.M)[1:]:
        trace = re.split(r"^==\d+== *$", entry, maxsplit=1, flags=re.M)[0]
        if re.search(r" getaddrinfo \(", trace) and "lookUp" in trace:
            count += 1
    names = descriptor_suppressions()
    for used, name in re.findall(r"^--\d+-- used_suppression: +(\d+) (.+) \S+:\d+$", log, re.M):
        if name in names:
            count += int(used)
    return count


def valgrind_problems(log, log_path):
    problems = []
    if not re.search(r"ERROR SUMMARY: 0 errors from 0 contexts", log):
        problems.append("memcheck reported errors")
    freed = "All heap blocks were freed -- no leaks are possible" in log
    for kind in ("definitely lost", "indirectly lost", "possibly lost", "still reachable"):
        if not freed and not re.search(rf"{kind}: 0 bytes in 0 blocks", log):
            problems.append(f"{kind}: heap blocks left at exit")
    summary = re.search(r"FILE DESCRIPTORS: (\d+) open", log)
    if not summary:
        problems.append("no FILE DESCRIPTORS summary (is --track-fds=yes on?)")
        return problems
    # valgrind counts its own log file among the open descriptors; the rest are the program's.
    own_log = re.search(rf"Open file descriptor \d+: {re.escape(log_path)}$", log, re.M)
    allowed = (4 if own_log else 3) + resolver_descriptors(log)
    if int(summary.group(1)) != allowed:
        opened = [line.split("== ", 1)[-1] for line in log.splitlines() if "== Open " in line]
        problems.append(f"{summary.group(1)} descriptors open at exit, expected the standard 3: "
                        + "; ".join(opened))
    return problems


def memcheck(valgrind, command, case):
    """Runs command under memcheck against the case's server; returns the completed run, the
    valgrind log, and the problems seen so far: valgrind's, the exit status, what the server
    read."""
    server = ScriptedServer(case.script) if case.script else None
    with tempfile.NamedTemporaryFile("r", suffix=".valgrind") as log_file:
        try:
            run = subprocess.run(
                [valgrind, "--leak-check=full", "--errors-for-leak-kinds=all",
                 "--error-exitcode=99", "--track-fds=yes", "--show-error-list=yes",
                 f"--suppressions={SUPPRESSIONS}",
                 f"--log-file={log_file.name}"] + command,
                stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        finally:
            if server:
                server.stop()
        log = log_file.read()
    problems = valgrind_problems(log, log_file.name)
    if run.returncode != case.status:
        problems.append(f"exit status {run.returncode}, expected {case.status}")
    if server and server.received != QUERY:
        problems.append(f"server received {server.received!r}, expected {QUERY!r}")
    return run, log, problems


def report(name, problems, log):
    print(f"{'ok  ' if not problems else 'FAIL'} {name}")
    for problem in problems:
        print(f"     {problem}")
    if problems:
        print("     valgrind log:\n" + "".join("       " + line for line in log.splitlines(True)))
    return not problems


def run_case(program, valgrind, case):
    run, log, problems = memcheck(valgrind, [program, "-s", case.host], case)
    duration = r"\d+" if case.measured else "0"
    message = case.message
    stdout = (rf"zentu\.whois\.available {case.available} (\d+)\n"
              rf"zentu\.whois\.duration {duration} \1\n")
    if not re.fullmatch(stdout.encode(), run.stdout):
        problems.append(f"stdout {run.stdout!r} does not match {stdout!r}")
    if not re.fullmatch((HEADER + message).encode(), run.stderr):
        problems.append(f"stderr {run.stderr!r} does not match {HEADER + message!r}")
    return report(case.name, problems, log)


def run_plugin_case(plugin, valgrind, case):
    """The same outcome through the plugin: its one line in the record's words, OK or CRITICAL."""
    run, log, problems = memcheck(valgrind, [plugin, "-H", case.host], case)
    words = case.message.removeprefix("OK: ").removeprefix("ERROR: ").removesuffix(r"\n\n")
    state = "OK" if case.status == 0 else "CRITICAL"
    # A time in seconds, to the microsecond, for a complete reply; none before one.
    time = r"time=\d+\.\d{6}s;;;0\.000000;20\.000000 " if case.measured else ""
    line = (rf"WHOIS {state} - {words}( in \d+\.\d{{3}} s)?\|{time}"
            rf"available={case.available};;;0;1\n")
    if not re.fullmatch(line.encode(), run.stdout):
        problems.append(f"stdout {run.stdout!r} does not match {line!r}")
    if run.stderr:
        problems.append(f"stderr {run.stderr!r}, expected nothing")
    return report("check_zentu_whois: " + case.name, problems, log)


class CarbonSink:
    """Carbon's plaintext listener on 127.0.0.1:2003, reading each connection to its end and
    closing it, as carbon-cache does; what it read, all connections together."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 2003))
        self.listener.settimeout(0.2)
        self.received, self.done = b"", False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.done:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                continue
            with connection:
                connection.settimeout(30)
                try:
                    while chunk := connection.recv(4096):
                        self.received += chunk
                except OSError:
                    pass

    def take(self):
        received, self.received = self.received, b""
        return received

    def stop(self):
        self.done = True
        self.thread.join(5)
        self.listener.close()


def run_metric_case(program, valgrind, case, arguments, delivered):
    """The same outcome through a metric front end: the record on standard error, nothing on
    standard output, and what delivered() says of what it left."""
    run, log, problems = memcheck(valgrind, [program, case.host] + arguments, case)
    if run.stdout:
        problems.append(f"stdout {run.stdout!r}, expected nothing")
    if not re.fullmatch((HEADER + case.message).encode(), run.stderr):
        problems.append(f"stderr {run.stderr!r} does not match {HEADER + case.message!r}")
    problems += delivered(case)
    return report(f"{os.path.basename(program)}: {case.name}", problems, log)


def metric_runs(graphite, textfile, valgrind, workdir):
    """Every outcome through both metric front ends: Graphite's lines to a sink, the textfile
    into a folder."""
    sink = CarbonSink()
    folder = os.path.join(workdir, "textfile")
    os.mkdir(folder)

    def lines_sent(case):
        received = sink.take().decode(errors="replace")
        # A failed probe's step follows: lookup, connect, send, reply, expect or timeout.
        stage = "" if case.available else r"zentu\.whois\.\S+\.stage\.[a-z]+ 1 \d+\n"
        # The duration, in milliseconds to the microsecond, only for a reply read whole.
        duration = r"zentu\.whois\.\S+\.duration \d+\.\d{3} \d+\n" if case.measured else ""
        pattern = rf"zentu\.whois\.\S+\.available {case.available} \d+\n" + duration + stage
        return [] if re.fullmatch(pattern, received) else [f"Carbon received {received!r}"]

    def file_written(case):
        names = os.listdir(folder)
        texts = [open(os.path.join(folder, name)).read() for name in names]
        for name in names:
            os.unlink(os.path.join(folder, name))
        wanted = f"zentu_whois_available{{server=\"{case.host}\"}} {case.available}\n"
        if len(texts) == 1 and wanted in texts[0]:
            return []
        return [f"the folder holds {names!r}, expected one file with {wanted!r}"]

    try:
        results = [run_metric_case(graphite, valgrind, case, ["127.0.0.1:2003"], lines_sent)
                   for case in CASES]
        results += [run_metric_case(textfile, valgrind, case, [folder], file_written)
                    for case in CASES]
    finally:
        sink.stop()
    return results


def main():
    if len(sys.argv) not in (2, 3, 4, 6):
        sys.exit(__doc__)
    program = os.path.abspath(sys.argv[1])
    if not os.access(program, os.X_OK):
        sys.exit(f"{program} is not an executable; build it first")
    valgrind = sys.argv[2] if len(sys.argv) >= 3 else "valgrind"
    plugin = os.path.abspath(sys.argv[3]) if len(sys.argv) >= 4 else None
    metric = [os.path.abspath(path) for path in sys.argv[4:6]]
    enter_private_namespaces(NAMESPACE_MARK)
    bring_loopback_up()
    with tempfile.TemporaryDirectory() as workdir:
        mount_etc_files(workdir, ETC)
        # A queries for any name get 127.0.0.1; AAAA queries are never answered.
        with NameServer(a=["127.0.0.1"], aaaa=None, answer_others=False):
            results = [run_case(program, valgrind, case) for case in CASES]
            if plugin:
                results += [run_plugin_case(plugin, valgrind, case) for case in CASES]
            if metric:
                results += metric_runs(*metric, valgrind, workdir)
    sys.exit(0 if all(results) else 1)


if __name__ == "__main__":
    main()
