// Mutation placement on one coalescent tree of n = 100 genes (deme of 10000
// genes): DNA stretches at low and high theta, microsatellite loci. Items per
// second are mutations placed per second; the counter "sites" gives mutated
// sites (DNA) or loci (microsatellites) per second.
#include <benchmark/benchmark.h>

#include <memory>

#include "coalescent/deme_collection.h"
#include "core/random.h"
#include "input/sim_settings.h"
#include "mutation/mutation_context.h"

namespace {

struct TreeRig {
  TSimSettings settings;
  GlobalRandom ran;
  TDemeCollection coll;
  TPolymSiteLists lists{1};
  std::unique_ptr<TMutationContext> ctx;

  explicit TreeRig(int n) {
    if (!GlobalRandom::lookUpTablesReady()) GlobalRandom::initializeLookUpTables();
    ran.InitializeGenerator(12345);
    settings.numDemes = 1;
    settings.demeSizes.Add(10000);
    settings.sampleSizes.Add(n);
    settings.sampleAges.Add(0.0);
    settings.inbreedingCoefs.Add(0.0);
    settings.growthRates.Add(0.0);
    settings.migrationMatrices.Add(TMigrationMatrix(1));
    settings.totalSampleSize = n;
    settings.numChromosomes = 1;
    TSimSettings::numPolSitesToKeepInMemory = 0;
    if (!setupDemeCollectionFromSettings(coll, settings, &ran)) std::abort();
    coll.reset(settings.demeSizes, settings.growthRates);
    if (coll.buildTreeNoRecContinousTime() != 1) std::abort();
    ctx = std::make_unique<TMutationContext>(coll);
    ctx->polSitesInfo = &lists;
    ctx->beginChromosome(0, 1000000, false);
  }
  // Empties the leaf-state store and the site list between iterations.
  void flush() { ctx->beginChromosome(0, 1000000, false); }
};

// theta of the stretch = 2 N mu sites; a_100 = 5.18, so about 10 (low) or
// 10000 (high) mutations per call.
void BM_DnaStretch(benchmark::State& state) {
  TreeRig rig(100);
  const double thetaPerCall = static_cast<double>(state.range(0));
  const long sites = 1000000;
  const double mu = thetaPerCall / (2 * 10000.0) / static_cast<double>(sites);
  const double length = rig.coll.tree.root->calcTreeSizeC();
  long mutations = 0, mutatedSites = 0;
  for (auto _ : state) {
    rig.flush();
    const long placed = rig.ctx->sprinkleDNAMutationsNoRec(0, sites, mu, 0.33, length);
    if (placed < 0) state.SkipWithError("placement failed");
    mutations += placed;
    mutatedSites += rig.ctx->polSites->count;
  }
  state.SetItemsProcessed(mutations);
  state.counters["sites"] = benchmark::Counter(static_cast<double>(mutatedSites), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DnaStretch)->Arg(2)->Arg(2000)->Unit(benchmark::kMicrosecond);

// 100 loci per call, theta per locus 2 (about 10 mutations per locus), one-step
// and geometric steps.
void BM_MicrosatLoci(benchmark::State& state) {
  TreeRig rig(100);
  TBlock block;
  block.dataType = MICROSAT;
  block.mutRate = 1e-4;
  block.geomParam = state.range(0) == 0 ? 0.0 : 0.5;
  block.numLoci = 100;
  long mutations = 0, loci = 0;
  for (auto _ : state) {
    rig.flush();
    const long placed = rig.ctx->sprinkleMicrosatMutationsNoRec(block);
    if (placed < 0) state.SkipWithError("placement failed");
    mutations += placed;
    loci += block.numLoci;
  }
  state.SetItemsProcessed(mutations);
  state.counters["sites"] = benchmark::Counter(static_cast<double>(loci), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MicrosatLoci)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
