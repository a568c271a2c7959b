// The mutation models against coalescent theory (fixed seeds, tolerances of
// four standard errors derived from the theory's own variances).
//
// Units. A deme of N genes has pair coalescence time N generations (the engine
// holds the size as N / kCTTimeUnit and joins a pair at rate 1 per scaled
// size). With k lineages the waiting time T_k has mean N / C(k, 2), so the
// total tree length of n genes has mean E[L] = sum_{k=2..n} k N / C(k, 2) =
// 2 N a_n and variance sum k^2 (N / C(k, 2))^2 = 4 N^2 b_n, with
// a_n = sum_{i=1..n-1} 1/i and b_n = sum 1/i^2. Mutations fall on the tree as
// a Poisson process of rate mu per generation (mu for the whole locus, per
// site rate x sites), so the number of segregating sites has
//   E[S] = mu E[L] = theta a_n and Var[S] = mu E[L] + mu^2 Var[L] = theta a_n + theta^2 b_n,
// with theta = 2 N mu.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <cmath>
#include <numeric>

#include "mutation/mutation_context.h"
#include "mutation_fixtures.h"

using namespace vlmtest;

namespace {

// Running mean and central moments of a sample.
struct Moments {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  double n() const { return static_cast<double>(values.size()); }
  double mean() const { return std::accumulate(values.begin(), values.end(), 0.0) / n(); }
  double central(int k) const {
    const double m = mean();
    double s = 0;
    for (double v : values) s += std::pow(v - m, k);
    return s / n();
  }
  double variance() const { return central(2) * n() / (n() - 1); }
  // Standard error of the sample variance from the fourth central moment.
  double varianceSE() const { return std::sqrt((central(4) - std::pow(central(2), 2)) / n()); }
};

double proportionSE(double p, double n) { return std::sqrt(p * (1 - p) / n); }

class MutationTheory : public WithMutationDefaults {};

// ---- segregating sites ----

struct SegregatingCase {
  char const* name;
  int infiniteSites;
  long sites;
};

class SegregatingSites : public MutationTheory, public ::testing::WithParamInterface<SegregatingCase> {};

// With few mutations per site the finite-site model converges to the
// infinite-site counts (double hits have probability of order S^2 / sites),
// and each site's single mutation is a transition with probability kappa.
TEST_P(SegregatingSites, MeanAndVarianceFollowThetaAnBn) {
  const SegregatingCase& c = GetParam();
  TSimSettings::useInfiniteSiteModel = c.infiniteSites;
  TSimSettings::numPolSitesToKeepInMemory = 0;
  const int n = 10;
  const double demeGenes = 1000;
  const double theta = 5;
  const double kappa = 0.3;
  const double perSite = theta / (2 * demeGenes) / static_cast<double>(c.sites);
  double an = 0, bn = 0;
  for (int i = 1; i < n; ++i) {
    an += 1.0 / i;
    bn += 1.0 / (i * i);
  }
  MutationRig rig({1000}, {n}, 20240601 + c.infiniteSites);
  Moments s;
  double sitesSeen = 0, transitions = 0;
  const int replicates = 40000;
  for (int r = 0; r < replicates; ++r) {
    ASSERT_TRUE(rig.grow());
    rig.begin(0, c.sites);
    const long placed =
        rig.ctx.sprinkleDNAMutationsNoRec(0, c.sites, perSite, kappa, rig.tree().root->calcTreeSizeC());
    ASSERT_GE(placed, 0);
    int segregating = 0;
    for (int site = 0; site < rig.ctx.polSites->count; ++site) {
      const std::set<int> states = rig.leafStates(site);
      if (states.size() < 2) continue;
      ++segregating;
      if (states.size() == 2) {
        ++sitesSeen;
        if (states.count(1) && states.count(0)) ++transitions;
      }
    }
    s.add(segregating);
  }
  const double mean = theta * an;
  const double variance = theta * an + theta * theta * bn;
  EXPECT_NEAR(s.mean(), mean, 4 * std::sqrt(variance / replicates));
  EXPECT_NEAR(s.variance(), variance, 4 * s.varianceSE());
  EXPECT_NEAR(transitions / sitesSeen, kappa, 4 * proportionSE(kappa, sitesSeen));
}

INSTANTIATE_TEST_SUITE_P(Models, SegregatingSites,
                         ::testing::Values(SegregatingCase{"InfiniteSites", 1, 1000},
                                           SegregatingCase{"FiniteSitesFewHits", 0, 200000}),
                         [](auto const& tc) { return std::string(tc.param.name); });

// ---- finite sites with many hits ----

using Matrix = std::array<std::array<double, 4>, 4>;

Matrix multiply(Matrix const& a, Matrix const& b) {
  Matrix c{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

// The state change of one mutation: a transition (0<->1, 2<->3) with
// probability kappa, otherwise either state of the other pair.
Matrix oneMutation(double kappa) {
  Matrix m{};
  for (int s = 0; s < 4; ++s) {
    const int partner = s ^ 1;
    m[s][partner] = kappa;
    for (int t : {(s < 2 ? 2 : 0), (s < 2 ? 3 : 1)}) m[s][t] = (1 - kappa) / 2;
  }
  return m;
}

// States after a Poisson(a) number of mutations: sum_k e^-a a^k / k! M^k.
Matrix alongBranch(Matrix const& m, double a) {
  Matrix result{};
  Matrix power{};
  for (int i = 0; i < 4; ++i) power[i][i] = 1;
  double weight = std::exp(-a);
  for (int k = 0; k < 400; ++k) {
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) result[i][j] += weight * power[i][j];
    power = multiply(power, m);
    weight *= a / (k + 1);
  }
  return result;
}

// Tree ((g1, g2)@t12, (g3, g4)@t34)@troot in generations, one site hit on
// average several times per branch: the states of the four genes follow the
// Markov chain of the model along each branch, from the ancestral 0.
TEST_F(MutationTheory, FiniteSiteStatesFollowTheNucleotideChain) {
  TSimSettings::numPolSitesToKeepInMemory = 0;
  const double t12 = 300, t34 = 700, troot = 1500;
  const double kappa = 0.6;
  const double mu = 2e-3;  // per site and generation: 0.6 to 3 mutations per branch
  MutationRig rig({1000}, {4}, 99);
  rig.clearTree();
  TNode* a = rig.join(rig.gene(0, 0), rig.gene(0, 1), t12);
  TNode* b = rig.join(rig.gene(0, 2), rig.gene(0, 3), t34);
  rig.join(a, b, troot);

  const Matrix m = oneMutation(kappa);
  const Matrix top12 = alongBranch(m, mu * (troot - t12)), top34 = alongBranch(m, mu * (troot - t34));
  const Matrix leaf12 = alongBranch(m, mu * t12), leaf34 = alongBranch(m, mu * t34);
  const double treeLength = 2 * t12 + 2 * t34 + (troot - t12) + (troot - t34);
  const double noMutation = std::exp(-mu * treeLength);
  std::array<double, 5> distinct{};  // by number of distinct states, given a site entry
  std::array<double, 4> geneOne{};   // state of gene 1, given a site entry
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y)
      for (int g1 = 0; g1 < 4; ++g1)
        for (int g2 = 0; g2 < 4; ++g2)
          for (int g3 = 0; g3 < 4; ++g3)
            for (int g4 = 0; g4 < 4; ++g4) {
              double p = top12[0][x] * top34[0][y] * leaf12[x][g1] * leaf12[x][g2] * leaf34[y][g3] * leaf34[y][g4];
              if (x == 0 && y == 0 && g1 == 0 && g2 == 0 && g3 == 0 && g4 == 0) p -= noMutation;
              const std::set<int> states{g1, g2, g3, g4};
              distinct[states.size()] += p / (1 - noMutation);
              geneOne[static_cast<size_t>(g1)] += p / (1 - noMutation);
            }

  std::array<double, 5> seenDistinct{};
  std::array<double, 4> seenGeneOne{};
  double sites = 0;
  const int replicates = 40000;
  for (int r = 0; r < replicates; ++r) {
    rig.begin(0, 1);
    for (TNode* n : rig.treeNodes()) n->numMutations = 0;
    ASSERT_GE(rig.ctx.sprinkleDNAMutationsNoRec(0, 1, mu, kappa,
                                                rig.tree().root->calcTreeSizeC()),
              0);
    if (rig.ctx.polSites->count == 0) continue;
    ASSERT_EQ(rig.ctx.polSites->count, 1);
    ++sites;
    seenDistinct[rig.leafStates(0).size()] += 1;
    seenGeneOne[static_cast<size_t>(rig.state(rig.gene(0, 0), 0))] += 1;
  }
  ASSERT_NEAR(sites / replicates, 1 - noMutation, 4 * proportionSE(1 - noMutation, replicates));
  for (size_t k = 1; k <= 4; ++k)
    EXPECT_NEAR(seenDistinct[k] / sites, distinct[k], 4 * proportionSE(distinct[k], sites)) << k << " states";
  // Transitions keep gene 1 in the pair {0, 1}; transversions pick 2 and 3 alike.
  for (size_t s = 0; s < 4; ++s)
    EXPECT_NEAR(seenGeneOne[s] / sites, geneOne[s], 4 * proportionSE(geneOne[s], sites)) << "state " << s;
}

// ---- microsatellites ----

// Two genes of a deme of N genes meet after T generations, E[T] = N, T
// exponential. The steps on the two branches form one walk of K ~
// Poisson(2 mu T) steps of sizes s with random signs, so with m = 2 mu N,
// m2 = E[s^2] and m4 = E[s^4]:
//   E[D^2] = E[K] m2 = m m2,
//   E[D^4] = E[K] m4 + 3 E[K(K-1)] m2^2 = m m4 + 6 m^2 m2^2 (E[(2 mu T)^2] = 2 m^2),
//   Var[D^2] = m m4 + 5 m^2 m2^2.
// A geometric step with parameter p has P(s = j) = (1 - p) p^(j-1).
class MicrosatDistance : public MutationTheory, public ::testing::WithParamInterface<double> {};

TEST_P(MicrosatDistance, SquaredDifferenceOfTwoGenesMatchesTheWalk) {
  const double p = GetParam();
  const double demeGenes = 1000, mu = 1e-3;
  double m2 = 1, m4 = 1;
  if (p > 0) {
    m2 = m4 = 0;
    for (int j = 1; j < 5000; ++j) {
      const double pj = (1 - p) * std::pow(p, j - 1);
      m2 += pj * j * j;
      m4 += pj * std::pow(j, 4);
    }
  }
  const double m = 2 * mu * demeGenes;
  const double mean = m * m2;
  const double variance = m * m4 + 5 * m * m * m2 * m2;
  MutationRig rig({1000}, {2}, 31337);
  TBlock block;
  block.dataType = MICROSAT;
  block.mutRate = mu;
  block.geomParam = p;
  block.numLoci = 1;
  Moments d2;
  const int replicates = 100000;
  for (int r = 0; r < replicates; ++r) {
    ASSERT_TRUE(rig.grow());
    rig.begin(0, 1);
    ASSERT_GE(rig.ctx.sprinkleMicrosatMutationsNoRec(block), 0);
    const double d = rig.state(rig.gene(0, 0), 0) - rig.state(rig.gene(0, 1), 0);
    d2.add(d * d);
  }
  EXPECT_NEAR(d2.mean(), mean, 4 * std::sqrt(variance / replicates));
}

INSTANTIATE_TEST_SUITE_P(Steps, MicrosatDistance, ::testing::Values(0.0, 0.5));

// ---- standard loci ----

// The allele of a gene is the number of mutations on its path from the root,
// Poisson with mean mu x (root time) in generations: mean and variance agree.
TEST_F(MutationTheory, StandardAlleleIsPoissonAlongThePath) {
  TSimSettings::numPolSitesToKeepInMemory = 0;
  const double troot = 2500, mu = 1e-3;
  MutationRig rig({1000}, {3}, 4242);
  rig.clearTree();
  TNode* a = rig.join(rig.gene(0, 0), rig.gene(0, 1), 800);
  rig.join(a, rig.gene(0, 2), troot);
  rig.begin(0, 1000000);
  Moments allele;
  for (long locus = 0; locus < 30000; ++locus) {
    ASSERT_GE(rig.ctx.sprinkleStandardLocus(locus, mu), 0);
    allele.add(rig.state(rig.gene(0, 0), static_cast<int>(locus)));
  }
  const double mean = mu * troot;
  EXPECT_NEAR(allele.mean(), mean, 4 * std::sqrt(mean / allele.n()));
  EXPECT_NEAR(allele.variance(), mean, 4 * allele.varianceSE());
}

// ---- ascertainment ----

// Three genes of one deme, panel = genes 1 and 2. With T3 ~ Exp(3/N) and
// T2 ~ Exp(1/N), X = 3 T3 / N and Y = T2 / N are independent Exp(1):
//   panel pair joined first (probability 1/3): panel subtree 2 T3, ratio (2X/3) / (X + 2Y);
//   otherwise: 2 T3 + 2 T2, ratio (2X/3 + 2Y) / (X + 2Y).
// With f = E[X / (X + 2Y)] = 2 ln 2 - 1 the acceptance probability is
// (1/3)(2f/3) + (2/3)(1 - f/3) = 2/3, and an accepted tree has the panel pair
// as a cherry with probability (2f/9) / (2/3) = f/3 = 0.1288 instead of 1/3:
// trees whose panel subtree is long are favoured.
TEST_F(MutationTheory, AcceptedTreesFavourLongPanelSubtrees) {
  TSimSettings::SNPascertainment = true;
  TSimSettings::ascertainedDeme = 0;
  TSimSettings::ascertainedSize = 2;
  MutationRig rig({1000}, {3}, 777);
  const double f = 2 * std::log(2.0) - 1;
  double trials = 0, accepted = 0, cherries = 0;
  while (accepted < 100000) {
    ASSERT_TRUE(rig.grow());
    ++trials;
    if (!rig.ctx.acceptGenealogyUnderAscertainment()) continue;
    ++accepted;
    TNode* g1 = rig.gene(0, 0);
    if (g1->ancestor == rig.gene(0, 1)->ancestor) ++cherries;
  }
  EXPECT_NEAR(accepted / trials, 2.0 / 3, 4 * proportionSE(2.0 / 3, trials));
  EXPECT_NEAR(cherries / accepted, f / 3, 4 * proportionSE(f / 3, accepted));
}

// A point drawn uniformly along the panel subtree lands on each of its
// branches with probability proportional to the branch length, whatever the
// order in which the walk visits the two descendants.
TEST_F(MutationTheory, LocatedBranchesAreProportionalToLength) {
  TSimSettings::SNPascertainment = true;
  TSimSettings::ascertainedDeme = 0;
  TSimSettings::ascertainedSize = 3;
  MutationRig rig({1000}, {5}, 5150);
  rig.clearTree();
  TNode* c12 = rig.join(rig.gene(0, 0), rig.gene(0, 1), 10);
  TNode* c45 = rig.join(rig.gene(0, 3), rig.gene(0, 4), 5);
  TNode* c345 = rig.join(rig.gene(0, 2), c45, 20);
  TNode* root = rig.join(c12, c345, 50);
  (void)rig.ctx.acceptGenealogyUnderAscertainment();
  // Branches of the panel subtree (genes 1-3) and their lengths in generations.
  const std::vector<std::pair<TNode*, double>> branches = {
      {rig.gene(0, 0), 10}, {rig.gene(0, 1), 10}, {c12, 40}, {rig.gene(0, 2), 20}, {c345, 30}};
  std::map<TNode*, double> hits;
  const int draws = 40000;
  for (int i = 0; i < draws; ++i) {
    double sum = 0;
    TNode* found = nullptr;
    const double target = rig.ran().nextUniform() * rig.ctx.ascTreeLength;
    ASSERT_TRUE(rig.ctx.locateRootNodeForAscertainedSNP(root, target, sum, found));
    hits[found] += 1;
  }
  for (auto const& [node, length] : branches) {
    const double p = length / 110.0;
    EXPECT_NEAR(hits[node] / draws, p, 4 * proportionSE(p, draws)) << "branch above node " << node->index;
  }
  EXPECT_EQ(hits.size(), branches.size());
}

}  // namespace
