// Spectra of simulated data sets against coalescent theory, their internal
// consistency on every data set, and bootstraps against the data set they
// resample (fixed seeds, tolerances of four standard errors).
//
// Units as in the mutation tests: a deme of N genes joins a pair in N
// generations on average and theta = 2 N mu, mu being the mutation rate of
// the whole chromosome per generation. Under infinite sites the expected
// number of sites with i derived copies among n genes of one panmictic deme
// is theta / i. When two samples of n1 and n2 genes come from the same
// panmictic deme, the k derived copies of a site fall in the two samples
// hypergeometrically, so the joint spectrum has
//   E[xi(a, b)] = theta / (a + b) x C(n1, a) C(n2, b) / C(n1 + n2, a + b).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <sstream>
#include <vector>

#include "mutation/sim_sfs.h"
#include "support/binomial.h"
#include "support/entry_moments.h"
#include "mutation_fixtures.h"

using namespace vlmtest;

namespace {

// Spectra of one kind held in plain vectors, for every layout.
struct Spectra {
  std::vector<std::vector<double>> cells;
  TSpectraView view;
  std::vector<int> sizes;
  explicit Spectra(std::vector<int> const& poolSizes) : sizes(poolSizes) {
    const int pools = static_cast<int>(sizes.size());
    for (int i = 0; i < pools; ++i)
      for (int j = 0; j <= i; ++j)
        cells.emplace_back(static_cast<size_t>(sizes[static_cast<size_t>(i)] + 1) *
                               (i == j ? 1u : static_cast<size_t>(sizes[static_cast<size_t>(j)] + 1)),
                           0.0);
    for (auto& c : cells) view.cells.push_back(c.data());
  }
  std::vector<double> const& marginal(int i) const { return cells[TSpectraView::cellIndex(i, i)]; }
  std::vector<double> const& joint(int i, int j) const { return cells[TSpectraView::cellIndex(i, j)]; }
};

// Demes from a model, a mutation context beside them, and the spectra of
// each simulated chromosome.
struct DataRig {
  ModelBuilder model;
  std::unique_ptr<Simulation> sim;
  TPolymSiteLists lists{1};
  std::unique_ptr<TMutationContext> ctx;
  TSimulatedSFS sfs;

  DataRig(std::initializer_list<int64_t> sizes, std::initializer_list<int> samples, long seed, bool merged,
          double migration = 0)
      : model(sizes, samples) {
    if (migration > 0) model.islandMatrix(migration);
    // Two samples of one panmictic deme: every lineage of deme 1 joins deme 0 at once.
    if (merged) model.event(massMigration(0, 1, 0, 1.0));
    sim = std::make_unique<Simulation>(model, seed);
    EXPECT_TRUE(sim->ready);
    ctx = std::make_unique<TMutationContext>(*sim->coll);
    ctx->polSitesInfo = &lists;
  }

