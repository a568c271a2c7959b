#!/usr/bin/env bash
# Whole-run benchmark of recombining chromosomes: velmora against scrm
# (Debian's package) on one long chromosome, output included, one thread,
# with hyperfine; then the peak memory of each command with /usr/bin/time -v.
# Prints the medians and the velmora/scrm ratios.
#
# Usage: bench/runs/rec_vs_scrm.sh [velmora binary] [work folder]
#   default binary: build/release/src/app/velmora (build it with the release preset)
#   default work folder: a fresh folder under /tmp, removed at the end
# Environment: RUNS (timed runs per command, default 3), WARMUP (default 0).
#
# Installs hyperfine and scrm with apt-get when they are missing.
#
# Translating the units (see vs_peer.sh): scrm's rho = 4 N0 r (L - 1) and
# theta = 4 N0 mu L per chromosome, N0 diploid individuals; a velmora deme of
# N = 2 N0 = 10000 genes gives rho = 2 N r L and theta = 2 N mu L, so
# r = rho / (2 N L) and mu = theta / (2 N L) per site and generation.
#
# Workloads (10 Mb, one replicate):
#   f1: n = 50, rho = theta = 4000:  scrm 50 1 -t 4000 -r 4000 10000000 [-l 0]
#   f2: n = 1000, rho = theta = 1000: scrm 1000 1 -t 1000 -r 1000 10000000 [-l 0]
# scrm -l 0 is its sequentially Markov approximation (the model velmora
# simulates); scrm without -l is its default.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
velmora=$(realpath "${1:-$root/build/release/src/app/velmora}")
runs=${RUNS:-3}
warmup=${WARMUP:-0}

# shellcheck source=peers.sh
source "$root/bench/runs/peers.sh"
install_missing
[[ -x "$velmora" ]] || { echo "velmora binary not found: $velmora (build the release preset first)" >&2; exit 1; }

enter_work_folder "${2:-}" vlm_rec_vs_scrm

# model_file NAME SAMPLE RATE (rate: r = mu per site and generation)
model_file() {
  local name=$1 sample=$2 rate=$3
  {
    echo "//Number of population samples (demes)"; echo 1
    echo "//Population effective sizes (number of genes)"; echo 10000
    echo "//Sample sizes"; echo "$sample"
    echo "//Growth rates"; echo 0
    echo "//Number of migration matrices"; echo 0
    echo "//Historical events"; echo "0 historical events"
    echo "//Number of independent loci [chromosomes]"; echo "1 0"
    echo "//Per chromosome: number of linkage blocks"; echo 1
    echo "//Per block: data type, num loci, rec. rate and mut rate + optional parameters"
    echo "DNA 10000000 $rate $rate 0.33"
  } > "$name.par"
}
model_file f1 50 2e-8
model_file f2 1000 5e-9

declare -A scrm_args=(
  [f1]="50 1 -t 4000 -r 4000 10000000 -seed 1"
  [f2]="1000 1 -t 1000 -r 1000 10000000 -seed 1"
)

summary=()
for name in f1 f2; do
  echo
  echo "=== $name"
  v="$velmora -i $name.par -n 1 -r 1 -q -I -s 0 -c 1 > /dev/null"
  s0="scrm ${scrm_args[$name]} -l 0 > scrm_${name}_l0.txt"
  s="scrm ${scrm_args[$name]} > scrm_${name}.txt"
  hyperfine --style basic --warmup "$warmup" --runs "$runs" --export-json "$name.json" \
    -n velmora "$v" -n "scrm -l 0" "$s0" -n scrm "$s"
  peak() { /usr/bin/time -v bash -c "$1" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'; }
  mv=$(peak "$v"); ms0=$(peak "$s0"); ms=$(peak "$s")
  summary+=("$(python3 -c '
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
v, s0, s = r["velmora"], r["scrm -l 0"], r["scrm"]
print("%s  velmora %7.3f s  scrm -l 0 %7.3f s  scrm %7.3f s  ratios %5.2f (vs -l 0) %5.2f (vs scrm)  peak kB: velmora %s  scrm -l 0 %s  scrm %s"
      % (sys.argv[2], v, s0, s, v / s0, v / s, sys.argv[3], sys.argv[4], sys.argv[5]))' "$name.json" "$name" "$mv" "$ms0" "$ms")")
done

echo
echo "=== medians; goals: f1 velmora <= scrm -l 0, f2 velmora <= 0.3 x scrm; peak memory not above scrm's"
printf '%s\n' "${summary[@]}"
