// Recombining chromosomes against coalescent theory (fixed seeds, 4 standard
// errors). Deme sizes N are in genes: two lineages meet at rate 1 / N per
// generation, so T_MRCA has mean 2N (1 - 1/n) and the total length 2N H,
// H = sum_{i<n} 1/i.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "rec_fixtures.h"

namespace {

using namespace vlmtest;

using RecTheory = WithRecDefaults;

struct Moments {
  double n = 0, sum = 0, sum2 = 0;
  void add(double x) {
    n += 1;
    sum += x;
    sum2 += x * x;
  }
  double mean() const { return sum / n; }
  double var() const { return (sum2 - sum * sum / n) / (n - 1); }
  double se() const { return std::sqrt(var() / n); }
};

// Marginal trees, the number of recombinations and the segregating sites of a
// chromosome of L sites with recombination rate r and mutation rate mu per
// site and generation.
TEST_F(RecTheory, MarginalTreesRecombinationsAndSegregatingSites) {
  const double N = 1000;
  const int n = 8;
  const int64_t L = 20000;
  const double r = 2.5e-7;   // 2 N r (L - 1) = 10: about 26 trees per chromosome
  const double mu = 2.5e-7;  // theta = 2 N mu L = 10 for the whole chromosome
  ModelBuilder m({static_cast<int64_t>(N)}, {n});
  setChromosome(m.settings, {{DNA, L, r, mu}});
  TSimSettings::useInfiniteSiteModel = 1;
  ChromosomeRig rig(m, 101);

  const int R = 3000;
  const int64_t at[3] = {0, L / 2, L - 1};
  Moments tmrca[3], length[3], recs, segregating;
  for (int rep = 0; rep < R; ++rep) {
    ASSERT_TRUE(rig.chromosome()) << rig.rec.messages.str();
    for (int k = 0; k < 3; ++k) {
      tmrca[k].add(rig.at(at[k]).tmrca);
      length[k].add(rig.at(at[k]).length);
    }
    recs.add(static_cast<double>(rig.rec.engine.recPositions.size()));
    segregating.add(static_cast<double>(rig.mutations));
  }

  const double H = harmonic(n);
  const double H2 = harmonic(n, 2);
  double varT = 0;
  for (int i = 2; i <= n; ++i) varT += std::pow(2 * N / (i * (i - 1.0)), 2);
  const double varL = 4 * N * N * H2;
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(tmrca[k].mean(), 2 * N * (1 - 1.0 / n), 4 * std::sqrt(varT / R)) << "position " << at[k];
    EXPECT_NEAR(length[k].mean(), 2 * N * H, 4 * std::sqrt(varL / R)) << "position " << at[k];
  }
  // One breakpoint between two sites with probability q = r x (tree length),
  // so E[recombinations] = r (L - 1) E[length] = r (L - 1) 2 N H: every
  // position's tree is a coalescent tree.
  EXPECT_NEAR(recs.mean(), r * (L - 1) * 2 * N * H, 4 * recs.se());
  // Segregating sites: mean theta H; variance theta H + theta^2 H2 when fully
  // linked, theta H with free recombination.
  const double theta = 2 * N * mu * L;
  EXPECT_NEAR(segregating.mean(), theta * H, 4 * segregating.se());
  const double seVar = segregating.var() * std::sqrt(2.0 / (R - 1));
  EXPECT_GT(segregating.var(), theta * H + 4 * seVar) << "linkage still adds variance";
  EXPECT_LT(segregating.var(), theta * H + theta * theta * H2 - 4 * seVar) << "recombination removes some";
}

// Two genes under the sequentially Markov coalescent that keeps the old branch
// above a breakpoint (the model of the engine), written out directly: between
// two sites a breakpoint falls with probability q = r 2T (T in generations);
// it sits uniformly on one of the two branches at height u; the cut lineage
// meets the other lineage or its own old branch at rate 2 / N below T (its own
// branch: the tree is unchanged), and the single old root lineage at rate 1 / N
// above T.
struct TwoGeneSMC {
  GlobalRandom& ran;
  double N, r;
  double step(double T) {
    if (!(ran.nextUniform() < r * 2 * T)) return T;
    const double u = T * ran.nextUniform();
    const double w = N / 2 * -std::log(ran.nextUniform());
    if (u + w < T) return ran.nextUniform() < 0.5 ? T : u + w;
    return T + N * -std::log(ran.nextUniform());
  }
};

