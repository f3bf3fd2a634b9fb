#!/usr/bin/env bash
# Loads `vantor serve` on 127.0.0.1 with wrk: requests per second, p99 latency,
# socket errors and non-2xx answers for three routes at 1, 16 and 256
# keep-alive connections, the server's own CPU time per request (user + system,
# which contention from other processes hardly changes), then the server's
# resident memory across two rounds of 100 000 requests (it should stay flat).
#
#   bench/serve_load.sh [path/to/vantor] [seconds per run] [requests per memory round]
#
# Only loopback is used. wrk shares the machine's cores with the server, so
# quote the figures of one run side by side, not as absolute capacities; the
# load average is printed before and after. WRK_THREADS sets wrk's threads
# (default 2).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
vantor=$(realpath "${1:-$root/build/vantor-tui/vantor}")
seconds=${2:-10}
round_requests=${3:-100000}
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/install-deps)" >&2; exit 1; }

work=$(mktemp -d)
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base=http://127.0.0.1:$port
"$vantor" serve --host 127.0.0.1 --port "$port" >"$work/serve.log" 2>&1 &
pid=$!
cleanup() {
  kill -INT "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for _ in $(seq 300); do
  curl -sf "$base/health" >/dev/null 2>&1 && break
  sleep 0.1
done
curl -sf "$base/health" >/dev/null || { cat "$work/serve.log" >&2; exit 1; }

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"; }
hwm_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$pid/status"; }
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }

# One wrk run; prints "requests req/s p99 errors non2xx".
run_wrk() {
  local connections=$1 url=$2 threads=${WRK_THREADS:-2}
  [ "$connections" -lt "$threads" ] && threads=$connections
  wrk -t"$threads" -c"$connections" -d"${seconds}s" --timeout 5s --latency "$url" >"$work/wrk.txt"
  awk '
    / requests in / { requests = $1 }
    /^Requests\/sec:/ { rps = $2 }
    /^ +99%/ { p99 = $2 }
    /Socket errors:/ { errors = $4 + $6 + $8 + $10; gsub(",", "", errors) }
    /Non-2xx or 3xx responses:/ { non2xx = $5 }
    END { printf "%s %s %s %d %d\n", requests, rps, p99, errors, non2xx }
  ' "$work/wrk.txt"
}

echo "vantor serve on $base, $(nproc) cores, ${seconds}s per run, wrk threads ${WRK_THREADS:-2}"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-22s %5s %10s %10s %9s %7s %7s %11s %9s\n' route conns requests req/s p99 errors non2xx \
  cpu_us/req rss_kb
total=0
for route in /health /api/v1/models/top /api/v1/models; do
  for connections in 1 16 256; do
    cpu_before=$(cpu_ticks)
    read -r requests rps p99 errors non2xx < <(run_wrk "$connections" "$base$route")
    cpu_us=$(( ($(cpu_ticks) - cpu_before) * 1000000 / ticks / (requests > 0 ? requests : 1) ))
    total=$((total + requests))
    printf '%-22s %5d %10d %10s %9s %7d %7d %11d %9d\n' "$route" "$connections" "$requests" \
      "$rps" "$p99" "$errors" "$non2xx" "$cpu_us" "$(rss_kb)"
  done
done

echo
echo "resident memory over 2 rounds of $round_requests requests of /api/v1/models/top (16 connections):"
before=$(rss_kb)
for round in 1 2; do
  served=0
  while [ "$served" -lt "$round_requests" ]; do
    read -r requests _ < <(run_wrk 16 "$base/api/v1/models/top")
    served=$((served + requests))
  done
  total=$((total + served))
  echo "  round $round: $served requests, rss $(rss_kb) kB"
done
echo "  rss before the rounds $before kB, peak (VmHWM) $(hwm_kb) kB, requests served in all $total"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
