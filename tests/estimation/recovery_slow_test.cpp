// Recovery of known values by ten independent estimations, as users run them
// (-R 10, keeping the best): the truth lies within the spread of the ten
// estimates, and the best run is within a factor 1.5 of the truth for sizes
// and times. Minutes of work (case b: 10 runs of 10 cycles with 30000
// genealogies per likelihood; 320 s of CPU): labelled slow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "estimation/estimation_fixture.h"

namespace vlm_estimation_test {
namespace {

struct RecoveryCase {
  char const* label;
  char const* tpl;
  char const* est;
  std::vector<double> truth;
  std::vector<bool> isRate;  // migration rates: only the spread is checked
  int numSims;
  int numLoops;
};

class Recovery : public EstimationFixture, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(Recovery, TruthWithinTheSpreadOfTenRunsAndBestRunWithinFactorOneAndAHalf) {
  RecoveryCase const& c = GetParam();
  TSimSettings::numBatches = 12;
  TSimSettings::numThreads = 2;
  setUp(c.tpl, c.est, c.truth, 2024);
  // 10^9 sites (some 2.5 million polymorphic): the data's own sampling
  // error is then below the spread of the runs.
  writeObservedSpectra(200000, 1e9);
  const size_t numParams = c.truth.size();
  std::vector<double> lowest(numParams, std::numeric_limits<double>::infinity());
  std::vector<double> highest(numParams, -std::numeric_limits<double>::infinity());
  std::vector<double> best(numParams);
  double bestLhood = -std::numeric_limits<double>::infinity();
  std::unique_ptr<std::ofstream> log;
  GlobalRandom starts;
  starts.InitializeGenerator(99);
  for (int run = 0; run < 10; ++run) {
    // Each run starts from its own draw from the priors.
    ASSERT_TRUE(params.drawParameterValues(starts));
    std::vector<double> start;
    for (size_t i = 0; i < numParams; ++i) start.push_back(params[static_cast<int>(i)].value);
    ASSERT_EQ(estimate(start, c.numSims, c.numLoops, log), EstimationStatus::Complete) << err.str();
    for (size_t i = 0; i < numParams; ++i) {
      const double v = lastBest[static_cast<int>(i)].value;
      lowest[i] = std::min(lowest[i], v);
      highest[i] = std::max(highest[i], v);
    }
    if (lastBestLhood > bestLhood) {
      bestLhood = lastBestLhood;
      for (size_t i = 0; i < numParams; ++i) best[i] = lastBest[static_cast<int>(i)].value;
    }
  }
  for (size_t i = 0; i < numParams; ++i) {
    SCOPED_TRACE(params[static_cast<int>(i)].name.c_str());
    EXPECT_LE(lowest[i], c.truth[i]);
    EXPECT_GE(highest[i], c.truth[i]);
    if (c.isRate[i]) continue;
    EXPECT_LT(best[i], 1.5 * c.truth[i]);
    EXPECT_GT(best[i], c.truth[i] / 1.5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Models, Recovery,
    ::testing::Values(RecoveryCase{"one_deme_size_change", kSizeChangeTemplate, kSizeChangeEst,
                                   {20000, 2000, 2000}, {false, false, false}, 10000, 10},
                      // Unequal demes receiving 0.2 migrant genes per generation each,
                      // split 1 and 2.5 times their sizes ago: a lineage migrates 0.2 or
                      // 0.5 times before the split, so the joint spectrum keeps the
                      // split apart from migration. (With 1 and 2.5 migrants per
                      // generation and a split at 0.4 and 0.8 times the sizes, split
                      // time, sizes and migration trade off along a ridge that the
                      // searches do not climb in ten cycles.)
                      RecoveryCase{"two_demes_split_with_migration", kSplitTemplate, kSplitEst,
                                   {10000, 4000, 20000, 10000, 2e-5, 5e-5},
                                   {false, false, false, false, true, true}, 30000, 10}),
    [](::testing::TestParamInfo<RecoveryCase> const& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace vlm_estimation_test
