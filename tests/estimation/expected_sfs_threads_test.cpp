// The expected spectra do not depend on the number of threads: the same seed
// and number of batches give the same bits with 1, 2 and 4 threads.
#include "estimation/expected_sfs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "support/freq_data_support.h"

namespace {

using vlmtest::ModelBuilder;

std::vector<double> spectraBits(TExpectedSpectra const& s) {
  std::vector<double> out;
  for (AFS* a : s.containers()) {
    if (!a) continue;
    out.insert(out.end(), a->entries.begin(), a->entries.end());
    out.push_back(static_cast<double>(a->totBranchLength));
  }
  if (s.expMultiDAF) out.insert(out.end(), s.expMultiDAF->values.begin(), s.expMultiDAF->values.end());
  return out;
}

class ExpectedSFSThreads : public vlmtest::WithSFSDefaults, public ::testing::WithParamInterface<bool> {};

TEST_P(ExpectedSFSThreads, SameBitsWithOneTwoAndFourThreads) {
  TSimSettings::compDAF = TSimSettings::compMAF = true;
  TSimSettings::isMultiSFS = GetParam();
  TSimSettings::isPopGrowthInParFile = true;
  std::vector<double> bits[3][2];  // [thread set][call]
  int k = 0;
  for (int threads : {1, 2, 4}) {
    TSimSettings::numThreads = threads;
    ModelBuilder model({2000, 1000}, {4, 3});
    model.islandMatrix(1e-3).growth(1, 2e-4);
    model.event(vlmtest::massMigration(1500, 1, 0, 1.0, 2.0));
    vlmtest::setPools(model);
    auto main = vlmtest::makeGenerator(1);
    createBatchGenerators(321, TSimSettings::numBatches);
    TDemeCollection run;
    ASSERT_TRUE(setupDemeCollectionFromSettings(run, model.settings, main.get()));
    TExpectedSpectra total;
    ASSERT_TRUE(total.create(sfsDemesOf(run)));
    TExpectedSFSSimulation simulation;
    std::ostringstream err;
    // Twice, as in successive likelihood evaluations: the second call reuses
    // the batches' state, whichever thread ran each batch the first time.
    for (int call = 0; call < 2; ++call) {
      ASSERT_EQ(simulation.generateSFSPerSimulationVer2(model.settings, run, 3001, total, err), 1) << err.str();
      bits[k][call] = spectraBits(total);
    }
    ++k;
    destroyBatchGenerators();
  }
  EXPECT_NE(bits[0][0], bits[0][1]) << "the second call draws new genealogies";
  for (int i = 1; i < 3; ++i)
    for (int call = 0; call < 2; ++call) {
      ASSERT_EQ(bits[i][call].size(), bits[0][call].size());
      EXPECT_EQ(std::memcmp(bits[i][call].data(), bits[0][call].data(), bits[0][call].size() * sizeof(double)), 0)
          << "thread set " << i << ", call " << call;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExpectedSFSThreads, ::testing::Values(false, true));

}  // namespace
