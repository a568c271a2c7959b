// Two engines, one model: the mean spectrum of many simulated data sets (data
// engine, mutations under infinite sites, spectra as the data mode takes them)
// against the expected spectrum of the expected-SFS mode (frequency-data
// path, batches of the driver). Fixed seeds; every tolerance is 4 standard
// errors of the difference, the data side's from the spread of the data sets,
// the expected side's from the spread of its batches.
//
// Units. The expected-SFS mode adds, for every tree it simulates, the length
// of each branch in engine units (TDemeCollection::CTTimeUnit generations) to
// the class a mutation on that branch would fall in; after numSims trees an
// entry e holds that sum, and totBranchLength the sum of whole tree lengths.
// A data set of L sites mutating at mu per site and generation carries
// Poisson(mu L x branch length in generations) mutations on each branch, each
// on a site of its own under infinite sites, so on average
//   E[sites in a class]   = mu L CTTimeUnit e / numSims,
//   E[segregating sites]  = mu L CTTimeUnit totBranchLength / numSims.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "core/errors.h"
#include "estimation/expected_sfs.h"
#include "mutation/mutation_context.h"
#include "mutation/sim_sfs.h"
#include "support/entry_moments.h"
#include "support/freq_data_support.h"

namespace {

using vlmtest::EntryMoments;
using vlmtest::ModelBuilder;

constexpr long kSites = 10000;  // L, per data set (one chromosome)
constexpr double kMu = 2e-7;    // per site and generation

// The model's data sets: one chromosome of kSites sites each, its genealogy
// by the data engine, its mutations, its derived-allele spectra per pool.
class DataSets {
public:
  DataSets(ModelBuilder const& model, long seed) : sim_(model, seed), ctx_(*sim_.coll) {
    ctx_.polSitesInfo = &lists_;
  }
  bool ready() const { return sim_.ready; }

  // The next data set; its spectra are then in sfs.simDAF.
  void next() {
    TDemeCollection& demes = *sim_.coll;
    for (int d = 0; d < demes.numDemes; ++d) demes.demes[d].loci.Flush();
    ASSERT_EQ(sim_.run(), 1);
    ctx_.beginChromosome(0, kSites, false);
    ASSERT_GE(ctx_.sprinkleDNAMutationsNoRec(0, kSites, kMu, 0.5, demes.tree.root->calcTreeSizeC()), 0);
    ASSERT_TRUE(ctx_.storeChromosomeStates());
    sfs.createPolymPosVector(lists_, {kSites});
    std::ostringstream err;
    ASSERT_TRUE(sfs.computeObsMAFSandDAFS(demes, lists_, err)) << err.str();
  }

  TSimulatedSFS sfs;

private:
  vlmtest::Simulation sim_;
  TPolymSiteLists lists_{1};
  TMutationContext ctx_;
};

// The expected spectra of the model by the driver of the expected-SFS mode.
struct Expected {
  std::unique_ptr<GlobalRandom> main = vlmtest::makeGenerator(1);
  TDemeCollection run;
  TExpectedSpectra total;
  TExpectedSFSSimulation simulation;

  void compute(ModelBuilder const& model, long seed, int numSims) {
    createBatchGenerators(seed, TSimSettings::numBatches);
    ASSERT_TRUE(setupDemeCollectionFromSettings(run, model.settings, main.get()));
    ASSERT_TRUE(total.create(sfsDemesOf(run)));
    std::ostringstream err;
    const int status = simulation.generateSFSPerSimulationVer2(model.settings, run, numSims, total, err);
    destroyBatchGenerators();
    ASSERT_EQ(status, 1) << err.str();
  }
};

class CrossEngine : public vlmtest::WithSFSDefaults {
protected:
  void SetUp() override {
    WithSFSDefaults::SetUp();
    savedConsole_ = consoleOutput;
    consoleOutput = false;
    TSimSettings::compDAF = true;
    TSimSettings::useInfiniteSiteModel = 1;
  }
  void TearDown() override {
    consoleOutput = savedConsole_;
    WithSFSDefaults::TearDown();
  }

  // One spectrum (a marginal or a joint) of the data sets, against mu L
  // CTTimeUnit times the same cell of the expected spectrum per tree. Cells
  // expected to hold fewer than 50 sites over all data sets are left out:
  // their spread is not yet measured honestly by so few sites.
  static void compareCell(EntryMoments const& data, EntryMoments const& batchMeans, size_t first, size_t size,
                          char const* what) {
    const double perTree = kMu * kSites * kCTTimeUnit;
    for (size_t k = first; k < size; ++k) {
      const double expected = perTree * batchMeans.mean(k);
      if (expected * data.count < 50) continue;
      const double se = std::hypot(data.se(k), perTree * batchMeans.se(k));
      EXPECT_NEAR(data.mean(k), expected, 4 * se) << what << ", entry " << k;
    }
  }

