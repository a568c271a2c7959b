// Estimations with likelihoods obtained by simulation: recovery of known
// values from spectra made at those values, and results that do not depend
// on the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include "estimation/estimation_fixture.h"

namespace vlm_estimation_test {
namespace {

using SimulatedLhood = EstimationFixture;

// One deme of 20000 genes that was 2000 genes until 2000 generations ago,
// 10^7 sites (about 25000 polymorphic), started far from the truth: eight
// cycles bring every value within a factor 1.5.
TEST_F(SimulatedLhood, RecoversOneDemeSizeChange) {
  const std::vector<double> truth = {20000, 2000, 2000};  // NCUR, NANC, TCHANGE
  TSimSettings::numBatches = 4;
  setUp(kSizeChangeTemplate, kSizeChangeEst, truth, 11);
  writeObservedSpectra(100000, 1e7);
  std::unique_ptr<std::ofstream> log;
  ASSERT_EQ(estimate({5000, 30000, 6000}, 10000, 8, log), EstimationStatus::Complete) << err.str();
  for (size_t i = 0; i < truth.size(); ++i) {
    EXPECT_LT(lastBest[static_cast<int>(i)].value, 1.5 * truth[i]) << lastBest[static_cast<int>(i)].name;
    EXPECT_GT(lastBest[static_cast<int>(i)].value, truth[i] / 1.5) << lastBest[static_cast<int>(i)].name;
  }
  // The best likelihood cannot beat the likelihood of the data themselves.
  EXPECT_LE(lastBestLhood, -41000.0);
}

// Two demes that split, with migration (six parameters; the history of the
// slow recovery test), 10^9 sites. The likelihood, from 50000 genealogies
// (noise some 50 log10 units), is far higher at the truth than with the two
// demes' values swapped or at a point where one of ten searches from
// elsewhere stopped. And the search started at the true values keeps, over
// two cycles, every size and time within a factor 1.5 of them. (The full
// recovery from ten starts takes minutes: it is the slow test.)
TEST_F(SimulatedLhood, SplitWithMigrationTruthIsTheBestLikelihoodAndTheSearchStaysThere) {
  const std::vector<double> truth = {10000, 4000, 20000, 10000, 2e-5, 5e-5};  // N0, N1, NANC, TDIV, MIG01, MIG10
  TSimSettings::numBatches = 4;
  setUp(kSplitTemplate, kSplitEst, truth, 29);
  writeObservedSpectra(200000, 1e9);
  std::filesystem::create_directory(folder.path / "model");
  const auto preciseLhood = [&](std::vector<double> const& values) {
    for (size_t i = 0; i < values.size(); ++i) params[static_cast<int>(i)].value = values[i];
    EXPECT_TRUE(params.computeComplexParameters());
    auto model = makeModel();
    std::filesystem::current_path(folder.path / "model");
    auto lhoodLog = std::make_unique<std::ofstream>("precise.brent_lhoods");
    EXPECT_TRUE(model->readObservedSFS(lhoodLog));
    std::filesystem::current_path(folder.path);
    model->numSimulations = 50000;
    return model->lhoodOfCurrent();
  };
  const double atTruth = preciseLhood(truth);
  const double swapped = preciseLhood({4000, 10000, 20000, 10000, 5e-5, 2e-5});
  const double stalled = preciseLhood({8395, 3612, 20494, 6128, 1.92e-5, 5.13e-5});
  EXPECT_GT(atTruth, swapped + 1000.0);
  EXPECT_GT(atTruth, stalled + 1000.0);

  std::unique_ptr<std::ofstream> log;
  ASSERT_EQ(estimate(truth, 10000, 2, log), EstimationStatus::Complete) << err.str();
  for (int i = 0; i < 4; ++i) {
    EXPECT_LT(lastBest[i].value, 1.5 * truth[static_cast<size_t>(i)]) << lastBest[i].name;
    EXPECT_GT(lastBest[i].value, truth[static_cast<size_t>(i)] / 1.5) << lastBest[i].name;
  }
}

// A failed candidate (an equation without a finite value) is -infinity, never
// 0, the best possible log10 likelihood; the next candidate is evaluated as usual.
TEST_F(SimulatedLhood, CandidateWithoutFiniteComplexValueIsMinusInfinity) {
  TSimSettings::numBatches = 2;
  setUp(kSizeChangeTemplate, kSizeChangeEst, {20000, 2000, 2000}, 3);
  writeObservedSpectra(1000, 1e6);
  auto model = makeModel();
  std::filesystem::create_directory("model");
  std::filesystem::current_path("model");
  auto log = std::make_unique<std::ofstream>("model.brent_lhoods");
  ASSERT_TRUE(model->readObservedSFS(log));
  model->numSimulations = 200;
  EXPECT_EQ(model->lhoodForParameter(0, 0.0), -std::numeric_limits<double>::infinity());  // RESIZE = NANC / 0
  EXPECT_NE(err.str().find("taken as -inf"), std::string::npos) << err.str();
  const double next = model->lhoodForParameter(0, 15000.0);
  EXPECT_TRUE(std::isfinite(next)) << next;
  EXPECT_LT(next, 0.0);
  std::filesystem::current_path(folder.path);
}

// With both -d and -m the search is driven by the DAF likelihood, never by a
// value that stays 0 for one of them.
TEST_F(SimulatedLhood, DerivedAlleleLikelihoodDrivesTheSearchWhenBothSpectraAreAsked) {
  TSimSettings::numBatches = 3;
  setUp(kSizeChangeTemplate, kSizeChangeEst, {20000, 2000, 2000}, 13);
  writeObservedSpectra(2000, 1e7);
  {
    // The minor-allele file of the same data: class k takes k and n - k.
    std::ifstream daf(folder.path / "model_DAFpop0.obs");
    std::string line;
    std::getline(daf, line);
    std::getline(daf, line);
    std::vector<double> d;
    for (double v; daf >> v;) d.push_back(v);
    ASSERT_EQ(d.size(), 21u);
    std::ofstream maf(folder.path / "model_MAFpop0.obs");
    maf << "1 observations\n";
    for (int k = 0; k <= 10; ++k) maf << "d0_" << k << "\t";
    maf << "\n";
    for (int k = 0; k <= 10; ++k) maf << (k == 10 ? d[10] : d[static_cast<size_t>(k)] + d[static_cast<size_t>(20 - k)]) << "\t";
    maf << "\n";
  }
  std::filesystem::create_directory("model");
  std::filesystem::current_path("model");
  const auto lhoodWith = [&](bool maf, bool daf) {
    TSimSettings::compMAF = maf;
    TSimSettings::compDAF = daf;
    destroyBatchGenerators();
    createBatchGenerators(31, TSimSettings::numBatches);
    auto model = makeModel();
    auto log = std::make_unique<std::ofstream>("model.brent_lhoods");
    EXPECT_TRUE(model->readObservedSFS(log));
    model->numSimulations = 500;
    return model->computeLhoodBySimulationNoRec(false);
  };
  const double dafOnly = lhoodWith(false, true);
  const double mafOnly = lhoodWith(true, false);
  const double both = lhoodWith(true, true);
  std::filesystem::current_path(folder.path);
  EXPECT_TRUE(std::isfinite(dafOnly));
  EXPECT_NE(dafOnly, mafOnly);
  EXPECT_EQ(both, dafOnly);
}

// Same seed and batches, one thread or two: the same bytes in every result file.
TEST_F(SimulatedLhood, ResultFilesDoNotDependOnTheThreadCount) {
  TSimSettings::numBatches = 5;
  setUp(kSplitTemplate, kSplitEst, {10000, 5000, 20000, 4000, 1e-4, 5e-4}, 5);
  writeObservedSpectra(20000, 1e7);
  std::vector<std::string> files[2];
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    TSimSettings::numThreads = threads;
    destroyBatchGenerators();
    createBatchGenerators(77, TSimSettings::numBatches);
    std::filesystem::remove_all(folder.path / "model");
    std::unique_ptr<std::ofstream> log;
    ASSERT_EQ(estimate({8000, 8000, 8000, 8000, 1e-3, 1e-3}, 1000, 1, log), EstimationStatus::Complete) << err.str();
    log.reset();
    for (char const* suffix : {".brent_lhoods", ".bestlhoods", ".pv", "_maxL.par"})
      files[threads - 1].push_back(resultFile(suffix));
  }
  for (size_t k = 0; k < files[0].size(); ++k) {
    EXPECT_FALSE(files[0][k].empty());
    EXPECT_EQ(files[0][k], files[1][k]);
  }
}

}  // namespace
}  // namespace vlm_estimation_test
