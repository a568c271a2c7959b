// SFS kernels that run once per likelihood evaluation of an estimation:
// turning a multidimensional spectrum of 5 pools of 10 genes (161051 entries)
// into relative values and computing its likelihood against an observation;
// the same for the per-pool spectra (10 joint spectra); and adding one batch's
// spectra into the total. Items per second are spectra per second. None of
// them allocates after its first call (tests/sfs/allocation_test.cpp).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "input/sim_settings.h"
#include "sfs/afs.h"
#include "sfs/lhood.h"

namespace {

const std::vector<int> kPools(5, 10);

// Branch-length sums shaped like an expected spectrum (rare classes get less)
// and Poisson-like observed counts drawn from it: many entries of the 5-pool
// spectrum are observed 0 times, as in real data.
struct MultiRig {
  multiSFS expected, observed;
  std::vector<double> sums;
  MultiRig() {
    AFS::resetStaticsToDefaults();
    TSimSettings::resetStaticsToDefaults();
    AFS::mutRate = 1e-8;
    if (!expected.createForPools(kPools)) std::abort();
    std::mt19937 gen(1);
    sums.resize(expected.values.size());
    double total = 0;
    for (size_t k = 0; k < sums.size(); ++k) {
      int derived = 0;
      for (int d = 0, rest = static_cast<int>(k); d < 5; ++d, rest /= 11) derived += rest % 11;
      sums[k] = std::uniform_real_distribution<double>(0.5, 1.5)(gen) / (1.0 + derived * derived * derived);
      total += sums[k];
    }
    sums[0] = total * 50;
    total += sums[0];
    expected.totBranchLength = total;
    expected.numSims = 100000;
    observed = expected;
    for (size_t k = 0; k < sums.size(); ++k)
      observed.values[k] = std::poisson_distribution<int>(1e6 * sums[k] / total)(gen);
    observed.noteObservedEntries();
  }
};

void BM_MultiSFSRelativeValuesAndLhood(benchmark::State& state) {
  MultiRig rig;
  double sink = 0;
  for (auto _ : state) {
    std::copy(rig.sums.begin(), rig.sums.end(), rig.expected.values.begin());
    rig.expected.needsRelativeValues = true;
    rig.expected.setSFSRelativeValuesAndComputeMinSFS();
    sink += rig.expected.computeLhood(rig.observed);
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations());
  state.counters["validEntries"] = static_cast<double>(rig.observed.validSFSEntries.size());
}
BENCHMARK(BM_MultiSFSRelativeValuesAndLhood)->Unit(benchmark::kMicrosecond);

void BM_MultiSFSAddBatch(benchmark::State& state) {
  MultiRig rig;
  multiSFS total(rig.expected);
  for (auto _ : state) {
    total += rig.expected;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rig.expected.values.size() * sizeof(double)));
}
BENCHMARK(BM_MultiSFSAddBatch)->Unit(benchmark::kMicrosecond);

// Per-pool spectra of the same 5 pools: 5 marginals and 10 joint spectra.
struct AFSRig {
  AFS expected, observed;
  std::vector<double> sums;
  AFSRig() {
    AFS::resetStaticsToDefaults();
    TSimSettings::resetStaticsToDefaults();
    AFS::mutRate = 1e-8;
    expected.createArraysForPools(kPools);
    std::mt19937 gen(2);
    sums.resize(expected.entries.size());
    for (double& s : sums) s = std::uniform_real_distribution<double>(0.01, 1)(gen);
    double total = 0;
    for (int k = 0; k <= 10; ++k) total += sums[expected.cellOffset[0] + static_cast<size_t>(k)];
    expected.totBranchLength = total;
    expected.numSims = 100000;
    observed = expected;
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j <= i; ++j) {
        double* o = observed.cell(i, j);
        double all = 0;
        for (size_t k = 0; k < observed.cellSize(i, j); ++k) all += o[k] = std::floor(o[k] * 1000);
        observed.totObsNumSites[i][j] = all;
        observed.totObsNumPolymSites[i][j] = all - o[0];
      }
  }
};

void BM_AFSRelativeValuesAndLhood(benchmark::State& state) {
  AFSRig rig;
  double sink = 0;
  for (auto _ : state) {
    std::copy(rig.sums.begin(), rig.sums.end(), rig.expected.entries.begin());
    rig.expected.needsRelativeValues = true;
    rig.expected.setAFSRelativeValuesAndComputeMinSFS();
    sink += rig.expected.computeTotLogLHood(rig.observed);
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AFSRelativeValuesAndLhood)->Unit(benchmark::kMicrosecond);

void BM_AFSAddBatch(benchmark::State& state) {
  AFSRig rig;
  AFS total(rig.expected);
  for (auto _ : state) {
    total += rig.expected;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AFSAddBatch)->Unit(benchmark::kMicrosecond);

}  // namespace
