#!/usr/bin/env bash
# What `inspect` costs, and what its figures say beside the catalog's.
#
# 1. Whole process, one paired hyperfine run with an empty PATH (detection from
#    the kernel alone, the quiet floor): `vantor -V`, `system --json` (the same
#    detection, no file) and `inspect` of a 70B-shaped file whose header is as
#    large as a real one (7.2 MB, full-size tokenizer). The differences of the
#    medians are what reading the header and working out the figures add.
# 2. Remote: `inspect` of the same file through a local hub that honours
#    ranges, then through one that ignores them: requests and bytes received.
# 3. The table of the five shapes (bench/gguf_shapes.cpp).
#
#   bench/gguf_inspect.sh [path/to/vantor] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTOR_BUILD_DIR:-$root/build}
vantor=$(realpath "${1:-$build/vantor-tui/vantor}")
runs=${2:-100}
hyperfine=$(command -v hyperfine) || { echo "hyperfine is not installed (scripts/install-deps)" >&2; exit 1; }
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill $server 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/empty" "$work/shapes"

"$build/bench/gguf_shapes" "$work/shapes" >"$work/table.md"
file=$work/shapes/llama-3.1-70b.gguf

env PATH="$work/empty" "$hyperfine" -N --warmup 5 --runs "$runs" --style none \
  --export-json "$work/h.json" "$vantor -V" "$vantor system --json" \
  "$vantor inspect $file --json" >/dev/null
python3 - "$work/h.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
m = [x["median"] * 1000 for x in r]
print(f"medians: -V {m[0]:.2f} ms, system --json {m[1]:.2f} ms, inspect 70B {m[2]:.2f} ms")
print(f"inspect beyond -V: {m[2]-m[0]:.2f} ms; beyond system --json (the header and figures): {m[2]-m[1]:.2f} ms")
# CPU time (user + system, means) says the same without the waits of a busy machine.
c = [(x["user"] + x["system"]) * 1000 for x in r]
print(f"CPU: -V {c[0]:.2f} ms, system --json {c[1]:.2f} ms, inspect 70B {c[2]:.2f} ms; "
      f"inspect beyond -V {c[2]-c[0]:.2f} ms")
PY

for mode in --ranges ""; do
  "$build/bench/serve_file" "$file" $mode >"$work/port" &
  server=$!
  sleep 0.3
  port=$(head -1 "$work/port")
  HF_ENDPOINT="http://127.0.0.1:$port" PATH="$work/empty" \
    "$vantor" inspect org/bench-GGUF/bench-Q4_K_M.gguf --json >"$work/remote.json"
  kill $server
  wait $server 2>/dev/null || true
  server=
  python3 - "$work/remote.json" "${mode:-(ranges ignored)}" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
print(f"remote {sys.argv[2]}: {d['requests']} request(s), {d['bytes_read']} bytes "
      f"({d['bytes_read'] / 2**20:.2f} MiB) for a header of the 70B shape")
PY
done
echo
cat "$work/table.md"
