#!/usr/bin/env python3
"""Soak of `vantor serve` on loopback: valid queries, hostile clients and
signals for a bounded time, then SIGINT.

    bench/serve_soak.py [--vantor PATH] [--seconds 600] [--max-requests 2000000]

Starts `vantor serve --host 127.0.0.1` on a free port and runs, side by side:

- valid clients: keep-alive connections (and a few one-shot ones, HEAD among
  them) asking a fixed mix of queries; every answer is compared byte for byte
  with the first answer to the same query (the state never changes, so neither
  may the answers), and its latency is recorded;
- hostile clients: garbage request lines, binary noise, 64 KiB headers, bodies
  framed by an unsupported Transfer-Encoding with a request hidden behind them,
  requests without Host, clients that send one byte every 200 ms, clients that
  reset the connection half-way (SO_LINGER 0), clients that stop reading a big
  answer, idle connections held open, pipelined floods;
- signals the server must survive: SIGWINCH, SIGCHLD, SIGURG and a
  SIGSTOP/SIGCONT pause (a SIGPIPE sent from outside ends it, as it ends every
  command; the sockets themselves never raise one, which the resets check);

samples the server's RSS every 5 s, and ends with SIGINT while idle,
half-received and non-reading clients are still connected, which must make the
process exit with status 0 within 5 s. Everything goes to 127.0.0.1 only, and
every loop stops at the time or request bound.

Prints requests and errors by kind, latency percentiles of valid queries and RSS
at start, after warm-up and at the end. Exit status 1 when an answer was wrong,
the server died, RSS grew by more than a quarter after warm-up, or the exit on
SIGINT was not a clean 0 within 5 s.
"""

import argparse
import collections
import os
import random
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

HOST = "127.0.0.1"

QUERIES = [
    "/health",
    "/api/v1/system",
    "/api/v1/models",
    "/api/v1/models?min_fit=too_tight&sort=mem",
    "/api/v1/models?limit=20&min_fit=marginal&sort=score",
    "/api/v1/models/top?limit=5&use_case=coding&min_fit=good",
    "/api/v1/models/top?top=3&runtime=llamacpp",
    "/api/v1/models/qwen",
    "/api/v1/models/Qwen%2FQwen2.5-7B-Instruct",
    "/api/v1/models?search=llama&perfect=true",
    "/api/v1/models?provider=meta&include_too_tight=false&sort=params",
    "/api/v1/models?max_context=4096&sort=ctx",
    "/api/v1/models?sort=toks",  # 400, JSON error
    "/api/v1/models?limit=1&limit=2",  # 400, plain text
    "/nope",  # 404
]


def free_port():
    s = socket.socket()
    s.bind((HOST, 0))
    port = s.getsockname()[1]
    s.close()
    return port


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


class Reply:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body


def read_reply(sock, buf, head_only=False):
    """One answer from `sock`; `buf` holds bytes already read. Returns (Reply, rest)."""
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before a whole head")
        buf += chunk
    head, buf = buf.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = 0 if head_only else int(headers.get("content-length", "0"))
    while len(buf) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed inside a body")
        buf += chunk
    return Reply(status, headers, buf[:length]), buf[length:]


def request(path, method="GET", close=False):
    extra = "Connection: close\r\n" if close else ""
    return f"{method} {path} HTTP/1.1\r\nHost: soak\r\n{extra}\r\n".encode()


