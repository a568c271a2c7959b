// The walk along a recombining chromosome: segments, their MRCA rows, trees
// handed to the writer, and mutations placed on each tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "rec_fixtures.h"
#include "support/tree_checker.h"

namespace {

using namespace vlmtest;

struct Row {
  long long first = 0;
  long long second = 0;
  std::string type;
  double time = 0;
  int deme = 0;
  long long mutations = 0;
};

std::vector<Row> parseRows(std::string const& text) {
  std::vector<Row> rows;
  std::istringstream in(text);
  Row r;
  while (in >> r.first >> r.second >> r.type >> r.time >> r.deme >> r.mutations) rows.push_back(r);
  return rows;
}

using RecWalk = WithRecDefaults;

// DNA stretches tile the block: each row starts where the previous ended,
// and the rows' mutation counts add up to the chromosome's.
void expectTiledDNA(ChromosomeRig const& rig, int64_t first, int64_t end, std::vector<Row> const& rows) {
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().first, first);
  EXPECT_EQ(rows.back().second, end);
  long long sum = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].type, "DNA");
    EXPECT_LT(rows[i].first, rows[i].second);
    if (i > 0) {
      EXPECT_EQ(rows[i].first, rows[i - 1].second);
    }
    sum += rows[i].mutations;
  }
  EXPECT_EQ(sum, rig.mutations);
}

TEST_F(RecWalk, RateZeroKeepsOneTreeForTheWholeBlock) {
  ModelBuilder m({1000}, {8});
  setChromosome(m.settings, {{DNA, 5000, 0.0, 1e-6}});
  ChromosomeRig rig(m, 31);
  for (int rep = 0; rep < 20; ++rep) {
    ASSERT_TRUE(rig.chromosome(true)) << rig.rec.messages.str();
    EXPECT_EQ(rig.walk.numTrees, 1);
    ASSERT_EQ(rig.trees.size(), 1u);
    EXPECT_EQ(rig.trees[0].start, 0);
    EXPECT_TRUE(rig.rec.engine.recPositions.empty());
    expectTiledDNA(rig, 0, 5000, parseRows(rig.mrcaRows));
  }
}

// One breakpoint per pair of sites is expected (q = 2 N r H > 1 here): a pair
// without breakpoint keeps the tree, so trees can cover several sites, and
// the walk always reaches the end of the block.
TEST_F(RecWalk, ManyBreakpointsPerSiteStillTileTheBlock) {
  ModelBuilder m({1000}, {6});
  setChromosome(m.settings, {{DNA, 300, 1e-3, 1e-5}});
  ChromosomeRig rig(m, 37);
  int multiSiteTrees = 0;
  for (int rep = 0; rep < 10; ++rep) {
    ASSERT_TRUE(rig.chromosome(true)) << rig.rec.messages.str();
    std::vector<Row> rows = parseRows(rig.mrcaRows);
    expectTiledDNA(rig, 0, 300, rows);
    EXPECT_GT(rig.walk.numTrees, 100);
    EXPECT_EQ(static_cast<size_t>(rig.walk.numTrees), rig.trees.size());
    for (size_t i = 1; i < rig.trees.size(); ++i) EXPECT_GT(rig.trees[i].start, rig.trees[i - 1].start);
    for (Row const& r : rows) multiSiteTrees += r.second - r.first > 1;
  }
  EXPECT_GT(multiSiteTrees, 0);
}

// Loci of other types: a row per locus (index in its block, "1", type), and an
// RFLP block first no longer stops the walk before the blocks after it.
TEST_F(RecWalk, EveryBlockIsWalkedWhateverTheFirstBlockType) {
  ModelBuilder m({1000}, {6});
  setChromosome(m.settings, {{RFLP, 5, 1e-4, 1e-3},
                             {MICROSAT, 4, 1e-4, 5e-4, 1e-4},
                             {STANDARD, 3, 1e-4, 5e-4, 1e-4},
                             {DNA, 2000, 1e-7, 1e-5, 1e-4}});
  ChromosomeRig rig(m, 41);
  long total = 0;
  for (int rep = 0; rep < 20; ++rep) {
    ASSERT_TRUE(rig.chromosome(true)) << rig.rec.messages.str();
    std::vector<Row> rows = parseRows(rig.mrcaRows);
    ASSERT_GE(rows.size(), 8u);
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(rows[static_cast<size_t>(j)].type, "MICROSAT");
      EXPECT_EQ(rows[static_cast<size_t>(j)].first, j);
      EXPECT_EQ(rows[static_cast<size_t>(j)].second, 1);
    }
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(rows[static_cast<size_t>(4 + j)].type, "STANDARD");
      EXPECT_EQ(rows[static_cast<size_t>(4 + j)].first, j);
    }
    std::vector<Row> dna(rows.begin() + 7, rows.end());
    long long dnaMutations = 0;
    for (Row const& r : dna) dnaMutations += r.mutations;
    ASSERT_EQ(dna.front().first, 12);
    EXPECT_EQ(dna.back().second, 2012);
    total += dnaMutations;
    // Every sampled gene holds one state per site placed, across all trees.
    EXPECT_EQ(rig.ctx.leafStates().width(), rig.rec.coll().tree.numLeaves);
    EXPECT_EQ(rig.ctx.leafStates().numSites(), rig.lists[0].count);
  }
  EXPECT_GT(total, 0) << "the DNA block after the RFLP block receives mutations";
}

