// Genealogies without recombination: reset + one genealogy per iteration.
// Items per second are genealogies per second.
//   (a) one deme, n = 20             (b) two demes 10 + 10 with migration
//   (c) one growing deme, n = 50      (d) one deme, n = 1000
//   (e) three demes and ten historical events
// Expected-SFS mode (BM_ExpectedSFS_*): one genealogy of a batch on the
// frequency-data path with its contribution to the batch's spectra, as the
// FREQ data type computes them (generateTreeAndUpdateSFSFast):
//   (1D) one deme, n = 20, derived alleles (-d); compare with
//        ../shared/bench/limit/limit sfs 20 100000 10 (bench/runs/kernel_vs_limit.sh)
//   (2D) two demes 10 + 10 with migration, -d: marginals and the joint spectrum
//   (multi) five demes of 8 genes with migration, -d -u: the 9^5 spectrum
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "coalescent/deme_collection.h"
#include "coalescent/freq_data.h"
#include "coalescent/sfs_demes.h"
#include "core/random.h"
#include "input/sim_settings.h"
#include "sfs/afs.h"

namespace {

struct BenchEvent {
  int64_t time;
  int source, sink;
  double migrants, newSize;
  bool keepGrowth;
  double growthRate;
  int matrix;  // -1: keep
  bool nomig, instbot;
};

// Model fields as the model reader fills them (migration rates per engine time unit).
std::unique_ptr<TSimSettings> makeModel(std::vector<int64_t> const& sizes, std::vector<int> const& samples,
                                        std::vector<double> const& growth,
                                        std::vector<std::vector<std::vector<double>>> const& matrices,
                                        std::vector<BenchEvent> const& events) {
  auto s = std::make_unique<TSimSettings>();
  const int n = static_cast<int>(sizes.size());
  s->numDemes = n;
  for (int i = 0; i < n; ++i) {
    s->demeSizes.Add(sizes[static_cast<size_t>(i)]);
    s->sampleSizes.Add(samples[static_cast<size_t>(i)]);
    s->sampleAges.Add(0.0);
    s->inbreedingCoefs.Add(0.0);
    s->growthRates.Add(growth[static_cast<size_t>(i)]);
    s->totalSampleSize += samples[static_cast<size_t>(i)];
  }
  for (auto const& rates : matrices) {
    TMigrationMatrix m(n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) m.rates[i][j] = rates[static_cast<size_t>(i)][static_cast<size_t>(j)] * kCTTimeUnit;
    s->migrationMatrices.Add(m);
  }
  for (BenchEvent const& b : events) {
    THistoricalEvent e;
    e.time = b.time;
    e.source = b.source;
    e.sink = b.sink;
    e.migrants = b.migrants;
    e.newSize = b.newSize;
    e.keepGrowthRate = b.keepGrowth;
    e.growthRate = b.keepGrowth ? 0 : b.growthRate;
    e.keepMigMatrix = b.matrix < 0;
    e.migMatrix = b.matrix;
    e.noMigration = b.nomig;
    e.isInstantBottleneck = b.instbot;
    s->events.Add(e);
  }
  s->numEvents = s->events.count;
  s->numChromosomes = 1;
  return s;
}

void runGenealogies(benchmark::State& state, TSimSettings const& model) {
  if (!GlobalRandom::lookUpTablesReady()) GlobalRandom::initializeLookUpTables();
  auto ran = std::make_unique<GlobalRandom>();
  ran->InitializeGenerator(12345);
  TDemeCollection coll;
  if (!setupDemeCollectionFromSettings(coll, model, ran.get())) {
    state.SkipWithError("model set-up failed");
    return;
  }
  long failures = 0;
  for (auto _ : state) {
    coll.reset(model.demeSizes, model.growthRates);
    const int status = coll.buildTreeNoRecContinousTime();
    failures += status != 1;
    benchmark::DoNotOptimize(coll.tree.root);
  }
  if (failures) state.SkipWithError("a genealogy failed");
  state.SetItemsProcessed(state.iterations());
  TDemeCollection::freeStaticArrays();
}

std::vector<std::vector<double>> zeros(int n) {
  return std::vector<std::vector<double>>(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(n), 0.0));
}

void BM_Genealogy_OneDeme_n20(benchmark::State& state) {
  auto model = makeModel({10000}, {20}, {0.0}, {zeros(1)}, {});
  runGenealogies(state, *model);
}
BENCHMARK(BM_Genealogy_OneDeme_n20);

void BM_Genealogy_TwoDemesMigration_10plus10(benchmark::State& state) {
  auto model = makeModel({10000, 10000}, {10, 10}, {0.0, 0.0}, {{{0, 0.0005}, {0.0005, 0}}}, {});
  runGenealogies(state, *model);
}
BENCHMARK(BM_Genealogy_TwoDemesMigration_10plus10);

void BM_Genealogy_Growth_n50(benchmark::State& state) {
  auto model = makeModel({10000}, {50}, {-0.001}, {zeros(1)}, {});
  runGenealogies(state, *model);
}
BENCHMARK(BM_Genealogy_Growth_n50);

void BM_Genealogy_OneDeme_n1000(benchmark::State& state) {
  auto model = makeModel({10000}, {1000}, {0.0}, {zeros(1)}, {});
  runGenealogies(state, *model);
}
BENCHMARK(BM_Genealogy_OneDeme_n1000);

