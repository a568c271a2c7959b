#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/messages.h"
#include "support/allocation_counter.h"
#include "support/freq_data_support.h"
#include "support/tree_checker.h"

namespace {

using vlmtest::FreqBatch;
using vlmtest::ModelBuilder;

class FreqData : public vlmtest::WithSFSDefaults {};

// ---- contributions of one tree ----
//
// Pool 0: genes g0, g1; pool 1: g2, g3 (times in engine units).
//
//          root (4)
//         /        \.
//      A (1)      B (3)
//      /  \.      /  \.
//    g0    g1   g2    g3      (0)
//
// Branches: g0, g1: 1 each; g2, g3: 3 each; A: 3; B: 1. A and B each carry
// half the genes: minor-allele spectra split them equally between a branch's
// class and its complement.
struct HandTree {
  TTree tree;
  TSFSDemes demes{{2, 2}, {0, 1}};
  HandTree() {
    TNode::numPop = 2;
    EXPECT_TRUE(tree.allocate_tree(4));
    for (int i = 0; i < 4; ++i) tree.nodes[i].sampleSfsPool = i < 2 ? 0 : 1;
    join(4, 0, 1, 1.0);
    join(5, 2, 3, 3.0);
    join(6, 4, 5, 4.0);
    tree.root = &tree.nodes[6];
    tree.numInternal = 3;
  }
  void join(int node, int a, int b, double time) {
    TNode& v = tree.nodes[node];
    v.time = time;
    v.desc1 = &tree.nodes[a];
    v.desc2 = &tree.nodes[b];
    v.ancestor = nullptr;
    tree.nodes[a].ancestor = tree.nodes[b].ancestor = &v;
  }
  // The tree's contribution, join by join (during a genealogy) or by the walk from the root.
  void addTo(TExpectedSpectra& s, bool atJoins) {
    s.prepareLeaves(tree);
    if (atJoins) {
      for (int v : {4, 5, 6}) updateExpSFSFromAncestor(tree.nodes[v], s);
    } else {
      s.addTree(tree.root, 4);
    }
    s.endTree();
  }
};

std::vector<double> values(double const* p, int n) { return std::vector<double>(p, p + n); }

TEST_F(FreqData, PerPoolSpectraOfATreeAtJoinsAndByTheWalk) {
  TSimSettings::compDAF = TSimSettings::compMAF = true;
  AFS::numDemes = 2;
  for (bool atJoins : {true, false}) {
    SCOPED_TRACE(atJoins ? "at joins" : "walk");
    HandTree h;
    TExpectedSpectra s;
    ASSERT_TRUE(s.create(h.demes));
    h.addTo(s, atJoins);
    AFS const& daf = *s.expDAF;
    EXPECT_EQ(values(daf.marginal(0), 3), (std::vector<double>{7, 2, 3}));
    EXPECT_EQ(values(daf.marginal(1), 3), (std::vector<double>{5, 6, 1}));
    EXPECT_EQ(values(daf.cell(1, 0), 9), (std::vector<double>{0, 2, 3, 6, 0, 0, 1, 0, 0}));
    EXPECT_EQ(static_cast<double>(daf.totBranchLength), 12);
    // Minor allele: the half split comes before the minor side (A and B are
    // not minor branches although 2 < (4 + 0.5) / 2).
    AFS const& maf = *s.expMAF;
    EXPECT_EQ(values(maf.marginal(0), 3), (std::vector<double>{8, 2, 2}));
    EXPECT_EQ(values(maf.marginal(1), 3), (std::vector<double>{4, 6, 2}));
    EXPECT_EQ(values(maf.cell(1, 0), 9), (std::vector<double>{0, 2, 2, 6, 0, 0, 2, 0, 0}));
    EXPECT_EQ(static_cast<double>(maf.totBranchLength), 12);
  }
}

TEST_F(FreqData, MultidimensionalAndPooledSpectraOfATree) {
  TSimSettings::compDAF = TSimSettings::compMAF = true;
  AFS::numDemes = 2;
  {
    TSimSettings::isMultiSFS = true;
    HandTree h;
    TExpectedSpectra s;
    ASSERT_TRUE(s.create(h.demes));
    h.addTo(s, true);
    // Flat index k0 * 3 + k1.
    EXPECT_EQ(s.expMultiDAF->values, (std::vector<double>{0, 6, 1, 2, 0, 0, 3, 0, 0}));
    EXPECT_EQ(s.expMultiMAF->values, (std::vector<double>{0, 6, 2, 2, 0, 0, 2, 0, 0}));
    TSimSettings::isMultiSFS = false;
  }
  {
    // Pooled: one spectrum of the four genes; the singleton sum follows the
    // count of genes below the branch (1, and 3 for minor alleles).
    TSimSettings::computePooledSFS = true;
    TSimSettings::noSingleton = true;
    AFS::numDemes = 1;
    AFS::numSFSPools = 1;
    HandTree h;
    TExpectedSpectra s;
    ASSERT_TRUE(s.create(h.demes));
    h.addTo(s, false);
    EXPECT_EQ(values(s.expDAF->marginal(0), 5), (std::vector<double>{0, 8, 4, 0, 0}));
    EXPECT_EQ(values(s.expMAF->marginal(0), 5), (std::vector<double>{0, 8, 4, 0, 0}));
    EXPECT_EQ(s.expDAF->singletonBranchLength[0][0], 8);
    EXPECT_EQ(s.expMAF->singletonBranchLength[0][0], 8);
  }
}

// ---- trees made by hand in a batch's collection ----

// Every leaf unattached, no internal node.
void clearTree(TTree& t) {
  for (int i = 0; i < t.numNodes(); ++i) {
    TNode& n = t.nodes[i];
    n.ancestor = n.desc1 = n.desc2 = nullptr;
    n.ascScore = 0;
    if (i >= t.numLeaves) n.time = 0;
  }
  t.numInternal = 0;
  t.root = nullptr;
}

// Joins a and b under the next internal node at `time` (engine units); that node becomes the root.
TNode* join(TTree& t, TNode* a, TNode* b, double time) {
  TNode* p = t.nextInternalNode();
  ++t.numInternal;
  p->time = time;
  p->desc1 = a;
  p->desc2 = b;
  p->ancestor = nullptr;
  a->ancestor = b->ancestor = p;
  t.root = p;
  return p;
}

// No model makes the engine close a genealogy on a root short of a sampled
// gene (debug builds stop at the genealogy checker before), so the check is
// tried on trees made by hand: the engine's own passes; genes 0..2 joined
// without gene 3 fail, with the message.
TEST_F(FreqData, ARootShortOfTheSampleFailsTheGenealogy) {
  TSimSettings::compDAF = true;
  ModelBuilder model({1000}, {4});
  FreqBatch b(model, 3);
  ASSERT_TRUE(b.ready);
  TTree& t = b.batch.collection.tree;
  ASSERT_EQ(b.engineTree(), 1);
  EXPECT_TRUE(rootHoldsEverySample(t, standardMessages()));
  clearTree(t);
  TNode* const* g = b.batch.collection.demes[0].sampledNodes.items;
  TNode* root = join(t, join(t, g[0], g[1], 0.001), g[2], 0.002);
  calcDescendantCounts(root, 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(rootHoldsEverySample(t, standardMessages()));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("MRCA has a different number of descendents (3) than the sum of sample sizes (4)"),
            std::string::npos)
      << err;
}

// Ascertained spectra, pools numbered unlike the demes: deme 0 unsampled,
// deme 1 (genes a0, a1) is pool 1, deme 2 (b0, b1, b2) pool 0. The panel is
// a0, a1 (the first two genes of deme 1); their common ancestor is J3.
//
//                 root (4)
//                /      \.
//            J3 (3)      \.
//           /     \       \.
//        J2 (2)    \       \.
//        /   \      \       \.
//     J1 (1)  \      \       \.
//     /  \     \      \       \.
//   a0   b0    b1     a1      b2     (0)
//
// The panel sees a0 (1), J1 (1), J2 (1) and a1 (3): J2 carries 3 of the 5
// genes, so its minor allele is the complement (one copy in each pool).
TEST_F(FreqData, AscertainedSpectraCountByPoolAndAddUpOverTrees) {
  TSimSettings::compDAF = TSimSettings::compMAF = true;
  TSimSettings::SNPascertainment = true;
  ModelBuilder model({1000, 1000, 1000}, {0, 2, 3});
  FreqBatch b(model, 5, {-1, 1, 0});
  ASSERT_TRUE(b.ready);
  TDemeCollection& c = b.batch.collection;
  TTree& t = c.tree;
  clearTree(t);
  TNode* const* a = c.demes[1].sampledNodes.items;
  TNode* const* g = c.demes[2].sampledNodes.items;
  TNode* J1 = join(t, a[0], g[0], 1);
  TNode* J2 = join(t, J1, g[1], 2);
  TNode* J3 = join(t, J2, a[1], 3);
  join(t, J3, g[2], 4);
  TExpectedSpectra& s = b.spectra();
  s.reset();
  for (int tree = 1; tree <= 2; ++tree) {
    SCOPED_TRACE(tree == 1 ? "one tree" : "the same tree again");
    s.addAscertainedTree(c, 1, 2);
    s.endTree();
    EXPECT_EQ(s.ascTreeLength, 6);
    EXPECT_EQ(s.wholeTreeLength, 14);
    auto times = [tree](std::vector<double> v) {
      for (double& x : v) x *= tree;
      return v;
    };
    AFS const& daf = *s.expDAF;
    EXPECT_EQ(values(daf.marginal(0), 4), times({4, 1, 1, 0}));
    EXPECT_EQ(values(daf.marginal(1), 3), times({0, 6, 0}));
    EXPECT_EQ(values(daf.cell(1, 0), 12), times({0, 0, 0, 0, 4, 1, 1, 0, 0, 0, 0, 0}));
    AFS const& maf = *s.expMAF;
    EXPECT_EQ(values(maf.marginal(0), 4), times({4, 2, 0, 0}));
    EXPECT_EQ(values(maf.marginal(1), 3), times({0, 6, 0}));
    EXPECT_EQ(values(maf.cell(1, 0), 12), times({0, 0, 0, 0, 4, 2, 0, 0, 0, 0, 0, 0}));
    // The totals hold every tree's whole length, tree after tree.
    EXPECT_EQ(static_cast<double>(daf.totBranchLength), 14.0 * tree);
    EXPECT_EQ(static_cast<double>(maf.totBranchLength), 14.0 * tree);
  }
}

// ---- genealogies ----

// One deme without events: every interval takes its expected length, only
// the pairs that join are random; the k-th join happens at
// sum over i = n .. n - k + 1 of 2 / (i (i - 1)) x sizeCT.
TEST_F(FreqData, OneDemeTreesHaveTheExpectedIntervals) {
  TSimSettings::compDAF = true;
  ModelBuilder model({5000}, {6});
  FreqBatch b(model, 3);
  ASSERT_TRUE(b.ready);
  auto expectIntervals = [&b] {
    TTree const& t = b.tree();
    double time = 0;
    for (int k = 0; k < 5; ++k) {
      const int i = 6 - k;
      time += 2.0 / (i * (i - 1.0)) * 0.005;
      EXPECT_DOUBLE_EQ(t.nodes[6 + k].time, time);
    }
  };
  for (int r = 0; r < 20; ++r) {
    // The engine's tree, checked before anything is reset.
    ASSERT_EQ(b.engineTree(), 1);
    ASSERT_TRUE(vlmtest::checkTree(b.batch.collection));
    expectIntervals();
    b.resetRun();
    // Through the wrapper (which resets the lineage state at its end; the
    // node times stay).
    ASSERT_EQ(b.oneTree(), 1);
    expectIntervals();
  }
}

// Trees of models with migration, events, growth, ancient samples and
// inbreeding pass the genealogy checker; the lineage state is reset after each.
TEST_F(FreqData, GenealogiesAreConsistent) {
  TSimSettings::compDAF = TSimSettings::compMAF = true;
  TSimSettings::isPopGrowthInParFile = true;
  ModelBuilder model({2000, 1000, 500}, {4, 3, 2});
  model.islandMatrix(1e-3).growth(1, 1e-4);
  model.sampleAge(2, 120, 0.5);
  model.event(vlmtest::massMigration(800, 1, 0, 1.0, 2.0));
  model.event(vlmtest::massMigration(900, 2, 0, 0.5));
  FreqBatch b(model, 5);
  ASSERT_TRUE(b.ready);
  for (int r = 0; r < 200; ++r) {
    ASSERT_EQ(b.oneTree(), 1);
    EXPECT_EQ(b.tree().root->numDescendants, 9);
  }
}

// Two demes that never exchange genes: the genealogy cannot end, and fails at
// once instead of stepping to the limit.
TEST_F(FreqData, AGenealogyWithNoPossibleEventFailsAtOnce) {
  TSimSettings::compDAF = true;
  ModelBuilder model({1000, 1000}, {2, 2});
  FreqBatch b(model, 7);
  ASSERT_TRUE(b.ready);
  testing::internal::CaptureStderr();
  EXPECT_EQ(b.oneTree(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Simulations did not converge. MRCA not found! (2 lineages remaining)"), std::string::npos) << err;
  EXPECT_NE(err.find("Num. steps in coalescent process: "), std::string::npos) << err;
}

// Inbreeding by individuals: with F = 1 the six activated genes g0..g5 form
// (g0, g1), (g2, g3), (g4, g5), leaving N0, N2, N1; a lineage already in the
// deme keeps out of the pairs.
TEST_F(FreqData, InbreedingPairsTheActivatedGenesByIndividuals) {
  TSimSettings::compDAF = true;
  for (int before : {0, 1}) {
    SCOPED_TRACE(before ? "one lineage in the deme before" : "empty deme");
    ModelBuilder model({1000}, {6});
    FreqBatch b(model, 9);
    ASSERT_TRUE(b.ready);
    TDemeCollection& c = b.batch.collection;
    c.remainingLineages = 6;
    TDeme& d = c.demes[0];
    TTree& t = c.tree;
    d.lineages.clear();
    d.numLineages = 0;
    TNode extra;
    if (before) {
      d.lineages.Add(&extra);
      d.numLineages = 1;
      c.remainingLineages = 7;
    }
    for (int i = 0; i < 6; ++i) {
      d.lineages.Add(d.sampledNodes[i]);
      ++d.numLineages;
    }
    d.inbreedingCoef = 1;
    c.tree.numInternal = 0;
    EXPECT_EQ(d.implementInbreedingAndUpdateSFS(c, 0.001), 3);
    ASSERT_EQ(d.numLineages, 3 + before);
    EXPECT_EQ(c.remainingLineages, 3 + before);
    TNode* const* g = d.sampledNodes.items;
    if (before) {
      EXPECT_EQ(d.lineages[0], &extra);
    }
    for (int k = 0; k < 3; ++k) {
      TNode const& node = t.nodes[t.numLeaves + k];
      EXPECT_EQ(node.desc1, g[2 * k]);
      EXPECT_EQ(node.desc2, g[2 * k + 1]);
    }
    EXPECT_EQ(d.lineages[before + 0], &t.nodes[t.numLeaves + 0]);
    EXPECT_EQ(d.lineages[before + 1], &t.nodes[t.numLeaves + 2]);
    EXPECT_EQ(d.lineages[before + 2], &t.nodes[t.numLeaves + 1]);
  }
}

// A historical event with a migrant fraction of 1 or more moves every
// lineage of its source, drawing nothing; below 1 every lineage is drawn.
// The data engine and the frequency-data builder share that rule: with 1 and
// with 2.5 the same seed gives the same genealogies, the source is empty
// after the event and the genealogy complete (the two demes exchange no
// migrant, so they meet only through the event); with 0.9999995 the draws
// shift every later tree.
TEST_F(FreqData, EveryLineageMovesUnderOneRuleInBothBuilders) {
  TSimSettings::compDAF = true;
  for (bool freqData : {false, true}) {
    SCOPED_TRACE(freqData ? "frequency-data builder" : "data engine");
    auto genealogies = [freqData](double migrants) {
      ModelBuilder model({1000, 1000}, {2, 3});
      model.event(vlmtest::massMigration(400, 1, 0, migrants));
      std::vector<double> shapes;  // per tree, per internal node: time, then its two children
      auto record = [&shapes](TDemeCollection const& c) {
        EXPECT_TRUE(vlmtest::checkGenealogy(c));
        EXPECT_EQ(c.demes[1].numLineages, 0);
        EXPECT_GT(c.tree.root->time * kCTTimeUnit, 400);
        TTree const& t = c.tree;
        for (int i = t.numLeaves; i < t.numLeaves + t.numInternal; ++i) {
          shapes.push_back(t.nodes[i].time);
          shapes.push_back(t.nodes[i].desc1->index);
          shapes.push_back(t.nodes[i].desc2->index);
        }
      };
      if (freqData) {
        FreqBatch b(model, 71);
        EXPECT_TRUE(b.ready);
        for (int r = 0; r < 20; ++r) {
          EXPECT_EQ(b.engineTree(), 1);
          record(b.batch.collection);
          b.resetRun();
        }
      } else {
        vlmtest::Simulation data(model, 71);
        EXPECT_TRUE(data.ready);
        for (int r = 0; r < 20; ++r) {
          EXPECT_EQ(data.run(), 1);
          record(*data.coll);
        }
      }
      return shapes;
    };
    const std::vector<double> all = genealogies(1.0);
    EXPECT_EQ(genealogies(2.5), all);
    EXPECT_NE(genealogies(0.9999995), all);
  }
}

// Same seed, same trees: the multidimensional spectrum summed over a pool
// gives the joint ones' marginals, and the pooled spectrum the joint one
// summed along a + b = d.
TEST_F(FreqData, SpectrumKindsAgreeOnTheSameTrees) {
  TSimSettings::compDAF = true;
  const int n0 = 3, n1 = 4;
  auto model = [] {
    ModelBuilder m({1000, 2000}, {3, 4});
    m.islandMatrix(5e-4);
    return m;
  };
  auto sum = [&](auto&& configure) {
    ModelBuilder m = model();
    configure();
    FreqBatch b(m, 61);
    EXPECT_TRUE(b.ready);
    TExpectedSpectra total = b.batch.spectra;
    for (int r = 0; r < 300; ++r) {
      EXPECT_EQ(generateTreeAndUpdateSFSFast(b.batch.collection, b.batch.spectra, m.settings), 1);
    }
    return TExpectedSpectra(b.batch.spectra);
  };
  const TExpectedSpectra joint = sum([] {});
  const TExpectedSpectra multi = sum([] { TSimSettings::isMultiSFS = true; });
  TSimSettings::isMultiSFS = false;
  const TExpectedSpectra pooled = sum([] { TSimSettings::computePooledSFS = true; });

  double const* M = joint.expDAF->cell(1, 0);  // [copies in pool 1][copies in pool 0]
  std::vector<double> const& v = multi.expMultiDAF->values;  // flat k0 * (n1 + 1) + k1
  double const* P = pooled.expDAF->marginal(0);
  for (int x = 0; x <= n1; ++x)
    for (int y = 0; y <= n0; ++y) {
      const double m = M[x * (n0 + 1) + y];
      EXPECT_NEAR(v[static_cast<size_t>(y * (n1 + 1) + x)], m, 1e-12 * (1 + m)) << x << "," << y;
    }
  for (int d = 1; d < n0 + n1; ++d) {
    double s = 0;
    for (int x = 0; x <= n1; ++x)
      if (d - x >= 0 && d - x <= n0) s += M[x * (n0 + 1) + d - x];
    EXPECT_NEAR(P[d], s, 1e-9 * s) << d;
  }
  EXPECT_NEAR(static_cast<double>(pooled.expDAF->totBranchLength), static_cast<double>(joint.expDAF->totBranchLength),
              1e-9 * static_cast<double>(joint.expDAF->totBranchLength));
}

// A genealogy allocates nothing once the batch is set up.
TEST_F(FreqData, GenealogiesAllocateNothing) {
  if (!allocationCountingWorks()) GTEST_SKIP() << "allocation counting not available in this build";
  TSimSettings::compDAF = TSimSettings::compMAF = true;
  TSimSettings::isPopGrowthInParFile = true;
  ModelBuilder model({2000, 1000}, {10, 10});
  model.islandMatrix(1e-3).growth(0, 1e-4);
  model.sampleAge(1, 50, 0.5);
  model.event(vlmtest::massMigration(700, 1, 0, 1.0));
  FreqBatch b(model, 13);
  ASSERT_TRUE(b.ready);
  ASSERT_EQ(b.batch.performSimsInThreadNoRec(model.settings, 5), 1);
  startCounting();
  const int status = b.batch.performSimsInThreadNoRec(model.settings, 500);
  const long allocations = stopCounting();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(allocations, 0);
}

}  // namespace
