// In-process estimations of small template models: the model, its
// parameters, observed spectra made from known values, and the maximisation.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/temp_folder.h"
#include "coalescent/deme_collection.h"
#include "core/errors.h"
#include "core/random.h"
#include "estimation/brent_minimization.h"
#include "estimation/simulated_lhood.h"
#include "input/sim_settings.h"
#include "parameters/parameters.h"
#include "sfs/afs.h"

namespace vlm_estimation_test {

// One deme of current size NCUR whose size was NANC before TCHANGE generations.
inline constexpr char kSizeChangeTemplate[] = R"(//One deme with an instantaneous size change
1
//Population effective sizes (number of genes)
NCUR
//Sample sizes
20
//Growth rates
0
//Number of migration matrices
0
//historical event: time, source, sink, migrants, new size, new growth rate, migr. matrix
1 historical event
TCHANGE 0 0 0 RESIZE 0 0
//Number of independent loci [chromosomes]
1 0
//Per chromosome: number of linkage blocks
1
//per Block: data type, num loci, rec. rate and mut rate + optional parameters
FREQ 1 0 2.5e-8
)";

inline constexpr char kSizeChangeEst[] = R"([PARAMETERS]
//#isInt? #name #dist. #min #max
1 NCUR logunif 1000 100000 output
1 NANC logunif 1000 100000 output
1 TCHANGE unif 100 10000 output
[COMPLEX PARAMETERS]
0 RESIZE = NANC/NCUR hide
)";

// Two demes of sizes N0 and N1 exchanging migrants (MIG01, MIG10) that split
// TDIV generations ago from an ancestral deme of size NANC.
inline constexpr char kSplitTemplate[] = R"(//Two demes that split, with migration
2
//Population effective sizes (number of genes)
N0
N1
//Sample sizes
16
16
//Growth rates
0
0
//Number of migration matrices
2
//Migration matrix 0
0 MIG01
MIG10 0
//Migration matrix 1
0 0
0 0
//historical event: time, source, sink, migrants, new size, new growth rate, migr. matrix
1 historical event
TDIV 1 0 1 RESIZE 0 1
//Number of independent loci [chromosomes]
1 0
//Per chromosome: number of linkage blocks
1
//per Block: data type, num loci, rec. rate and mut rate + optional parameters
FREQ 1 0 2.5e-8
)";

inline constexpr char kSplitEst[] = R"([PARAMETERS]
//#isInt? #name #dist. #min #max
1 N0 logunif 1000 100000 output
1 N1 logunif 1000 100000 output
1 NANC logunif 1000 100000 output
1 TDIV unif 500 20000 output
0 MIG01 logunif 1e-6 1e-2 output
0 MIG10 logunif 1e-6 1e-2 output
[COMPLEX PARAMETERS]
0 RESIZE = NANC/N0 hide
)";

// Every occurrence of every name replaced by its value text, longer names
// first (the tests' names never overlap otherwise).
inline bool fillTemplate(std::string const& tpl, TSampleParameters const& params,
                         std::vector<my_string> const& texts, my_string& model) {
  std::vector<int> order;
  for (int i = 0; i < params.numParams(); ++i) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return params[a].name.len() > params[b].name.len(); });
  std::string text = tpl;
  for (int i : order) {
    const std::string name = params[i].name.c_str();
    const std::string value = texts[static_cast<size_t>(i)].c_str();
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
      text.replace(at, name.size(), value);
  }
  model = text.c_str();
  return true;
}

// The run-wide state an estimation needs, reset around each case.
class EstimationFixture : public ::testing::Test {
protected:
  void SetUp() override {
    TSimSettings::resetStaticsToDefaults();
    AFS::resetStaticsToDefaults();
    TSimSettings::compDAF = true;
    consoleOutput = false;
    GlobalRandom::initializeLookUpTables();
  }
  void TearDown() override {
    destroyBatchGenerators();
    TDemeCollection::freeStaticArrays();
    TSimSettings::resetStaticsToDefaults();
    AFS::resetStaticsToDefaults();
    consoleOutput = true;
  }

  // Reads the parameters and builds the model at the given simple values.
  void setUp(char const* tpl, char const* est, std::vector<double> const& values, long seed) {
    tplText = tpl;
    std::istringstream in(est);
    ASSERT_TRUE(params.readEstimationFile(in, "model.est"));
    ASSERT_EQ(static_cast<size_t>(params.numSimpleParams), values.size());
    for (size_t i = 0; i < values.size(); ++i) params[static_cast<int>(i)].value = values[i];
    ASSERT_TRUE(params.computeComplexParameters());
    mainRandom.InitializeGenerator(seed);
    createBatchGenerators(seed, TSimSettings::numBatches);
    settings.genericName = "model";
    settings.parFileName = "model.par";
    std::vector<my_string> texts;
    for (int i = 0; i < params.numParams(); ++i) texts.push_back(formatParameterValue(params[i].value, params[i].isInt));
    ASSERT_TRUE(fillTemplate(tplText, params, texts, settings.parFileText));
    ASSERT_TRUE(settings.readParFileFromString(true, 0));
    ASSERT_TRUE(setupDemeCollectionFromSettings(demes, settings, &mainRandom));
  }

