#!/usr/bin/env bash
# Loads `vantor serve` on 127.0.0.1 with wrk: requests per second, p99 latency,
# socket errors and non-2xx answers for each route at 1, 16 and 256
# keep-alive connections, and the server's own CPU time per request (user +
# system, which contention from other processes hardly changes). Then /health
# while 64 connections load the full listing (a cheap route must not wait
# behind expensive ones; nginx serving the same files shows what the machine
# itself allows), and the server's resident memory across two rounds of
# requests (it should stay flat).
#
#   bench/serve_load.sh [path/to/vantor] [seconds per run] [requests per memory round]
#
# Paired comparisons, each run right after the other on the same route:
#   BASELINE=path/to/other/vantor   also loads that build (say, before a change)
#   NGINX=0                         skips nginx; otherwise, when nginx is installed,
#                                   it serves each route's body from a file (the
#                                   floor for the same bytes) and is loaded too
# nginx is for this measurement only, not a dependency of the project.
#
# Only loopback is used. wrk shares the machine's cores with the server, so
# quote the figures of one run side by side, not as absolute capacities; the
# load average is printed before and after. WRK_THREADS sets wrk's threads
# (default 2), CONNECTIONS the connection counts (default "1 16 256"), ROUTES
# the routes of the first table (default all four).
#
# BUSY=1 keeps the machine busy meanwhile: one CPU-bound loop per core this
# script may use. Run the whole script under `taskset -c 0,1` to hold servers,
# load and busy loops to two cores. nginx gets as many workers as the server
# under test has threads (NGINX_WORKERS overrides).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/serve_support.sh"
vantor=$(realpath "${1:-$root/build/vantor-tui/vantor}")
seconds=${2:-10}
round_requests=${3:-100000}
baseline=${BASELINE:+$(realpath "$BASELINE")}
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/install-deps)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
busy=()
cleanup() {
  for p in "${busy[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do kill -INT "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  [ -f "$work/nginx.pid" ] && kill -QUIT "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

routes=(/health /api/v1/models/top "/api/v1/models?limit=20" /api/v1/models)
read -r -a table_routes <<<"${ROUTES:-${routes[*]}}"

# Starts a server build; sets $server_pid and $server_base.
start_vantor() {
  local bin=$1 name=$2 port
  port=$(free_port)
  "$bin" serve --host 127.0.0.1 --port "$port" >"$work/$name.log" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  server_base=http://127.0.0.1:$port
  wait_healthy "$server_base" || { cat "$work/$name.log" >&2; exit 1; }
}

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
hwm_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }

declare -A base pid start_rss
start_vantor "$vantor" vantor
base[vantor]=$server_base pid[vantor]=$server_pid
start_rss[vantor]=$(rss_kb "$server_pid")
targets=(vantor)
if [ -n "$baseline" ]; then
  start_vantor "$baseline" baseline
  base[baseline]=$server_base pid[baseline]=$server_pid
  start_rss[baseline]=$(rss_kb "$server_pid")
  targets=(baseline vantor)
fi
# The worker threads of the server under test (all its threads but the main one).
workers=$(($(ls "/proc/${pid[vantor]}/task" | wc -l) - 1))

# nginx serving each route's body, as vantor answered it, from a file.
if [ "${NGINX:-1}" != 0 ] && command -v nginx >/dev/null; then
  mkdir -p "$work/www" "$work/nginx"
  map=""
  for i in "${!routes[@]}"; do
    curl -sf "${base[vantor]}${routes[$i]}" >"$work/www/$i.json"
    map+="    \"${routes[$i]}\" /$i.json;"$'\n'
  done
  port=$(free_port)
  cat >"$work/nginx.conf" <<EOF
worker_processes ${NGINX_WORKERS:-$workers};
pid $work/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000000;
  default_type application/json;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  map \$request_uri \$body_file {
    default /missing;
$map  }
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location / { try_files \$body_file =404; }
  }
}
EOF
  chmod a+x "$work" && chmod -R a+rX "$work/www"  # nginx's workers may run as another user
  nginx -c "$work/nginx.conf" -p "$work/nginx"
  base[nginx]=http://127.0.0.1:$port
  targets+=(nginx)
  for i in "${!routes[@]}"; do
    cmp -s <(curl -sf "${base[nginx]}${routes[$i]}") "$work/www/$i.json" ||
      { echo "nginx does not serve ${routes[$i]}" >&2; exit 1; }
  done
fi

