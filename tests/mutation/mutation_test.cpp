// The three mutation models on single trees: what every node and the site
// list hold afterwards, and the rules each model must never break.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>
#include <sstream>

#include "mutation/mutation_context.h"
#include "mutation_fixtures.h"

using namespace vlmtest;

namespace {

class DnaModel : public WithMutationDefaults {};

// Every node of the tree holds one state per entry of the site list, and a
// branch that received no mutation passes every state down unchanged. DNA
// counts the mutations of all sites on a branch; the other models count those
// of the last locus only (lastSiteOnly).
::testing::AssertionResult statesInheritedAlongBranches(MutationRig& rig, bool lastSiteOnly = false) {
  const int numSites = rig.ctx.polSites->count;
  for (TNode* n : rig.treeNodes()) {
    if (rig.numStates(n) != numSites)
      return ::testing::AssertionFailure() << "node " << n->index << " holds " << rig.numStates(n) << " states for "
                                           << numSites << " sites";
    if (n->ancestor && n->numMutations == 0)
      for (int s = lastSiteOnly ? numSites - 1 : 0; s < numSites; ++s)
        if (rig.state(n, s) != rig.state(n->ancestor, s))
          return ::testing::AssertionFailure() << "node " << n->index << " differs from its parent at site " << s
                                               << " without a mutation on its branch";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(DnaModel, ZeroRateOrEmptyStretchLeavesNoSiteAndDrawsNothingForEmptyStretch) {
  MutationRig rig({1000}, {6}, 11);
  ASSERT_TRUE(rig.grow());
  rig.begin();
  const double length = rig.tree().root->calcTreeSizeC();
  const int before = rig.ran().ranNumIndex;
  EXPECT_EQ(rig.ctx.sprinkleDNAMutationsNoRec(40, 40, 1e-3, 0.5, length), 0);
  EXPECT_EQ(rig.ran().ranNumIndex, before);
  EXPECT_EQ(rig.ctx.sprinkleDNAMutationsNoRec(0, 1000, 0.0, 0.5, length), 0);
  EXPECT_EQ(rig.ctx.polSites->count, 0);
  for (TNode* n : rig.treeNodes()) EXPECT_EQ(rig.numStates(n), 0);
}

struct DnaCase {
  char const* name;
  int infiniteSites;
  double transitionRate;
  std::set<int> allowedStates;  // every state any node may carry
};

class DnaSites : public WithMutationDefaults, public ::testing::WithParamInterface<DnaCase> {};

TEST_P(DnaSites, SitesListStatesAndMutationTypesAgree) {
  const DnaCase& c = GetParam();
  TSimSettings::useInfiniteSiteModel = c.infiniteSites;
  TSimSettings::numPolSitesToKeepInMemory = 0;
  for (long seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    MutationRig rig({1000}, {8}, seed);
    ASSERT_TRUE(rig.grow());
    rig.begin();
    const double length = rig.tree().root->calcTreeSizeC();
    const long n = rig.ctx.sprinkleDNAMutationsNoRec(100, 140, 2e-4, c.transitionRate, length);
    ASSERT_GT(n, 0);
    EXPECT_EQ(rig.ctx.segMutCount, n);
    TPolymSiteList const& sites = *rig.ctx.polSites;
    if (c.infiniteSites)
      EXPECT_EQ(sites.count, n);  // one site per mutation, equal positions included
    else
      EXPECT_LE(sites.count, n);
    std::uint64_t placed = 0;
    for (TNode* node : rig.treeNodes()) placed += node->numMutations;
    EXPECT_EQ(placed, static_cast<std::uint64_t>(n));
    for (int s = 0; s < sites.count; ++s) {
      EXPECT_EQ(sites[s].dataType, DNA);
      EXPECT_GE(sites[s].position, 100);
      EXPECT_LT(sites[s].position, 140);
      EXPECT_LT(sites[s].nucleotideRow, 8);
      if (s > 0) {
        if (c.infiniteSites)
          EXPECT_LE(sites[s - 1].position, sites[s].position);
        else
          EXPECT_LT(sites[s - 1].position, sites[s].position);  // a finite site gets a single entry
      }
      EXPECT_EQ(rig.state(rig.tree().root, s), 0);
      for (TNode* node : rig.treeNodes()) EXPECT_TRUE(c.allowedStates.count(rig.state(node, s))) << rig.state(node, s);
      // An infinite site carries one mutation: the ancestral and one derived state.
      if (c.infiniteSites) {
        EXPECT_LE(rig.leafStates(s).size(), 2u);
      }
    }
    EXPECT_TRUE(statesInheritedAlongBranches(rig));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Models, DnaSites,
    ::testing::Values(DnaCase{"FiniteMixed", 0, 0.4, {0, 1, 2, 3}}, DnaCase{"InfiniteMixed", 1, 0.4, {0, 1, 2, 3}},
                      DnaCase{"TransitionsOnlyStayInPair", 0, 1.0, {0, 1}},
                      DnaCase{"InfiniteTransversionsOnlyLeavePair", 1, 0.0, {0, 2, 3}}),
    [](auto const& tc) { return std::string(tc.param.name); });

TEST_F(DnaModel, RepeatedHitsOnOneSiteMakeOneEntryOrOneEntryPerMutation) {
  TSimSettings::numPolSitesToKeepInMemory = 0;
  int multiState = 0;
  for (long seed = 1; seed <= 20; ++seed) {
    for (int infinite : {0, 1}) {
      TSimSettings::useInfiniteSiteModel = infinite;
      MutationRig rig({1000}, {6}, seed);
      ASSERT_TRUE(rig.grow());
      rig.begin();
      const double length = rig.tree().root->calcTreeSizeC();
      const long n = rig.ctx.sprinkleDNAMutationsNoRec(5, 6, 2e-3, 0.5, length);
      if (n == 0) continue;
      TPolymSiteList const& sites = *rig.ctx.polSites;
      if (infinite) {
        ASSERT_EQ(sites.count, n);
        for (int s = 0; s < sites.count; ++s) {
          EXPECT_EQ(sites[s].position, 5);
          EXPECT_LE(rig.leafStates(s).size(), 2u);
        }
      } else {
        ASSERT_EQ(sites.count, 1);
        EXPECT_EQ(sites[0].position, 5);
        if (rig.leafStates(0).size() > 2) ++multiState;
      }
      EXPECT_TRUE(statesInheritedAlongBranches(rig));
    }
  }
  EXPECT_GT(multiState, 0) << "a finite site hit many times never carried more than two states";
}

// Large trees take their sites in several runs (the scratch table holds a
// bounded number of states): every site still has its one mutated branch and
// the states below it, whatever run it fell in.
TEST_F(DnaModel, InfiniteSitesOnALargeTreeMutateOneBranchPerSite) {
  TSimSettings::numPolSitesToKeepInMemory = 0;
  TSimSettings::useInfiniteSiteModel = 1;
  MutationRig rig({10000}, {400}, 17);
  ASSERT_TRUE(rig.grow());
  rig.begin(0, 20000);
  const long n = rig.ctx.sprinkleDNAMutationsNoRec(0, 20000, 2e-6, 0.5, rig.tree().root->calcTreeSizeC());
  ASSERT_GT(n, 200) << "too few sites to span several runs";
  ASSERT_EQ(rig.ctx.polSites->count, n);
  EXPECT_TRUE(statesInheritedAlongBranches(rig));
  std::uint64_t mutations = 0;
  for (TNode* node : rig.treeNodes()) mutations += node->numMutations;
  long changed = 0;
  for (int s = 0; s < rig.ctx.polSites->count; ++s) {
    int differing = 0;
    for (TNode* node : rig.treeNodes())
      if (node->ancestor && rig.state(node, s) != rig.state(node->ancestor, s)) ++differing;
    ASSERT_LE(differing, 1) << "site " << s;
    changed += differing;
  }
  EXPECT_EQ(static_cast<std::uint64_t>(changed), mutations) << "a mutation that changed no state, or a state without one";
  EXPECT_GE(changed, n - 1) << "mutations left off the tree";
}

// ---- microsatellites ----

struct RangeCase {
  int constraint;
  int min;
  int max;
};

class MicrosatRange : public WithMutationDefaults, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(MicrosatRange, EveryStateStaysInTheRangeAndReachesBothEnds) {
  const RangeCase& c = GetParam();
  MutationRig rig({1000}, {10}, 77);
  ASSERT_TRUE(rig.ctx.setMicrosatRange(c.constraint));
  EXPECT_EQ(rig.ctx.microsatMin, c.min);
  EXPECT_EQ(rig.ctx.microsatMax, c.max);
  for (double p : {0.0, 0.5, 1e-11, 1.0}) {
    SCOPED_TRACE(p);
    ASSERT_TRUE(rig.grow());
    rig.begin();
    TBlock block;
    block.dataType = MICROSAT;
    block.mutRate = 5e-3;  // several steps per branch
    block.geomParam = p;
    block.rangeConstraint = c.constraint;
    block.numLoci = 40;
    block.firstPos = 7;
    block.lastPos = 46;
    ASSERT_GT(rig.ctx.sprinkleMicrosatMutationsNoRec(block), 0);
    ASSERT_EQ(rig.ctx.polSites->count, 40);
    std::set<int> seen;
    for (int s = 0; s < 40; ++s) {
      EXPECT_EQ((*rig.ctx.polSites)[s].position, 7 + s);
      EXPECT_EQ((*rig.ctx.polSites)[s].dataType, MICROSAT);
      for (TNode* n : rig.treeNodes()) {
        const int x = rig.state(n, s);
        seen.insert(x);
        ASSERT_GE(x, c.min);
        ASSERT_LE(x, c.max);
      }
    }
    EXPECT_TRUE(seen.count(c.min) && seen.count(c.max)) << "the range was not explored";
    EXPECT_TRUE(statesInheritedAlongBranches(rig, true));
  }
}

INSTANTIATE_TEST_SUITE_P(Constraints, MicrosatRange,
                         ::testing::Values(RangeCase{2, 0, 1}, RangeCase{3, -1, 1}, RangeCase{4, -1, 2},
                                           RangeCase{5, -2, 2}, RangeCase{6, -2, 3}));

class MicrosatModel : public WithMutationDefaults {};

TEST_F(MicrosatModel, NoBoundAndNegativeConstraint) {
  MutationRig rig({1000}, {2}, 1);
  ASSERT_TRUE(rig.ctx.setMicrosatRange(0));
  EXPECT_EQ(rig.ctx.microsatMin, 0);
  EXPECT_EQ(rig.ctx.microsatMax, 0);
  std::ostringstream err;
  rig.reportTo(std::cout, err);
  EXPECT_FALSE(rig.ctx.setMicrosatRange(-3));
  EXPECT_NE(err.str().find("range constraint (-3)"), std::string::npos) << err.str();
}

// With steps of size 1 and no bound, the change along a branch has the parity
// of its number of mutations and is at most that number.
TEST_F(MicrosatModel, SingleStepsMoveByOneEach) {
  for (double p : {0.0, 1e-11, 1.0}) {
    SCOPED_TRACE(p);
    MutationRig rig({1000}, {12}, 5);
    ASSERT_TRUE(rig.grow());
    rig.begin();
    TBlock block;
    block.dataType = MICROSAT;
    block.mutRate = 2e-3;
    block.geomParam = p;
    long total = 0;
    for (long pos = 0; pos < 30; ++pos) {
      // The branch counts add up over the loci of a chromosome: start this locus's from 0.
      for (TNode* n : rig.treeNodes()) n->numMutations = 0;
      total += rig.ctx.sprinkleMicrosatMutationsRec(pos, block);
      for (TNode* n : rig.treeNodes()) {
        if (!n->ancestor) continue;
        const int diff = rig.state(n, static_cast<int>(pos)) - rig.state(n->ancestor, static_cast<int>(pos));
        const int k = static_cast<int>(n->numMutations);
        ASSERT_LE(std::abs(diff), k);
        ASSERT_EQ((diff - k) % 2, 0);
      }
    }
    EXPECT_GT(total, 0);
    EXPECT_EQ(rig.ctx.segMutCount, total);
  }
}

// ---- standard loci ----

class StandardModel : public WithMutationDefaults {};

TEST_F(StandardModel, AlleleIsTheNumberOfMutationsFromTheRoot) {
  for (double rate : {0.0, 1e-3}) {
    MutationRig rig({1000}, {9}, 21);
    ASSERT_TRUE(rig.grow());
    rig.begin();
    long total = 0;
    for (int locus = 0; locus < 25; ++locus) {
      for (TNode* n : rig.treeNodes()) n->numMutations = 0;
      total += rig.ctx.sprinkleStandardLocus(100 + locus, rate);
      ASSERT_EQ(rig.ctx.polSites->count, locus + 1);
      EXPECT_EQ((*rig.ctx.polSites)[locus].position, 100 + locus);
      EXPECT_EQ((*rig.ctx.polSites)[locus].dataType, STANDARD);
      for (int leaf = 0; leaf < rig.tree().numLeaves; ++leaf) {
        std::uint64_t onPath = 0;
        for (TNode* n = rig.node(leaf); n; n = n->ancestor) onPath += n->numMutations;
        EXPECT_EQ(static_cast<std::uint64_t>(rig.state(rig.node(leaf), locus)), onPath);
      }
    }
    if (rate == 0)
      EXPECT_EQ(total, 0);
    else
      EXPECT_GT(total, 0);
  }
}

// ---- a whole chromosome ----

class WholeChromosome : public WithMutationDefaults {};

TBlock makeBlock(int type, int64_t first, int64_t loci, double rate) {
  TBlock b;
  b.dataType = type;
  b.firstPos = first;
  b.numLoci = loci;
  b.lastPos = first + loci - 1;
  b.mutRate = rate;
  b.transitionRate = 0.5;
  return b;
}

TEST_F(WholeChromosome, EachBlockAddsItsKindOfSitesInPositionOrder) {
  MutationRig rig({1000}, {7}, 3);
  TSimSettings& settings = rig.model.settings;
  settings.createNewChromStructures(1);
  settings.numChromStructures = 1;
  TChromStructure& chrom = settings.chromStructures[0];
  for (TBlock const& b : {makeBlock(MICROSAT, 0, 3, 1e-3), makeBlock(RFLP, 3, 2, 1e-3), makeBlock(DNA, 5, 200, 1e-4),
                          makeBlock(STANDARD, 205, 4, 1e-3), makeBlock(FREQ, 209, 5, 1e-3)})
    chrom.blocks.Add(b);
  chrom.numBlocks = 5;
  ASSERT_TRUE(rig.grow());
  rig.begin(0, 214);
  consoleOutput = true;
  std::ostringstream out;
  rig.reportTo(out, std::cerr);
  const long total = rig.ctx.sprinkleMutationsNoRec(settings, 0, 4);
  consoleOutput = false;
  EXPECT_EQ(out.str(), "MRCA time for non-recombining chromosome structure 4: " +
                           std::to_string(static_cast<long>(rig.tree().root->time * kCTTimeUnit)) + "\n");
  ASSERT_GT(total, 0);

  TPolymSiteList const& sites = *rig.ctx.polSites;
  int microsat = 0, dna = 0, standard = 0;
  for (int s = 0; s < sites.count; ++s) {
    if (s > 0) {
      EXPECT_LE(sites[s - 1].position, sites[s].position);
    }
    switch (sites[s].dataType) {
      case MICROSAT: EXPECT_EQ(sites[s].position, microsat++); break;
      case DNA:
        ++dna;
        EXPECT_GE(sites[s].position, 5);
        EXPECT_LT(sites[s].position, 205);
        break;
      case STANDARD: EXPECT_EQ(sites[s].position, 205 + standard++); break;
      default: ADD_FAILURE() << "site of type " << sites[s].dataType;
    }
  }
  EXPECT_EQ(microsat, 3);
  EXPECT_EQ(standard, 4);
  EXPECT_GT(dna, 0);
  for (TNode* n : rig.treeNodes()) EXPECT_EQ(rig.numStates(n), sites.count);
}

TEST_F(WholeChromosome, TreeWithoutRootIsReportedAndFails) {
  MutationRig rig({1000}, {4}, 3);
  rig.model.settings.createNewChromStructures(1);
  rig.model.settings.chromStructures[0].blocks.Add(makeBlock(DNA, 0, 10, 1e-3));
  rig.model.settings.chromStructures[0].numBlocks = 1;
  rig.begin(0, 10);
  rig.tree().root = nullptr;
  std::ostringstream err;
  rig.reportTo(std::cout, err);
  EXPECT_EQ(rig.ctx.sprinkleMutationsNoRec(rig.model.settings, 0, 0), kSprinkleFailed);
  EXPECT_EQ(err.str(), "Simulations did not converge. No MRCA found!\n");
}

// The same seed gives the same data whatever the order of other work, and a
// different seed other data: the placement reads only the collection's generator.
TEST_F(WholeChromosome, PlacementDependsOnlyOnTheGenerator) {
  auto run = [](long seed) {
    MutationRig rig({1000}, {6}, seed);
    EXPECT_TRUE(rig.grow());
    rig.begin();
    EXPECT_GT(rig.ctx.sprinkleDNAMutationsNoRec(0, 500, 5e-5, 0.3, rig.tree().root->calcTreeSizeC()), 0);
    std::string text;
    for (int g = 0; g < 6; ++g)
      for (int s = 0; s < rig.numStates(rig.gene(0, g)); ++s)
        appendSiteText(text, rig.state(rig.gene(0, g), s), (*rig.ctx.polSites)[s], -1, false);
    return text;
  };
  EXPECT_EQ(run(8), run(8));
  EXPECT_NE(run(8), run(9));
}

// The sampled genes' states are worked out from the subtrees' leaves when no
// internal node keeps states, and from every node's state otherwise: both
// ways give the same sites, states, branch counts and draws, with repeated
// hits on one site (finite sites) as well as one hit per site, on trees that
// receive many mutations per branch (the branch of a point is looked up from
// a guide) or few (a bisection).
TEST_F(WholeChromosome, LeafStatesDoNotDependOnKeepingInternalStates) {
  struct Case {
    int genes;
    long sites;
    double mutRate;  // per site and generation
  };
  // Deme of 1000 genes: about 10 hits per site; 500 mutations on 79
  // branches over 20000 sites; 30 mutations on 599 branches.
  for (Case c : {Case{9, 40, 2e-3}, Case{40, 20000, 3e-6}, Case{300, 1000, 2.4e-6}}) {
    for (int infiniteSites : {1, 0}) {
      TSimSettings::useInfiniteSiteModel = infiniteSites;
      auto run = [&c](bool keepInternal) {
        MutationRig rig({1000}, {c.genes}, 21);
        rig.ctx.keepInternalStates = keepInternal;
        EXPECT_TRUE(rig.grow());
        rig.begin(0, c.sites);
        EXPECT_GT(rig.ctx.sprinkleDNAMutationsNoRec(0, c.sites, c.mutRate, 0.3, rig.tree().root->calcTreeSizeC()), 0);
        std::ostringstream out;
        out << rig.ran().ranNumIndex << ":";
        for (int s = 0; s < rig.ctx.polSites->count; ++s) out << (*rig.ctx.polSites)[s].position << ",";
        for (TNode* n : rig.treeNodes()) out << n->index << "+" << n->numMutations << " ";
        for (int g = 0; g < c.genes; ++g)
          for (int s = 0; s < rig.numStates(rig.gene(0, g)); ++s) out << rig.state(rig.gene(0, g), s);
        return out.str();
      };
      const std::string leavesOnly = run(false);
      EXPECT_EQ(leavesOnly, run(true)) << c.genes << " genes, infinite sites " << infiniteSites;
      EXPECT_NE(leavesOnly.find_first_of("123", leavesOnly.rfind(' ')), std::string::npos)
          << "some gene carries a derived state";
    }
  }
}

// Under infinite sites every mutation makes one site, and the sites lie at the
// drawn positions (one Poisson count, then one uniform per mutation) in
// increasing order: few positions, positions sharing sites of a short
// stretch, and positions spread over a long one.
TEST_F(WholeChromosome, SitesLieAtTheDrawnPositionsInOrder) {
  TSimSettings::useInfiniteSiteModel = 1;
  struct Case {
    long begin, end;
    double mutRate;  // per site and generation; about 6, 300 and 2000 mutations
  };
  for (Case c : {Case{7, 107, 1e-5}, Case{0, 60, 5e-4}, Case{100, 400100, 5e-7}}) {
    MutationRig rig({1000}, {10}, 5);
    MutationRig twin({1000}, {10}, 5);  // its generator repeats the draws
    ASSERT_TRUE(rig.grow());
    ASSERT_TRUE(twin.grow());
    rig.begin(0, c.end);
    const double length = rig.tree().root->calcTreeSizeC();
    const long numSites = c.end - c.begin;
    GlobalRandom* draws = &twin.ran();
    const long placed = rig.ctx.sprinkleDNAMutationsNoRec(c.begin, c.end, c.mutRate, 0.5, length);
    const auto count = static_cast<long>(
        draws->PoissonDistributionValue((c.mutRate * TDemeCollection::CTTimeUnit) * (length * static_cast<double>(numSites))));
    ASSERT_EQ(placed, count);
    std::vector<long> expected;
    for (long m = 0; m < count; ++m)
      expected.push_back(std::min(c.end - 1, static_cast<long>(static_cast<double>(numSites) * draws->nextUniform() +
                                                               static_cast<double>(c.begin))));
    std::sort(expected.begin(), expected.end());
    std::vector<long> listed;
    for (int s = 0; s < rig.ctx.polSites->count; ++s) listed.push_back((*rig.ctx.polSites)[s].position);
    EXPECT_EQ(listed, expected) << "stretch " << c.begin << " .. " << c.end;
  }
}

// ---- state tables in memory ----

TEST_F(WholeChromosome, StateTablesCopyTheSampledGenesOfEachDemeWithSamples) {
  MutationRig rig({1000, 1000, 1000}, {3, 0, 2}, 4, 1, 0.01);
  ASSERT_TRUE(rig.grow());
  rig.coll().ReserveLoci(1);
  rig.begin();
  ASSERT_GT(rig.ctx.sprinkleDNAMutationsNoRec(0, 300, 1e-4, 0.5, rig.tree().root->calcTreeSizeC()), 0);
  ASSERT_TRUE(rig.ctx.storeChromosomeStates());
  EXPECT_EQ(rig.coll().demes[1].loci.count, 0);
  for (int d : {0, 2}) {
    TDeme const& deme = rig.coll().demes[d];
    ASSERT_EQ(deme.loci.count, 1);
    TLocusAsShortIntArray const& table = *deme.loci[0];
    ASSERT_EQ(table.numGenes, deme.sampleSize);
    ASSERT_EQ(table.numSites, rig.ctx.polSites->count);
    for (int g = 0; g < table.numGenes; ++g)
      for (int s = 0; s < table.numSites; ++s) EXPECT_EQ(table.state(g, s), rig.state(rig.gene(d, g), s));
  }
}

}  // namespace

// Site lists made and freed by two threads, each its share: every list starts
// empty with the default growth step, whichever thread made it, and lists that
// own their entries are freed by renew and release (the asan build checks).
TEST(SiteLists, ListsMadeByTwoThreadsStartEmptyAndAreFreed) {
  for (int threads : {1, 2}) {
    TPolymSiteLists lists;
    lists.renew(1001, threads);
    ASSERT_EQ(lists.numLists, 1001);
    for (int c = 0; c < lists.numLists; ++c) {
      ASSERT_EQ(lists[c].count, 0) << c;
      ASSERT_EQ(lists[c].items, nullptr) << c;
      ASSERT_EQ(lists[c].delta, 10) << c;
    }
    EXPECT_FALSE(lists.anySite());
    lists[1000].Add(TPolymSiteInfo{7, DNA, 0});
    lists[3].Add(TPolymSiteInfo{2, DNA, 0});
    EXPECT_TRUE(lists.anySite());
    EXPECT_EQ(lists.totalSites(), 2);
    lists.renew(3, threads);
    EXPECT_EQ(lists.numLists, 3);
    EXPECT_FALSE(lists.anySite());
    lists[2].Add(TPolymSiteInfo{1, DNA, 0});
    lists.release(threads);
    EXPECT_EQ(lists.numLists, 0);
    EXPECT_EQ(lists.lists, nullptr);
  }
}
