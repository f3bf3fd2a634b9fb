#!/usr/bin/env bash
# The operator features' cost, measured side by side with what they sit next to:
#   1. GET /metrics under wrk at 4 keep-alive connections, beside GET /health
#      (the cheapest route) and /metrics again with the access log on (written
#      to /dev/null): requests/s, p50, p99 and the server's own CPU time per
#      request (user + system).
#   2. `vantor labels` as a whole process beside `system --json`, which detects
#      the same machine without loading or analyzing the catalog: paired
#      hyperfine runs, with this machine's probe programs on PATH and with none.
#
#   bench/ops_bench.sh [path/to/vantor] [seconds per wrk run] [hyperfine runs]
#
# Only loopback is used. wrk and the server share the machine's cores, so read
# the rows of one run against each other rather than as absolute capacities.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/serve_support.sh"
vantor=$(realpath "${1:-$root/build/vantor-tui/vantor}")
seconds=${2:-10}
runs=${3:-40}
for tool in wrk hyperfine curl; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -INT "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a server with the extra arguments given; sets $port and $pid.
start_server() {
  port=$(free_port)
  "$vantor" serve --host 127.0.0.1 --port "$port" "$@" >/dev/null 2>&1 &
  pid=$!
  pids+=("$pid")
  wait_healthy "http://127.0.0.1:$port" || { echo "server did not start" >&2; exit 1; }
}

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# One wrk run at 4 connections; prints "requests req/s p50 p99 cpu_us/req".
run_wrk() {
  local server=$1 url=$2 before
  before=$(cpu_ticks "$server")
  wrk -t2 -c4 -d"${seconds}s" --timeout 5s --latency "$url" >"$work/wrk.txt"
  awk -v cpu="$(( $(cpu_ticks "$server") - before ))" -v tck="$ticks" '
    / requests in / { requests = $1 }
    /^Requests\/sec:/ { rps = $2 }
    /^ +50%/ { p50 = $2 }
    /^ +99%/ { p99 = $2 }
    END { printf "%s %s %s %s %.0f\n", requests, rps, p50, p99, cpu * 1e6 / tck / (requests ? requests : 1) }
  ' "$work/wrk.txt"
}

echo "== /metrics under wrk, 4 connections, ${seconds}s per run, $(nproc) cores"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
start_server
plain_port=$port plain_pid=$pid
start_server --access-log
logged_port=$port logged_pid=$pid
curl -s "http://127.0.0.1:$plain_port/metrics" >"$work/metrics.txt"
echo "exposition: $(wc -c <"$work/metrics.txt") bytes, $(grep -vc '^#' "$work/metrics.txt") samples"
printf '%-26s %9s %10s %9s %9s %11s\n' route requests req/s p50 p99 cpu_us/req
for row in "/health $plain_pid $plain_port" "/metrics $plain_pid $plain_port" \
           "/metrics+access-log $logged_pid $logged_port"; do
  read -r name server p <<<"$row"
  read -r requests rps p50 p99 cpu < <(run_wrk "$server" "http://127.0.0.1:$p${name%%+*}")
  printf '%-26s %9s %10s %9s %9s %11s\n' "$name" "$requests" "$rps" "$p50" "$p99" "$cpu"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "== labels beside system --json, $runs runs each (medians)"
mkdir "$work/empty"
for set in probes "no probes"; do
  path=$PATH
  [ "$set" = "no probes" ] && path=$work/empty
  env PATH="$path" "$(command -v hyperfine)" -N --warmup 5 --runs "$runs" --style none \
    --export-json "$work/labels.json" "$vantor system --json" "$vantor labels" >/dev/null
  python3 - "$work/labels.json" "$set" <<'PY'
import json, sys
system, labels = [(r["median"] * 1000, r["stddev"] * 1000) for r in json.load(open(sys.argv[1]))["results"]]
print(f"[{sys.argv[2]}] system --json {system[0]:7.2f} ms (sd {system[1]:.2f})   labels {labels[0]:7.2f} ms (sd {labels[1]:.2f})   ratio {labels[0] / system[0]:.3f}x")
PY
done