  std::unique_ptr<TSimulatedLikelihood> makeModel() {
    auto maker = [this](std::vector<my_string> const& texts) {
      return fillTemplate(tplText, params, texts, settings.parFileText) && settings.readParFileFromString(true, 0);
    };
    return std::make_unique<TSimulatedLikelihood>(settings, params, demes, &mainRandom, maker, err);
  }

  // Observed spectra of numSites sites at the current values: the expected
  // number of sites of each class from numSims genealogies, with Poisson
  // noise (the monomorphic class takes the rest), written as the observed
  // DAF files beside the output folder.
  void writeObservedSpectra(int numSims, double numSites) {
    auto truth = makeModel();
    ASSERT_TRUE(truth->generateSFSPerSimulationNoRec(numSims));
    AFS const& exp = *truth->expected.expDAF;
    const double mu = settings.chromStructures[0].blocks[0].mutRate;
    const int pools = static_cast<int>(exp.sampleSizes.size());
    GlobalRandom noise;
    noise.InitializeGenerator(4242);
    const auto counts = [&](double const* cells, size_t n, bool monomorphicFirst) {
      std::vector<double> c(n);
      double polymorphic = 0;
      for (size_t k = 1; k < n; ++k) {
        c[k] = noise.PoissonDistributionValue(mu * TDemeCollection::CTTimeUnit * cells[k] / numSims * numSites);
        polymorphic += c[k];
      }
      if (monomorphicFirst) c[0] = std::round(numSites - polymorphic);
      return c;
    };
    if (pools == 1) {
      const int n = exp.sampleSizes[0];
      const auto c = counts(exp.marginal(0), static_cast<size_t>(n + 1), true);
      std::ofstream obs(folder.path / "model_DAFpop0.obs");
      obs << "1 observations\n";
      for (int k = 0; k <= n; ++k) obs << "d0_" << k << "\t";
      obs << "\n";
      for (double v : c) obs << static_cast<long long>(v) << "\t";
      obs << "\n";
    } else {
      ASSERT_EQ(pools, 2);
      const int na = exp.sampleSizes[1], nb = exp.sampleSizes[0];
      // Joint spectrum of pools 1 (rows) and 0 (columns); cell (0, 0) monomorphic.
      const size_t cells = static_cast<size_t>(na + 1) * static_cast<size_t>(nb + 1);
      auto c = counts(exp.cell(1, 0), cells, true);
      std::ofstream obs(folder.path / "model_jointDAFpop1_0.obs");
      obs << "1 observations\n";
      for (int b = 0; b <= nb; ++b) obs << "\td0_" << b;
      obs << "\n";
      for (int a = 0; a <= na; ++a) {
        obs << "d1_" << a;
        for (int b = 0; b <= nb; ++b)
          obs << "\t" << static_cast<long long>(c[static_cast<size_t>(a) * static_cast<size_t>(nb + 1) + static_cast<size_t>(b)]);
        obs << "\n";
      }
    }
  }

  // Starts the parameters at other values and maximises; returns the status.
  EstimationStatus estimate(std::vector<double> const& start, int numSims, int numLoops,
                            std::unique_ptr<std::ofstream>& log) {
    for (size_t i = 0; i < start.size(); ++i) params[static_cast<int>(i)].value = start[i];
    EXPECT_TRUE(params.computeComplexParameters());
    auto model = makeModel();
    TBrentMinimization brent(*model, out, err);
    brent.numSimulations = brent.maxNumSimulations = numSims;
    const EstimationStatus status = brent.run(numLoops, numLoops, "model", log);
    lastBest = model->bestParams;
    lastBestLhood = brent.bestLhood;
    return status;
  }

  std::string resultFile(char const* suffix) const {
    return readFile(folder.path / "model" / (std::string("model") + suffix));
  }

  TTempFolder folder;
  std::string tplText;
  TSampleParameters params;
  TSimSettings settings;
  TDemeCollection demes;
  GlobalRandom mainRandom;
  std::ostringstream out, err;
  TSampleParameters lastBest;
  double lastBestLhood = 0;
};

}  // namespace vlm_estimation_test
