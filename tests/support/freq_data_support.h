// A frequency-data batch set up from a small model, for the expected-SFS tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "coalescent/freq_data.h"
#include "coalescent/sfs_demes.h"
#include "sfs/afs.h"
#include "support/coalescent_model.h"

namespace vlmtest {

// The run-wide settings of the SFS options, back to their defaults around every test.
class WithSFSDefaults : public ::testing::Test {
protected:
  void SetUp() override { resetAll(); }
  void TearDown() override { resetAll(); }
  static void resetAll() {
    TSimSettings::resetStaticsToDefaults();
    AFS::resetStaticsToDefaults();
    delete[] TSimSettings::sfsPools;
    TSimSettings::sfsPools = nullptr;
    TSimSettings::numSfsPoolEntries = 0;
    TDemeCollection::freeStaticArrays();
  }
};

// SFS pool of every deme: the given ones, or one pool per sampled deme in order.
inline void setPools(ModelBuilder const& model, std::vector<int> pools = {}) {
  const int n = model.settings.numDemes;
  if (pools.empty()) {
    int next = 0;
    for (int d = 0; d < n; ++d) pools.push_back(model.settings.sampleSizes[d] > 0 ? next++ : -1);
  }
  delete[] TSimSettings::sfsPools;
  TSimSettings::sfsPools = new int[static_cast<size_t>(n)];
  for (int d = 0; d < n; ++d) TSimSettings::sfsPools[d] = pools[static_cast<size_t>(d)];
  TSimSettings::numSfsPoolEntries = n;
  AFS::numDemes = TSimSettings::computePooledSFS ? 1 : n;
  if (TSimSettings::computePooledSFS) AFS::numSFSPools = 1;
}

// A batch on its own generator, ready for genealogies of the model.
struct FreqBatch {
  ModelBuilder const& model;
  std::unique_ptr<GlobalRandom> ran;
  TDemeCollection run;
  TExpectedSpectra layout;
  TFreqDataBatch batch;
  bool ready = false;

  FreqBatch(ModelBuilder const& m, long seed, std::vector<int> pools = {}) : model(m), ran(makeGenerator(seed)) {
    setPools(model, std::move(pools));
    ready = setupDemeCollectionFromSettings(run, model.settings, ran.get()) && layout.create(sfsDemesOf(run));
    if (ready) batch.prepare(run, layout, ran.get());
  }

  // One genealogy; the spectra then hold that tree's contribution only.
  int oneTree() {
    batch.spectra.reset();
    return generateTreeAndUpdateSFSFast(batch.collection, batch.spectra, model.settings);
  }
  // One genealogy by the engine alone, set up as generateTreeAndUpdateSFSFast
  // sets it up but without its closing reset, so that the finished tree and
  // the lineage state can still be checked; resetRun() then readies the next.
  int engineTree() {
    batch.spectra.reset();
    batch.collection.resetIniNumLineagesAndNumGrowingDemes();
    (void)batch.collection.initialize_growth_rates(model.settings.growthRates);
    return batch.collection.buildTreeNoRecContinousTimeForFreqDataMigrNoExpGrowth();
  }
  void resetRun() { batch.collection.reset(model.settings.demeSizes, model.settings.growthRates); }
  TExpectedSpectra& spectra() { return batch.spectra; }
  TTree const& tree() const { return batch.collection.tree; }
};

// Mean and standard error of a sample, value by value.
struct Moments {
  double sum = 0;
  double sumSq = 0;
  long n = 0;
  void add(double x) {
    sum += x;
    sumSq += x * x;
    ++n;
  }
  double mean() const { return sum / static_cast<double>(n); }
  double se() const {
    const double m = mean();
    const double var = (sumSq - static_cast<double>(n) * m * m) / static_cast<double>(n - 1);
    return std::sqrt(var > 0 ? var : 0) / std::sqrt(static_cast<double>(n));
  }
};

}  // namespace vlmtest
