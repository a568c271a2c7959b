// The expected spectra of the frequency-data path against coalescent theory.
// Fixed seeds; every tolerance is 4 standard errors of the simulated mean.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/binomial.h"
#include "support/freq_data_support.h"

namespace {

using vlmtest::choose;
using vlmtest::EventLine;
using vlmtest::FreqBatch;
using vlmtest::ModelBuilder;
using vlmtest::Moments;

class FreqDataTheory : public vlmtest::WithSFSDefaults {};

double generations(double engineTime) { return engineTime * kCTTimeUnit; }

// One deme of N genes, n sampled: the branches carrying i genes sum, per tree,
// to 2N / i generations; the whole tree to 2N (1 + 1/2 + ... + 1/(n-1)).
// Every interval takes its expected length here, so the total is exact.
TEST_F(FreqDataTheory, OneDemeSpectrumIsTwoNOverI) {
  TSimSettings::compDAF = true;
  const int n = 12;
  const double N = 10000;
  ModelBuilder model({10000}, {n});
  FreqBatch b(model, 11);
  ASSERT_TRUE(b.ready);
  std::vector<Moments> entry(n);
  double harmonic = 0;
  for (int i = 1; i < n; ++i) harmonic += 1.0 / i;
  for (int r = 0; r < 4000; ++r) {
    ASSERT_EQ(b.oneTree(), 1);
    double const* e = b.spectra().expDAF->marginal(0);
    for (int i = 1; i < n; ++i) entry[static_cast<size_t>(i)].add(generations(e[i]));
    EXPECT_NEAR(generations(static_cast<double>(b.spectra().expDAF->totBranchLength)), 2 * N * harmonic, 1e-6 * N);
  }
  for (int i = 1; i < n; ++i) {
    Moments const& m = entry[static_cast<size_t>(i)];
    EXPECT_NEAR(m.mean(), 2 * N / i, 4 * m.se() + 1e-9) << "class " << i;
  }
}

// Pairwise coalescence times of two genes, as the tree length 2T.
struct PairCase {
  std::string name;
  ModelBuilder model;
  double expectedT;  // generations
};

PairCase islandWithin() {
  ModelBuilder m({1000, 1000}, {2, 0});
  m.islandMatrix(1e-3);
  return {"island_within", m, 2000};  // d N for d demes
}
PairCase islandBetween() {
  ModelBuilder m({1000, 1000}, {1, 1});
  m.islandMatrix(1e-3);
  return {"island_between", m, 2000 + 1 / (2 * 1e-3)};  // d N + 1 / (2 m)
}
// Deme 1 joins deme 0 500 generations ago, which is twice as large from then on.
PairCase splitBetween() {
  ModelBuilder m({1000, 1000}, {1, 1});
  m.event(vlmtest::massMigration(500, 1, 0, 1.0, 2.0));
  return {"split_between", m, 500 + 2000};
}
PairCase splitWithin() {
  ModelBuilder m({1000, 1000}, {0, 2});
  m.event(vlmtest::massMigration(500, 1, 0, 1.0, 2.0));
  return {"split_within", m, 1000 * (1 - std::exp(-0.5)) + std::exp(-0.5) * 2000};
}
// A present gene and one sampled 300 generations ago: T = 300 + N, the
// ancient branch 300 generations shorter.
PairCase ancientPair() {
  ModelBuilder m({1000, 1000}, {1, 1});
  m.sampleAge(1, 300);
  m.event(vlmtest::massMigration(300, 1, 0, 1.0));
  return {"ancient", m, (2 * (300 + 1000) - 300) / 2.0};
}

class PairwiseTimes : public FreqDataTheory, public ::testing::WithParamInterface<PairCase (*)()> {};

TEST_P(PairwiseTimes, MatchTheStructuredCoalescent) {
  TSimSettings::compDAF = true;
  PairCase c = GetParam()();
  FreqBatch b(c.model, 23);
  ASSERT_TRUE(b.ready);
  Moments half;
  for (int r = 0; r < 6000; ++r) {
    ASSERT_EQ(b.oneTree(), 1) << c.name;
    half.add(generations(static_cast<double>(b.spectra().expDAF->totBranchLength)) / 2);
  }
  EXPECT_NEAR(half.mean(), c.expectedT, 4 * half.se()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Models, PairwiseTimes,
                         ::testing::Values(islandWithin, islandBetween, splitBetween, splitWithin, ancientPair));

// Exponential growth from time 0 (the size shrinks into the past): E[T] of a
// pair is the integral of exp(-Lambda(t)), Lambda(t) = (exp(a t) - 1) / (a N0).
TEST_F(FreqDataTheory, GrowthFromTimeZeroMatchesTheIntegral) {
  TSimSettings::compDAF = true;
  TSimSettings::isPopGrowthInParFile = true;
  const double N0 = 10000;
  const double a = 1e-4;
  ModelBuilder model({10000}, {2});
  model.growth(0, -a);
  FreqBatch b(model, 31);
  ASSERT_TRUE(b.ready);
  Moments T;
  for (int r = 0; r < 6000; ++r) {
    ASSERT_EQ(b.oneTree(), 1);
    T.add(generations(static_cast<double>(b.spectra().expDAF->totBranchLength)) / 2);
  }
  double integral = 0;
  const double dt = 1.0;
  for (double t = 0; t < 2e5; t += dt) {
    const double f0 = std::exp(-(std::exp(a * t) - 1) / (a * N0));
    const double f1 = std::exp(-(std::exp(a * (t + dt)) - 1) / (a * N0));
    integral += 0.5 * (f0 + f1) * dt;
  }
  EXPECT_NEAR(T.mean(), integral, 4 * T.se());
  EXPECT_LT(integral, 0.7 * N0);  // the growth does act
}

// An instantaneous bottleneck of intensity I joins two lineages with probability 1 - exp(-I).
TEST_F(FreqDataTheory, BottleneckJoinsTwoLineagesWithProbabilityOneMinusExpMinusI) {
  TSimSettings::compDAF = true;
  const double I = 0.7;
  ModelBuilder model({100000000}, {2});
  EventLine e;
  e.time = 100;
  e.instbot = true;
  e.newSize = I;
  model.event(e);
  FreqBatch b(model, 37);
  ASSERT_TRUE(b.ready);
  const int reps = 4000;
  int joined = 0;
  for (int r = 0; r < reps; ++r) {
    ASSERT_EQ(b.oneTree(), 1);
    // A pair joined by the bottleneck meets exactly at the event's engine time
    // (generations back and forth would round); any other join is at a
    // random time of a deme of 10^8 genes.
    if (b.tree().root->time == b.batch.collection.events[0].timeCT) ++joined;
  }
  const double p = 1 - std::exp(-I);
  EXPECT_NEAR(joined / double(reps), p, 4 * std::sqrt(p * (1 - p) / reps));
}

// An ancient sample of two genes with inbreeding F: about F of the genealogies
// join them at the sample's time, and no branch is ever negative.
TEST_F(FreqDataTheory, InbreedingJoinsAboutFOfThePairs) {
  TSimSettings::compDAF = true;
  const double F = 0.3;
  ModelBuilder model({1000, 100000000}, {1, 2});
  model.sampleAge(1, 250, F);
  model.event(vlmtest::massMigration(400, 1, 0, 1.0));
  FreqBatch b(model, 41);
  ASSERT_TRUE(b.ready);
  const int reps = 4000;
  int joined = 0;
  for (int r = 0; r < reps; ++r) {
    ASSERT_EQ(b.oneTree(), 1);
    TTree const& t = b.tree();
    for (int i = 0; i < t.numNodes() - 1; ++i) {
      TNode const& v = t.nodes[i];
      ASSERT_GE(v.ancestor->time, v.time) << "negative branch";
    }
    for (int i = t.numLeaves; i < t.numNodes(); ++i)
      if (t.nodes[i].time == t.nodes[1].time) ++joined;
  }
  EXPECT_NEAR(joined / double(reps), F, 4 * std::sqrt(F * (1 - F) / reps));
}

// Two pools drawn from one panmictic deme (deme 1 joins deme 0 one generation
// ago): the joint spectrum is the 1D one, 2N / (a + b), split by the
// hypergeometric law of a + b genes among the pools' samples.
TEST_F(FreqDataTheory, TwoPoolsOfOneDemeSplitTheSpectrumHypergeometrically) {
  TSimSettings::compDAF = true;
  const int n0 = 3, n1 = 4, n = n0 + n1;
  const double N = 1000000;
  ModelBuilder model({1000000, 1000000}, {n0, n1});
  model.event(vlmtest::massMigration(1, 1, 0, 1.0));
  FreqBatch b(model, 43);
  ASSERT_TRUE(b.ready);
  std::vector<Moments> cell(static_cast<size_t>((n1 + 1) * (n0 + 1)));
  for (int r = 0; r < 4000; ++r) {
    ASSERT_EQ(b.oneTree(), 1);
    double const* m = b.spectra().expDAF->cell(1, 0);  // rows: copies in pool 1, columns: in pool 0
    for (size_t k = 0; k < cell.size(); ++k) cell[k].add(generations(m[k]));
  }
  for (int x = 0; x <= n1; ++x) {
    for (int y = 0; y <= n0; ++y) {
      const int k = x + y;
      const double expected = k == 0 || k == n ? 0 : 2 * N / k * choose(n1, x) * choose(n0, y) / choose(n, k);
      Moments const& m = cell[static_cast<size_t>(x * (n0 + 1) + y)];
      // One generation of separate demes at the start shifts no cell by more than a few generations.
      EXPECT_NEAR(m.mean(), expected, 4 * m.se() + 5.0) << x << " in pool 1, " << y << " in pool 0";
    }
  }
}

// Two engines, one distribution of trees: the frequency-data path and the
// data engine give the same expected spectrum (branch lengths by class) on a
// model with migration that starts by an event, a split, a resize and growth.
TEST_F(FreqDataTheory, AgreesWithTheDataEngine) {
  TSimSettings::compDAF = true;
  TSimSettings::isPopGrowthInParFile = true;
  ModelBuilder model({2000, 1000}, {3, 3});
  model.growth(0, 2e-4);
  model.addMatrix({{0, 0}, {0, 0}});          // matrix 0: no migration before the event
  model.addMatrix({{0, 5e-4}, {1e-3, 0}});    // matrix 1, in force from the event on
  EventLine start;
  start.time = 200;
  start.matrix = 1;
  model.event(start);
  model.event(vlmtest::massMigration(1500, 1, 0, 1.0, 0.5));
  const int n = 6, reps = 4000;
  const int cells = (3 + 1) * (3 + 1);

  FreqBatch fast(model, 47);
  ASSERT_TRUE(fast.ready);
  std::vector<Moments> a(cells), b(cells);
  for (int r = 0; r < reps; ++r) {
    ASSERT_EQ(fast.oneTree(), 1) << "rep " << r;
    double const* m = fast.spectra().expDAF->cell(1, 0);
    for (int k = 0; k < cells; ++k) a[static_cast<size_t>(k)].add(generations(m[k]));
  }

  vlmtest::Simulation data(model, 53);
  ASSERT_TRUE(data.ready);
  TExpectedSpectra walk;
  ASSERT_TRUE(walk.create(sfsDemesOf(*data.coll)));
  walk.prepareLeaves(data.coll->tree);
  for (int r = 0; r < reps; ++r) {
    ASSERT_EQ(data.run(), 1);
    walk.reset();
    walk.addTree(data.coll->tree.root, n);
    double const* m = walk.expDAF->cell(1, 0);
    for (int k = 0; k < cells; ++k) b[static_cast<size_t>(k)].add(generations(m[k]));
  }
  for (int k = 1; k < cells - 1; ++k) {
    Moments const& x = a[static_cast<size_t>(k)];
    Moments const& y = b[static_cast<size_t>(k)];
    EXPECT_NEAR(x.mean(), y.mean(), 4 * std::hypot(x.se(), y.se())) << "cell " << k;
  }
}

// A migration drawn towards no live destination is a rejected event: the
// time it took stays spent. Here half of every drawn migration is rejected
// (the destinations carry half the rate the deme's total announces), so
// lineages in different demes meet as under half the migration rate.
TEST_F(FreqDataTheory, RejectedMigrationKeepsItsTime) {
  TSimSettings::compDAF = true;
  const double m = 1e-3;
  ModelBuilder model({1000, 1000}, {1, 1});
  model.islandMatrix(m);
  FreqBatch b(model, 59);
  ASSERT_TRUE(b.ready);
  for (int d = 0; d < 2; ++d) b.run.demes[d].initSinks.items[0].rate *= 0.5f;
  b.batch.prepare(b.run, b.layout, b.ran.get());
  Moments T;
  for (int r = 0; r < 6000; ++r) {
    ASSERT_EQ(b.oneTree(), 1);
    T.add(generations(static_cast<double>(b.spectra().expDAF->totBranchLength)) / 2);
  }
  EXPECT_NEAR(T.mean(), 2000 + 1 / (2 * (m / 2)), 4 * T.se());
}

}  // namespace
