// The coalescent against theory. Fixed seeds; each mean is compared with its
// theoretical value within 4 standard errors, the standard error derived from
// the theoretical variance (never from the simulated one). The consistency
// checker runs after every tree.
//
// Units: a deme of N genes has pair coalescence rate 1/N per generation; all
// times below are in generations.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "coalescent/deme_collection.h"
#include "support/coalescent_model.h"
#include "support/tree_checker.h"

namespace {

using vlmtest::checkGenealogy;
using vlmtest::EventLine;
using vlmtest::massMigration;
using vlmtest::ModelBuilder;
using vlmtest::Simulation;

constexpr double kZ = 4.0;    // tolerance in standard errors
constexpr int kReps = 100000;  // genealogies per case

struct Moments {
  double mean;
  double variance;
};

struct Sample {
  double sum = 0;
  long count = 0;
  void add(double x) {
    sum += x;
    ++count;
  }
  double mean() const { return sum / static_cast<double>(count); }
};

#define EXPECT_MEAN_MATCHES(sample, theory)                                                       \
  EXPECT_NEAR((sample).mean(), (theory).mean, kZ * std::sqrt((theory).variance / (sample).count)) \
      << "theory " << (theory).mean << " +- " << std::sqrt((theory).variance / (sample).count)

// Moments of a pair's coalescence time for a coalescence rate h(t) per
// generation: S(t) = exp(-int_0^t h), E[T] = int S, E[T^2] = int 2 t S.
// Trapezoid rule on a fine grid, until S is negligible.
Moments pairMomentsFromHazard(std::function<double(double)> const& hazard, double dt) {
  double t = 0;
  double cumHazard = 0;
  double S = 1;
  double m1 = 0;
  double m2 = 0;
  double h = hazard(0);
  while (S > 1e-14) {
    const double t1 = t + dt;
    const double h1 = hazard(t1);
    const double cum1 = cumHazard + 0.5 * (h + h1) * dt;
    const double S1 = std::exp(-cum1);
    m1 += 0.5 * (S + S1) * dt;
    m2 += 0.5 * (2 * t * S + 2 * t1 * S1) * dt;
    t = t1;
    h = h1;
    cumHazard = cum1;
    S = S1;
  }
  return {m1, m2 - m1 * m1};
}

class CoalescentTheory : public ::testing::Test {
protected:
  void SetUp() override { TSimSettings::resetStaticsToDefaults(); }
  void TearDown() override { TDemeCollection::freeStaticArrays(); }
};

// ---- one deme of constant size ----

TEST_F(CoalescentTheory, KingmanMrcaAndTreeLength) {
  const double N = 1000;
  for (int n : {4, 25}) {
    ModelBuilder m({static_cast<int64_t>(N)}, {n});
    Simulation sim(m, 1000 + n);
    ASSERT_TRUE(sim.ready);
    // T_k ~ Exp(C(k,2) / N): E[T_mrca] = 2N(1 - 1/n), Var = sum (2N / (k(k-1)))^2;
    // the length L = sum k T_k, with k T_k ~ Exp((k-1) / 2N): E[L] = 2N sum_{i<n} 1/i, Var = sum (2N/i)^2.
    Moments tmrca{2 * N * (1 - 1.0 / n), 0};
    Moments length{0, 0};
    for (int k = 2; k <= n; ++k) tmrca.variance += std::pow(2 * N / (k * (k - 1.0)), 2);
    for (int i = 1; i < n; ++i) {
      length.mean += 2 * N / i;
      length.variance += std::pow(2 * N / i, 2);
    }
    Sample root;
    Sample total;
    const int reps = kReps;
    for (int r = 0; r < reps; ++r) {
      ASSERT_EQ(sim.run(), 1);
      ASSERT_TRUE(checkGenealogy(*sim.coll));
      root.add(sim.rootGenerations());
      total.add(sim.tree().root->calcTreeSizeC() * kCTTimeUnit);
    }
    EXPECT_MEAN_MATCHES(root, tmrca) << "n = " << n;
    EXPECT_MEAN_MATCHES(total, length) << "n = " << n;
  }
}

// ---- symmetric island model ----

// Two lineages in d demes of N genes; each lineage leaves its deme at rate m
// (per generation), to any other deme alike. States: same deme (coalescence
// 1/N, separation 2m) and different demes (meeting 2m / (d - 1)).
Moments islandMoments(int d, double N, double m, bool sameDeme) {
  const double qS = 1 / N + 2 * m;
  const double pSD = 2 * m / qS;
  const double qD = 2 * m / (d - 1);
  const double ES = d * N;
  const double ED = ES + (d - 1) / (2 * m);
  // E[T^2] = 2/q^2 + (2/q) E[rest] + E[rest^2], over the next state.
  const double aS = 2 / (qS * qS) + 2 / qS * pSD * ED;
  const double bD = 2 / (qD * qD) + 2 / qD * ES;
  const double M2S = (aS + pSD * bD) / (1 - pSD);
  const double M2D = bD + M2S;
  return sameDeme ? Moments{ES, M2S - ES * ES} : Moments{ED, M2D - ED * ED};
}

TEST_F(CoalescentTheory, IslandModelPairwiseTimes) {
  const int d = 3;
  const double N = 1000;
  for (double m : {0.0002, 0.005}) {
    for (bool same : {true, false}) {
      ModelBuilder model({1000, 1000, 1000}, same ? std::initializer_list<int>{2, 0, 0}
                                                  : std::initializer_list<int>{1, 1, 0});
      model.islandMatrix(m);
      Simulation sim(model, same ? 31 : 32);
      ASSERT_TRUE(sim.ready);
      Sample t;
      const int reps = kReps;
      for (int r = 0; r < reps; ++r) {
        ASSERT_EQ(sim.run(), 1);
        ASSERT_TRUE(checkGenealogy(*sim.coll));
        t.add(sim.rootGenerations());
      }
      const Moments theory = islandMoments(d, N, m, same);
      EXPECT_DOUBLE_EQ(theory.mean, same ? d * N : d * N + (d - 1) / (2 * m));
      EXPECT_MEAN_MATCHES(t, theory) << "m = " << m << (same ? ", same deme" : ", different demes");
    }
  }
}

// Matrix 0 has no migration; from time T matrix 1 (two demes, rate m) holds.
TEST_F(CoalescentTheory, MigrationMatrixChangedByAnEvent) {
  const double N = 1000;
  const double m = 0.001;
  const int64_t T = 500;
  ModelBuilder model({1000, 1000}, {1, 1});
  model.addMatrix({{0, 0}, {0, 0}}).addMatrix({{0, m}, {m, 0}});
  model.event(EventLine{.time = T, .source = 0, .sink = 0, .matrix = 1});
  Simulation sim(model, 41);
  ASSERT_TRUE(sim.ready);
  Sample t;
  for (int r = 0; r < kReps; ++r) {
    ASSERT_EQ(sim.run(), 1);
    ASSERT_TRUE(checkGenealogy(*sim.coll));
    ASSERT_GE(sim.rootGenerations(), static_cast<double>(T));
    t.add(sim.rootGenerations());
  }
  Moments theory = islandMoments(2, N, m, false);
  theory.mean += static_cast<double>(T);
  EXPECT_MEAN_MATCHES(t, theory);
}

// ---- exponential growth ----

struct GrowthCase {
  char const* what;
  int64_t N0;
  double rate;              // per generation at present
  int64_t changeTime;       // 0: no event; else an event sets the growth to newRate
  double newRate;
  std::function<double(double)> size;  // genes t generations ago
};

TEST_F(CoalescentTheory, GrowthPairwiseTimeMatchesTheSizeHistory) {
  // Size t generations ago: N0 exp(rate t) (a negative rate: smaller in the past).
  const std::vector<GrowthCase> cases = {
      {"expansion", 10000, -2e-4, 0, 0, [](double t) { return 10000 * std::exp(-2e-4 * t); }},
      {"decline that stops at 4000", 5000, 1e-4, 4000, 0,
       [](double t) { return 5000 * std::exp(1e-4 * std::min(t, 4000.0)); }},
      {"growth that starts at 1000", 2000, 0, 1000, -1e-3,
       [](double t) { return t < 1000 ? 2000.0 : 2000 * std::exp(-1e-3 * (t - 1000)); }},
  };
  long seed = 50;
  for (GrowthCase const& k : cases) {
    ModelBuilder model({k.N0}, {2});
    model.growth(0, k.rate);
    if (k.changeTime > 0)
      model.event(EventLine{.time = k.changeTime, .source = 0, .sink = 0, .growthRate = k.newRate, .keepGrowth = false});
    Simulation sim(model, ++seed);
    ASSERT_TRUE(sim.ready);
    Sample t;
    for (int r = 0; r < kReps; ++r) {
      ASSERT_EQ(sim.run(), 1) << k.what;
      ASSERT_TRUE(checkGenealogy(*sim.coll));
      t.add(sim.rootGenerations());
    }
    const Moments theory = pairMomentsFromHazard([&k](double s) { return 1 / k.size(s); }, 0.25);
    EXPECT_MEAN_MATCHES(t, theory) << k.what;
  }
}

// ---- a split: deme 1 merges into deme 0 at time T, which doubles its size ----

TEST_F(CoalescentTheory, SplitNoCrossCoalescenceBeforeAndPairwiseMeansAfter) {
  const double N0 = 2000;
  const double N1 = 1000;
  const double T = 1500;
  auto splitModel = [&](int n0, int n1) {
    ModelBuilder model({2000, 1000}, {n0, n1});
    model.event(massMigration(static_cast<int64_t>(T), 1, 0, 1.0, 2.0));
    return model;
  };
  // No coalescence of genes from both demes before T (larger samples).
  {
    ModelBuilder model = splitModel(5, 5);
    Simulation sim(model, 61);
    ASSERT_TRUE(sim.ready);
    for (int r = 0; r < 2000; ++r) {
      ASSERT_EQ(sim.run(), 1);
      ASSERT_TRUE(checkGenealogy(*sim.coll));
      TTree const& tree = sim.tree();
      std::vector<int> mask(static_cast<size_t>(2 * tree.numLeaves - 1), 0);
      for (int i = 0; i < 2 * tree.numLeaves - 1; ++i) {  // children are made before their parents
        TNode const& v = tree.nodes[i];
        mask[static_cast<size_t>(i)] =
            v.isLeaf() ? 1 << v.sampleDeme : mask[static_cast<size_t>(v.desc1->index)] | mask[static_cast<size_t>(v.desc2->index)];
        if (mask[static_cast<size_t>(i)] == 3) {
          ASSERT_GE(v.time * kCTTimeUnit, T - 1e-6) << "node " << i;
        }
      }
    }
  }
  struct PairCase {
    char const* what;
    int n0, n1;
    std::function<double(double)> hazard;
  };
  const double Nanc = 2 * N0;
  const PairCase cases[] = {
      {"across demes", 1, 1, [&](double t) { return t < T ? 0.0 : 1 / Nanc; }},
      {"within deme 1", 0, 2, [&](double t) { return t < T ? 1 / N1 : 1 / Nanc; }},
      {"within deme 0", 2, 0, [&](double t) { return t < T ? 1 / N0 : 1 / Nanc; }},
  };
  long seed = 70;
  for (PairCase const& k : cases) {
    ModelBuilder model = splitModel(k.n0, k.n1);
    Simulation sim(model, ++seed);
    ASSERT_TRUE(sim.ready);
    Sample t;
    for (int r = 0; r < kReps; ++r) {
      ASSERT_EQ(sim.run(), 1);
      ASSERT_TRUE(checkGenealogy(*sim.coll));
      t.add(sim.rootGenerations());
    }
    EXPECT_MEAN_MATCHES(t, pairMomentsFromHazard(k.hazard, 0.25)) << k.what;
  }
}

// ---- ancient samples and inbreeding ----

TEST_F(CoalescentTheory, AncientSampleJoinsAtItsAge) {
  const double N = 2000;
  const double A = 1000;
  // A present gene in deme 0 and a gene sampled A generations ago in deme 1,
  // which merges into deme 0 at that same time: T = A + Exp(mean N).
  ModelBuilder model({2000, 2000}, {1, 1});
  model.sampleAge(1, A);
  model.event(massMigration(static_cast<int64_t>(A), 1, 0, 1.0));  // the ancient gene joins deme 0 at once
  Simulation sim(model, 81);
  ASSERT_TRUE(sim.ready);
  Sample t;
  for (int r = 0; r < kReps; ++r) {
    ASSERT_EQ(sim.run(), 1);
    ASSERT_TRUE(checkGenealogy(*sim.coll));  // leaves at their age, no branch below its leaf
    TNode const& ancient = sim.tree().nodes[1];
    ASSERT_DOUBLE_EQ(ancient.time * kCTTimeUnit, A);
    ASSERT_GE(ancient.ancestor->time, ancient.time);
    t.add(sim.rootGenerations());
  }
  EXPECT_MEAN_MATCHES(t, (Moments{A + N, N * N}));
}

TEST_F(CoalescentTheory, InbreedingJoinsAnAncientPairWithProbabilityF) {
  const double N = 2000;
  const double A = 500;
  const double F = 0.3;
  ModelBuilder model({2000}, {2});
  model.sampleAge(0, A, F);
  Simulation sim(model, 91);
  ASSERT_TRUE(sim.ready);
  Sample inbred;
  Sample later;  // time after the activation when not inbred
  for (int r = 0; r < kReps; ++r) {
    ASSERT_EQ(sim.run(), 1);
    ASSERT_TRUE(checkGenealogy(*sim.coll));
    const double rootAge = sim.rootGenerations() - A;
    const bool atActivation = std::fabs(rootAge) < 1e-6;
    inbred.add(atActivation ? 1 : 0);
    if (!atActivation) later.add(rootAge);
  }
  EXPECT_MEAN_MATCHES(inbred, (Moments{F, F * (1 - F)}));
  EXPECT_MEAN_MATCHES(later, (Moments{N, N * N}));
}

// ---- instantaneous bottleneck ----

TEST_F(CoalescentTheory, BottleneckJoinsTwoLineagesWithProbabilityOneMinusExpMinusIntensity) {
  const double N = 1e6;
  const double T = 100;
  for (double intensity : {0.5, 2.0}) {
    ModelBuilder model({1000000}, {2});
    model.event(EventLine{.time = static_cast<int64_t>(T), .source = 0, .sink = 0, .newSize = intensity, .instbot = true});
    Simulation sim(model, intensity > 1 ? 101 : 102);
    ASSERT_TRUE(sim.ready);
    Sample joined;
    for (int r = 0; r < kReps; ++r) {
      ASSERT_EQ(sim.run(), 1);
      ASSERT_TRUE(checkGenealogy(*sim.coll));
      joined.add(std::fabs(sim.rootGenerations() - T) < 1e-6 ? 1 : 0);
    }
    // The pair reaches T uncoalesced with probability exp(-T/N).
    const double p = std::exp(-T / N) * (1 - std::exp(-intensity));
    EXPECT_MEAN_MATCHES(joined, (Moments{p, p * (1 - p)})) << "intensity " << intensity;
  }
}

// ---- partial mass migration ----

// Deme 0 is small (fast coalescence); the lineage of deme 1 moves there at T1
// with probability q, or at the latest at T2 when all of deme 1 moves.
TEST_F(CoalescentTheory, PartialMassMigration) {
  const double N0 = 100;
  const double T1 = 200;
  const double T2 = 700;
  const double q = 0.5;
  ModelBuilder model({100, 1000000}, {1, 1});
  model.event(massMigration(static_cast<int64_t>(T1), 1, 0, q));
  model.event(massMigration(static_cast<int64_t>(T2), 1, 0, 1.0));
  Simulation sim(model, 111);
  ASSERT_TRUE(sim.ready);
  Sample early;
  for (int r = 0; r < kReps; ++r) {
    ASSERT_EQ(sim.run(), 1);
    ASSERT_TRUE(checkGenealogy(*sim.coll));
    early.add(sim.rootGenerations() < T2 ? 1 : 0);
  }
  const double p = q * (1 - std::exp(-(T2 - T1) / N0));
  EXPECT_MEAN_MATCHES(early, (Moments{p, p * (1 - p)}));
}

}  // namespace
