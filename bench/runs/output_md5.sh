#!/usr/bin/env bash
# Output fingerprint: runs a fixed set of models and options with fixed seeds on
# one velmora binary and prints the md5 of every output file, in a stable order,
# with each run's exit code. Two builds give the same listing exactly when they
# write the same bytes, so a refactor that must not change any output is
# checked with
#
#   bench/runs/output_md5.sh build/release/src/app/velmora > after.md5
#   bench/runs/output_md5.sh /path/to/old/velmora > before.md5
#   diff before.md5 after.md5
#
# Usage: bench/runs/output_md5.sh [velmora binary] [work folder]
#   default binary: build/release/src/app/velmora
#   default work folder: a fresh folder under /tmp, removed at the end
# Environment: ONLY=pattern runs only the cases whose name matches (grep -E).
#
# Every case runs in its own folder. Every file velmora writes is listed, so a
# new output file shows up as a difference too; the dates and durations some
# files carry are masked before hashing, and the console output (timings) is
# not kept. A case that fails prints its exit code and the
# md5 of its error stream, so error paths are compared as well.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
velmora=$(realpath "${1:-$root/build/release/src/app/velmora}")
[[ -x "$velmora" ]] || { echo "velmora binary not found: $velmora" >&2; exit 1; }

if [[ -n "${2:-}" ]]; then
  work=$(realpath -m "$2")
  rm -rf "$work"
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/vlm_md5_XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi

