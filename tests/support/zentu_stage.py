"""The loopback stage the Python tests and the benchmark run on: a private network and mount
namespace, loopback up, /etc files replaced by bind mounts only that namespace sees, TCP
listeners on loopback and a scripted name server at 127.0.0.53.

A script imports it through a path relative to itself (tests/support from the repository's
top), e.g. sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
"support")) in tests/valgrind/; a shell script's Python through PYTHONPATH.
"""
import fcntl
import os
import socket
import struct
import subprocess
import sys
import threading
import time

NAME_SERVER = "127.0.0.53"
A, AAAA = 1, 28  # the query types of an IPv4 and an IPv6 address


def may_make_namespaces():
    """Whether this process is root with CAP_SYS_ADMIN and CAP_NET_ADMIN, as it needs to make a
    network namespace with loopback up without a user namespace: a container's root (systemd-nspawn,
    docker) lacks them."""
    CAP_NET_ADMIN, CAP_SYS_ADMIN = 12, 21
    if os.geteuid() != 0:
        return False
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("CapEff:"):
                held = int(line.split()[1], 16)
                return all(held >> capability & 1 for capability in (CAP_NET_ADMIN, CAP_SYS_ADMIN))
    return False


def enter_private_namespaces(mark):
    """Re-runs the calling script, with its arguments, in its own network and mount namespace
    (every mount private; in a user namespace too when not root). The environment variable
    `mark` tells the re-run that it is inside already."""
    if os.environ.get(mark) == "1":
        return
    unshare = ["unshare", "--net", "--mount", "--propagation", "private"]
    if not may_make_namespaces():
        unshare.insert(1, "--map-root-user")
    env = dict(os.environ, **{mark: "1"})
    argv = unshare + [sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:]
    try:
        os.execvpe(unshare[0], argv, env)
    except OSError as error:
        sys.exit(f"cannot start a private network namespace with {unshare}: {error}")


def bring_loopback_up():
    SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as control:
        request = struct.pack("16sh", b"lo", 0)
        flags = struct.unpack("16sh", fcntl.ioctl(control, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(control, SIOCSIFFLAGS, struct.pack("16sh", b"lo", flags | IFF_UP))


def mount_etc_files(workdir, files):
    """Makes every mount of this namespace private, then puts each text of `files` (a name in
    /etc: its text) over /etc/name by a bind mount of a copy in workdir."""
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    for name, text in files.items():
        path = os.path.join(workdir, name)
        with open(path, "w") as file:
            file.write(text)
        subprocess.run(["mount", "--bind", path, f"/etc/{name}"], check=True)


class EtcText:
    """Replaces the text of one of the namespace's /etc files for a while: the bind-mounted copy
    in the work directory, or a new bind mount over a file the namespace does not have yet."""

    def __init__(self, workdir, name, text):
        self.path, self.text, self.mounted = os.path.join(workdir, name), text, False
        self.name = name

    def __enter__(self):
        self.saved = None
        if os.path.exists(self.path):
            with open(self.path) as file:
                self.saved = file.read()
        with open(self.path, "w") as file:
            file.write(self.text)
        if self.saved is None:
            subprocess.run(["mount", "--bind", self.path, f"/etc/{self.name}"], check=True)
            self.mounted = True
        return self

    def __exit__(self, *exc):
        if self.mounted:
            subprocess.run(["umount", f"/etc/{self.name}"], check=True)
            os.unlink(self.path)
        else:
            with open(self.path, "w") as file:
                file.write(self.saved)


def listen_tcp(address, port, backlog):
    """A TCP listener on a loopback address, IPv6 when the address has a colon."""
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, port))
    listener.listen(backlog)
    return listener


def full_accept_queue(address, port):
    """A listener on address:port whose accept queue (backlog 0) one connection, never
    accepted, fills, so that Linux silently drops further SYNs: a server that takes no
    connection. Returns the listener and the connection, to keep open as long as it should."""
    return listen_tcp(address, port, 0), socket.create_connection((address, port), timeout=5)


def read_query(connection, limit=64):
    """The client's query line, up to and with its CR LF, or what came before the client ended
    or `limit` bytes were read."""
    received = b""
    while not received.endswith(b"\r\n") and len(received) < limit:
        chunk = connection.recv(limit)
        if not chunk:
            break
        received += chunk
    return received


