#include "estimation/expected_sfs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "support/freq_data_support.h"

namespace {

using vlmtest::ModelBuilder;

// The run's collection and spectra of a model, and the batch generators.
struct Computation {
  ModelBuilder model;
  std::unique_ptr<GlobalRandom> main = vlmtest::makeGenerator(1);
  TDemeCollection run;
  TExpectedSpectra total;
  TExpectedSFSSimulation simulation;
  std::ostringstream err;
  bool ready = false;

  Computation(ModelBuilder m, long seed) : model(std::move(m)) {
    vlmtest::setPools(model);
    createBatchGenerators(seed, TSimSettings::numBatches);
    ready = setupDemeCollectionFromSettings(run, model.settings, main.get()) && total.create(sfsDemesOf(run));
  }
  ~Computation() { destroyBatchGenerators(); }
  int compute(int numSims) { return simulation.generateSFSPerSimulationVer2(model.settings, run, numSims, total, err); }
};

ModelBuilder islandModel() {
  ModelBuilder m({2000, 1000}, {5, 4});
  m.islandMatrix(1e-3);
  m.event(vlmtest::massMigration(1500, 1, 0, 1.0, 2.0));
  return m;
}

class ExpectedSFSDriver : public vlmtest::WithSFSDefaults {};

TEST_F(ExpectedSFSDriver, RefusesFewerThanOneSimulation) {
  TSimSettings::compDAF = true;
  for (int numSims : {0, -3}) {
    Computation c(islandModel(), 5);
    ASSERT_TRUE(c.ready);
    EXPECT_EQ(c.compute(numSims), 0);
    EXPECT_NE(c.err.str().find("at least 1 is needed"), std::string::npos) << c.err.str();
  }
}

// The split follows each call: 5 simulations make 5 batches of one, a later
// call of 1000 makes 12 again (83 each, 87 in the last), and numSims is recorded.
TEST_F(ExpectedSFSDriver, SplitsEveryCallByItsOwnNumberOfSimulations) {
  TSimSettings::compDAF = true;
  Computation c(islandModel(), 5);
  ASSERT_TRUE(c.ready);
  ASSERT_EQ(c.compute(5), 1);
  EXPECT_EQ(c.simulation.batches.size(), 5u);
  ASSERT_EQ(c.compute(1000), 1);
  EXPECT_EQ(c.simulation.batches.size(), 12u);
  EXPECT_EQ(c.total.expDAF->numSims, 1000);
}

// A model whose genealogies cannot end fails the computation with a message;
// no partial spectrum is kept.
TEST_F(ExpectedSFSDriver, AFailedBatchFailsTheComputation) {
  TSimSettings::compDAF = true;
  TSimSettings::numThreads = 2;
  Computation c(ModelBuilder({1000, 1000}, {2, 2}), 5);
  ASSERT_TRUE(c.ready);
  testing::internal::CaptureStderr();
  EXPECT_EQ(c.compute(100), 0);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_NE(c.err.str().find("12 batches of genealogies could not be completed"), std::string::npos) << c.err.str();
}

// 1 batch and 12 batches draw different trees but estimate the same spectrum.
// The spread of a tree's contribution is estimated from the 12 batches' means.
TEST_F(ExpectedSFSDriver, OneBatchAndTwelveBatchesAgree) {
  TSimSettings::compDAF = true;
  const int numSims = 12000;
  double mean[2][5] = {};
  double treeVar[5] = {};
  for (int k = 0; k < 2; ++k) {
    TSimSettings::numBatches = k == 0 ? 1 : 12;
    Computation c(islandModel(), 100 + k);
    ASSERT_TRUE(c.ready);
    ASSERT_EQ(c.compute(numSims), 1);
    for (int i = 1; i < 4; ++i) mean[k][i] = c.total.expDAF->marginal(1)[i] / numSims;
    if (k == 1) {
      for (int i = 1; i < 4; ++i) {
        double s = 0, s2 = 0;
        for (auto const& b : c.simulation.batches) {
          const double m = b->spectra.expDAF->marginal(1)[i] / (numSims / 12);
          s += m;
          s2 += m * m;
        }
        const double batchVar = (s2 - s * s / 12) / 11;
        treeVar[i] = batchVar * (numSims / 12);
      }
    }
  }
  for (int i = 1; i < 4; ++i) {
    const double se = std::sqrt(2 * treeVar[i] / numSims);
    EXPECT_NEAR(mean[0][i], mean[1][i], 4 * se) << "class " << i;
  }
}

}  // namespace
