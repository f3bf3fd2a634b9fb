#!/usr/bin/env bash
# Whole-process cost of `vantor list --json` against the floor of `cat` printing
# a file of the same bytes, plus the peak resident set size.
# BASELINE=path/to/other/vantor adds that build to the same hyperfine run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${VANTOR_BIN:-$root/build/vantor-tui/vantor}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bin" list --json > "$tmp/list.json"
echo "output size: $(stat -c %s "$tmp/list.json") bytes"
commands=("cat $tmp/list.json" "$bin list --json")
[ -n "${BASELINE:-}" ] && commands+=("$BASELINE list --json")
hyperfine -N --warmup 20 --runs ${RUNS:-200} --export-json "$tmp/h.json" "${commands[@]}" >/dev/null
python3 - "$tmp/h.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
cat = r[0]["median"]
for name, x in zip(("cat", "vantor", "baseline"), r):
    cpu = (x["user"] + x["system"]) * 1e3
    print(f"median {name:<9} {x['median']*1e3:7.3f} ms  ratio to cat {x['median']/cat:5.2f}x  user+sys {cpu:6.3f} ms")
PY
python3 - "$bin" <<'PY'
import resource, subprocess, sys
subprocess.run([sys.argv[1], "list", "--json"], stdout=subprocess.DEVNULL, check=True)
print(f"peak RSS: {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024:.1f} MiB")
PY
