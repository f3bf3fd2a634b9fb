#!/usr/bin/env bash
# Whole-process cost of the analysing commands over the detection floor:
# `fit --json` and `recommend` beside `system --json`, which detects the same
# machine but loads no catalog and analyses nothing. Each set is one paired
# hyperfine run (commands started without a shell, output to /dev/null), so
# the differences of the medians are what loading the catalog, analysing every
# model and writing the document add.
#
#   bench/commands_bench.sh [path/to/vantor] [runs]
#
# Sets:
#   probes     PATH as given, so this machine's vendor programs run in every command
#   no probes  PATH empty: detection from the kernel alone, a quieter floor
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
vantor=$(realpath "${1:-$root/build/vantor-tui/vantor}")
runs=${2:-60}
hyperfine=$(command -v hyperfine) || { echo "hyperfine is not installed (scripts/install-deps)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty"

commands=("$vantor system --json" "$vantor fit --json" "$vantor recommend")
"$hyperfine" -N --warmup 5 --runs "$runs" --style none --export-json "$work/probes.json" \
  "${commands[@]}" >/dev/null
env PATH="$work/empty" "$hyperfine" -N --warmup 5 --runs "$runs" --style none \
  --export-json "$work/bare.json" "${commands[@]}" >/dev/null

python3 - "$work/probes.json" "$work/bare.json" <<'PY'
import json, sys
for label, path in (("probes", sys.argv[1]), ("no probes", sys.argv[2])):
    rows = [(r["command"].split("vantor ", 1)[1], r["median"] * 1000, r["stddev"] * 1000)
            for r in json.load(open(path))["results"]]
    floor = rows[0][1]
    print(f"[{label}]  command         median ms  stddev  over floor   ratio")
    for c, m, s in rows:
        print(f"  {c:<22} {m:9.2f}  {s:6.2f}  {m - floor:+8.2f} ms  {m / floor:5.3f}x")
    print()
PY
