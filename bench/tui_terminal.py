#!/usr/bin/env python3
"""Times the interactive interface in a real terminal (tmux), as a person meets it.

- start: process start to the first full table on screen, against `vantor system --json`
- idle: CPU the interface uses over 10 s with no key pressed
- bytes: bytes written to the terminal for one "j", against a full redraw (after a resize)
- keys: keystroke to updated screen for "j" and for a typed search character

Usage: bench/tui_terminal.py [path/to/vantor] [runs]
The machine is the fake workstation of tests/fixtures (no probes run for real).
"""
import os
import shutil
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

    lat_j = []
    for _ in range(50):
        row = highlighted_row(screen())
        key = "k" if row > 20 else "j"
        t0 = time.perf_counter()
        tmux("send-keys", "-t", "b", key)
        t1, _ = wait(lambda s: highlighted_row(s) != row, 5)
        lat_j.append((t1 - t0) * 1000)
    tmux("send-keys", "-t", "b", "/")
    lat_c = []
    for i in range(50):
        # Alternately type a letter and delete it, so the table keeps changing.
        text = "q" if i % 2 == 0 else ""
        key = "q" if i % 2 == 0 else "BSpace"
        t0 = time.perf_counter()
        tmux("send-keys", "-t", "b", key)
        t1, _ = wait(lambda s: (("按 / 搜索" not in s) if text else ("│q " not in s)), 5)
        lat_c.append((t1 - t0) * 1000)
    print(f"key to screen: 'j' median {statistics.median(lat_j):.1f} ms, "
          f"search character median {statistics.median(lat_c):.1f} ms "
          f"(tmux send-keys and capture-pane included)")
    stop()
    shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    finally:
        stop()