  // numSims trees in 12 equal batches: each batch's mean per tree, cell by cell.
  static EntryMoments batchMeans(Expected const& e, int i, int j, int numSims) {
    EntryMoments m;
    const double perBatch = numSims / 12.0;
    for (auto const& b : e.simulation.batches) {
      AFS const& a = *b->spectra.expDAF;
      std::vector<double> v(a.cell(i, j), a.cell(i, j) + a.cellSize(i, j));
      for (double& x : v) x /= perBatch;
      m.add(v.data(), v.size());
    }
    return m;
  }
  static EntryMoments treeLengths(Expected const& e, int numSims) {
    EntryMoments m;
    for (auto const& b : e.simulation.batches) {
      const double len = static_cast<double>(b->spectra.expDAF->totBranchLength) / (numSims / 12.0);
      m.add(&len, 1);
    }
    return m;
  }
  // Segregating sites of a data set: every site not in the monomorphic class.
  static double segregating(AFS const& daf, int pool) {
    double s = 0;
    for (size_t k = 1; k < daf.cellSize(pool, pool); ++k) s += daf.marginal(pool)[k];
    return s;
  }

private:
  bool savedConsole_ = true;
};

// One deme of 1000 genes, 10 sampled: theta = 2 N mu L = 4 per data set.
TEST_F(CrossEngine, OneDemeMeanDataSpectrumIsMuLTimesTheExpectedOne) {
  TSimSettings::numBatches = 12;
  const int n = 10, numSims = 24000, numData = 4000;
  ModelBuilder model({1000}, {n});
  vlmtest::setPools(model);
  Expected e;
  ASSERT_NO_FATAL_FAILURE(e.compute(model, 31, numSims));
  DataSets data(model, 37);
  ASSERT_TRUE(data.ready());
  EntryMoments spectrum, sites;
  for (int r = 0; r < numData; ++r) {
    ASSERT_NO_FATAL_FAILURE(data.next());
    AFS const& daf = *data.sfs.simDAF;
    spectrum.add(daf.marginal(0), daf.cellSize(0, 0));
    const double s = segregating(daf, 0);
    sites.add(&s, 1);
    ASSERT_EQ(daf.marginal(0)[n], 0) << "infinite sites never fix a derived allele in the sample";
  }
  compareCell(spectrum, batchMeans(e, 0, 0, numSims), 1, n, "marginal of the deme");
  compareCell(sites, treeLengths(e, numSims), 0, 1, "segregating sites");
}

// Two demes exchanging migrants, one of them growing, the second joining the
// first 1500 generations ago (which doubles it): each pool's marginal and the
// joint spectrum.
TEST_F(CrossEngine, TwoDemesMarginalsAndJointMeanDataSpectrumIsMuLTimesTheExpectedOne) {
  TSimSettings::numBatches = 12;
  TSimSettings::isPopGrowthInParFile = true;
  const int n0 = 5, n1 = 4, numSims = 24000, numData = 6000;
  ModelBuilder model({2000, 1000}, {n0, n1});
  model.islandMatrix(1e-3).growth(1, 2e-4);
  model.event(vlmtest::massMigration(1500, 1, 0, 1.0, 2.0));
  vlmtest::setPools(model);
  Expected e;
  ASSERT_NO_FATAL_FAILURE(e.compute(model, 41, numSims));
  DataSets data(model, 43);
  ASSERT_TRUE(data.ready());
  EntryMoments marginal0, marginal1, joint, sites;
  for (int r = 0; r < numData; ++r) {
    ASSERT_NO_FATAL_FAILURE(data.next());
    AFS const& daf = *data.sfs.simDAF;
    marginal0.add(daf.marginal(0), daf.cellSize(0, 0));
    marginal1.add(daf.marginal(1), daf.cellSize(1, 1));
    joint.add(daf.cell(1, 0), daf.cellSize(1, 0));
    // Every segregating site has a derived copy in some pool: joint cell [0][0] holds the rest.
    const double s = kSites - daf.cell(1, 0)[0];
    sites.add(&s, 1);
  }
  // Entry 0 of a marginal also holds the sites without mutation: classes from 1.
  compareCell(marginal0, batchMeans(e, 0, 0, numSims), 1, n0 + 1, "marginal of pool 0");
  compareCell(marginal1, batchMeans(e, 1, 1, numSims), 1, n1 + 1, "marginal of pool 1");
  // Rows: copies in pool 1, columns: copies in pool 0; [0][0] is no class of a mutation.
  compareCell(joint, batchMeans(e, 1, 0, numSims), 1, static_cast<size_t>((n1 + 1) * (n0 + 1)) - 1, "joint [1][0]");
  compareCell(sites, treeLengths(e, numSims), 0, 1, "segregating sites");
}

}  // namespace
