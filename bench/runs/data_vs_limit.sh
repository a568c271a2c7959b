#!/usr/bin/env bash
# Whole-run benchmark: velmora's data-simulation mode against the bare
# coalescent of ../shared/bench/limit (what the hardware allows), output
# included, with hyperfine. Prints, for each workload, the median wall time
# and the mean CPU time (user + system) of each command, and velmora's ratios
# to limit. On a shared machine the CPU times hold better than the wall times.
#
# Usage: bench/runs/data_vs_limit.sh [velmora binary] [work folder]
#   default binary: build/release/src/app/velmora (build it with the release preset)
#   default work folder: a fresh folder under /tmp, removed at the end
# Environment: RUNS (timed runs per command, default 5), WARMUP (default 1).
#
# Workloads (units as in vs_peer.sh: demes of N = 10000 genes, loci of 1000
# sites, theta = 10 per locus, infinite sites, data written as SNP digits):
#   1. one deme, n = 20, 100000 independent loci       limit ms 20 100000 10
#   2. one deme, n = 10000, 5 independent loci         limit ms 10000 5 10
# velmora runs on one thread (-c 1) and on two (-c 2).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
velmora=$(realpath "${1:-$root/build/release/src/app/velmora}")
runs=${RUNS:-5}
warmup=${WARMUP:-1}

# shellcheck source=peers.sh
source "$root/bench/runs/peers.sh"
install_missing
[[ -x "$velmora" ]] || { echo "velmora binary not found: $velmora (build the release preset first)" >&2; exit 1; }
limit_source=$(realpath "$root/../shared/bench/limit/limit.cpp")

enter_work_folder "${2:-}" vlm_data_vs_limit
g++ -O3 -march=native -std=c++17 -o limit "$limit_source"

# model_file NAME SAMPLE CHROMOSOMES: chromosomes of 1000 sites without recombination.
model_file() {
  one_deme_model "$1" "$2" "$3" "DNA 1000 0 5e-7 0.33"
}
model_file n20 20 100000
model_file n10000 10000 5
declare -A peer=([n20]="./limit ms 20 100000 10" [n10000]="./limit ms 10000 5 10")

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
summary=()
for name in n20 n10000; do
  echo
  echo "=== $name"
  hyperfine --style basic --warmup "$warmup" --runs "$runs" --export-json "$name.json" \
    -n "velmora -c 1" "$velmora -i $name.par -n 1 -r 1 -q -I -s 0 -c 1 > /dev/null" \
    -n "velmora -c 2" "$velmora -i $name.par -n 1 -r 1 -q -I -s 0 -c 2 > /dev/null" \
    -n limit "${peer[$name]} > limit_$name.txt"
  summary+=("$(python3 -c '
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
def cpu(x): return x["user"] + x["system"]
v1, v2, p = r["velmora -c 1"], r["velmora -c 2"], r["limit"]
print("%-7s wall: -c 1 %6.3f s  -c 2 %6.3f s  limit %6.3f s  ratio %5.2f (-c 1)  -c1/-c2 %4.2f   "
      "cpu: -c 1 %6.3f s  limit %6.3f s  ratio %5.2f"
      % (sys.argv[2], v1["median"], v2["median"], p["median"], v1["median"] / p["median"],
         v1["median"] / v2["median"], cpu(v1), cpu(p), cpu(v1) / cpu(p)))' "$name.json" "$name")")
done

echo
echo "=== medians (goals: n20 at most 2x limit, n10000 at most 7x limit, -c 2 at least 1.85x faster than -c 1)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%s\n' "${summary[@]}"
