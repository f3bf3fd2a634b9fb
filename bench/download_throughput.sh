#!/usr/bin/env bash
# Download throughput from a local file server: `vantor download` against
# `curl -o` of the same URL, median ratio from one paired hyperfine run, and
# vantor's peak RSS (which must not grow with the file size).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTOR_BUILD_DIR:-$root/build}
bin=$build/vantor-tui/vantor
size_mib=${SIZE_MIB:-1024}
tmp=$(mktemp -d)
trap 'kill $server 2>/dev/null || true; rm -rf "$tmp"' EXIT

dd if=/dev/urandom of="$tmp/source.gguf" bs=1M count="$size_mib" status=none
"$build/bench/serve_file" "$tmp/source.gguf" > "$tmp/port" &
server=$!
sleep 0.3
port=$(head -1 "$tmp/port")
url="http://127.0.0.1:$port/org/bench-GGUF/resolve/main/bench-Q4_K_M.gguf"
export HF_ENDPOINT="http://127.0.0.1:$port" VANTOR_MODELS_DIR="$tmp/cache"

hyperfine -N --warmup 1 --runs ${RUNS:-5} --export-json "$tmp/h.json" \
  "curl -s -o $tmp/curl.gguf $url" \
  "$bin download org/bench-GGUF --quant Q4_K_M" >/dev/null
cmp "$tmp/source.gguf" "$tmp/cache/bench-Q4_K_M.gguf"
python3 - "$tmp/h.json" "$size_mib" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
mib = int(sys.argv[2])
curl, ours = r[0]["median"], r[1]["median"]
print(f"{mib} MiB: curl median {curl:.3f} s ({mib/curl:.0f} MiB/s), vantor median {ours:.3f} s ({mib/ours:.0f} MiB/s), ratio {ours/curl:.2f}x")
PY
python3 - "$bin" <<'PY'
import resource, subprocess, sys
subprocess.run([sys.argv[1], "download", "org/bench-GGUF", "--quant", "Q4_K_M"], stdout=subprocess.DEVNULL, check=True)
print(f"vantor peak RSS: {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024:.1f} MiB")
PY
