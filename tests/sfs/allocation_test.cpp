// What runs once per likelihood evaluation during an estimation allocates
// nothing after its first call: summing a batch's spectra into the total,
// resetting them, taking relative values and computing the likelihood.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "input/sim_settings.h"
#include "sfs/afs.h"
#include "sfs/lhood.h"
#include "support/allocation_counter.h"

namespace {

TEST(SFSAllocations, NonePerEvaluationAfterTheFirst) {
  if (!allocationCountingWorks()) GTEST_SKIP() << "allocation functions not replaceable here";
  AFS::resetStaticsToDefaults();
  TSimSettings::resetStaticsToDefaults();
  TSimSettings::noSingleton = true;
  AFS::foldedSFS = true;
  AFS::mutRate = 1e-8;
  std::mt19937 gen(3);
  auto fill = [&gen](std::vector<double>& v) {
    for (double& x : v) x = std::uniform_real_distribution<double>(0, 1)(gen);
  };
  const std::vector<int> sizes(4, 6);

  multiSFS batch, total, observed;
  ASSERT_TRUE(batch.createForPools(sizes));
  fill(batch.values);
  batch.totBranchLength = 3;
  observed = batch;
  for (double& v : observed.values) v = std::floor(v * 3);
  observed.noteObservedEntries();
  AFS afsBatch, afsTotal, afsObserved;
  afsBatch.createArraysForPools(sizes);
  fill(afsBatch.entries);
  afsBatch.totBranchLength = 3;
  afsObserved = afsBatch;

  total += batch;  // first calls: the total takes its shape, the scratch space its size
  afsTotal += afsBatch;
  total.numSims = afsTotal.numSims = 10;
  total.setSFSRelativeValuesAndComputeMinSFS();
  afsTotal.setAFSRelativeValuesAndComputeMinSFS();
  (void)total.computeLhood(observed);
  (void)afsTotal.computeTotLogLHood(afsObserved);

  startCounting();
  for (int evaluation = 0; evaluation < 3; ++evaluation) {
    total.resetSFS();
    afsTotal.resetArrays();
    total += batch;
    afsTotal += afsBatch;
    total.needsRelativeValues = afsTotal.needsRelativeValues = true;
    total.setSFSRelativeValuesAndComputeMinSFS();
    afsTotal.setAFSRelativeValuesAndComputeMinSFS();
    (void)total.computeLhood(observed);
    (void)afsTotal.computeTotLogLHood(afsObserved);
    (void)afsTotal.computeRescaleFactorFromAFS(afsObserved);
    (void)total.computeRescaleFactorFromMultiSFS(observed);
  }
  EXPECT_EQ(stopCounting(), 0);

  startCounting();  // the count does see allocations
  multiSFS copy(batch);
  EXPECT_GT(stopCounting(), 0);
  EXPECT_EQ(copy.values, batch.values);
  AFS::resetStaticsToDefaults();
  TSimSettings::resetStaticsToDefaults();
}

}  // namespace
