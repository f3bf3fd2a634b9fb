#!/usr/bin/env bash
# Whole-process cost of the analyzing commands over the detection floor:
# `fit --json` and `recommend` beside `system --json`, which detects the same
# machine but loads no catalog and analyzes nothing. Each set is one paired
# hyperfine run (commands started without a shell, output to /dev/null), so
# the differences of the medians are what loading the catalog, analyzing every
# model and writing the document add.
#
#   bench/commands_bench.sh [path/to/vantor] [runs]
#
# BASELINE=path/to/other/vantor adds that build's three commands to the same
# hyperfine runs (say, the build before a change), each against its own floor.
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
if [ -n "${BASELINE:-}" ]; then
  baseline=$(realpath "$BASELINE")
  commands+=("$baseline system --json" "$baseline fit --json" "$baseline recommend")
fi
"$hyperfine" -N --warmup 5 --runs "$runs" --style none --export-json "$work/probes.json" \
  "${commands[@]}" >/dev/null
env PATH="$work/empty" "$hyperfine" -N --warmup 5 --runs "$runs" --style none \
  --export-json "$work/bare.json" "${commands[@]}" >/dev/null

python3 - "$work/probes.json" "$work/bare.json" <<'PY'
import json, sys
for label, path in (("probes", sys.argv[1]), ("no probes", sys.argv[2])):
    results = json.load(open(path))["results"]
    print(f"[{label}]  command                  median ms  stddev  over floor   ratio   user+sys ms")
    for build, group in (("", results[:3]), ("baseline ", results[3:])):
        if not group:
            continue
        floor = group[0]["median"] * 1000
        for r in group:
            c = build + " ".join(r["command"].split()[1:])
            m, s = r["median"] * 1000, r["stddev"] * 1000
            cpu = (r["user"] + r["system"]) * 1000
            print(f"  {c:<31} {m:9.2f}  {s:6.2f}  {m - floor:+8.2f} ms  {m / floor:5.3f}x  {cpu:8.2f}")
    print()
PY
