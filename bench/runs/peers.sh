# Sourced by the whole-run benchmarks: the peers they time velmora against,
# and the folder they run in.

# Installs hyperfine and scrm (Debian's packages) when they are missing.
install_missing() {
  local missing=()
  command -v hyperfine > /dev/null || missing+=(hyperfine)
  command -v scrm > /dev/null || missing+=(scrm)
  if ((${#missing[@]})); then
    echo "Installing ${missing[*]} ..."
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y "${missing[@]}" > /dev/null 2>&1 || { apt-get update > /dev/null && apt-get install -y "${missing[@]}" > /dev/null; }
  fi
}

# enter_work_folder GIVEN PREFIX: cd into GIVEN (created when missing), or into
# a fresh folder under /tmp removed when the script exits.
enter_work_folder() {
  if [[ -n "$1" ]]; then
    work=$(realpath -m "$1")
    mkdir -p "$work"
  else
    work=$(mktemp -d "/tmp/$2_XXXXXX")
    trap 'rm -rf "$work"' EXIT
  fi
  cd "$work"
}

# one_deme_model NAME GENES CHROMOSOMES BLOCK: one deme of 10000 genes sampled
# GENES times, CHROMOSOMES independent chromosomes of one block (BLOCK is the
# block's line: data type, sites, recombination and mutation rates, ...).
one_deme_model() {
  cat > "$1.par" << EOF
//Number of population samples (demes)
1
//Population effective sizes (number of genes)
10000
//Sample sizes
$2
//Growth rates
0
//Number of migration matrices
0
//Historical events
0 historical events
//Number of independent loci [chromosomes]
$3 0
//Per chromosome: number of linkage blocks
1
//Per block: data type, num loci, rec. rate and mut rate + optional parameters
$4
EOF
}
