#!/usr/bin/env bash
# Whole-run benchmark of short runs, as approximate-Bayesian pipelines call a
# simulator 10^5 to 10^6 times with small models: the start-up of one trivial
# run beside scrm (Debian's package) doing the same work, the peak memory of
# both, and 1000 runs in a shell loop beside the same loop of scrm.
#
# Usage: bench/runs/short_runs.sh [velmora binary] [other velmora binary]
#   default binary: build/release/src/app/velmora (build it with the release preset)
#   other binary: an older build, timed side by side with the first (before/after)
# Environment: RUNS (timed runs of one trivial run, default 50), LOOP (runs per
#   shell loop, default 1000), LOOP_RUNS (timed loops, default 3).
#
# Installs hyperfine and scrm with apt-get when they are missing.
#
# The trivial run: one deme, 10 genes, one DNA block of 100 sites, one data
# set (-n 1 -q), its Tavrin project written. In scrm's units (see vs_peer.sh)
# a deme of N = 10000 genes with mu = 5e-7 per site and generation over 100
# sites has theta = 2 N mu L = 1: scrm 10 1 -t 1, its samples written to a
# file. Each run of a loop gets its own seed, as a pipeline's draws would.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
velmora=$(realpath "${1:-$root/build/release/src/app/velmora}")
other=${2:+$(realpath "$2")}
runs=${RUNS:-50}
loop=${LOOP:-1000}
loopRuns=${LOOP_RUNS:-3}

# shellcheck source=peers.sh
source "$root/bench/runs/peers.sh"
install_missing
for binary in "$velmora" ${other:+"$other"}; do
  [[ -x "$binary" ]] || { echo "velmora binary not found: $binary (build the release preset first)" >&2; exit 1; }
done

enter_work_folder "" vlm_short_runs

one_deme_model trivial 10 1 "DNA 100 0 5e-7 0.33"

# Each command runs in its own folder, so that the outputs do not collide.
mkdir -p new old peer
names=("velmora" "scrm")
commands=("cd new && $velmora -i ../trivial.par -n 1 -q -r 1 > /dev/null"
          "cd peer && scrm 10 1 -t 1 -seed 1 > scrm.txt")
if [[ -n "$other" ]]; then
  names+=("velmora (other)")
  commands+=("cd old && $other -i ../trivial.par -n 1 -q -r 1 > /dev/null")
fi

hyperfine_args() {
  local i
  for i in "${!names[@]}"; do printf '%s\0%s\0%s\0' -n "${names[$i]}" "${commands[$i]}"; done
}

median() {  # median JSON NAME
  python3 -c 'import json, sys
print("%.6f" % {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}[sys.argv[2]])' "$1" "$2"
}

echo "=== one trivial run (median of $runs)"
mapfile -d '' args < <(hyperfine_args)
# hyperfine subtracts the time of spawning the shell that runs each command.
hyperfine --style basic --warmup 5 --runs "$runs" --export-json one.json "${args[@]}"

echo
echo "=== peak memory of one trivial run (maximum resident set size)"
peak() { /usr/bin/time -v bash -c "$1" 2>&1 > /dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }
declare -A peakKiB
for i in "${!names[@]}"; do
  peakKiB[${names[$i]}]=$(peak "${commands[$i]}")
  printf '%-16s %8d KiB\n' "${names[$i]}" "${peakKiB[${names[$i]}]}"
done

echo
echo "=== $loop runs in a shell loop, one seed each (median of $loopRuns loops)"
loopNames=("velmora loop" "scrm loop")
loopCommands=("cd new && for i in \$(seq $loop); do $velmora -i ../trivial.par -n 1 -q -r \$i > /dev/null; done"
              "cd peer && for i in \$(seq $loop); do scrm 10 1 -t 1 -seed \$i > scrm.txt; done")
if [[ -n "$other" ]]; then
  loopNames+=("velmora (other) loop")
  loopCommands+=("cd old && for i in \$(seq $loop); do $other -i ../trivial.par -n 1 -q -r \$i > /dev/null; done")
fi
loopArgs=()
for i in "${!loopNames[@]}"; do loopArgs+=(-n "${loopNames[$i]}" "${loopCommands[$i]}"); done
hyperfine --style basic --warmup 1 --runs "$loopRuns" --export-json loop.json "${loopArgs[@]}"

echo
echo "=== summary (medians; goals: trivial run at most 2x scrm, peak memory at most 10 MB)"
v=$(median one.json velmora)
p=$(median one.json scrm)
vl=$(median loop.json "velmora loop")
pl=$(median loop.json "scrm loop")
python3 - "$v" "$p" "$vl" "$pl" "$loop" "${peakKiB[velmora]}" "${peakKiB[scrm]}" << 'EOF'
import sys
v, p, vl, pl = map(float, sys.argv[1:5])
loop, vk, pk = int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7])
print("trivial run      velmora %7.2f ms   scrm %7.2f ms   velmora/scrm %5.2f" % (v * 1e3, p * 1e3, v / p))
print("peak memory      velmora %7.1f MB   scrm %7.1f MB" % (vk * 1024 / 1e6, pk * 1024 / 1e6))
print("%d-run loop    velmora %7.2f s    scrm %7.2f s    velmora/scrm %5.2f" % (loop, vl, pl, vl / pl))
EOF
if [[ -n "$other" ]]; then
  vo=$(median one.json "velmora (other)")
  vlo=$(median loop.json "velmora (other) loop")
  python3 -c 'import sys
v, vo, vl, vlo = map(float, sys.argv[1:5])
print("other build      trivial run %7.2f ms (velmora/other %5.3f)   loop %7.2f s (velmora/other %5.3f)   peak %s KiB"
      % (vo * 1e3, v / vo, vlo, vl / vlo, sys.argv[5]))' "$v" "$vo" "$vl" "$vlo" "${peakKiB[velmora (other)]}"
fi
