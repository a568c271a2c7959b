#!/usr/bin/env bash
# Writes cmake/velmora.order: the functions of velmora in the order the release
# link lays them out (see cmake/LeanLink.cmake). A run maps its code in aligned
# groups of pages around each page it executes, so the functions that runs
# execute are listed side by side, most common runs first:
#   1. start-up and a trivial data run (every run executes these);
#   2. one recombining chromosome, written as a project and as SNPs;
#   3. the other data runs: the example models with trees, genotype tables,
#      microsatellites, ancient samples, two threads;
#   4. site frequency spectra, and the expected spectra with a likelihood;
#   5. a short parameter estimation.
# Each group adds the functions the earlier ones did not execute, most
# executed first. Functions no run executes follow in the link's own order.
#
# Usage: bench/runs/link_order.sh [velmora binary] [order file]
#   default binary: build/release/src/app/velmora (the release preset, which
#   compiles one section per function); default order file: cmake/velmora.order
# Needs valgrind. Takes a few minutes. Rebuild the release preset afterwards:
# the link reads the new order.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
velmora=$(realpath "${1:-$root/build/release/src/app/velmora}")
order=$(realpath -m "${2:-$root/cmake/velmora.order}")
[[ -x "$velmora" ]] || { echo "velmora binary not found: $velmora (build the release preset first)" >&2; exit 1; }
command -v valgrind > /dev/null || { echo "valgrind is needed" >&2; exit 1; }

# shellcheck source=peers.sh
source "$root/bench/runs/peers.sh"
enter_work_folder "" vlm_link_order
cp "$root"/examples/*.par "$root"/examples/*.obs .
cp "$root"/bench/runs/data/two_demes.{tpl,est} "$root"/bench/runs/data/two_demes_jointDAFpop1_0.obs .

# chromosome NAME GENES SITES RECRATE: one deme of 10000 genes, one DNA block.
chromosome() {
  one_deme_model "$1" "$2" 1 "DNA $3 $4 2e-8 0.33"
}
chromosome trivial 10 100 0
chromosome recombining 50 1000000 2e-8

groups=(
  "trivial -n 1 -q"
  "recombining -n 1 -q | recombining -n 1 -q -I -s 0 | recombining -n 1 -q -T --recordMRCA -S"
  "one_deme_dna -n 2 -q -T -S | one_deme_dna -n 2 -q -G -g -p -k 5 | one_deme_dna -n 2 -q -s 0 -I
   | two_demes_migration -n 2 -q -T -c 2 | split_with_growth -n 2 -q -x | ancient_sample -n 2 -q -T -S
   | microsatellites -n 2 -q -g"
  "one_deme_dna -n 200 -q -d -m | split_expected_sfs -n 2000 -q -d"
  "-t two_demes.tpl -e two_demes.est -n 1000 -d -M -L 2 -c 1"
)

: > functions.txt
for g in "${!groups[@]}"; do
  : > group.txt
  IFS='|' read -ra runs <<< "${groups[$g]}"
  for r in "${!runs[@]}"; do
    read -ra args <<< "${runs[$r]}"
    [[ "${args[0]}" == -* ]] || args=(-i "${args[0]}.par" "${args[@]:1}")
    out=cg_${g}_$r.out
    valgrind --tool=callgrind --demangle=no --callgrind-out-file="$out" "$velmora" "${args[@]}" -r 1 > /dev/null 2>&1
    # "cost (share)  file:function [object]" for the functions of velmora itself.
    callgrind_annotate --threshold=100 "$out" | grep -F "[$velmora]" |
      sed -E 's/^ *[0-9,]+ +\( *[0-9.]+%\) +[^ ]*:([^ ]+) \[.*$/\1/' >> group.txt
  done
  # Within a group, first seen (the most executed of its first run) first.
  awk '!seen[$0]++' group.txt >> functions.txt
done
# Addresses without a name (the calls' trampolines) cannot be placed.
grep -v '^0x' functions.txt | awk '!seen[$0]++' > "$order"
echo "$(wc -l < "$order") functions written to $order"