ticks=$(getconf CLK_TCK)
# CPU ticks of a target's processes (nginx: master and workers).
cpu_ticks() {
  local t=$1 list
  if [ "$t" = nginx ]; then
    list=$(pgrep -d' ' -P "$(cat "$work/nginx.pid")"; cat "$work/nginx.pid")
  else
    list=${pid[$t]}
  fi
  local sum=0
  for p in $list; do sum=$((sum + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done
  echo "$sum"
}

# One wrk run; prints "requests req/s p99 errors non2xx". Optional: threads,
# seconds, and the file for wrk's report (runs at the same time need their own).
run_wrk() {
  local connections=$1 url=$2 threads=${3:-${WRK_THREADS:-2}} secs=${4:-$seconds}
  local report=${5:-$work/wrk.txt}
  [ "$connections" -lt "$threads" ] && threads=$connections
  wrk -t"$threads" -c"$connections" -d"${secs}s" --timeout 5s --latency "$url" >"$report"
  awk '
    / requests in / { requests = $1 }
    /^Requests\/sec:/ { rps = $2 }
    /^ +99%/ { p99 = $2 }
    /Socket errors:/ { errors = $4 + $6 + $8 + $10; gsub(",", "", errors) }
    /Non-2xx or 3xx responses:/ { non2xx = $5 }
    END { printf "%s %s %s %d %d\n", requests, rps, p99, errors, non2xx }
  ' "$report"
}

if [ "${BUSY:-0}" = 1 ]; then
  for _ in $(seq "$(nproc)"); do
    (while :; do :; done) &
    busy+=($!)
  done
fi

echo "servers: ${targets[*]} on 127.0.0.1, $(nproc) cores, ${seconds}s per run, wrk threads ${WRK_THREADS:-2}"
echo "server threads: $workers workers; nginx workers: ${NGINX_WORKERS:-$workers}; busy loops: ${#busy[@]}"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-24s %5s %-9s %10s %10s %9s %7s %7s %11s %9s\n' route conns server requests req/s p99 \
  errors non2xx cpu_us/req rss_kb
total=0
for route in "${table_routes[@]}"; do
  for connections in ${CONNECTIONS:-1 16 256}; do
    for t in "${targets[@]}"; do
      cpu_before=$(cpu_ticks "$t")
      read -r requests rps p99 errors non2xx < <(run_wrk "$connections" "${base[$t]}$route")
      cpu_us=$((($(cpu_ticks "$t") - cpu_before) * 1000000 / ticks / (requests > 0 ? requests : 1)))
      rss=-
      [ "$t" != nginx ] && rss=$(rss_kb "${pid[$t]}") && total=$((total + requests))
      printf '%-24s %5d %-9s %10d %10s %9s %7d %7d %11d %9s\n' "$route" "$connections" "$t" \
        "$requests" "$rps" "$p99" "$errors" "$non2xx" "$cpu_us" "$rss"
    done
  done
done

echo
echo "/health (1 thread, 4 connections) while 64 connections load /api/v1/models (1 thread):"
for t in "${targets[@]}"; do
  run_wrk 64 "${base[$t]}/api/v1/models" 1 "$seconds" "$work/heavy-wrk.txt" >"$work/heavy.txt" &
  heavy=$!
  sleep 0.5
  read -r requests rps p99 errors _ < <(run_wrk 4 "${base[$t]}/health" 1 "$((seconds - 1))")
  wait "$heavy"
  read -r hreq hrps _ herr _ <"$work/heavy.txt"
  echo "  $t: /health p99 $p99 ($rps req/s, $errors errors); listing $hrps req/s ($herr errors)"
done
sleep 10
for t in "${targets[@]}"; do
  [ "$t" = nginx ] && continue
  echo "  $t: rss after start ${start_rss[$t]} kB, 10 s after the burst $(rss_kb "${pid[$t]}") kB," \
    "peak so far (VmHWM) $(hwm_kb "${pid[$t]}") kB"
done

echo
echo "resident memory of the build under test over 2 rounds of $round_requests requests of"
echo "/api/v1/models/top (16 connections):"
for t in vantor; do
  before=$(rss_kb "${pid[$t]}")
  rounds=""
  for round in 1 2; do
    served=0
    while [ "$served" -lt "$round_requests" ]; do
      read -r requests _ < <(run_wrk 16 "${base[$t]}/api/v1/models/top")
      served=$((served + requests))
    done
    total=$((total + served))
    rounds+=" round $round: $served requests, rss $(rss_kb "${pid[$t]}") kB;"
  done
  echo "  $t: rss before $before kB;$rounds peak (VmHWM) $(hwm_kb "${pid[$t]}") kB"
done
echo "requests served by vantor builds in all: $total"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
