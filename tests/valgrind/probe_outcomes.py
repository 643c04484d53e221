#!/usr/bin/env python3
"""Runs zentu-whois under valgrind memcheck over each outcome of the probe against loopback
servers in a private network namespace, and asserts a clean verdict and the expected output.

usage: probe_outcomes.py ZENTU_WHOIS [VALGRIND]

Clean means: no memory error, no heap block in use at exit, and no descriptor open at exit
besides standard input, output and error.
"""
import fcntl
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading

QUERY = b"alive@whois\r\n"
MAX_REPLY = 1024 * 1024
HEADER = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
READ_FAILED = r"ERROR: could not read data from whois: [^\n]+\n\n"
NAMESPACE_MARK = "ZENTU_VALGRIND_IN_NETNS"


def enter_private_network():
    """Re-runs this script inside its own network namespace (user namespace when not root)."""
    if os.environ.get(NAMESPACE_MARK) == "1":
        return
    unshare = ["unshare", "--net"] if os.geteuid() == 0 else ["unshare", "--map-root-user", "--net"]
    env = dict(os.environ, **{NAMESPACE_MARK: "1"})
    try:
        os.execvpe(unshare[0], unshare + [sys.executable] + sys.argv, env)
    except OSError as error:
        sys.exit(f"cannot start a private network namespace with {unshare}: {error}")


def bring_loopback_up():
    SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as control:
        request = struct.pack("16sh", b"lo", 0)
        flags = struct.unpack("16sh", fcntl.ioctl(control, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(control, SIOCSIFFLAGS, struct.pack("16sh", b"lo", flags | IFF_UP))


def read_query(connection):
    received = b""
    while not received.endswith(b"\r\n") and len(received) < 64:
        chunk = connection.recv(64)
        if not chunk:
            break
        received += chunk
    return received


def reply_and_close(reply):
    def serve(connection, done):
        connection.sendall(reply)
    return serve


def reply_and_reset(connection, done):
    connection.sendall(b"alive\r\n")
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


def reply_and_hold(connection, done):
    connection.sendall(b"alive\r\n")
    done.wait(60)


class Server:
    """One-connection server on 127.0.0.1:43; listening before the client starts."""

    def __init__(self, behaviour):
        self.behaviour, self.received, self.done = behaviour, None, threading.Event()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 43))
        self.listener.listen(1)
        self.listener.settimeout(0.1)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        connection = None
        for _ in range(1200):  # at most 120 s, and only until the client has finished
            if self.done.is_set():
                return
            try:
                connection, _ = self.listener.accept()
                break
            except socket.timeout:
                continue
        if connection is None:
            return
        with connection:
            connection.settimeout(60)
            try:
                self.received = read_query(connection)
                self.behaviour(connection, self.done)
            except OSError:
                pass  # the client hung up first: what it saw is checked on its side

    def stop(self):
        self.done.set()
        self.thread.join(70)
        self.listener.close()


CASES = [
    # name, server behaviour (None: nothing listens), exit status, availability, duration
    # measured?, the message of the log record (a pattern)
    ("alive", reply_and_close(b"% liveness\r\nalive\r\n"), 0, 1, True,
     r"OK: whois replied 'alive'\n\n"),
    ("no marker", reply_and_close(b"ALIVE Alive a-l-i-v-e\r\n"), 2, 0, True,
     r"ERROR: whois did not reply 'alive'\n\n"),
    ("refused", None, 2, 0, False, r"ERROR: could not connect to 127\.0\.0\.1:43: [^\n]+\n\n"),
    ("reset after the reply", reply_and_reset, 2, 0, False, READ_FAILED),
    ("never closes (read time limit)", reply_and_hold, 2, 0, False, READ_FAILED),
    ("marker in the last bytes of a 1 MiB reply",
     reply_and_close(b"x" * (MAX_REPLY - 5) + b"alive"), 0, 1, True,
     r"OK: whois replied 'alive'\n\n"),
    ("reply over 1 MiB", reply_and_close(b"alive\r\n" + b"x" * MAX_REPLY), 2, 0, False,
     READ_FAILED),
]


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
    allowed = 4 if own_log else 3
    if int(summary.group(1)) != allowed:
        opened = [line.split("== ", 1)[-1] for line in log.splitlines() if "== Open " in line]
        problems.append(f"{summary.group(1)} descriptors open at exit, expected the standard 3: "
                        + "; ".join(opened))
    return problems


def run_case(program, valgrind, case):
    name, behaviour, want_status, want_available, measured, message = case
    server = Server(behaviour) if behaviour else None
    with tempfile.NamedTemporaryFile("r", suffix=".valgrind") as log_file:
        try:
            run = subprocess.run(
                [valgrind, "--leak-check=full", "--errors-for-leak-kinds=all",
                 "--error-exitcode=99", "--track-fds=yes",
                 f"--log-file={log_file.name}",
                 program, "-s", "127.0.0.1"],
                stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        finally:
            if server:
                server.stop()
        log = log_file.read()

    problems = valgrind_problems(log, log_file.name)
    if run.returncode != want_status:
        problems.append(f"exit status {run.returncode}, expected {want_status}")
    duration = r"\d+" if measured else "0"
    stdout = (rf"zentu\.whois\.available {want_available} (\d+)\n"
              rf"zentu\.whois\.duration {duration} \1\n")
    if not re.fullmatch(stdout.encode(), run.stdout):
        problems.append(f"stdout {run.stdout!r} does not match {stdout!r}")
    if not re.fullmatch((HEADER + message).encode(), run.stderr):
        problems.append(f"stderr {run.stderr!r} does not match {HEADER + message!r}")
    if server and server.received != QUERY:
        problems.append(f"server received {server.received!r}, expected {QUERY!r}")
    print(f"{'ok  ' if not problems else 'FAIL'} {name}")
    for problem in problems:
        print(f"     {problem}")
    if problems:
        print("     valgrind log:\n" + "".join("       " + line for line in log.splitlines(True)))
    return not problems


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    program = os.path.abspath(sys.argv[1])
    if not os.access(program, os.X_OK):
        sys.exit(f"{program} is not an executable; build it first")
    valgrind = sys.argv[2] if len(sys.argv) == 3 else "valgrind"
    enter_private_network()
    bring_loopback_up()
    results = [run_case(program, valgrind, case) for case in CASES]
    sys.exit(0 if all(results) else 1)


if __name__ == "__main__":
    main()
