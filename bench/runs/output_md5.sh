#!/usr/bin/env bash
# Fixed-seed output fingerprints: runs a set of models and options with one
# velmora binary and prints one md5 per case over every file the run wrote
# (seed.txt included), so that two builds can be compared line by line:
#
#   bench/runs/output_md5.sh old/velmora > old.md5
#   bench/runs/output_md5.sh build/release/src/app/velmora > new.md5
#   diff old.md5 new.md5 && echo "same bytes"
#
# The start date in the MRCA file header and the iteration time in the
# .simparam echo are the only varying texts and are blanked before hashing
# (stdout, which holds timings only beyond what the files hold, is left out). The cases cover one and several batches and
# threads, temporary state files (-k), trees, genotype tables, DNA as SNPs,
# infinite sites, ascertainment and the MRCA report; expected-SFS models
# (FREQ) are added by passing extra case lines in CASES_FILE.
#
# Usage: bench/runs/output_md5.sh <velmora binary> [work folder]
# Environment: CASES_FILE (extra "name|model|options" lines, optional).
set -euo pipefail

bin=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${2:-$(mktemp -d /tmp/velmora_md5.XXXXXX)}
mkdir -p "$work"

cases=(
  "dna_default|one_deme_dna.par|-n 3 -r 11"
  "dna_batches_threads|one_deme_dna.par|-n 3 -r 11 -B 7 -c 2"
  "dna_snp_inf|one_deme_dna.par|-n 2 -r 5 -s 0 -I -G"
  "dna_tempfiles|one_deme_dna.par|-n 2 -r 5 -k 10 -B 3 -c 2"
  "dna_trees_mrca|one_deme_dna.par|-n 2 -r 7 -T --recordMRCA"
  "dna_asc|one_deme_dna.par|-n 2 -r 9 -s 0 -a 0 -A 4"
  "migration|two_demes_migration.par|-n 3 -r 12 -B 5 -c 2"
  "split_growth|split_with_growth.par|-n 3 -r 13 -T"
  "ancient|ancient_sample.par|-n 3 -r 14 -G -c 2"
  "microsat|microsatellites.par|-n 3 -r 15 -B 4"
  "microsat_genotypic|microsatellites.par|-n 2 -r 16 -g -p"
)
if [[ -n "${CASES_FILE:-}" ]]; then
  while IFS= read -r line; do [[ -n "$line" ]] && cases+=("$line"); done < "$CASES_FILE"
fi

for c in "${cases[@]}"; do
  IFS='|' read -r name model options <<< "$c"
  dir="$work/$name"
  rm -rf "$dir" && mkdir -p "$dir"
  cp "$root/examples/$model" "$dir/" 2>/dev/null || cp "$model" "$dir/"
  # shellcheck disable=SC2086
  (cd "$dir" && "$bin" -i "$(basename "$model")" $options -q > stdout.txt 2> stderr.txt; echo "exit $?" > exit.txt)
  sum=$(cd "$dir" && find . -type f ! -name stdout.txt -print0 | sort -z |
        xargs -0 -I{} sh -c 'printf "%s " "{}"; sed -e "s/started on .*/started on DATE/" -e "s/done in [0-9.]* secs/done in T secs/" "{}" | md5sum' | md5sum | cut -d' ' -f1)
  echo "$name $sum"
done
