#!/usr/bin/env bash
# Whole-process cost of `vantor list --json` against the floor of `cat` printing
# a file of the same size, plus the peak resident set size.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${VANTOR_BIN:-$root/build/vantor-tui/vantor}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bin" list --json > "$tmp/list.json"
echo "output size: $(stat -c %s "$tmp/list.json") bytes"
hyperfine -N --warmup 20 --runs ${RUNS:-200} --export-json "$tmp/h.json" \
  "cat $tmp/list.json" "$bin list --json" >/dev/null
python3 - "$tmp/h.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
cat, ours = r[0]["median"], r[1]["median"]
print(f"median cat: {cat*1e3:.3f} ms, vantor list --json: {ours*1e3:.3f} ms, ratio {ours/cat:.2f}x")
PY
python3 - "$bin" <<'PY'
import resource, subprocess, sys
subprocess.run([sys.argv[1], "list", "--json"], stdout=subprocess.DEVNULL, check=True)
print(f"peak RSS: {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024:.1f} MiB")
PY
