// Composite likelihood of spectra: small cases worked out by hand, the
// maximum at the observed proportions, and calls that leave their inputs alone.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "input/sim_settings.h"
#include "sfs/afs.h"
#include "sfs/sfs_fixture.h"
#include "sfs/lhood.h"

namespace {

// Compares the composite log10 likelihoods and rescale factors of AFS and multiSFS with arithmetic
// written out in the tests. Expected values are given as relative values, observed ones as counts,
// and the noteObserved calls derive totals and lists from the counts before any likelihood is
// taken. In the formulas, polymorphic classes are weighed by their probability given polymorphism,
// classes with counts below a threshold are pooled, and a separate term weighs monomorphic against
// polymorphic sites. The later tests check the maximum, unchanged inputs and finite results.
class SFSLikelihood : public WithDefaultSFSSettings {};

// Likelihoods here are in base 10, so a natural logarithm would fail every hand-worked value by a
// constant factor.
double lg(double x) { return std::log10(x); }

// An expected container of relative values for the given pool sizes.
AFS expectedOf(std::vector<int> const& sizes, std::vector<double> const& values) {
  AFS e;
  e.createArraysForPools(sizes);
  // The assignment below replaces the whole vector, so a list of another length would no longer
  // fit the layout set up for these pools.
  EXPECT_EQ(values.size(), e.entries.size());
  e.entries = values;
  // Marks the values as already relative, so that a later call to take relative values leaves them
  // as they are.
  e.needsRelativeValues = false;
  return e;
}

// An observed container with its site totals, as the reader leaves it.
AFS observedOf(std::vector<int> const& sizes, std::vector<double> const& counts) {
  AFS o;
  o.createArraysForPools(sizes);
  EXPECT_EQ(counts.size(), o.entries.size());
  o.entries = counts;
  // Has to follow the assignment of the counts, because the site totals are taken from them.
  o.noteObservedSites();
  return o;
}

struct HandCase {
  char const* what;
  std::vector<double> expected;  // one pool of 4 genes
  std::vector<double> observed;
  // Counts below this are pooled into one term; a count equal to it keeps its own term.
  double minCount;
  bool monoSites;
  bool noSingleton;
  // Zero leaves the mutation probability out, and the monomorphic term then uses expected[0] as it
  // stands.
  long double branchLength;  // with 4 simulations and mutation rate 1e-7
  double lhood;              // worked out by hand
};

class HandWorked : public SFSLikelihood, public ::testing::WithParamInterface<HandCase> {};

TEST_P(HandWorked, OnePoolOfFourGenes) {
  const HandCase& c = GetParam();
  AFS::minValidSFSEntry = c.minCount;
  AFS::includeMonoSites = c.monoSites;
  AFS::mutRate = 1e-7;
  TSimSettings::noSingleton = c.noSingleton;
  AFS e = expectedOf({4}, c.expected);
  e.totBranchLength = c.branchLength;
  e.numSims = 4;
  const AFS o = observedOf({4}, c.observed);
  EXPECT_NEAR(e.computeTotLogLHood(o), c.lhood, 1e-9) << c.what;
}

// Conditioned on polymorphism, {0.5, 0.2, 0.15, 0.1, 0.05} becomes {0.5, 0.4, 0.3, 0.2, 0.1}.
const std::vector<double> kExp{0.5, 0.2, 0.15, 0.1, 0.05};
const double kQ = std::exp(-1e-7 * 1e6 * 2.0 / 4.0);  // no mutation on the mean tree of length 2 / 4
// A site is monomorphic if its tree has no mutation (kQ, about 0.951), or has one and still falls
// in class 0 (0.5 of the remainder). Together that is about 0.976.
const double kP0 = 0.5 * (1 - kQ) + kQ;
const double kP0Singleton = 0.5 + 10 / 115.9;

INSTANTIATE_TEST_SUITE_P(
    Table, HandWorked,
    ::testing::Values(
        HandCase{"rare classes 3 and 4 pooled", kExp, {100, 10, 5, 0.5, 0.4}, 1, true, false, 0,
                 10 * lg(.4) + 5 * lg(.3) + 0.9 * lg(.3) + 100 * lg(.5) + 15.9 * lg(.5)},
        HandCase{"count at the threshold stands alone, below it is pooled", kExp, {100, 10, 5, 0.5, 0.4}, 10, true,
                 false, 0, 10 * lg(.4) + 5.9 * lg(.6) + 100 * lg(.5) + 15.9 * lg(.5)},
        HandCase{"half counts pool to a whole site", kExp, {100, 10, 5, 0.5, 0.5}, 1, true, false, 0,
                 10 * lg(.4) + 5 * lg(.3) + 1.0 * lg(.3) + 100 * lg(.5) + 16 * lg(.5)},
        HandCase{"a zero expected value costs -8 per site", {0.5, 0.25, 0.25, 0, 0}, {100, 10, 5, 2, 0}, 1, true,
                 false, 0, 10 * lg(.5) + 5 * lg(.5) + 2 * -8.0 + 100 * lg(.5) + 17 * lg(.5)},
        HandCase{"-0 drops the monomorphic term", kExp, {100, 10, 5, 0.5, 0.4}, 1, false, false, 0,
                 10 * lg(.4) + 5 * lg(.3) + 0.9 * lg(.3)},
        HandCase{"monomorphic term with the mutation probability", kExp, {100, 10, 5, 0.5, 0.4}, 1, true, false, 2,
                 10 * lg(.4) + 5 * lg(.3) + 0.9 * lg(.3) + 100 * lg(kP0) + 15.9 * lg(1 - kP0)},
        // Without class 1: {0.5, 0, 0.5, 1/3, 1/6}; its 10 sites count as monomorphic.
        HandCase{"--nosingleton", kExp, {100, 10, 5, 0.5, 0.4}, 1, true, true, 0,
                 5 * lg(.5) + 0.9 * lg(.5) + 110 * lg(kP0Singleton) + 5.9 * lg(1 - kP0Singleton)}));

TEST_F(SFSLikelihood, JointSpectrumByHand) {
  // Pools of 1 and 1 gene: {{0.6, 0.1}, {0.2, 0.1}} conditioned: {{0.6, 0.25}, {0.5, 0.25}}.
  AFS e = expectedOf({1, 1}, {0, 0, 0.6, 0.1, 0.2, 0.1, 0, 0});
  // The joint cells are the four middle values; the zeros on either side belong to the marginals
  // of the two pools. The polymorphic sites are 4 + 3 + 0.5 = 7.5.
  const AFS o = observedOf({1, 1}, {0, 0, 50, 4, 3, 0.5, 0, 0});
  EXPECT_NEAR(e.computeTotLogLHood(o), 4 * lg(.25) + 3 * lg(.5) + 0.5 * lg(.25) + 50 * lg(.6) + 7.5 * lg(.4), 1e-9);

  TSimSettings::noSingleton = true;  // cells (0,1) and (1,0) leave: (1,1) becomes 1
  // The 4 + 3 = 7 singleton sites out of 57.5 are moved to the monomorphic side, which then counts
  // 50 + 7 = 57 sites.
  const double p0 = 0.6 + 7 / 57.5;
  EXPECT_NEAR(e.computeTotLogLHood(o), 0.5 * lg(1.0) + 57 * lg(p0) + 0.5 * lg(1 - p0), 1e-9);
}

TEST_F(SFSLikelihood, MultidimensionalSpectrumByHand) {
  // Pools of 1 and 1 gene, flat entries (0,0) (0,1) (1,0) (1,1).
  multiSFS e;
  ASSERT_TRUE(e.createForPools({1, 1}));
  e.values = {0.5, 0.2, 0.3, 0.0};
  e.needsRelativeValues = false;
  // Copying the expected container gives the observed one its shape; the values are replaced next.
  multiSFS o(e);
  o.values = {100, 10, 0.5, 3};
  o.noteObservedEntries();
  // Entry 2 has only 0.5 sites, so it is left off the list and its count goes to
  // totInvalidObsSites.
  EXPECT_EQ(o.validSFSEntries, (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(o.totInvalidObsSites, 0.5);
  const double c = 1 / (1 + 1e-8);  // one zero expected value replaced by 1e-8
  EXPECT_NEAR(e.computeLhood(o),
              10 * lg(.2 * c) + 3 * lg(1e-8 * c) + 0.5 * lg(.3) + 100 * lg(.5 * c) + 13.5 * lg(1 - .5 * c), 1e-9);

  // The monomorphic class below the threshold: the first listed entry is then
  // a polymorphic one and counts.
  o.values = {0.5, 10, 2, 3};
  // The list and total come from the values, so they must be taken again after the change. The new
  // list replaces the old one instead of extending it.
  o.noteObservedEntries();
  EXPECT_EQ(o.validSFSEntries, (std::vector<int>{1, 2, 3}));
  EXPECT_NEAR(e.computeLhood(o), 10 * lg(.2 * c) + 2 * lg(.3 * c) + 3 * lg(1e-8 * c) + 0.5 * lg(.5) + 15 * lg(.5),
              1e-9);
}

TEST_F(SFSLikelihood, PolymorphicPartIsLargestAtTheObservedProportions) {
  AFS::includeMonoSites = false;
  const int n = 8;
  std::mt19937 gen(11);
  std::vector<double> counts(n + 1, 0.0);
  // Adding 1 leaves no class empty, so the proportions in best contain no zero expected value.
  for (int k = 1; k <= n; ++k) counts[static_cast<size_t>(k)] = 1 + std::uniform_int_distribution<int>(0, 40)(gen);
  double polym = 0;
  for (int k = 1; k <= n; ++k) polym += counts[static_cast<size_t>(k)];
  const AFS o = observedOf({n}, counts);
  std::vector<double> best(n + 1, 0.0);
  for (int k = 1; k <= n; ++k) best[static_cast<size_t>(k)] = counts[static_cast<size_t>(k)] / polym;
  const double top = expectedOf({n}, best).computeTotLogLHood(o);
  TObsAFS set;
  set.obsDAF.push_back(o);
  // The maximum computed from the observed data alone must equal the likelihood of a model set to
  // exactly those proportions.
  EXPECT_NEAR(computeMaxObsLhood(set), top, 1e-9);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<double> other(n + 1, 0.0);
    double s = 0;
    for (int k = 1; k <= n; ++k) s += other[static_cast<size_t>(k)] = std::uniform_real_distribution<double>(0.01, 1)(gen);
    for (int k = 1; k <= n; ++k) other[static_cast<size_t>(k)] /= s;
    // Strictly lower, because the normalised random proportions do not coincide with the observed
    // ones.
    EXPECT_LT(expectedOf({n}, other).computeTotLogLHood(o), top);
  }
}

TEST_F(SFSLikelihood, RepeatedCallsAndLaterObservationsSeeTheSameModel) {
  AFS::foldedSFS = true;
  TSimSettings::noSingleton = true;
  AFS::mutRate = 1e-8;
  std::mt19937 gen(5);
  auto randomCells = [&gen](size_t n, double scale) {
    std::vector<double> v(n);
    for (double& x : v) x = std::uniform_real_distribution<double>(0.1, 1)(gen) * scale;
    return v;
  };
  AFS sums;
  sums.createArraysForPools({3, 4});
  sums.entries = randomCells(sums.entries.size(), 1);
  sums.totBranchLength = 20;
  sums.numSims = 10;
  sums.setAFSRelativeValuesAndComputeMinSFS();
  const AFS before = sums;
  const AFS first = observedOf({3, 4}, randomCells(sums.entries.size(), 50));
  const AFS second = observedOf({3, 4}, randomCells(sums.entries.size(), 50));

  // A fresh copy sees only the second observation. The shared object, which has already been used
  // for the first, must give the same result, and repeating the first must also return its old
  // value.
  AFS alone = before;
  const double secondAlone = alone.computeTotLogLHood(second);
  const double a = sums.computeTotLogLHood(first);
  const double b = sums.computeTotLogLHood(second);
  EXPECT_EQ(sums.computeTotLogLHood(first), a);
  EXPECT_EQ(b, secondAlone);
  EXPECT_EQ(sums.entries, before.entries);  // neither folded nor conditioned in place
  EXPECT_TRUE(std::isfinite(a));

  multiSFS m;
  ASSERT_TRUE(m.createForPools({2, 2}));
  m.values = randomCells(9, 1);
  m.needsRelativeValues = false;
  const std::vector<double> kept = m.values;
  multiSFS om(m);
  om.values = randomCells(9, 20);
  // The other entries are at least 0.1 * 20 = 2, so this is the only small one, and the pooling
  // path is run as well.
  om.values[4] = 0.2;  // a rare entry
  om.noteObservedEntries();
  const double lm = m.computeLhood(om);
  EXPECT_EQ(m.computeLhood(om), lm);
  EXPECT_EQ(m.values, kept);
}

TEST_F(SFSLikelihood, RescaleFactorIsOneWhenPolymorphicSitesAgree) {
  AFS::mutRate = 1e-8;
  // Expected polymorphic sites of the pair: 1e-8 x 1000 sites x 1e6 x (1 - 0.9) x 4 / 2 = 2.
  AFS e = expectedOf({1, 1}, {0, 0, 0.9, 0.05, 0.05, 0, 0, 0});
  e.totBranchLength = 4;
  e.numSims = 2;
  AFS o = observedOf({1, 1}, {0, 0, 998, 1, 1, 0, 0, 0});
  EXPECT_DOUBLE_EQ(e.computeRescaleFactorFromAFS(o), 1.0);
  o = observedOf({1, 1}, {0, 0, 996, 2, 2, 0, 0, 0});
  // Now 2 + 2 = 4 polymorphic sites are observed against 2 expected, so the factor is 4 / 2 = 2.
  EXPECT_DOUBLE_EQ(e.computeRescaleFactorFromAFS(o), 2.0);

  AFS single = expectedOf({3}, {0.9, 0.05, 0.03, 0.02});
  single.totBranchLength = 4;
  single.numSims = 2;
  // With one pool there is no pair to compare, and the factor is 1 whatever the counts are.
  EXPECT_EQ(single.computeRescaleFactorFromAFS(observedOf({3}, {10, 5, 5, 5})), 1.0);

  multiSFS m;
  ASSERT_TRUE(m.createForPools({1, 1}));
  m.totBranchLength = 4;
  m.numSims = 2;
  multiSFS om(m);
  om.values = {980, 10, 10, 0};  // 20 polymorphic of 1000: 1e-8 x 1e6 x 1000 x 2 = 20
  om.noteObservedEntries();
  EXPECT_DOUBLE_EQ(m.computeRescaleFactorFromMultiSFS(om), 1.0);
}

// With all expected mass in class 0, conditioning on polymorphism would divide by 1 - 1 = 0, and
// the 3 + 1 polymorphic sites would meet the logarithm of 0. Only finiteness is checked, not a
// particular value.
TEST_F(SFSLikelihood, MonomorphicProportionOfOneStaysFinite) {
  AFS e = expectedOf({2}, {1.0, 0, 0});
  const AFS o = observedOf({2}, {100, 3, 1});
  EXPECT_TRUE(std::isfinite(e.computeTotLogLHood(o)));
}

}  // namespace