  // One data set of a chromosome of `sites` sites at theta for the whole chromosome.
  void simulate(long sites, double theta) {
    TDemeCollection& demes = *sim->coll;
    for (int d = 0; d < demes.numDemes; ++d) demes.demes[d].loci.Flush();
    ASSERT_EQ(sim->run(), 1);
    for (int d = 0; d < demes.numDemes; ++d) demes.demes[d].sfsPool = d;  // each deme its own pool
    ctx->beginChromosome(0, sites, false);
    const double perSite = theta / (2 * 1000.0) / static_cast<double>(sites);
    ASSERT_GE(ctx->sprinkleDNAMutationsNoRec(0, sites, perSite, 0.5, demes.tree.root->calcTreeSizeC()), 0);
    ASSERT_TRUE(ctx->storeChromosomeStates());
    sfs.createPolymPosVector(lists, {sites});
  }
  void classify(bool pooled) {
    std::ostringstream err;
    ASSERT_TRUE(sfs.determineAllelicSiteProperties(*sim->coll, lists, pooled, err)) << err.str();
    ASSERT_EQ(sfs.numPools, pooled ? 1 : sim->coll->numDemes);
  }
};

class SpectraTheory : public WithMutationDefaults {};

TEST_F(SpectraTheory, OneDemeDerivedSpectrumIsThetaOverI) {
  TSimSettings::useInfiniteSiteModel = 1;
  const int n = 10;
  const double theta = 4;
  DataRig rig({1000}, {n}, 20261215, false);
  EntryMoments daf;
  for (int r = 0; r < 4000; ++r) {
    ASSERT_NO_FATAL_FAILURE(rig.simulate(1000, theta));
    ASSERT_NO_FATAL_FAILURE(rig.classify(false));
    Spectra s(rig.sfs.poolSizes);
    rig.sfs.fillSpectra(nullptr, &s.view, false, 0);
    daf.add(s.marginal(0));
  }
  for (int i = 1; i < n; ++i) EXPECT_NEAR(daf.mean(static_cast<size_t>(i)), theta / i, 4 * daf.se(static_cast<size_t>(i))) << "class " << i;
  EXPECT_EQ(daf.mean(static_cast<size_t>(n)), 0) << "infinite sites never fix a derived allele in the sample";
}

TEST_F(SpectraTheory, TwoSamplesOfOneDemeShareCopiesHypergeometrically) {
  TSimSettings::useInfiniteSiteModel = 1;
  const int n0 = 4, n1 = 6, n = n0 + n1;
  const double theta = 4;
  DataRig rig({1000, 1000}, {n0, n1}, 77, true);
  EntryMoments joint, marginal0, marginal1;
  // Rare classes (such as [2][4]) are counted on few trees: 10000 data sets keep
  // their sample standard error an honest measure of their spread.
  for (int r = 0; r < 10000; ++r) {
    ASSERT_NO_FATAL_FAILURE(rig.simulate(1000, theta));
    ASSERT_NO_FATAL_FAILURE(rig.classify(false));
    Spectra s(rig.sfs.poolSizes);
    rig.sfs.fillSpectra(nullptr, &s.view, false, 0);
    joint.add(s.joint(1, 0));
    marginal0.add(s.marginal(0));
    marginal1.add(s.marginal(1));
  }
  for (int a = 0; a <= n1; ++a) {
    for (int b = 0; b <= n0; ++b) {
      const int k = a + b;
      if (k == 0) continue;
      const double expected = k == n ? 0 : theta / k * choose(n1, a) * choose(n0, b) / choose(n, k);
      const auto at = static_cast<size_t>(a * (n0 + 1) + b);
      EXPECT_NEAR(joint.mean(at), expected, 4 * joint.se(at) + 1e-12) << "[" << a << "][" << b << "]";
    }
  }
  for (auto [moments, own, other] : {std::tuple{&marginal0, n0, n1}, std::tuple{&marginal1, n1, n0}}) {
    for (int a = 1; a <= own; ++a) {
      double expected = 0;
      for (int k = a; k < n; ++k) expected += theta / k * choose(own, a) * choose(other, k - a) / choose(n, k);
      EXPECT_NEAR(moments->mean(static_cast<size_t>(a)), expected, 4 * moments->se(static_cast<size_t>(a)))
          << "pool of " << own << ", class " << a;
    }
  }
}

// Fold of a one-pool derived spectrum: class k receives class n - k below n / 2.
std::vector<double> folded(std::vector<double> e) {
  const size_t n = e.size() - 1;
  for (size_t k = 0; k < (n + 1) / 2; ++k) {
    e[k] += e[n - k];
    e[n - k] = 0;
  }
  return e;
}

struct ConsistencyCase {
  char const* name;
  int infiniteSites;
  long sites;
  double theta;
};

class SpectraConsistency : public SpectraTheory, public ::testing::WithParamInterface<ConsistencyCase> {};

// On every data set: a marginal minor-allele spectrum adds up to the sites
// minus the multi-allelic ones, the joint spectra's margins are the marginal
// spectra, the pooled spectrum is the joint spectrum summed along its
// anti-diagonals, and (with infinite sites) the pooled minor-allele spectrum
// is the fold of the pooled derived-allele spectrum. The finite-site case
// mutates few sites often, so that sites with two or three states abound.
TEST_P(SpectraConsistency, OnEveryDataSet) {
  ConsistencyCase const& c = GetParam();
  TSimSettings::useInfiniteSiteModel = c.infiniteSites;
  const int n0 = 3, n1 = 5;
  DataRig rig({1000, 1000}, {n0, n1}, 9 + c.infiniteSites, false, 1e-3);
  int64_t multiAllelic = 0;
  for (int r = 0; r < 200; ++r) {
    DataRig& data = rig;
    ASSERT_NO_FATAL_FAILURE(data.simulate(c.sites, c.theta));
    ASSERT_NO_FATAL_FAILURE(data.classify(false));
    Spectra maf(data.sfs.poolSizes), daf(data.sfs.poolSizes);
    data.sfs.fillSpectra(&maf.view, &daf.view, false, 0);
    multiAllelic += data.sfs.numMultiAllelicSites;
    for (int p = 0; p < 2; ++p) {
      auto const& m = maf.marginal(p);
      ASSERT_EQ(std::accumulate(m.begin(), m.end(), 0.0),
                static_cast<double>(c.sites - data.sfs.numMultiAllelicSites));
    }
    ASSERT_NO_FATAL_FAILURE(data.classify(true));
    Spectra pooledMaf(data.sfs.poolSizes), pooledDaf(data.sfs.poolSizes);
    data.sfs.fillSpectra(&pooledMaf.view, &pooledDaf.view, false, 0);
    for (auto [kind, pooled] : {std::pair{&maf, &pooledMaf}, std::pair{&daf, &pooledDaf}}) {
      auto const& joint = kind->joint(1, 0);
      std::vector<double> rows(n1 + 1, 0.0), cols(n0 + 1, 0.0), diagonals(n0 + n1 + 1, 0.0);
      for (int a = 0; a <= n1; ++a)
        for (int b = 0; b <= n0; ++b) {
          const double v = joint[static_cast<size_t>(a * (n0 + 1) + b)];
          rows[static_cast<size_t>(a)] += v;
          cols[static_cast<size_t>(b)] += v;
          diagonals[static_cast<size_t>(a + b)] += v;
        }
      ASSERT_EQ(rows, kind->marginal(1));
      ASSERT_EQ(cols, kind->marginal(0));
      ASSERT_EQ(diagonals, pooled->marginal(0));
    }
    if (c.infiniteSites) {
      ASSERT_EQ(pooledMaf.marginal(0), folded(pooledDaf.marginal(0)));
    }
  }
  if (!c.infiniteSites) {
    EXPECT_GT(multiAllelic, 0) << "the finite-site case must meet multi-allelic sites";
  }
}

INSTANTIATE_TEST_SUITE_P(Models, SpectraConsistency,
                         ::testing::Values(ConsistencyCase{"InfiniteSites", 1, 2000, 6},
                                           ConsistencyCase{"FiniteSitesManyHits", 0, 40, 20}),
                         [](auto const& tc) { return std::string(tc.param.name); });

// A bootstrap has as many sites as the data set, and each class of the
// spectrum is a binomial draw of N sites with the class's share of the data
// set: over B bootstraps its mean is the data set's count within
// 4 sqrt(x (1 - x / N) / B).
TEST_F(SpectraTheory, BootstrapMeanIsTheDataSetSpectrum) {
  TSimSettings::useInfiniteSiteModel = 1;
  const int n = 8;
  DataRig rig({1000}, {n}, 5, false);
  ASSERT_NO_FATAL_FAILURE(rig.simulate(100000, 300));
  ASSERT_NO_FATAL_FAILURE(rig.classify(false));
  Spectra original(rig.sfs.poolSizes);
  rig.sfs.fillSpectra(nullptr, &original.view, false, 0);
  const auto sites = static_cast<double>(rig.sfs.totNumPolSites);
  ASSERT_GT(sites, 500);
  auto ran = makeGenerator(123);
  EntryMoments boot;
  const int B = 400;
  for (int b = 0; b < B; ++b) {
    rig.sfs.updateBootPolymPosVector(*ran);
    ASSERT_EQ(rig.sfs.numUsedSites, rig.sfs.totNumPolSites);
    Spectra s(rig.sfs.poolSizes);
    rig.sfs.fillSpectra(nullptr, &s.view, false, 0);
    boot.add(s.marginal(0));
  }
  auto const& x = original.marginal(0);
  EXPECT_EQ(boot.mean(0), x[0]) << "the monomorphic class does not change";
  for (int k = 1; k < n; ++k) {
    const double xk = x[static_cast<size_t>(k)];
    EXPECT_NEAR(boot.mean(static_cast<size_t>(k)), xk, 4 * std::sqrt(xk * (1 - xk / sites) / B)) << "class " << k;
  }
}

}  // namespace
