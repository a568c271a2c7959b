#!/usr/bin/env bash
# Whole-run benchmark of the estimation mode (-M): two demes of N0 and N1
# genes exchanging migrants (MIG01, MIG10) that split TDIV generations ago
# from a deme of NANC genes; six parameters, 100000 genealogies per
# likelihood evaluation, 20 ECM cycles, on one thread and on two.
#
# Usage: bench/runs/estimation_two_demes.sh [velmora binary] [work folder]
#   default binary: build/release/src/app/velmora (build it with the release preset)
#   default work folder: a fresh folder under /tmp, removed at the end
# Environment: NUMSIMS (default 100000), LOOPS (default 20), SEED (default 1).
#
# The data (bench/runs/data/): the template and estimation file of the model,
# and its observed joint SFS of 16 + 16 genes over 10^8 sites, made from the
# values N0 = 10000, N1 = 5000, NANC = 20000, TDIV = 4000, MIG01 = 1e-4,
# MIG10 = 5e-4: the expected number of sites of each class from 10^6
# genealogies at those values, with Poisson noise.
#
# Prints, per thread count, the one-minute load average at the start, the wall
# time, CPU time (user + system) and peak memory (/usr/bin/time -v), the
# number of likelihood evaluations and the time per evaluation, the best
# values found, and the ratio of the two wall times. On a shared machine the
# wall times say little: compare the CPU times and the load.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-build/release/src/app/velmora}")
work=${2:-$(mktemp -d /tmp/vlm_bench_est_XXXXXX)}
numsims=${NUMSIMS:-100000}
loops=${LOOPS:-20}
seed=${SEED:-1}
cleanup=false
[[ -z "${2:-}" ]] && cleanup=true

mkdir -p "$work"
declare -A wall
for threads in 1 2; do
  run="$work/c$threads"
  rm -rf "$run" && mkdir -p "$run"
  load=$(cut -d ' ' -f 1 /proc/loadavg)
  cp "$here/data/two_demes.tpl" "$here/data/two_demes.est" "$here/data/two_demes_jointDAFpop1_0.obs" "$run/"
  (cd "$run" && /usr/bin/time -v "$binary" -t two_demes.tpl -e two_demes.est -n "$numsims" -d -M -L "$loops" \
      -c "$threads" -B 12 -r "$seed" > console.txt 2> time.txt)
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$run/time.txt")
  cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$run/time.txt")
  memory=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$run/time.txt")
  evaluations=$(awk '/likelihood evaluations of/ {print $1}' "$run/console.txt")
  wall[$threads]=$seconds
  printf 'threads %d (load %s): wall %.1f s, CPU %.1f s, peak memory %s kB, %s evaluations, %.3f s wall and %.3f s CPU per evaluation\n' \
    "$threads" "$load" "$seconds" "$cpu" "$memory" "$evaluations" "$(echo "$seconds / $evaluations" | bc -l)" \
    "$(echo "$cpu / $evaluations" | bc -l)"
  printf '  best values: %s\n' "$(tail -n 1 "$run/two_demes/two_demes.bestlhoods")"
done
printf 'speed-up on 2 threads: %.2f\n' "$(echo "${wall[1]} / ${wall[2]}" | bc -l)"
same=identical
for file in two_demes.bestlhoods two_demes.pv two_demes_maxL.par two_demes.brent_lhoods; do
  cmp -s "$work/c1/two_demes/$file" "$work/c2/two_demes/$file" || same=DIFFERENT
done
printf 'result files on 1 and 2 threads: %s\n' "$same"
$cleanup && rm -rf "$work"
