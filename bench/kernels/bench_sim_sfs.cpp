// Spectra of a simulated data set: 10 SFS pools (one per deme) of 10 genes
// each, one chromosome of 100000 polymorphic sites with random biallelic
// states (0 and one derived nucleotide at a uniform frequency). Items per
// second are spectra per second; every spectrum is a minor-allele and a
// derived-allele set of 10 marginals and 45 joints.
//
// BM_DataSetSpectrum is what a replicate costs without bootstraps: the sites
// are classified (states counted per pool) once, then the spectra filled.
// BM_Bootstrap is one more bootstrap: a resample of the sites and the
// spectra filled again from the per-site counts, no state read.
// BM_DataSetWith20Bootstraps is a whole replicate with -b 20: compare its
// time with 21 x BM_DataSetSpectrum.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <vector>

#include "coalescent/deme_collection.h"
#include "core/random.h"
#include "input/sim_settings.h"
#include "mutation/sim_sfs.h"

namespace {

constexpr int kPools = 10;
constexpr int kGenes = 10;
constexpr int kSites = 100000;

struct SpectraRig {
  TSimSettings settings;
  GlobalRandom ran;
  TDemeCollection coll;
  TPolymSiteLists lists{1};
  std::vector<int64_t> lengths{10 * int64_t{kSites}};
  TSimulatedSFS sfs;
  std::vector<std::vector<double>> mafCells, dafCells;
  TSpectraView maf, daf;

  SpectraRig() {
    if (!GlobalRandom::lookUpTablesReady()) GlobalRandom::initializeLookUpTables();
    ran.InitializeGenerator(4242);
    settings.numDemes = kPools;
    for (int d = 0; d < kPools; ++d) {
      settings.demeSizes.Add(10000);
      settings.sampleSizes.Add(kGenes);
      settings.sampleAges.Add(0.0);
      settings.inbreedingCoefs.Add(0.0);
      settings.growthRates.Add(0.0);
    }
    settings.migrationMatrices.Add(TMigrationMatrix(kPools));
    settings.totalSampleSize = kPools * kGenes;
    settings.numChromosomes = 1;
    if (!setupDemeCollectionFromSettings(coll, settings, &ran)) std::abort();
    for (int s = 0; s < kSites; ++s) lists[0].Add(TPolymSiteInfo{s, DNA, 0});
    for (int d = 0; d < kPools; ++d) {
      coll.demes[d].sfsPool = d;
      coll.demes[d].loci.Add(new TLocusAsShortIntArray(kGenes, kSites));
    }
    // Site by site: a derived state and a frequency, then each gene's state.
    for (int s = 0; s < kSites; ++s) {
      const auto derived = static_cast<TSiteState>(1 + ran.nextIndex(3));
      const double frequency = ran.nextUniform();
      for (int d = 0; d < kPools; ++d)
        for (int g = 0; g < kGenes; ++g)
          coll.demes[d].loci[0]->row(g)[s] = ran.nextUniform() < frequency ? derived : TSiteState{0};
    }
    sfs.createPolymPosVector(lists, lengths);
    if (!sfs.determineAllelicSiteProperties(coll, lists, false, std::cerr)) std::abort();
    layOut(mafCells, maf);
    layOut(dafCells, daf);
  }
  void layOut(std::vector<std::vector<double>>& cells, TSpectraView& view) {
    for (int i = 0; i < kPools; ++i)
      for (int j = 0; j <= i; ++j) cells.emplace_back(static_cast<size_t>(i == j ? kGenes + 1 : (kGenes + 1) * (kGenes + 1)), 0.0);
    for (auto& c : cells) view.cells.push_back(c.data());
  }
  void zero() {
    for (auto* cells : {&mafCells, &dafCells})
      for (auto& c : *cells) std::fill(c.begin(), c.end(), 0.0);
  }
  void spectrum() {
    zero();
    sfs.fillSpectra(&maf, &daf, false, 0);
  }
  void classify() {
    if (!sfs.determineAllelicSiteProperties(coll, lists, false, std::cerr)) std::abort();
  }
};

SpectraRig& rig() {
  static SpectraRig r;
  return r;
}

void BM_ClassifySites(benchmark::State& state) {
  SpectraRig& r = rig();
  for (auto _ : state) {
    r.classify();
    benchmark::DoNotOptimize(r.sfs.siteFlags.data());
  }
  state.counters["sites"] = benchmark::Counter(static_cast<double>(kSites) * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClassifySites)->Unit(benchmark::kMillisecond);

void BM_DataSetSpectrum(benchmark::State& state) {
  SpectraRig& r = rig();
  r.sfs.createPolymPosVector(r.lists, r.lengths);
  for (auto _ : state) {
    r.classify();
    r.spectrum();
    benchmark::DoNotOptimize(r.dafCells[0].data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DataSetSpectrum)->Unit(benchmark::kMillisecond);

void BM_Bootstrap(benchmark::State& state) {
  SpectraRig& r = rig();
  r.classify();
  for (auto _ : state) {
    r.sfs.updateBootPolymPosVector(r.ran);
    r.spectrum();
    benchmark::DoNotOptimize(r.dafCells[0].data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Bootstrap)->Unit(benchmark::kMillisecond);

void BM_DataSetWith20Bootstraps(benchmark::State& state) {
  SpectraRig& r = rig();
  for (auto _ : state) {
    r.sfs.createPolymPosVector(r.lists, r.lengths);
    r.classify();
    r.spectrum();
    for (int b = 0; b < 20; ++b) {
      r.sfs.updateBootPolymPosVector(r.ran);
      r.spectrum();
    }
    benchmark::DoNotOptimize(r.dafCells[0].data());
  }
  state.SetItemsProcessed(21 * state.iterations());
}
BENCHMARK(BM_DataSetWith20Bootstraps)->Unit(benchmark::kMillisecond);

}  // namespace
