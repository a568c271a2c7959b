#!/usr/bin/env bash
# The genealogy kernels beside the hardware's pace: ../shared/bench/limit
# (a bare one-deme Kingman coalescent) against the Google Benchmark kernels
# of velmora doing the same work, one deme of 20 genes:
#   limit count 20 N 10  beside  BM_Genealogy_OneDeme_n20   (data engine)
#   limit sfs   20 N 10  beside  BM_ExpectedSFS_OneDeme_n20 (expected-SFS mode, -d)
# Rounds alternate the two programs so that both see the same load; the
# figures are CPU time per genealogy (user + system for limit, whose start-up
# is negligible against N genealogies; the benchmark's own CPU time for
# velmora): medians and minimums over the rounds, and their ratios. On a
# shared machine the minimum is the better estimate of the undisturbed time.
#
# Usage: bench/runs/kernel_vs_limit.sh [bench_kernels binary]
#   default: build/release/bench/bench_kernels (build the release preset)
# Environment: ROUNDS (default 7), N (genealogies per limit run, default 1000000).
#
# limit is built into build/limit as its README says when it is missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
kernels=$(realpath "${1:-$root/build/release/bench/bench_kernels}")
rounds=${ROUNDS:-7}
n=${N:-1000000}
limit=$root/build/limit
[[ -x "$kernels" ]] || { echo "bench_kernels not found: $kernels (build the release preset first)" >&2; exit 1; }
if [[ ! -x "$limit" ]]; then
  mkdir -p "$root/build"
  g++ -O3 -march=native -std=c++17 -o "$limit" "$root/../shared/bench/limit/limit.cpp"
fi

# ns of CPU per genealogy of one limit run.
limit_ns() {
  local t
  t=$( { /usr/bin/time -f "%U %S" "$limit" "$1" 20 "$n" 10 > /dev/null; } 2>&1 | tail -1)
  awk -v t="$t" -v n="$n" 'BEGIN { split(t, a, " "); printf "%.1f", (a[1] + a[2]) * 1e9 / n }'
}
# ns of CPU per genealogy of one benchmark.
kernel_ns() {
  "$kernels" --benchmark_filter="^$1\$" --benchmark_min_time=1 --benchmark_format=csv 2> /dev/null |
    awk -F, -v name="\"$1\"" '$1 == name { printf "%.1f", $4 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minimum() { sort -g | head -1; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for pair in "count BM_Genealogy_OneDeme_n20" "sfs BM_ExpectedSFS_OneDeme_n20"; do
  read -r mode kernel <<< "$pair"
  l=()
  k=()
  for ((r = 0; r < rounds; r++)); do
    l+=("$(limit_ns "$mode")")
    k+=("$(kernel_ns "$kernel")")
  done
  lm=$(printf '%s\n' "${l[@]}" | median)
  km=$(printf '%s\n' "${k[@]}" | median)
  lmin=$(printf '%s\n' "${l[@]}" | minimum)
  kmin=$(printf '%s\n' "${k[@]}" | minimum)
  printf '%-28s median %6.1f ns, limit %-5s %6.1f ns: ratio %.2f | minimum %6.1f ns against %6.1f ns: ratio %.2f\n' \
    "$kernel" "$km" "$mode" "$lm" "$(awk -v a="$km" -v b="$lm" 'BEGIN { print a / b }')" \
    "$kmin" "$lmin" "$(awk -v a="$kmin" -v b="$lmin" 'BEGIN { print a / b }')"
  echo "  rounds: velmora ${k[*]}; limit ${l[*]}"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