models=$work/models
mkdir -p "$models"
cp "$root"/examples/*.par "$models/"

# model NAME: writes models/NAME.par from the lines on standard input.
model() { cat > "$models/$1.par"; }

model standard_loci << 'EOF'
//Number of population samples (demes)
2
//Population effective sizes (number of genes)
5000
5000
//Sample sizes
8
6
//Growth rates
0
0
//Number of migration matrices
1
//Migration matrix 0
0 0.0002
0.0001 0
//Historical events
0 historical events
//Number of independent loci [chromosomes]
12 0
//Per chromosome: number of linkage blocks
1
//Per block: data type, num loci, rec. rate, mut rate
STANDARD 3 0 0.0002
EOF

model long_lines << 'EOF'
//Two demes, chromosomes of many sites: with two threads the sample lines are filled batch by batch
2
//Population effective sizes (number of genes)
4000
2000
//Sample sizes
6
4
//Growth rates
0
0
//Number of migration matrices
1
//Migration matrix 0
0 0.0002
0.0003 0
//Historical events
0 historical events
//Number of independent loci [chromosomes]
6 0
//Per chromosome: number of linkage blocks
1
//Per block: data type, num loci, rec. rate, mut rate
DNA 100000 0 1.5e-5 0.33
EOF

model mixed_blocks << 'EOF'
//One chromosome structure with three blocks of different marker types
1
//Population effective sizes (number of genes)
3000
//Sample sizes
12
//Growth rates
0
//Number of migration matrices
0
//Historical events
0 historical events
//Number of independent loci [chromosomes]
6 0
//Per chromosome: number of linkage blocks
3
//Per block: data type, num loci, rec. rate, mut rate + optional parameters
DNA 300 0 5e-6 0.33
MICROSAT 2 0 0.0005 0.2 10
STANDARD 2 0 0.0003
EOF

# Growth in both demes and after an event: the growth formulas use fastLog.
model growth_events << 'EOF'
//Three demes, growth, a bottleneck, inbreeding and an ancient sample
3
//Population effective sizes (number of genes)
8000
2000
4000
//Sample sizes, sample age, inbreeding coefficient
10
6 0 0.2
4 300 0
//Growth rates
-0.001
0.0005
0
//Number of migration matrices
2
//Migration matrix 0
0 0.0001 0
0.0001 0 0.0001
0 0.0001 0
//Migration matrix 1
0 0 0
0 0 0
0 0 0
//Historical events
4 historical events
500 1 1 0 1 0 keep instbot
800 0 0 0 0.5 0.001 1
1500 1 0 1 2 keep 1
2500 2 0 1 1 0 1
//Number of independent loci [chromosomes]
8 0
//Per chromosome: number of linkage blocks
1
//Per block: data type, num loci, rec. rate and mut rate + optional parameters
DNA 500 0 1e-6 0.33
EOF

# A recombining chromosome, so that the recombination engine is covered once it exists.
model recombining << 'EOF'
//One deme, one recombining chromosome
1
//Population effective sizes (number of genes)
2000
//Sample sizes
8
//Growth rates
0
//Number of migration matrices
0
//Historical events
0 historical events
//Number of independent loci [chromosomes]
2 0
//Per chromosome: number of linkage blocks
1
//Per block: data type, num loci, rec. rate and mut rate + optional parameters
DNA 2000 1e-7 1e-6 0.33
EOF

# Recombination with migration between two demes, growth and an event, so
# that replays go through migrations, historical records and the free root lineage.
model recombining_demes << 'EOF'
//Two demes, migration, growth, a merge; one recombining chromosome
2
//Population effective sizes (number of genes)
3000
2000
//Sample sizes
10
6
//Growth rates
0.0002
0
//Number of migration matrices
1
//Migration matrix 0
0 0.0005
0.0002 0
//Historical events
1 historical events
3000 1 0 1 1 0 0
//Number of independent loci [chromosomes]
3 0
//Per chromosome: number of linkage blocks
1
//Per block: data type, num loci, rec. rate and mut rate + optional parameters
DNA 20000 2e-7 2e-7 0.33
EOF

# Recombination between loci of different types, and towards the previous block.
model recombining_blocks << 'EOF'
//One deme, blocks of every kind on a recombining chromosome
1
//Population effective sizes (number of genes)
4000
//Sample sizes
12
//Growth rates
0
//Number of migration matrices
0
//Historical events
0 historical events
//Number of independent loci [chromosomes]
2 0
//Per chromosome: number of linkage blocks
4
//Per block: data type, num loci, rec. rate and mut rate + optional parameters
DNA 3000 1e-7 1e-6 0.33
MICROSAT 5 1e-4 5e-4 0 0
STANDARD 4 1e-4 5e-4
DNA 2000 2e-7 1e-6 0.33
EOF

# Expected-SFS mode: one deme, and two demes with migration and a split.
model one_deme_freq << 'EOF'
//One deme of 20000 genes, 20 sampled, expected spectra only
1
//Population effective sizes (number of genes)
20000
//Sample sizes
20
//Growth rates
0
//Number of migration matrices
0
//Historical events
0 historical events
//Number of independent loci [chromosomes]
1 0
//Per chromosome: number of linkage blocks
1
//Per block: data type, num loci, rec. rate and mut rate + optional parameters
FREQ 1 0 2.5e-8 OUTEXP
EOF

# observed1d N MAF: a one-deme observed spectrum of N genes (classes above
# N / 2 empty for minor alleles); the expected-SFS mode needs one to compare with.
observed1d() {
  local n=$1 maf=$2 i
  echo "1 observations"
  for ((i = 0; i <= n; i++)); do printf 'd0_%d' "$i"; ((i < n)) && printf '\t'; done
  echo
  for ((i = 0; i <= n; i++)); do
    if ((maf && 2 * i > n)); then printf 0; else printf '%d' $((1000 / (i + 1))); fi
    ((i < n)) && printf '\t'
  done
  echo
}
observed1d 20 0 > "$models/one_deme_freq_DAFpop0.obs"
observed1d 20 1 > "$models/one_deme_freq_MAFpop0.obs"
cp "$models/one_deme_freq_DAFpop0.obs" "$models/one_deme_freq_DAFpooled.obs"
cp "$models/one_deme_freq_MAFpop0.obs" "$models/one_deme_freq_MAFpooled.obs"
cp "$root"/examples/*.obs "$models/"

# The run's date and time and its durations, the only bytes that differ between
# two runs of the same build.
unclocked() {
  sed -E -e 's#started on [0-9]+/[0-9]+/[0-9]+ at [0-9]+:[0-9]+:[0-9]+#started on <date> at <time>#' \
         -e 's#done in [0-9.e+-]+ secs#done in <duration> secs#'
}

# case NAME MODEL OPTIONS...: one run in its own folder.
cases=()
case_() { cases+=("$*"); }
case_ one_deme_dna          one_deme_dna -n 3 -r 11
case_ one_deme_trees        one_deme_dna -n 2 -r 12 -T
case_ one_deme_allsites     one_deme_dna -n 2 -r 13 -S
case_ one_deme_snp          one_deme_dna -n 2 -r 14 -s 0 -I
case_ one_deme_snp_max      one_deme_dna -n 2 -r 15 -s 5
case_ one_deme_genotypic    one_deme_dna -n 2 -r 16 -g -p -G
case_ one_deme_keep_small   one_deme_dna -n 2 -r 17 -k 5
case_ one_deme_keep_snp     one_deme_dna -n 2 -r 17 -k 3 -s 0
case_ one_deme_c1           one_deme_dna -n 3 -r 18 -c 1 -B 4
case_ one_deme_c2           one_deme_dna -n 3 -r 18 -c 2 -B 4
case_ one_deme_lp10         one_deme_dna -n 2 -r 19 --logprecision 10
case_ one_deme_lp16         one_deme_dna -n 2 -r 19 --logprecision 16
case_ one_deme_lp17         one_deme_dna -n 2 -r 19 --logprecision 17
case_ one_deme_lp23         one_deme_dna -n 2 -r 19 --logprecision 23
case_ one_deme_lp_high      one_deme_dna -n 1 -r 19 --logprecision 30
case_ one_deme_lp_low       one_deme_dna -n 1 -r 19 --logprecision 5
case_ one_deme_neg_seed     one_deme_dna -n 1 -r -19
case_ migration             two_demes_migration -n 2 -r 21 -T
case_ migration_c2          two_demes_migration -n 2 -r 21 -T -c 2 -B 3
case_ migration_notav       two_demes_migration -n 2 -r 22 -x -G
case_ split_growth          split_with_growth -n 2 -r 31 -T
case_ split_growth_lp12     split_with_growth -n 2 -r 31 --logprecision 12
case_ ancient               ancient_sample -n 2 -r 41 -T -S
case_ ancient_asc           ancient_sample -n 2 -r 42 -s 0 -a 0 -A 4
case_ microsat              microsatellites -n 2 -r 51
case_ microsat_c2           microsatellites -n 2 -r 51 -c 2 -g
case_ standard_loci         standard_loci -n 2 -r 61 -T
case_ mixed_blocks          mixed_blocks -n 2 -r 71 -S -k 4
case_ mixed_blocks_snp      mixed_blocks -n 2 -r 72 -s 0 -I -c 2
case_ long_lines_c1         long_lines -n 2 -r 73 -c 1 -B 3 -G
case_ long_lines_c2         long_lines -n 2 -r 73 -c 2 -B 3 -G
case_ long_lines_snp_c2     long_lines -n 1 -r 74 -s 0 -g -c 2 -B 3
case_ growth_events         growth_events -n 2 -r 81 -T --recordMRCA
case_ growth_events_lp14    growth_events -n 2 -r 82 --logprecision 14 -c 2 -B 5
case_ growth_events_inf     growth_events -n 2 -r 83 -I -s 0 -g
case_ recombining           recombining -n 1 -r 91 -T
case_ recombining_demes     recombining_demes -n 2 -r 92 -T -G --recordMRCA
case_ recombining_demes_c2  recombining_demes -n 2 -r 92 -T -G --recordMRCA -c 2 -B 3
case_ recombining_blocks    recombining_blocks -n 2 -r 93 -T --recordMRCA -S
case_ recombining_snp       recombining_demes -n 1 -r 94 -s 0 -I -d
case_ repetitions           one_deme_dna -n 1 -r 101 -R 2
case_ freq_one_deme_daf     one_deme_freq -n 20000 -r 111 -d
case_ freq_one_deme_both    one_deme_freq -n 20000 -r 112 -d -m -c 2
case_ freq_one_deme_nosingl one_deme_freq -n 5000 -r 113 -d -m --nosingleton
case_ freq_one_deme_pooled  one_deme_freq -n 5000 -r 114 -d -m -P
case_ freq_split            split_expected_sfs -n 5000 -r 115 -d
case_ freq_split_c2         split_expected_sfs -n 5000 -r 116 -d -c 2 -B 5
case_ freq_split_lp16       split_expected_sfs -n 5000 -r 117 -d --logprecision 16

for c in "${cases[@]}"; do
  read -r name model options <<< "$c"
  [[ -n "${ONLY:-}" ]] && ! grep -Eq "$ONLY" <<< "$name" && continue
  dir=$work/runs/$name
  mkdir -p "$dir"
  cp "$models/$model.par" "$dir/"
  # The observed spectra of the expected-SFS mode, read from the run's folder.
  cp "$models/$model"_*.obs "$dir/" 2> /dev/null || true
  status=0
  # shellcheck disable=SC2086  # the options are words on purpose
  (cd "$dir" && "$velmora" -i "$model.par" -q $options > /dev/null 2> stderr.txt) || status=$?
  echo "== $name ($model $options) exit $status"
  if ((status != 0)); then
    echo "$(md5sum < "$dir/stderr.txt" | cut -d' ' -f1)  <stderr>"
  fi
  # Every file the run wrote, in byte order of their paths, except the model
  # itself and the captured error stream; the clock's traces are masked.
  (cd "$dir" && find . -type f ! -name "$model.par" ! -name stderr.txt ! -name '*.obs' -print0 | LC_ALL=C sort -z |
     while IFS= read -r -d '' file; do
       echo "$(unclocked < "$file" | md5sum | cut -d' ' -f1)  $file"
     done)
done
