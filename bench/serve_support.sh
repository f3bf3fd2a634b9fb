# Shared by the scripts that start `vantor serve` on loopback; source it.

# A port nothing listens on now (the kernel picks it).
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits up to 30 s for BASE/health to answer; status 1 if it never does.
wait_healthy() {
  local base=$1
  for _ in $(seq 300); do
    curl -sf "$base/health" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