double correlation(std::vector<double> const& x, std::vector<double> const& y, size_t from, size_t to) {
  double mx = 0, my = 0;
  for (size_t i = from; i < to; ++i) {
    mx += x[i];
    my += y[i];
  }
  const double k = static_cast<double>(to - from);
  mx /= k;
  my /= k;
  double sxy = 0, sxx = 0, syy = 0;
  for (size_t i = from; i < to; ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  return sxy / std::sqrt(sxx * syy);
}

// Correlation and its standard error from 20 batches of the replicates.
std::pair<double, double> batchedCorrelation(std::vector<double> const& x, std::vector<double> const& y) {
  const size_t B = 20;
  const size_t per = x.size() / B;
  Moments m;
  for (size_t b = 0; b < B; ++b) m.add(correlation(x, y, b * per, (b + 1) * per));
  return {correlation(x, y, 0, x.size()), m.se()};
}

TEST_F(RecTheory, PairwiseTimesDecorrelateAlongTheChromosomeAsTheMarkovModelPredicts) {
  const double N = 1000;
  const int64_t L = 801;
  const double r = 2.5e-6;  // 2 N r = 0.005 per site: rho = 4 over the whole chromosome
  ModelBuilder m({static_cast<int64_t>(N)}, {2});
  setChromosome(m.settings, {{DNA, L, r, 0.0}});
  ChromosomeRig rig(m, 202);
  const std::vector<int64_t> distances = {0, 25, 100, 300, 800};
  const size_t R = 8000;
  std::vector<std::vector<double>> engine(distances.size());
  for (size_t rep = 0; rep < R; ++rep) {
    ASSERT_TRUE(rig.chromosome()) << rig.rec.messages.str();
    for (size_t k = 0; k < distances.size(); ++k) engine[k].push_back(rig.at(distances[k]).tmrca);
  }
  // The same chain written out, with its own generator.
  auto ran = makeGenerator(303);
  TwoGeneSMC smc{*ran, N, r};
  std::vector<std::vector<double>> model(distances.size());
  for (size_t rep = 0; rep < R; ++rep) {
    double T = N * -std::log(ran->nextUniform());
    int64_t site = 0;
    for (size_t k = 0; k < distances.size(); ++k) {
      for (; site < distances[k]; ++site) T = smc.step(T);
      model[k].push_back(T);
    }
  }
  double previous = 1.0;
  for (size_t k = 1; k < distances.size(); ++k) {
    auto [ce, see] = batchedCorrelation(engine[0], engine[k]);
    auto [cm, sem] = batchedCorrelation(model[0], model[k]);
    EXPECT_NEAR(ce, cm, 4 * std::sqrt(see * see + sem * sem)) << "distance " << distances[k];
    EXPECT_LT(ce, previous) << "distance " << distances[k];
    previous = ce;
  }
  EXPECT_LT(previous, 0.5) << "rho = 4 decorrelates the chromosome's ends";
}

// Two demes of N genes, each lineage leaving its deme at rate m: two genes of
// one deme meet after 2N generations on average, two genes of different demes
// after 2N + 1 / (2m). Diversity per site is 2 mu times these times, at every
// position of a recombining chromosome.
TEST_F(RecTheory, IslandModelWithinAndBetweenDemeDiversity) {
  const double N = 1000;
  const double mig = 2.5e-4;  // 4 N m = 1
  const int64_t L = 5000;
  ModelBuilder m({1000, 1000}, {2, 2});
  m.islandMatrix(mig);
  setChromosome(m.settings, {{DNA, L, 1e-6, 0.0}});
  ChromosomeRig rig(m, 404);
  rig.pairs = {{0, 1}, {2, 3}, {0, 2}, {1, 3}};
  const int R = 2000;
  Moments within, between;
  for (int rep = 0; rep < R; ++rep) {
    ASSERT_TRUE(rig.chromosome()) << rig.rec.messages.str();
    // Averages over the sites of the chromosome, each tree weighted by the sites it covers.
    double w = 0, b = 0;
    for (size_t k = 0; k < rig.trees.size(); ++k) {
      const int64_t end = k + 1 < rig.trees.size() ? rig.trees[k + 1].start : L;
      const double sites = static_cast<double>(end - rig.trees[k].start);
      std::vector<double> const& p = rig.trees[k].pairTimes;
      w += sites * (p[0] + p[1]) / 2;
      b += sites * (p[2] + p[3]) / 2;
    }
    within.add(w / L);
    between.add(b / L);
  }
  EXPECT_NEAR(within.mean(), 2 * N, 4 * within.se());
  EXPECT_NEAR(between.mean(), 2 * N + 1 / (2 * mig), 4 * between.se());
}

// Trees shorter than one generation still recombine: the expected number of
// breakpoints between two sites is r times the whole tree length, never that
// length cut to whole generations (a deme of 1 gene: T is often below 1).
TEST_F(RecTheory, TreesShorterThanAGenerationRecombine) {
  const double N = 1;
  const int64_t L = 2000;
  const double r = 0.005;
  ModelBuilder m({1}, {2});
  setChromosome(m.settings, {{DNA, L, r, 0.0}});
  ChromosomeRig rig(m, 505);
  Moments recs;
  for (int rep = 0; rep < 1000; ++rep) {
    ASSERT_TRUE(rig.chromosome()) << rig.rec.messages.str();
    recs.add(static_cast<double>(rig.rec.engine.recPositions.size()));
  }
  EXPECT_NEAR(recs.mean(), r * (L - 1) * 2 * N * harmonic(2), 4 * recs.se());
}

// A deme that grew: the replayed trees follow the same size history as the
// first tree (built by the engine without recombination), so their T_MRCA
// has the same distribution at the end of the chromosome as at its start.
TEST_F(RecTheory, ReplayedTreesFollowTheGrowthOfTheFirstTree) {
  const int64_t L = 20000;
  ModelBuilder m({4000}, {10});
  m.growth(0, -4e-4);  // smaller further in the past
  setChromosome(m.settings, {{DNA, L, 2.5e-7, 0.0}});
  ChromosomeRig rig(m, 606);
  Moments difference, start;
  for (int rep = 0; rep < 3000; ++rep) {
    ASSERT_TRUE(rig.chromosome()) << rig.rec.messages.str();
    const double first = rig.at(0).tmrca;
    start.add(first);
    difference.add(rig.at(L - 1).tmrca - first);
  }
  EXPECT_GT(rig.walk.numTrees, 1);
  EXPECT_NEAR(difference.mean(), 0, 4 * difference.se()) << "mean T_MRCA at the start " << start.mean();
  EXPECT_LT(start.mean(), 2 * 4000 * 0.9) << "growth shortens the trees";
}

}  // namespace
