#!/usr/bin/env bash
# Times `vantor system --json` as a whole process next to the probe programs it
# waits for, so the cost of our own process and parsing shows on its own.
#
#   bench/system_bench.sh [path/to/vantor] [runs]
#
# Rows (medians of hyperfine runs, commands started without a shell):
#   system --json         the real command with this machine's probes on PATH
#   lspci, vulkaninfo     the probe programs that exist here, run once each
#   --version             process start of vantor alone (loader, no detection)
#   system --json, no PATH   detection with no probe program to find
#   lshw -json            a peer hardware lister, when installed
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
vantor=$(realpath "${1:-$root/build/vantor-tui/vantor}")
runs=${2:-40}
hyperfine=$(command -v hyperfine) || { echo "hyperfine is not installed (scripts/install-deps)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty"
base_path=/usr/bin:/bin

hf() {  # hyperfine with a fixed PATH; results to $work/$1.json
  local name=$1 path=$2
  shift 2
  env PATH="$path" "$hyperfine" -N --warmup 3 --runs "$runs" --style none \
    --export-json "$work/$name.json" "$@" >/dev/null
}

probes=()
for p in "lspci -nnD" "vulkaninfo --summary" "nvidia-smi --query-gpu=addressing_mode,memory.total,name --format=csv,noheader,nounits" \
         "rocm-smi --showmeminfo vram" "npu-smi info -l"; do
  exe=${p%% *}
  found=$(PATH=$base_path command -v "$exe" || true)
  [ -n "$found" ] && probes+=("$found${p#"$exe"}")
done

hf real "$base_path" "$vantor system --json" "${probes[@]}"
hf bare "$work/empty" "$vantor --version" "$vantor system --json"
peer=()
lshw=$(PATH=$base_path:/usr/sbin:/sbin command -v lshw || true)
[ -n "$lshw" ] && hf peer "$base_path" "$lshw -json -quiet" && peer=("$work/peer.json")

python3 - "$work/real.json" "$work/bare.json" "${peer[@]}" <<'PY'
import json, sys
def load(path):
    return [(r["command"], r["median"] * 1000, r["stddev"] * 1000) for r in json.load(open(path))["results"]]
real, *probes = load(sys.argv[1])
version, bare = load(sys.argv[2])
peer = load(sys.argv[3]) if len(sys.argv) > 3 else []
rows = [(real, "")] + [(p, "") for p in probes] + [(version, " (PATH empty)"), (bare, " (PATH empty)")] + [(p, "") for p in peer]
w = max(len(r[0]) for r, _ in rows)
print(f"{'command':<{w}}  median ms  stddev")
for (c, m, s), tag in rows:
    print(f"{c:<{w}}  {m:9.2f}  {s:6.2f}{tag}")
probe_sum = sum(m for _, m, _ in probes)
print()
print(f"probe programs, sum of medians:               {probe_sum:8.2f} ms")
print(f"system --json minus probe programs:           {real[1] - probe_sum:8.2f} ms  (our process and parsing)")
print(f"  process start alone (--version):            {version[1]:8.2f} ms")
print(f"  detection and output (no-PATH run - start): {bare[1] - version[1]:8.2f} ms")
print(f"system --json / probe programs:               {real[1] / probe_sum:8.2f}x")
if probes:
    slowest = max(probes, key=lambda p: p[1])
    print(f"system --json / the slowest probe alone:      {real[1] / slowest[1]:8.2f}x  ({slowest[0].split()[0]})")
if peer:
    print(f"system --json / lshw -json:                   {real[1] / peer[0][1]:8.2f}x")
PY