class WhoisScript:
    """What a scripted whois server does with one connection: reads the query line (up to
    `query_limit` bytes), waits `delay` seconds, sends `reply` (with `answers`, a dict from a
    query line to its reply, the reply to the query read, `other` for any other), then closes;
    with then="reset" it resets the connection instead, with then="hold" it keeps the
    connection open until `done` is set, 60 s at most. Called as handle(connection) by
    serve_tcp; ScriptedServer reads the query itself and calls answer."""

    def __init__(self, reply=b"alive\r\n", delay=0.0, then="close", answers=None,
                 other=b"% no match\r\n", query_limit=64):
        self.reply, self.delay, self.then = reply, delay, then
        self.answers, self.other, self.query_limit = answers, other, query_limit

    def __call__(self, connection):
        self.answer(connection, read_query(connection, self.query_limit))

    def answer(self, connection, query, done=None):
        """Everything after the query line was read."""
        if self.delay:
            time.sleep(self.delay)
        reply = self.reply if self.answers is None else self.answers.get(query, self.other)
        connection.sendall(reply)
        if self.then == "reset":
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        elif self.then == "hold":
            (done or threading.Event()).wait(60)


class ScriptedServer:
    """A scripted whois server for one connection on a loopback address and port, in a thread
    of its own: listening once made, it serves the first client with `script` (a WhoisScript)
    and keeps the query it read in `received`; it waits for that client for at most 120 s, and
    only until stop()."""

    def __init__(self, script, address="127.0.0.1", port=43):
        self.script, self.received, self.done = script, None, threading.Event()
        self.listener = listen_tcp(address, port, 1)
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
                self.received = read_query(connection, self.script.query_limit)
                self.script.answer(connection, self.received, self.done)
            except OSError:
                pass  # the client hung up first: what it saw is checked on its side

    def stop(self):
        self.done.set()
        self.thread.join(70)
        self.listener.close()


def serve_tcp(address, port, ready, lifetime, handle):
    """Listens on a loopback address and port, writes "ready" to the file `ready` once it
    listens, and hands each connection to handle(connection) in turn, closing it afterwards,
    for at most `lifetime` seconds. An OSError of one connection ends only that connection."""
    listener = listen_tcp(address, port, 16)
    listener.settimeout(1)
    with open(ready, "w") as file:
        file.write("ready\n")
    end = time.monotonic() + lifetime
    while time.monotonic() < end:
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            continue
        with connection:
            connection.settimeout(5)
            try:
                handle(connection)
            except OSError:
                pass


class NameServer:
    """127.0.0.53:53 over UDP, for at most `lifetime` seconds: A and AAAA queries for any name
    are answered at once with the addresses given for their type (none: an answer without
    records), or never (None); queries of other types get an answer without records, or none
    without answer_others. With tcp it also listens on TCP port 53 and never answers there.

    NameServer.silent() is the name server that takes every query and never answers."""

    def __init__(self, a=(), aaaa=(), answer_others=True, tcp=False, lifetime=600):
        self.addresses = {A: a, AAAA: aaaa}
        self.answer_others, self.tcp, self.lifetime = answer_others, tcp, lifetime
        self.stop = threading.Event()

    @classmethod
    def silent(cls):
        return cls(a=None, aaaa=None, answer_others=False, tcp=True)

    def __enter__(self):
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind((NAME_SERVER, 53))
        self.udp.settimeout(0.1)
        self.listener = listen_tcp(NAME_SERVER, 53, 16) if self.tcp else None
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()
        return self

    def serve(self):
        deadline = time.monotonic() + self.lifetime
        while not self.stop.is_set() and time.monotonic() < deadline:
            try:
                query, peer = self.udp.recvfrom(512)
            except socket.timeout:
                continue
            answer = self.answer(query)
            if answer is not None:
                self.udp.sendto(answer, peer)

    def answer(self, query):
        """The response to one query, or None for a query left unanswered."""
        end = 12
        while end < len(query) and query[end] != 0:
            end += query[end] + 1
        end += 5
        if len(query) < end:
            return None
        qtype = int.from_bytes(query[end - 4:end - 2], "big")
        addresses = self.addresses.get(qtype, [] if self.answer_others else None)
        if addresses is None:
            return None
        family, size = (socket.AF_INET6, 16) if qtype == AAAA else (socket.AF_INET, 4)
        records = b"".join(b"\xc0\x0c" + qtype.to_bytes(2, "big") + b"\x00\x01\x00\x00\x00\x3c"
                           + size.to_bytes(2, "big") + socket.inet_pton(family, address)
                           for address in addresses)
        header = (query[:2] + bytes([0x80 | (query[2] & 0x79), 0x80]) + b"\x00\x01"
                  + len(addresses).to_bytes(2, "big") + b"\x00\x00\x00\x00")
        return header + query[12:end] + records

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(5)
        self.udp.close()
        if self.listener:
            self.listener.close()

