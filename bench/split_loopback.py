#!/usr/bin/env python3
"""The split plan carried out on loopback, and timed.

Writes a llama model of the size asked for (bench/tiny_model), describes two
fake nodes by their labels, each with too little memory to hold it alone (but
enough for a share), asks `vantor fleet --split --json` for the plan with the
link figures of loopback, starts the rpc-servers and llama-server from the
plan's own commands, and times a few completions; then the same model on one
llama-server alone. Prints the measured speeds beside the plan's estimates.

    bench/split_loopback.py [--build build] [--layers 24] [--embd 512] [--ff 1024]
                            [--heads 4] [--threads 1] [--tokens 64] [--runs 3]

The llama.cpp build is the one the build folder was configured with
(VANTOR_LLAMA_DIR). Processes are ended by their process id.
"""
import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(ready, bound, what):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if ready():
            return
        time.sleep(0.05)
    sys.exit(f"split_loopback: {what} not ready after {bound} s")


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def healthy(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/health", timeout=2) as r:
            return r.status == 200
    except OSError:
        return False


def speeds(port, tokens, runs):
    out = []
    body = json.dumps({"prompt": "hello", "n_predict": tokens, "temperature": 0}).encode()
    for _ in range(runs):
        req = urllib.request.Request(f"http://127.0.0.1:{port}/completion", data=body,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=600) as r:
            doc = json.load(r)
        out.append(doc["timings"]["predicted_per_second"])
    return out


def labels(name, free_mib, cores):
    return {"metadata": {"name": name, "labels": {
        "vantor.io/backend": "cpux86", "vantor.io/cpu-cores": str(cores),
        "vantor.io/ram-mib": str(free_mib), "vantor.io/memory-available-mib": str(free_mib),
        "vantor.io/gpu-count": "0", "vantor.io/unified-memory": "false"}}}


def llama_bin(build):
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if line.startswith("VANTOR_LLAMA_DIR:"):
            return Path(line.split("=", 1)[1]) / "bin"
    sys.exit("split_loopback: the build folder names no VANTOR_LLAMA_DIR")


def stop(proc):
    proc.terminate()
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=str(ROOT / "build"))
    p.add_argument("--layers", type=int, default=24)
    p.add_argument("--embd", type=int, default=512)
    p.add_argument("--ff", type=int, default=1024)
    p.add_argument("--heads", type=int, default=4)
    p.add_argument("--threads", type=int, default=1)
    p.add_argument("--tokens", type=int, default=64)
    p.add_argument("--runs", type=int, default=3)
    a = p.parse_args()
    build = Path(a.build)
    vantor = build / "vantor-tui" / "vantor"
    bins = llama_bin(build)

    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        model = tmp / "model.gguf"
        subprocess.run([build / "bench" / "tiny_model", model, str(a.layers), str(a.embd),
                        str(a.ff), str(a.heads)], check=True)
        env = dict(os.environ, HOME=str(tmp), VANTOR_CATALOG=str(tmp / "catalog.json"))
        size = model.stat().st_size
        (tmp / "catalog.json").write_text(json.dumps([{
            "name": "bench/Split", "provider": "Bench",
            "parameter_count": f"{max(1, round(size / 1e6))}M",
            "parameters_raw": size, "min_ram_gb": size / 2**30, "recommended_ram_gb": size / 2**29,
            "min_vram_gb": size / 2**30, "quantization": "Q8_0", "context_length": 2048,
            "use_case": "General purpose text generation", "num_layers": a.layers,
            "num_kv_heads": 1, "head_dim": 128}]))
        inspect = json.loads(subprocess.run(
            [vantor, "inspect", model, "--context", "1024", "--json"], env=env, check=True,
            capture_output=True, text=True).stdout)
        whole = inspect["memory_bytes"] / 2**20
        ports = {"big": free_port(), "small": free_port()}
        # Each node holds less than the whole; the smallest sizes that take the split.
        for share in [x / 100 for x in range(55, 200, 5)]:
            nodes = {"kind": "List", "items": [
                labels("big", int(whole * share * 1.2), a.threads),
                labels("small", int(whole * share), a.threads)]}
            (tmp / "nodes.json").write_text(json.dumps(nodes))
            doc = json.loads(subprocess.run(
                [vantor, "--max-context", "1024", "fleet", "bench/Split", "--kube",
                 tmp / "nodes.json", "--gguf", model, "--split", "--json", "--rpc-endpoints",
                 f"big=127.0.0.1:{ports['big']},small=127.0.0.1:{ports['small']}",
                 "--link-rtt", "0.05", "--link-bandwidth", "20"],
                env=env, check=True, capture_output=True, text=True).stdout)
            if doc["split"]["feasible"] and len(doc["split"]["nodes"]) == 2:
                break
        else:
            sys.exit("split_loopback: no node sizes give a split over both")
        split = doc["split"]
        print(f"model: {a.layers} layers, embedding {a.embd}, feed-forward {a.ff}, "
              f"{size / 2**20:.1f} MiB; one node would need {whole:.1f} MiB; "
              f"nodes of {whole * share * 1.2:.1f} and {whole * share:.1f} MiB, "
              f"{a.threads} thread{'s' if a.threads > 1 else ''} each")
        for n in split["nodes"]:
            print(f"  {n['node']}: layers {n['layers']['first']}-{n['layers']['last']}"
                  f"{' + output' if n['output'] else ''}, {n['memory_bytes'] / 2**20:.1f} MiB")
        procs = []
        try:
            for c in split["commands"][:-1]:
                procs.append(subprocess.Popen([bins / c["argv"][0]] + c["argv"][1:],
                                              stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL))
            for port in ports.values():
                wait_for(lambda: accepts(port), 60, "an rpc-server")
            head_port = free_port()
            head = split["commands"][-1]["argv"]
            procs.append(subprocess.Popen(
                [bins / head[0]] + head[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                env=dict(os.environ, LLAMA_ARG_PORT=str(head_port), LLAMA_ARG_HOST="127.0.0.1")))
            wait_for(lambda: healthy(head_port), 300, "llama-server")
            measured = speeds(head_port, a.tokens, a.runs)
        finally:
            for proc in reversed(procs):
                stop(proc)
        solo_port = free_port()
        solo = subprocess.Popen(
            [bins / "llama-server", "-m", model, "--ctx-size", "1024", "--fit", "off",
             "--threads", str(a.threads), "--host", "127.0.0.1", "--port", str(solo_port)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: healthy(solo_port), 300, "llama-server alone")
            alone = speeds(solo_port, a.tokens, a.runs)
        finally:
            stop(solo)
        estimate = split["estimate"]
        single = doc["nodes"][0]["estimated_tps"]
        print(f"split over 2 rpc-servers: measured {', '.join(f'{x:.1f}' for x in measured)} tok/s;"
              f" estimated {estimate['tokens_per_second']:.1f} tok/s "
              f"({estimate['stage_ms']:.2f} ms of stages, {estimate['link_ms']:.2f} ms of link)")
        print(f"one llama-server alone:   measured {', '.join(f'{x:.1f}' for x in alone)} tok/s;"
              f" a node's own estimate {single:.1f} tok/s")


if __name__ == "__main__":
    main()
