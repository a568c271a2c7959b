#!/usr/bin/env bash
# Whole-run benchmark: velmora started after a pause, as a user starts a run
# by hand, beside the same runs started back to back, as hyperfine loops do.
#
# On the virtual machines of this kind, memory a process frees is handed back
# to the host about two seconds later, and fresh memory then costs more to
# fault in (huge pages most: about 5 ms each instead of 0.05 ms), so a run
# after a pause can take twice the time of the same run in a loop. Every run
# writes into a fresh folder. Prints the median wall time of -c 1 and -c 2
# and their ratio, back to back and after the pause.
#
# Usage: bench/runs/cold_runs.sh [velmora binary] [work folder]
#   default binary: build/release/src/app/velmora (build it with the release preset)
#   default work folder: a fresh folder under /tmp, removed at the end
# Environment: RUNS (timed runs per command, default 6), PAUSE (seconds before
# each run after a pause, default 3), CPUS (taskset list, default: none; for
# example CPUS=0,1 runs on two processors of a larger machine).
#
# Workloads (units as in vs_peer.sh, infinite sites, data written as SNP digits):
#   1. one deme, n = 20, 100000 independent loci (workload 1 of vs_peer.sh)
#   2. one deme, n = 10000, 5 independent loci
#   3. one deme, n = 1000, 100 independent loci (workload 3 of vs_peer.sh)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
velmora=$(realpath "${1:-$root/build/release/src/app/velmora}")
runs=${RUNS:-6}
pause=${PAUSE:-3}

# shellcheck source=peers.sh
source "$root/bench/runs/peers.sh"
install_missing
[[ -x "$velmora" ]] || { echo "velmora binary not found: $velmora (build the release preset first)" >&2; exit 1; }

enter_work_folder "${2:-}" vlm_cold_runs
pin=()
[[ -n "${CPUS:-}" ]] && pin=(taskset -c "$CPUS")

one_deme_model n20 20 100000 "DNA 1000 0 5e-7 0.33"
one_deme_model n10000 10000 5 "DNA 1000 0 5e-7 0.33"
one_deme_model n1000 1000 100 "DNA 1000 0 5e-7 0.33"

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
summary=()
for name in n20 n10000 n1000; do
  for mode in loop pause; do
    prepare="rm -rf '$work/$name'"
    [[ $mode == pause ]] && prepare="$prepare; sleep $pause"
    "${pin[@]}" hyperfine -N --style basic --runs "$runs" --prepare "sh -c \"$prepare\"" \
      --export-json "${name}_$mode.json" \
      -n "velmora -c 1" "$velmora -i $name.par -n 1 -r 1 -q -I -s 0 -c 1" \
      -n "velmora -c 2" "$velmora -i $name.par -n 1 -r 1 -q -I -s 0 -c 2" > /dev/null
    summary+=("$(python3 - "$name" "$mode" "${name}_$mode.json" << 'PY'
import json, sys
name, mode, path = sys.argv[1:4]
r = {x["command"]: x["median"] for x in json.load(open(path))["results"]}
c1, c2 = r["velmora -c 1"], r["velmora -c 2"]
print(f"{name:7} {mode:5}  -c 1 {c1:.4f} s  -c 2 {c2:.4f} s  -c1/-c2 {c1 / c2:.2f}")
PY
)")
  done
done
echo
echo "=== medians (loop: runs back to back; pause: each run after ${pause} s idle)"
printf '%s\n' "${summary[@]}"