// Three demes with migration, growth in deme 2, and ten events: resizes,
// growth changes, matrix changes, a bottleneck, partial and whole mass
// migrations, and a final merge of everything into deme 0.
void BM_Genealogy_TenEvents(benchmark::State& state) {
  const std::vector<std::vector<double>> island = {{0, 5e-4, 5e-4}, {5e-4, 0, 5e-4}, {5e-4, 5e-4, 0}};
  const std::vector<std::vector<double>> pair01 = {{0, 1e-3, 0}, {1e-3, 0, 0}, {0, 0, 0}};
  const std::vector<BenchEvent> events = {
      {200, 0, 0, 0, 0.5, true, 0, -1, false, false},          // deme 0 halves
      {500, 2, 2, 0, 1.0, false, 0.0, -1, false, false},       // deme 2 stops growing
      {800, 1, 1, 0, 1.0, true, 0, -1, false, true},           // bottleneck in deme 1 (intensity 1)
      {1000, 2, 1, 0.3, 1.0, true, 0, 1, false, false},        // 30% of deme 2 into deme 1, matrix 1
      {1500, 0, 0, 0, 2.0, false, -0.0002, -1, false, false},  // deme 0 doubles and starts growing
      {2000, 1, 1, 0, 1.5, true, 0, 0, false, false},          // deme 1 grows by half, matrix 0
      {2500, 1, 1, 0, 1.0, true, 0, 1, false, false},          // matrix 1: deme 2 receives no migrant
      {3000, 2, 0, 1.0, 1.0, true, 0, -1, false, false},       // deme 2 merges into deme 0
      {4000, 0, 0, 0, 1.0, false, 0.0, -1, false, false},      // deme 0 stops growing
      {5000, 1, 0, 1.0, 1.0, true, 0, -1, true, false},        // deme 1 merges into deme 0, no migration
  };
  auto model = makeModel({5000, 8000, 3000}, {10, 10, 10}, {0.0, 0.0, -0.0005}, {island, pair01}, events);
  runGenealogies(state, *model);
}
BENCHMARK(BM_Genealogy_TenEvents);

// One batch of the expected-SFS mode: each deme its own SFS pool, derived
// alleles, multidimensional or per pool and pair.
void runExpectedSpectra(benchmark::State& state, TSimSettings const& model, bool multidimensional) {
  if (!GlobalRandom::lookUpTablesReady()) GlobalRandom::initializeLookUpTables();
  TSimSettings::resetStaticsToDefaults();
  AFS::resetStaticsToDefaults();
  TSimSettings::compDAF = true;
  TSimSettings::isMultiSFS = multidimensional;
  const int n = model.numDemes;
  delete[] TSimSettings::sfsPools;
  TSimSettings::sfsPools = new int[static_cast<size_t>(n)];
  for (int d = 0; d < n; ++d) TSimSettings::sfsPools[d] = d;
  TSimSettings::numSfsPoolEntries = n;
  AFS::numDemes = n;
  auto ran = std::make_unique<GlobalRandom>();
  ran->InitializeGenerator(12345);
  TDemeCollection run;
  TExpectedSpectra layout;
  if (!setupDemeCollectionFromSettings(run, model, ran.get()) || !layout.create(sfsDemesOf(run))) {
    state.SkipWithError("model set-up failed");
    return;
  }
  auto batch = std::make_unique<TFreqDataBatch>();
  batch->prepare(run, layout, ran.get());
  long failures = 0;
  for (auto _ : state) {
    failures += generateTreeAndUpdateSFSFast(batch->collection, batch->spectra, model) != 1;
  }
  if (failures) state.SkipWithError("a genealogy failed");
  state.SetItemsProcessed(state.iterations());
  batch.reset();
  TDemeCollection::freeStaticArrays();
  TSimSettings::resetStaticsToDefaults();
  AFS::resetStaticsToDefaults();
}

void BM_ExpectedSFS_OneDeme_n20(benchmark::State& state) {
  auto model = makeModel({10000}, {20}, {0.0}, {zeros(1)}, {});
  runExpectedSpectra(state, *model, false);
}
BENCHMARK(BM_ExpectedSFS_OneDeme_n20);

void BM_ExpectedSFS_TwoDemesMigration_10plus10(benchmark::State& state) {
  auto model = makeModel({10000, 10000}, {10, 10}, {0.0, 0.0}, {{{0, 0.0005}, {0.0005, 0}}}, {});
  runExpectedSpectra(state, *model, false);
}
BENCHMARK(BM_ExpectedSFS_TwoDemesMigration_10plus10);

void BM_ExpectedSFS_FivePoolsOf8_Multidimensional(benchmark::State& state) {
  std::vector<std::vector<double>> island(5, std::vector<double>(5, 0.0005));
  for (int i = 0; i < 5; ++i) island[static_cast<size_t>(i)][static_cast<size_t>(i)] = 0;
  auto model = makeModel({10000, 10000, 10000, 10000, 10000}, {8, 8, 8, 8, 8}, {0, 0, 0, 0, 0}, {island}, {});
  runExpectedSpectra(state, *model, true);
}
BENCHMARK(BM_ExpectedSFS_FivePoolsOf8_Multidimensional);

}  // namespace
