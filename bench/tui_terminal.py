#!/usr/bin/env python3
"""Times the interactive interface in a real terminal (tmux), as a person meets it.

- start: process start to the first full table on screen, against `vantor system --json`
- idle: CPU the interface uses over 10 s with no key pressed
- bytes: bytes written to the terminal for one "j", against a full redraw (after a resize)
- keys: keystroke to updated screen for "j" and for a typed search character
- pending: the same for "j" while slow stand-ins of Ollama and the model hub
  (answering after 4 s) keep a refresh and the availability lookups waiting

Usage: bench/tui_terminal.py [path/to/vantor] [runs]
The machine is the fake workstation of tests/fixtures (no probes run for real).
"""
import http.server
import os
import shutil
import socketserver
import threading
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VANTOR = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/vantor-tui/vantor")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 10
WORK = tempfile.mkdtemp(prefix="vantor-tui-bench-")
ENV = {
    "HOME": WORK,
    "PATH": os.path.join(ROOT, "tests/fixtures/hardware/workstation") + ":/usr/bin:/bin",
    "TERM": "tmux-256color",
    "LANG": "C.UTF-8",
    "OLLAMA_HOST": "127.0.0.1:9",
    "HF_ENDPOINT": "http://127.0.0.1:9",
    "VANTOR_MODELS_DIR": os.path.join(WORK, "models"),
}


SESSION = [0]  # a fresh tmux server for every start


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-S", os.path.join(WORK, f"sock{SESSION[0]}"), *args],
                          capture_output=True, text=True, check=check).stdout


def start(width=160, height=45, pipe=None, args=""):
    conf = os.path.join(WORK, "tmux.conf")
    with open(conf, "w") as f:
        f.write("set -g status off\nset -g default-terminal tmux-256color\n")
    run = ("env -i " + " ".join(f"'{k}={v}'" for k, v in ENV.items()) + f" '{VANTOR}' {args}; "
           "sleep 600")
    SESSION[0] += 1
    t0 = time.perf_counter()
    tmux("-f", conf, "new-session", "-d", "-s", "b", "-x", str(width), "-y", str(height), run)
    if pipe:
        tmux("pipe-pane", "-t", "b", f"cat >> {pipe}")
    return t0


def screen():
    return tmux("capture-pane", "-p", "-t", "b")


def wait(predicate, limit=20.0):
    end = time.perf_counter() + limit
    while time.perf_counter() < end:
        s = screen()
        if predicate(s):
            return time.perf_counter(), s
    raise RuntimeError("screen never showed what was waited for")


def stop():
    tmux("kill-server", check=False)


def vantor_pid():
    shell = tmux("display-message", "-p", "-t", "b", "#{pane_pid}").strip()
    with open(f"/proc/{shell}/task/{shell}/children") as f:
        return int(f.read().split()[0])


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def highlighted_row(s):
    for i, line in enumerate(s.splitlines()):
        if "▶" in line:
            return i
    return -1


def file_size(path):
    return os.path.getsize(path) if os.path.exists(path) else 0


def settle(path, quiet=0.3):
    # Waits until nothing more is written for `quiet` seconds.
    last, since = file_size(path), time.perf_counter()
    while time.perf_counter() - since < quiet:
        time.sleep(0.02)
        now = file_size(path)
        if now != last:
            last, since = now, time.perf_counter()
    return last


class SlowHandler(http.server.BaseHTTPRequestHandler):
    """Ollama and hub stand-in: the first tag listing at once, the rest after 4 s."""
    tags_asked = 0

    def do_GET(self):
        if self.path == "/api/tags":
            SlowHandler.tags_asked += 1
            if SlowHandler.tags_asked > 1:
                time.sleep(4)
            body, status = b'{"models":[]}', 200
        else:
            time.sleep(4)  # the hub: longer than the client waits for a repository
            body, status = b'{"error":"not found"}', 404
        try:
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except OSError:
            pass  # the client gave up

    def log_message(self, *args):
        pass


def slow_server():
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), SlowHandler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


PENDING = "Refreshing installed models..."


def press_and_wait(key, done):
    """ms from send-keys to a screen for which done(screen) holds."""
    t0 = time.perf_counter()
    tmux("send-keys", "-t", "b", key)
    t1, _ = wait(done, 5)
    return (t1 - t0) * 1000


def j_or_k():
    row = highlighted_row(screen())
    key = "k" if row > 20 else "j"
    return press_and_wait(key, lambda s: highlighted_row(s) != row)


