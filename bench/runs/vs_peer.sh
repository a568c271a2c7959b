#!/usr/bin/env bash
# Whole-run benchmark: velmora against scrm (Debian's package) on equivalent
# workloads, output included, with hyperfine. Prints the median times and the
# velmora/scrm ratio of each workload.
#
# Usage: bench/runs/vs_peer.sh [velmora binary] [work folder]
#   default binary: build/release/src/app/velmora (build it with the release preset)
#   default work folder: a fresh folder under /tmp, removed at the end
# Environment: RUNS (timed runs per command, default 5), WARMUP (default 1).
#
# Installs hyperfine and scrm with apt-get when they are missing.
#
# Translating the units
#   scrm (like ms) counts time in units of 4 N0 generations, N0 being the
#   number of diploid individuals, i.e. 2 N0 genes; theta = 4 N0 mu L per
#   locus. A velmora deme of N genes has pairs of lineages coalescing after N
#   generations on average, so N = 2 N0 genes and theta = 2 N mu L.
#   We take N = 10000 genes per deme and loci of L = 1000 sites, so that
#   theta = 10 gives mu = 10 / (2 N L) = 5e-7 per site and generation.
#   Migration: scrm's -I 2 10 10 M gives each deme the rate M / (npop - 1)
#   = 4 N0 m_ij = 1 of receiving migrants from the other (backwards: a lineage
#   moves to the other deme at rate m_ij per generation). In velmora the
#   matrix entry is that per-generation rate: m = 1 / (4 N0) = 1 / (2 N)
#   = 5e-5, each way, in demes of N = 10000 genes each (scrm's demes have N0
#   individuals each).
#   scrm places mutations under the infinite-site model; velmora is run with
#   -I (infinite sites) and writes its data sets as SNP digits (-s 0), one
#   replicate of independent chromosomes, one DNA block each; -q silences the
#   console. scrm writes its samples to a file; velmora writes its project.
#
# Workloads
#   1. one deme, n = 20, theta = 10 per locus, 100000 independent loci
#      scrm 20 100000 -t 10
#   2. two demes of 10 + 10, symmetric migration 4 N0 m = 1 each way, theta = 10, 100000 loci
#      scrm 20 100000 -t 10 -I 2 10 10 1
#   3. one deme, n = 1000, theta = 10, 100 independent loci
#      scrm 1000 100 -t 10
# velmora runs on one thread (-c 1) and on two (-c 2); scrm on one.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
velmora=$(realpath "${1:-$root/build/release/src/app/velmora}")
runs=${RUNS:-5}
warmup=${WARMUP:-1}

# shellcheck source=peers.sh
source "$root/bench/runs/peers.sh"
install_missing
[[ -x "$velmora" ]] || { echo "velmora binary not found: $velmora (build the release preset first)" >&2; exit 1; }

enter_work_folder "${2:-}" vlm_vs_peer

# model_file NAME DEMES SIZES SAMPLES MATRIX_ROWS CHROMOSOMES
model_file() {
  local name=$1 demes=$2 sizes=$3 samples=$4 matrix=$5 chromosomes=$6
  {
    echo "//Number of population samples (demes)"; echo "$demes"
    echo "//Population effective sizes (number of genes)"; printf '%s\n' $sizes
    echo "//Sample sizes"; printf '%s\n' $samples
    echo "//Growth rates"; for _ in $sizes; do echo 0; done
    echo "//Number of migration matrices"
    if [[ -z "$matrix" ]]; then echo 0; else echo 1; echo "//Migration matrix 0"; printf '%s\n' "$matrix"; fi
    echo "//Historical events"; echo "0 historical events"
    echo "//Number of independent loci [chromosomes]"; echo "$chromosomes 0"
    echo "//Per chromosome: number of linkage blocks"; echo 1
    echo "//Per block: data type, num loci, rec. rate and mut rate + optional parameters"
    echo "DNA 1000 0 5e-7 0.33"
  } > "$name.par"
}
model_file one_deme_20 1 "10000" "20" "" 100000
model_file two_demes_10_10 2 "10000 10000" "10 10" $'0 5e-5\n5e-5 0' 100000
model_file one_deme_1000 1 "10000" "1000" "" 100

declare -A peer=(
  [one_deme_20]="scrm 20 100000 -t 10 -seed 1 > scrm_one_deme_20.txt"
  [two_demes_10_10]="scrm 20 100000 -t 10 -I 2 10 10 1 -seed 1 > scrm_two_demes_10_10.txt"
  [one_deme_1000]="scrm 1000 100 -t 10 -seed 1 > scrm_one_deme_1000.txt"
)

summary=()
for name in one_deme_20 two_demes_10_10 one_deme_1000; do
  echo
  echo "=== $name"
  v1="$velmora -i $name.par -n 1 -r 1 -q -I -s 0 -c 1 > /dev/null"
  v2="$velmora -i $name.par -n 1 -r 1 -q -I -s 0 -c 2 > /dev/null"
  hyperfine --style basic --warmup "$warmup" --runs "$runs" --export-json "$name.json" \
    -n "velmora -c 1" "$v1" -n "velmora -c 2" "$v2" -n scrm "${peer[$name]}"
  summary+=("$(python3 -c '
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
v1, v2, p = r["velmora -c 1"], r["velmora -c 2"], r["scrm"]
print("%-16s velmora -c 1 %7.3f s   velmora -c 2 %7.3f s   scrm %7.3f s   velmora/scrm %5.2f (-c 1) %5.2f (-c 2)"
      % (sys.argv[2], v1, v2, p, v1 / p, v2 / p))' "$name.json" "$name")")
done

echo
echo "=== median times (velmora 4x faster than scrm means a ratio of 0.25 or less)"
printf '%s\n' "${summary[@]}"