// Each tree's mutation walk is copied in part from the last one (the
// subtrees the replays since then left alone). The data must be those of
// walks laid out over whole trees: the same sites, states, per-branch counts
// and draws, on a model whose replays keep the part below the first
// breakpoint and on one whose replays rebuild every internal node. Each
// tree handed to the writer counts exactly the mutations of its stretch on
// its branches (counts left over from the trees before would show here).
TEST_F(RecWalk, WalksCopiedFromTheLastTreeGiveTheDataOfWholeWalks) {
  ModelBuilder threeDemes({1000, 2000, 800}, {9, 6, 5});
  threeDemes.islandMatrix(2e-4);
  threeDemes.sampleAge(2, 150);
  const std::vector<std::pair<char const*, ModelBuilder>> models = {{"one deme", ModelBuilder({1000}, {30})},
                                                                    {"three demes", threeDemes}};
  for (auto const& [name, model] : models) {
    ModelBuilder m = model;
    setChromosome(m.settings, {{DNA, 20000, 2e-6, 2e-6}});
    ChromosomeRig copied(m, 53);
    ChromosomeRig whole(m, 53);
    whole.walk.derivesWalks = false;
    // Per tree handed to the writer: the mutation count of every node.
    using Counts = std::vector<std::vector<std::uint64_t>>;
    char const* const label = name;  // clang 14 cannot capture a structured binding
    const auto runChromosome = [label](ChromosomeRig& r, Counts& perTree) {
      r.mrcaRows.clear();
      TRecWalkOutput out;
      out.mrcaRows = &r.mrcaRows;
      out.writeTree = [&r, &perTree](int64_t, int) {
        TTree const& t = r.rec.tree();
        perTree.emplace_back();
        for (int i = 0; i < t.numNodes(); ++i) perTree.back().push_back(t.nodes[i].numMutations);
      };
      const size_t firstTree = perTree.size();
      TSimSettings const& s = r.rec.settings();
      r.rec.coll().reset(s.demeSizes, s.growthRates);
      r.ctx.beginChromosome(0, s.chromStructures[0].totalLoci, true);
      ASSERT_EQ(r.rec.engine.buildFirstTreeForRecCT(), 1) << label;
      ASSERT_NE(r.walk.sprinkleMutationsRec(s, 0, out), kSprinkleFailed) << label << r.rec.messages.str();
      // One DNA row per tree: the mutations of its stretch.
      const std::vector<Row> rows = parseRows(r.mrcaRows);
      ASSERT_EQ(rows.size(), perTree.size() - firstTree) << label;
      for (size_t k = 0; k < rows.size(); ++k) {
        std::uint64_t onBranches = 0;
        for (std::uint64_t n : perTree[firstTree + k]) onBranches += n;
        ASSERT_EQ(onBranches, static_cast<std::uint64_t>(rows[k].mutations)) << label << ", tree " << k;
      }
    };
    Counts copiedCounts;
    Counts wholeCounts;
    for (int chrom = 0; chrom < 3; ++chrom) {
      runChromosome(copied, copiedCounts);
      runChromosome(whole, wholeCounts);
      if (HasFatalFailure()) return;
      EXPECT_EQ(copiedCounts, wholeCounts) << name;
      ASSERT_EQ(copied.mrcaRows, whole.mrcaRows) << name;
      ASSERT_EQ(copied.lists[0].count, whole.lists[0].count) << name;
      for (int j = 0; j < copied.lists[0].count; ++j) {
        TPolymSiteInfo const& a = copied.lists[0].items[j];
        TPolymSiteInfo const& b = whole.lists[0].items[j];
        ASSERT_EQ(a.position, b.position) << name << ", site " << j;
        ASSERT_EQ(a.nucleotideRow, b.nucleotideRow) << name << ", site " << j;
      }
      TLeafStateStore const& a = copied.ctx.leafStates();
      TLeafStateStore const& b = whole.ctx.leafStates();
      ASSERT_EQ(a.numSites(), b.numSites()) << name;
      for (int g = 0; g < copied.rec.tree().numLeaves; ++g)
        for (int j = 0; j < a.numSites(); ++j) ASSERT_EQ(a.state(g, j), b.state(g, j)) << name << ", gene " << g;
    }
    EXPECT_GT(copiedCounts.size(), 300u) << name;
    EXPECT_EQ(copied.rec.coll().ranGen->nextUniform(), whole.rec.coll().ranGen->nextUniform()) << name;
  }
}

}  // namespace