def search_char(state):
    # Alternately type a letter and delete it, so the table keeps changing.
    typed = state["typed"]
    state["typed"] = not typed
    if typed:
        return press_and_wait("BSpace", lambda s: "│q " not in s)
    return press_and_wait("q", lambda s: "│q " in s)


def pending_medians(count=50):
    """The two key medians while a refresh waits on a slow Ollama and checks on a slow hub."""
    server = slow_server()
    url = f"http://127.0.0.1:{server.server_address[1]}"
    bindir = os.path.join(WORK, "bin")
    os.makedirs(bindir, exist_ok=True)
    with open(os.path.join(bindir, "llama-cli"), "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(os.path.join(bindir, "llama-cli"), 0o755)
    saved = dict(ENV)
    # llama.cpp present, so rows without a GGUF source ask the (slow) hub.
    ENV.update({"OLLAMA_HOST": url, "HF_ENDPOINT": url, "PATH": bindir + ":" + ENV["PATH"]})
    try:
        start()
        wait(lambda s: "模型 (" in s)

        def refresh(in_search):
            # "r" makes the next tag listing wait 4 s; only keys sent while it waits count.
            if in_search:
                tmux("send-keys", "-t", "b", "Escape")
                time.sleep(0.1)
            tmux("send-keys", "-t", "b", "r")
            wait(lambda s: PENDING in s, 10)
            if in_search:
                tmux("send-keys", "-t", "b", "/")
                wait(lambda s: " 搜索 " in s.splitlines()[-1], 5)

        def measure(step, in_search):
            lat = []
            while len(lat) < count:
                if PENDING not in screen():
                    wait(lambda s: PENDING not in s, 10)
                    refresh(in_search)
                    continue
                lat.append(step())
            return statistics.median(lat)

        j = measure(j_or_k, False)
        state = {"typed": False}
        tmux("send-keys", "-t", "b", "/")
        c = measure(lambda: search_char(state), True)
        stop()
    finally:
        ENV.clear()
        ENV.update(saved)
        server.shutdown()
    return j, c


def main():
    if not shutil.which("tmux"):
        sys.exit("tmux is needed")
    # 1. Start-up against system --json, both in the same kind of tmux session,
    #    so tmux's own start and the polling weigh the same on both sides.
    starts, systems = [], []
    for _ in range(RUNS):
        t0 = start()
        t1, _ = wait(lambda s: "模型 (" in s)
        starts.append((t1 - t0) * 1000)
        stop()
        t0 = start(args="system --json")
        t1, _ = wait(lambda s: '"unified_memory"' in s)
        systems.append((t1 - t0) * 1000)
        stop()
    s_med, y_med = statistics.median(starts), statistics.median(systems)
    print(f"start to first table: median {s_med:.1f} ms; system --json: median {y_med:.1f} ms; "
          f"ratio {s_med / y_med:.2f}")

    # 2. Idle CPU, 3. bytes per key, 4. key latency, in one session.
    out = os.path.join(WORK, "output")
    start(pipe=out)
    wait(lambda s: "模型 (" in s)
    pid = vantor_pid()
    time.sleep(2)  # availability checks settle
    c0, t0 = cpu_seconds(pid), time.perf_counter()
    time.sleep(10)
    c1, t1 = cpu_seconds(pid), time.perf_counter()
    print(f"idle: {100 * (c1 - c0) / (t1 - t0):.2f} % of one core over {t1 - t0:.1f} s")

    before = settle(out)
    tmux("send-keys", "-t", "b", "j")
    after_j = settle(out)
    tmux("resize-window", "-t", "b", "-x", "159", "-y", "45")
    after_resize = settle(out)
    j_bytes, full = after_j - before, after_resize - after_j
    print(f"bytes: one 'j' {j_bytes}, full redraw {full}, ratio {j_bytes / full:.3f}")

    lat_j = [j_or_k() for _ in range(50)]
    tmux("send-keys", "-t", "b", "/")
    state = {"typed": False}
    lat_c = [search_char(state) for _ in range(50)]
    print(f"key to screen: 'j' median {statistics.median(lat_j):.1f} ms, "
          f"search character median {statistics.median(lat_c):.1f} ms "
          f"(tmux send-keys and capture-pane included)")
    stop()

    # 5. The same while background work waits on slow services.
    j, c = pending_medians()
    print(f"while a refresh and hub lookups wait: 'j' median {j:.1f} ms, "
          f"search character median {c:.1f} ms")
    shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    finally:
        stop()
