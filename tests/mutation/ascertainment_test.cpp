// SNP ascertainment: which sites are flagged, which branches form the panel's
// subtree, and which settings make an ascertained run impossible.
#include <gtest/gtest.h>

#include <sstream>

#include "mutation/mutation_context.h"
#include "mutation_fixtures.h"

using namespace vlmtest;

namespace {

// The tests below change statics of TSimSettings. The base class resets them around each test, so
// one test's panel does not carry over to the next.
class Ascertainment : public WithMutationDefaults {};

// ---- flagging sites ----

struct FlagCase {
  // The panel is the first genes of the ascertained deme. Expected indices run on across
  // chromosomes: 0 to 3 are the sites of chromosome 0, and 4 and 5 those of chromosome 1.
  char const* name;
  int panel;
  bool firstTable;  // the deme holds a table for chromosome 0
  std::vector<int> expected;
};

class FlagSites : public Ascertainment, public ::testing::WithParamInterface<FlagCase> {};

// Chromosome 0: sites DNA, DNA, MICROSAT, DNA; chromosome 1: DNA, DNA.
// Rows are genes 1..4 of the ascertained deme.
TEST_P(FlagSites, OnlyDnaSitesWhereThePanelDiffers) {
  const FlagCase& c = GetParam();
  TSimSettings::SNPascertainment = true;
  TSimSettings::ascertainedDeme = 1;
  TSimSettings::ascertainedSize = c.panel;
  MutationRig rig({1000, 1000}, {2, 4}, 1, 2, 0.01);
  const int types0[] = {DNA, DNA, MICROSAT, DNA};
  // Each column is a site. With two genes, site 1 differs (0, 1); with three, site 0 does too (0,
  // 0, 1); site 3 needs the fourth gene. Site 2 already differs between genes 1 and 2, but it is a
  // MICROSAT and must not be flagged.
  const TSiteState rows0[4][4] = {{0, 0, 1, 0}, {0, 1, 2, 0}, {1, 0, 1, 0}, {0, 0, 1, 2}};
  const TSiteState rows1[4][2] = {{0, 1}, {1, 1}, {1, 1}, {0, 0}};
  for (int s = 0; s < 4; ++s) rig.lists[0].Add(TPolymSiteInfo{10 + s, types0[s], 0});
  for (int s = 0; s < 2; ++s) rig.lists[1].Add(TPolymSiteInfo{s, DNA, 0});
  auto* t0 = new TLocusAsShortIntArray(4, 4);
  auto* t1 = new TLocusAsShortIntArray(4, 2);
  for (int g = 0; g < 4; ++g) {
    for (int s = 0; s < 4; ++s) t0->row(g)[s] = rows0[g][s];
    for (int s = 0; s < 2; ++s) t1->row(g)[s] = rows1[g][s];
  }
  TDeme& deme = rig.coll().demes[1];
  // A null entry holds the place of chromosome 0, so that t1 still lands at index 1.
  deme.loci.Add(c.firstTable ? t0 : nullptr);
  // A table that was not added to the deme is still owned by the test and is freed here.
  if (!c.firstTable) delete t0;
  deme.loci.Add(t1);
  // Set by hand because the sites were added directly and no mutation run has counted them.
  rig.ctx.totNumPolSites = rig.lists.totalSites();

  ASSERT_TRUE(rig.ctx.flagSitesMeetingAscertainmentCondition());
  std::vector<int> flagged(rig.ctx.ascertainedSites.items, rig.ctx.ascertainedSites.items + rig.ctx.ascertainedSites.count);
  EXPECT_EQ(flagged, c.expected);
}

// The last case has no table for chromosome 0, so nothing is flagged there, but its four sites
// still shift the first site of chromosome 1 to index 4.
INSTANTIATE_TEST_SUITE_P(Panels, FlagSites,
                         ::testing::Values(FlagCase{"TwoGenes", 2, true, {1, 4}},
                                           FlagCase{"ThreeGenes", 3, true, {0, 1, 4}},
                                           FlagCase{"WholeSample", 4, true, {0, 1, 3, 4, 5}},
                                           FlagCase{"OneGeneNeverQualifies", 1, true, {}},
                                           FlagCase{"NoPanel", 0, true, {}},
                                           FlagCase{"ChromosomeWithoutTableStillCounts", 2, false, {4}}),
                         [](auto const& tc) { return std::string(tc.param.name); });

TEST_F(Ascertainment, OffLeavesTheListEmptyAndBadDemeFails) {
  MutationRig rig({1000}, {3}, 1);
  rig.lists[0].Add(TPolymSiteInfo{0, DNA, 0});
  // A stale entry, to show that the call empties the list even when ascertainment is off.
  rig.ctx.ascertainedSites.Add(99);
  ASSERT_TRUE(rig.ctx.flagSitesMeetingAscertainmentCondition());
  EXPECT_EQ(rig.ctx.ascertainedSites.count, 0);
  TSimSettings::SNPascertainment = true;
  TSimSettings::ascertainedDeme = 4;
  TSimSettings::ascertainedSize = 2;
  std::ostringstream err;
  rig.reportTo(std::cout, err);
  EXPECT_FALSE(rig.ctx.flagSitesMeetingAscertainmentCondition());
  EXPECT_NE(err.str().find("Ascertained deme 4 does not exist"), std::string::npos) << err.str();
}

// ---- the panel's subtree ----

// ((g1, g2)@10, (g3, (g4, g5)@5)@20)@50 generations, all genes in deme 0.
struct PanelTree {
  MutationRig rig{{1000}, {5}, 1};
  TNode* cherry12;
  TNode* cherry45;
  TNode* clade345;
  TNode* root;
  PanelTree() {
    // The joins need an empty tree. Each join makes its node the root, so the oldest node has to
    // be joined last.
    rig.clearTree();
    cherry12 = rig.join(rig.gene(0, 0), rig.gene(0, 1), 10);
    cherry45 = rig.join(rig.gene(0, 3), rig.gene(0, 4), 5);
    clade345 = rig.join(rig.gene(0, 2), cherry45, 20);
    root = rig.join(cherry12, clade345, 50);
  }
};

// A score is the number of panel genes below a node. The common ancestor of the panel is the
// exception: it scores 0, because the branch above it is not part of the subtree.
struct PanelCase {
  int panel;
  int ancestor;             // 0: cherry of genes 1-2, 1: root
  double ascGenerations;    // length of the panel's subtree
  std::vector<int> scores;  // genes 1..5, then cherry12, cherry45, clade345
};

class PanelScoring : public Ascertainment, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(PanelScoring, AncestorScoresAndSubtreeLength) {
  const PanelCase& c = GetParam();
  TSimSettings::SNPascertainment = true;
  TSimSettings::ascertainedDeme = 0;
  TSimSettings::ascertainedSize = c.panel;
  PanelTree t;
  TMutationContext& ctx = t.rig.ctx;
  const bool accepted = ctx.acceptGenealogyUnderAscertainment();
  TNode* expectedAncestor = c.ancestor == 0 ? t.cherry12 : t.root;
  EXPECT_EQ(t.rig.tree().ascRoot, expectedAncestor);
  EXPECT_EQ(expectedAncestor->ascScore, 0);
  // Lengths are kept in engine units and converted to generations here. The branches add up to
  // 2*10 + 2*5 + 20 + 15 + 40 + 30 = 135.
  EXPECT_NEAR(ctx.wholeTreeLength * kCTTimeUnit, 135.0, 1e-9);
  EXPECT_NEAR(ctx.ascTreeLength * kCTTimeUnit, c.ascGenerations, 1e-9);
  std::vector<int> scores;
  for (int g = 0; g < 5; ++g) scores.push_back(t.rig.gene(0, g)->ascScore);
  for (TNode* n : {t.cherry12, t.cherry45, t.clade345}) scores.push_back(n->ascScore);
  EXPECT_EQ(scores, c.scores);
  // When the panel is the whole sample, its subtree is the whole tree and acceptance is certain.
  // For smaller panels the answer is left unchecked.
  if (c.ascGenerations == 135.0) {
    EXPECT_TRUE(accepted);
  }
}

// With three genes the subtree holds leaves of 10, 10 and 20 generations plus the branches above
// cherry12 (40) and clade345 (30), which makes 110. Genes 4 and 5 and their cherry score 0 and add
// nothing.
INSTANTIATE_TEST_SUITE_P(Panels, PanelScoring,
                         ::testing::Values(
                             // Two sibling genes: their two leaf branches only.
                             PanelCase{2, 0, 20.0, {1, 1, 0, 0, 0, 0, 0, 0}},
                             PanelCase{3, 1, 110.0, {1, 1, 1, 0, 0, 2, 0, 1}},
                             PanelCase{5, 1, 135.0, {1, 1, 1, 1, 1, 2, 2, 3}}));

// The search adds up branch lengths of the panel's subtree until the sum reaches the target, and
// returns the node under the branch where that happens.
TEST_F(Ascertainment, LocatedBranchLiesInThePanelSubtree) {
  TSimSettings::SNPascertainment = true;
  TSimSettings::ascertainedDeme = 0;
  TSimSettings::ascertainedSize = 3;
  PanelTree t;
  (void)t.rig.ctx.acceptGenealogyUnderAscertainment();
  const double total = t.rig.ctx.ascTreeLength;
  for (double f : {1e-6, 0.2, 0.5, 0.9, 1.0}) {
    // The sum is carried through the search, so it has to start at 0 for each target.
    double sum = 0;
    TNode* found = nullptr;
    ASSERT_TRUE(t.rig.ctx.locateRootNodeForAscertainedSNP(t.root, f * total, sum, found));
    ASSERT_NE(found, nullptr);
    // A positive score rules out genes 4 and 5, their cherry and the panel's ancestor.
    EXPECT_GT(found->ascScore, 0);
    EXPECT_GE(sum, f * total);
  }
  double sum = 0;
  TNode* found = nullptr;
  // No branch reaches a target beyond the total, so the search fails and the sum is left at the
  // full subtree length.
  EXPECT_FALSE(t.rig.ctx.locateRootNodeForAscertainedSNP(t.root, 2 * total, sum, found));
  EXPECT_NEAR(sum, total, 1e-15);
}

// A deme and panel size that cannot work with samples of 4 and 3 genes, and a part of the message
// expected for them.
struct BadPanel {
  char const* name;
  int deme;
  int panel;
  char const* message;
};

class UnusablePanel : public Ascertainment, public ::testing::WithParamInterface<BadPanel> {};

// The same refusal is expected from the check on its own and from the tree builder, which must
// return 0 with the same message.
TEST_P(UnusablePanel, IsRefusedBeforeAnyGenealogy) {
  const BadPanel& c = GetParam();
  TSimSettings::SNPascertainment = true;
  TSimSettings::ascertainedDeme = c.deme;
  TSimSettings::ascertainedSize = c.panel;
  MutationRig rig({1000, 1000}, {4, 3}, 1, 1, 0.01);
  std::ostringstream err;
  rig.reportTo(std::cout, err);
  EXPECT_FALSE(checkAscertainmentPanel(rig.coll(), err));
  EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
  // Emptied so that the second search cannot match the message of the first call.
  err.str("");
  EXPECT_EQ(rig.ctx.buildTreeUnderAscertainment(rig.model.settings.demeSizes, rig.model.settings.growthRates), 0);
  EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
}

// Demes count from 0, so with two demes index 2 is the first that does not exist. A panel of 4
// would fit deme 0 but not the 3 genes of deme 1.
INSTANTIATE_TEST_SUITE_P(
    Settings, UnusablePanel,
    ::testing::Values(BadPanel{"NoSuchDeme", 2, 2, "Ascertained deme 2 does not exist"},
                      BadPanel{"NegativeDeme", -1, 2, "Ascertained deme -1 does not exist"},
                      // -a without -A leaves a panel of 0 genes: no tree could ever be accepted.
                      BadPanel{"EmptyPanel", 0, 0, "needs at least 2 genes (-A option = 0)"},
                      BadPanel{"SingleGene", 0, 1, "needs at least 2 genes (-A option = 1)"},
                      BadPanel{"LargerThanSample", 1, 4, "larger than the sample of deme 1 (3 genes"}),
    [](auto const& tc) { return std::string(tc.param.name); });

TEST_F(Ascertainment, UsablePanelBuildsAnAcceptedTree) {
  TSimSettings::SNPascertainment = true;
  TSimSettings::ascertainedDeme = 1;
  TSimSettings::ascertainedSize = 3;
  // Migration lets lineages of the two demes meet; without it they could not share a common
  // ancestor.
  MutationRig rig({1000, 1000}, {4, 3}, 1, 1, 0.01);
  rig.coll().reset(rig.model.settings.demeSizes, rig.model.settings.growthRates);
  ASSERT_EQ(rig.ctx.buildTreeUnderAscertainment(rig.model.settings.demeSizes, rig.model.settings.growthRates), 1);
  ASSERT_NE(rig.tree().ascRoot, nullptr);
  EXPECT_GT(rig.ctx.ascTreeLength, 0);
  // The panel is the whole sample of deme 1, but the tree also holds the four genes of deme 0, so
  // the subtree may be shorter than the tree.
  EXPECT_LE(rig.ctx.ascTreeLength, rig.ctx.wholeTreeLength);
}

}  // namespace