class Soak:
    def __init__(self, args):
        self.args = args
        self.port = free_port()
        self.deadline = None
        self.lock = threading.Lock()
        self.counts = collections.Counter()
        self.errors = collections.Counter()
        self.failures = []  # wrong answers: the soak fails
        self.latencies = []
        self.expected = {}
        self.stop = threading.Event()
        self.proc = None
        self.rss = []  # (seconds, kB)
        self.paused = threading.Event()

    # --- bookkeeping ---

    def count(self, kind):
        with self.lock:
            self.counts[kind] += 1
            if sum(self.counts.values()) >= self.args.max_requests:
                self.stop.set()

    def error(self, kind):
        with self.lock:
            self.errors[kind] += 1

    def fail(self, text):
        with self.lock:
            if len(self.failures) < 20:
                self.failures.append(text)

    def running(self):
        return not self.stop.is_set() and time.monotonic() < self.deadline

    def connect(self, timeout=10.0):
        return socket.create_connection((HOST, self.port), timeout=timeout)

    # --- the server ---

    def start(self):
        env = dict(os.environ, HOSTNAME="soak-node")
        self.proc = subprocess.Popen(
            [self.args.vantor, "serve", "--host", HOST, "--port", str(self.port)],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        for _ in range(600):
            try:
                self.connect(1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("serve did not start listening")

    def learn_answers(self):
        for q in QUERIES:
            with self.connect() as s:
                s.sendall(request(q, close=True))
                reply, _ = read_reply(s, b"")
                self.expected[q] = (reply.status, reply.body)
        assert self.expected["/health"][1] == b'{"node":{"name":"soak-node","os":"linux"},"status":"ok"}'

    def check(self, q, reply, head_only=False):
        status, body = self.expected[q]
        if reply.status != status:
            self.fail(f"{q}: status {reply.status}, expected {status}")
        elif head_only:
            if reply.headers.get("content-length") != str(len(body)):
                self.fail(f"HEAD {q}: content-length {reply.headers.get('content-length')}")
        elif reply.body != body:
            self.fail(f"{q}: answer differs from the first one ({len(reply.body)} bytes)")
        if "date" not in reply.headers:
            self.fail(f"{q}: no Date header")

    # --- valid clients ---

    def valid_client(self, seed):
        rnd = random.Random(seed)
        while self.running():
            try:
                with self.connect() as s:
                    buf = b""
                    for _ in range(rnd.randint(1, 50)):
                        if not self.running():
                            break
                        q = rnd.choice(QUERIES)
                        head_only = rnd.random() < 0.05
                        t0 = time.monotonic()
                        s.sendall(request(q, "HEAD" if head_only else "GET"))
                        reply, buf = read_reply(s, buf, head_only)
                        elapsed = time.monotonic() - t0
                        self.count("valid")
                        self.check(q, reply, head_only)
                        if not self.paused.is_set():  # a paused server says nothing of latency
                            with self.lock:
                                self.latencies.append(elapsed)
            except (OSError, ConnectionError) as e:
                self.error(f"valid client: {type(e).__name__}")
                time.sleep(0.05)

    # --- hostile clients ---

    def hostile_garbage(self, rnd):
        payloads = [
            b"GARBAGE\r\n\r\n",
            bytes(rnd.getrandbits(8) for _ in range(rnd.randint(1, 2000))),
            b"GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 65536 + b"\r\n\r\n",
            b"GET /health HTTP/9.9\r\n\r\n",
            b"GET /health HTTP/1.1\r\nContent-Length: abc\r\nHost: x\r\n\r\n",
            b"GET /health HTTP/1.1\r\n\r\n",  # no Host
            b"GET /health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
        ]
        with self.connect(5) as s:
            s.sendall(rnd.choice(payloads))
            try:
                reply, _ = read_reply(s, b"")
                if reply.status not in (400, 413, 431):
                    self.fail(f"garbage answered {reply.status}")
            except (OSError, ConnectionError):
                pass  # closing on garbage is fine
        self.count("garbage")

    def hostile_smuggle(self, rnd):
        te = rnd.choice([b"gzip", b"chunked, identity", b"identity"])
        hidden = b"GET /api/v1/system HTTP/1.1\r\nHost: x\r\n\r\n"
        with self.connect(5) as s:
            s.sendall(b"POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + te +
                      b"\r\n\r\n" + hidden)
            reply, rest = read_reply(s, b"")
            if reply.status != 400:
                self.fail(f"Transfer-Encoding {te!r} answered {reply.status}")
            s.settimeout(5)
            try:
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    rest += chunk
            except OSError:
                pass
            if rest:
                self.fail(f"Transfer-Encoding {te!r}: the hidden request was answered")
        self.count("smuggle")

    def hostile_slow(self, rnd):
        # One byte every 200 ms: the server's 15 s request time-out ends it.
        req = request("/health")
        with self.connect(30) as s:
            for b in req[: rnd.randint(5, 40)]:
                if not self.running():
                    break
                s.sendall(bytes([b]))
                time.sleep(0.2)
        self.count("slow")

    def hostile_reset(self, rnd):
        s = self.connect(5)
        s.sendall(request(rnd.choice(QUERIES))[: rnd.randint(0, 60)])
        if rnd.random() < 0.5:
            s.sendall(b"\r\n")
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()  # RST
        self.count("reset")

    def hostile_nonreader(self, rnd):
        # Asks for big answers and never reads them.
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect((HOST, self.port))
        s.sendall(request("/api/v1/models?min_fit=too_tight") * 8)
        time.sleep(rnd.uniform(0.5, 3))
        s.close()
        self.count("nonreader")

    def hostile_idle(self, rnd):
        with self.connect(30) as s:
            end = time.monotonic() + rnd.uniform(1, 20)
            while self.running() and time.monotonic() < end:
                time.sleep(0.2)
        self.count("idle")

    def hostile_flood(self, rnd):
        n = rnd.randint(20, 200)
        with self.connect(30) as s:
            s.sendall(request("/health") * n + request("/health", close=True))
            buf = b""
            for _ in range(n + 1):
                reply, buf = read_reply(s, buf)
                self.check("/health", reply)
        self.count("flood")

    def hostile_client(self, seed):
        rnd = random.Random(seed)
        kinds = [self.hostile_garbage, self.hostile_smuggle, self.hostile_slow,
                 self.hostile_reset, self.hostile_nonreader, self.hostile_idle,
                 self.hostile_flood]
        weights = [30, 10, 3, 25, 5, 5, 10]
        while self.running():
            kind = rnd.choices(kinds, weights)[0]
            try:
                kind(rnd)
            except (OSError, ConnectionError) as e:
                self.error(f"{kind.__name__}: {type(e).__name__}")
                time.sleep(0.05)

    # --- signals and memory ---

    def signaller(self):
        sigs = [signal.SIGWINCH, signal.SIGCHLD, signal.SIGURG, "pause"]
        i = 0
        while self.running():
            time.sleep(10)
            if not self.running() or self.proc.poll() is not None:
                break
            sig = sigs[i % len(sigs)]
            i += 1
            if sig == "pause":
                self.paused.set()
                self.proc.send_signal(signal.SIGSTOP)
                time.sleep(2)
                self.proc.send_signal(signal.SIGCONT)
                time.sleep(1)
                self.paused.clear()
            else:
                self.proc.send_signal(sig)
            self.count(f"signal {sig if isinstance(sig, str) else sig.name}")

    def sampler(self, start):
        while not self.stop.is_set() and time.monotonic() < self.deadline:
            kb = rss_kb(self.proc.pid)
            if kb:
                with self.lock:
                    self.rss.append((time.monotonic() - start, kb))
            if self.proc.poll() is not None:
                self.fail(f"server exited during the soak with status {self.proc.returncode}")
                self.stop.set()
                return
            self.stop.wait(5)

    # --- the run ---

    def run(self):
        self.start()
        start = time.monotonic()
        rss_start = rss_kb(self.proc.pid)
        self.learn_answers()
        self.deadline = time.monotonic() + self.args.seconds
        threads = [threading.Thread(target=self.valid_client, args=(i,)) for i in range(6)]
        threads += [threading.Thread(target=self.hostile_client, args=(100 + i,)) for i in range(6)]
        threads += [threading.Thread(target=self.signaller),
                    threading.Thread(target=self.sampler, args=(start,))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        rss_end = rss_kb(self.proc.pid)

        # SIGINT with clients still there: idle, half-way through a request, and
        # not reading a big answer. None of them may hold the exit up.
        lingering = []
        try:
            for _ in range(4):
                lingering.append(self.connect(5))
            lingering[1].sendall(request("/api/v1/models")[:20])
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.connect((HOST, self.port))
            s.sendall(request("/api/v1/models?min_fit=too_tight") * 16)
            lingering.append(s)
            time.sleep(0.5)
        except OSError as e:
            self.error(f"lingering clients: {type(e).__name__}")
        alive = self.proc.poll() is None
        t0 = time.monotonic()
        if alive:
            self.proc.send_signal(signal.SIGINT)
        try:
            status = self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            status = None
        exit_seconds = time.monotonic() - t0
        for c in lingering:
            c.close()
        stderr = self.proc.stderr.read().decode(errors="replace")
        return self.report(rss_start, rss_end, status, exit_seconds, stderr, time.monotonic() - start)

    def report(self, rss_start, rss_end, status, exit_seconds, stderr, elapsed):
        print(f"soak of vantor serve on {HOST}:{self.port}: {elapsed:.0f} s")
        print("requests and clients by kind:")
        for kind, n in sorted(self.counts.items()):
            print(f"  {kind:24} {n}")
        print("client-side errors by kind (connections the server closed or reset):")
        for kind, n in sorted(self.errors.items()) or [("none", 0)]:
            print(f"  {kind:40} {n}")
        lat = sorted(self.latencies)
        if lat:
            pick = lambda p: lat[min(len(lat) - 1, int(p * len(lat)))] * 1000
            print(f"valid-query latency: p50 {pick(0.5):.1f} ms, p99 {pick(0.99):.1f} ms, "
                  f"max {lat[-1] * 1000:.1f} ms ({len(lat)} samples)")
        warm = next((kb for t, kb in self.rss if t >= 60), self.rss[0][1] if self.rss else None)
        peak = max((kb for _, kb in self.rss), default=None)
        print(f"RSS: start {rss_start} kB, after warm-up {warm} kB, end {rss_end} kB, peak {peak} kB")
        print(f"exit on SIGINT (idle, half-received and non-reading clients connected): "
              f"status {status} after {exit_seconds:.3f} s")
        ok = True
        if self.failures:
            ok = False
            print("WRONG ANSWERS:")
            for f in self.failures:
                print("  " + f)
        if warm and rss_end and rss_end > warm * 1.25 + 8192:
            ok = False
            print("RSS grew after warm-up")
        if status != 0 or exit_seconds > 5:
            ok = False
            print(f"not a clean exit within 5 s; stderr: {stderr.strip()[:500]}")
        print("soak passed" if ok else "soak FAILED")
        return 0 if ok else 1


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--vantor", default=os.path.join(root, "build/vantor-tui/vantor"))
    p.add_argument("--seconds", type=float, default=600)
    p.add_argument("--max-requests", type=int, default=2_000_000)
    args = p.parse_args()
    sys.exit(Soak(args).run())


if __name__ == "__main__":
    main()
