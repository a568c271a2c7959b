// The recombining-chromosome engine: the first tree's event log, breakpoint
// placement, and the replay that derives each following tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "rec_fixtures.h"
#include "support/tree_checker.h"

namespace {

using namespace vlmtest;

// Three demes with migration, a partial and a total mass migration, growth in
// one deme until the total migration and an ancient sample: every kind of
// record the log can hold.
ModelBuilder richModel() {
  ModelBuilder m({1000, 2000, 800}, {6, 4, 3});
  m.islandMatrix(2e-4);
  m.growth(0, 2e-4);
  m.sampleAge(2, 150);
  m.event(massMigration(400, 2, 0, 0.5));
  EventLine merge = massMigration(2500, 1, 0, 1.0);
  merge.keepGrowth = false;  // deme 0 stops growing
  merge.growthRate = 0;
  m.event(merge);
  return m;
}

TEST(RecFirstTree, TwoGenesLogOneCoalescenceThenEveryEventAboveTheRoot) {
  ModelBuilder m({1000}, {2});
  // Far above any root of two genes in 1000: never applied while the tree grows.
  m.event(massMigration(2000000000, 0, 0, 0, 1.0));
  m.event(massMigration(3000000000, 0, 0, 0, 1.0));
  RecSim r(m, 7);
  ASSERT_EQ(r.first(), 1);
  std::vector<TTinyEvent> log = logOf(r.coll());
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].type, 0);
  EXPECT_EQ(log[0].lineage1 + log[0].lineage2, 1);
  EXPECT_DOUBLE_EQ(log[0].time, r.tree().root->time);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(log[1 + i].type, 2);
    EXPECT_EQ(log[1 + i].eventIndex, i);
    EXPECT_DOUBLE_EQ(log[1 + i].time, (2000000000.0 + 1e9 * i) / kCTTimeUnit);
  }
}

TEST(RecBreakpoints, NoneLeavesEmptyListsAndSeveralFallInsideTheirBranchesInTimeOrder) {
  const ModelBuilder m = richModel();
  RecSim r(m, 11);
  ASSERT_EQ(r.first(), 1);
  const double length = r.tree().root->calcTreeSizeC();
  r.engine.locateRecombinationsOnTreeC(0, length);
  EXPECT_EQ(r.tree().numRecs, 0);
  EXPECT_TRUE(r.engine.recLocations.empty());
  for (int rep = 0; rep < 200; ++rep) {
    r.engine.locateRecombinationsOnTreeC(3, length);
    ASSERT_EQ(r.tree().numRecs, 3);
    double previous = -1;
    for (TRecLocation const& loc : r.engine.recLocations) {
      TNode const* below = loc.slot->node;
      ASSERT_NE(below->ancestor, nullptr) << "no breakpoint above the root";
      EXPECT_GE(loc.time, below->time);
      EXPECT_LE(loc.time, below->ancestor->time);
      EXPECT_EQ(loc.nodeTime, below->time);
      EXPECT_GE(loc.time, previous);
      previous = loc.time;
    }
  }
}

// Reference for the placement: the branches in postorder (desc1 subtree,
// desc2 subtree, node), their lengths added one after the other.
void postorderBranches(TNode* node, std::vector<TNode*>& nodes, std::vector<double>& cum, double& sum) {
  if (node->desc1) postorderBranches(node->desc1, nodes, cum, sum);
  if (node->desc2) postorderBranches(node->desc2, nodes, cum, sum);
  if (!node->ancestor) return;
  sum += node->ancestor->time - node->time;
  nodes.push_back(node);
  cum.push_back(sum);
}

// The tree length and the breakpoints come from loops over the node store;
// they must add exactly as the recursive walks do, or a seed would give
// another chromosome. In one deme, replays keep the tree below their first
// breakpoint and only the rest is measured again.
TEST(RecBreakpoints, MeasureAndPlacementAddBranchesExactlyAsTheRecursiveWalks) {
  for (ModelBuilder const& m : {richModel(), ModelBuilder({3000}, {50})}) {
    RecSim r(m, 31);
    int placed = 0;
    for (int chrom = 0; chrom < 10; ++chrom) {
      ASSERT_EQ(r.first(), 1);
      for (int step = 0; step < 30; ++step) {
        const double length = r.engine.measureTree();
        ASSERT_EQ(length, r.tree().root->calcTreeSizeC());
        std::vector<TNode*> nodes;
        std::vector<double> cum;
        double sum = 0;
        postorderBranches(r.tree().root, nodes, cum, sum);
        r.engine.locateRecombinationsOnTreeC(4, length);
        std::vector<TRecLocation> expected;
        for (double point : r.engine.recPoints) {
          size_t w = 0;
          while (w < cum.size() && !(point < cum[w])) ++w;
          if (w == cum.size()) continue;
          TNode* below = nodes[w];
          const double branch = below->ancestor->time - below->time;
          expected.push_back({std::clamp(below->time + (point - (cum[w] - branch)), below->time, below->ancestor->time),
                              below->time, &r.engine.branchSlots[static_cast<size_t>(below->index)]});
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [](TRecLocation const& a, TRecLocation const& b) { return a.time < b.time; });
        ASSERT_EQ(r.engine.recLocations.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
          ASSERT_EQ(r.engine.recLocations[i].time, expected[i].time);
          ASSERT_EQ(r.engine.recLocations[i].nodeTime, expected[i].nodeTime);
          ASSERT_EQ(r.engine.recLocations[i].slot, expected[i].slot);
          ASSERT_EQ(expected[i].slot->node->index, static_cast<int>(expected[i].slot - r.engine.branchSlots.data()));
          ++placed;
        }
        ASSERT_TRUE(r.engine.replayBuildTreeWithRecs(r.settings(), 1 + step)) << r.messages.str();
      }
    }
    EXPECT_GT(placed, 1000);
  }
}

// Where two engines' trees first differ (node fields a replay sets, compared
// exactly), or "" when they hold the same genealogy and log.
std::string firstDifference(RecSim& a, RecSim& b) {
  TTree const& x = a.tree();
  TTree const& y = b.tree();
  if (x.numNodes() != y.numNodes()) return "node count";
  if ((x.root ? x.root->index : -1) != (y.root ? y.root->index : -1)) return "root";
  auto at = [](TNode const* node) { return node ? node->index : -1; };
  for (int i = 0; i < x.numNodes(); ++i) {
    TNode const& p = x.nodes[i];
    TNode const& q = y.nodes[i];
    if (p.time != q.time || at(p.desc1) != at(q.desc1) || at(p.desc2) != at(q.desc2) || at(p.ancestor) != at(q.ancestor) ||
        p.curDeme != q.curDeme)
      return "node " + std::to_string(i);
  }
  const std::vector<TTinyEvent> u = logOf(a.coll());
  const std::vector<TTinyEvent> v = logOf(b.coll());
  if (u.size() != v.size()) return "log length";
  for (size_t i = 0; i < u.size(); ++i) {
    TTinyEvent const& e = u[i];
    TTinyEvent const& f = v[i];
    if (e.type != f.type || e.time != f.time || e.lineage1 != f.lineage1 || e.lineage2 != f.lineage2 || e.deme != f.deme ||
        e.sinkDeme != f.sinkDeme || e.eventIndex != f.eventIndex)
      return "log record " + std::to_string(i);
  }
  return "";
}

// Below its first breakpoint a replay copies the previous tree, so a replay
// may keep that part as it stands (no historical event, no ancient sample)
// instead of rebuilding it: every tree, log and draw must be those of the
// full replay, with a growing deme too (its size above the kept part) and
// with lineages that migrated below the breakpoint (every deme's lists above
// the kept part). Historical events and ancient samples take the full
// replay; their trees must not move either.
TEST(RecReplay, KeepingThePartBelowTheFirstBreakpointChangesNoTreeLogOrDraw) {
  ModelBuilder growing({3000}, {30});
  growing.growth(0, -3e-4);  // smaller further in the past
  ModelBuilder islands({1500, 1000, 2000}, {12, 0, 9});  // a deme without samples receives migrants
  islands.islandMatrix(3e-4);
  islands.growth(2, -2e-4);
  ModelBuilder pair({1000, 1000}, {15, 15});
  pair.islandMatrix(2e-3);  // many migrations per tree
  const std::vector<std::pair<char const*, ModelBuilder>> models = {{"one deme", ModelBuilder({2000}, {40})},
                                                                     {"growth", growing},
                                                                     {"islands", islands},
                                                                     {"two demes", pair},
                                                                     {"three demes", richModel()}};
  for (auto const& [name, m] : models) {
    RecSim kept(m, 41);
    RecSim full(m, 41);
    full.engine.keepsUnchangedPrefix = false;
    int migrationsBelowFirstBreakpoints = 0;
    for (int chrom = 0; chrom < 6; ++chrom) {
      ASSERT_EQ(kept.first(), 1);
      ASSERT_EQ(full.first(), 1);
      for (int step = 0; step < 80; ++step) {
        const int k = 1 + step % 3;
        ASSERT_TRUE(kept.next(k, step + 1)) << name << kept.messages.str();
        // Records of the new log below the breakpoints that made it: the kept ones.
        const double first = kept.engine.recLocations.empty() ? 0 : kept.engine.recLocations.front().time;
        for (TTinyEvent const& e : logOf(kept.coll()))
          migrationsBelowFirstBreakpoints += e.type == TTinyEvent::kMigration && e.time < first;
        ASSERT_TRUE(full.next(k, step + 1)) << name << full.messages.str();
        ASSERT_EQ(firstDifference(kept, full), "") << name << ", chromosome " << chrom << ", tree " << step + 1;
        ASSERT_TRUE(checkTree(kept.coll())) << name;
      }
      ASSERT_EQ(kept.coll().ranGen->nextUniform(), full.coll().ranGen->nextUniform()) << name;
    }
    EXPECT_EQ(full.engine.replaysAbovePrefix, 0) << name;
    if (std::string(name) == "two demes") {
      EXPECT_GT(migrationsBelowFirstBreakpoints, 100) << "the kept parts should hold migrations";
    }
    if (std::string(name) != "three demes") {
      EXPECT_EQ(kept.engine.replaysAbovePrefix, kept.engine.replays) << name;
    } else {
      EXPECT_EQ(kept.engine.replaysAbovePrefix, 0) << name;
    }
    EXPECT_EQ(kept.messages.str(), "") << name;
  }
}

// A replay in which no lineage is cut must give back the same tree and the
// same log: the two lineage arrays mirror the genealogies operation for
// operation, and positions written for the next replay are the ones read.
TEST(RecReplay, WithoutACutReproducesTheTreeAndItsLog) {
  const ModelBuilder m = richModel();
  RecSim r(m, 23);
  TBranchSlot nothing;  // a branch no lineage carries: its breakpoint cuts nothing
  for (int chrom = 0; chrom < 40; ++chrom) {
    ASSERT_EQ(r.first(), 1);
    for (int step = 0; step < 8; ++step) {
      const std::string before = newick(r.tree());
      const std::vector<TTinyEvent> logBefore = logOf(r.coll());
      r.engine.locateRecombinationsOnTreeC(1, r.tree().root->calcTreeSizeC());
      r.engine.recLocations[0].slot = &nothing;
      ASSERT_TRUE(r.engine.replayBuildTreeWithRecs(r.settings(), 5)) << r.messages.str();
      ASSERT_EQ(newick(r.tree()), before);
      std::vector<TTinyEvent> logAfter = logOf(r.coll());
      ASSERT_EQ(logAfter.size(), logBefore.size());
      for (size_t i = 0; i < logAfter.size(); ++i) {
        ASSERT_EQ(logAfter[i].type, logBefore[i].type) << "record " << i;
        ASSERT_EQ(logAfter[i].time, logBefore[i].time) << "record " << i;
        ASSERT_EQ(logAfter[i].deme, logBefore[i].deme) << "record " << i;
        ASSERT_EQ(logAfter[i].lineage1, logBefore[i].lineage1) << "record " << i;
        if (logAfter[i].type == 0) {
          ASSERT_EQ(logAfter[i].lineage2, logBefore[i].lineage2) << "record " << i;
        }
        ASSERT_EQ(logAfter[i].sinkDeme, logBefore[i].sinkDeme) << "record " << i;
        ASSERT_EQ(logAfter[i].eventIndex, logBefore[i].eventIndex) << "record " << i;
      }
      // Then a real change of tree, so that the next check starts from a replayed log.
      ASSERT_TRUE(r.next(2)) << r.messages.str();
    }
  }
  EXPECT_EQ(r.messages.str(), "");
}

TEST(RecReplay, SuccessiveTreesAreCompleteGenealogies) {
  const ModelBuilder m = richModel();
  RecSim r(m, 5);
  int changed = 0;
  for (int chrom = 0; chrom < 60; ++chrom) {
    ASSERT_EQ(r.first(), 1);
    for (int step = 0; step < 25; ++step) {
      const std::string before = newick(r.tree());
      ASSERT_TRUE(r.next(1 + step % 3, step + 1)) << r.messages.str();
      ASSERT_TRUE(checkTree(r.coll()));
      changed += newick(r.tree()) != before;
    }
  }
  EXPECT_GT(changed, 60 * 25 / 2) << "breakpoints should usually change the tree";
  EXPECT_EQ(r.messages.str(), "");
}

TEST(RecReplay, RecordsOnePositionPerBreakpoint) {
  const ModelBuilder m = richModel();
  RecSim r(m, 3);
  r.coll().curChromosome = 4;
  ASSERT_EQ(r.first(), 1);
  ASSERT_TRUE(r.next(3, 17));
  ASSERT_EQ(r.engine.recPositions.size(), 3u);
  for (TRecPosInfo const& p : r.engine.recPositions) {
    EXPECT_EQ(p.chromosome, 4);
    EXPECT_EQ(p.position, 17);
  }
}

// The store of placeholders grows: one replay here cuts several thousand branches.
TEST(RecReplay, ThousandsOfPlaceholdersInOneReplay) {
  ModelBuilder m({20000}, {2000});
  RecSim r(m, 9);
  ASSERT_EQ(r.first(), 1);
  ASSERT_TRUE(r.next(40000)) << r.messages.str();
  EXPECT_GT(r.engine.extraNodes.handedOut(), 1000);
  EXPECT_TRUE(checkTree(r.coll()));
  ASSERT_TRUE(r.next(3));
  EXPECT_TRUE(checkTree(r.coll()));
}

TEST(RecReplay, ALogThatDoesNotMatchTheTreeFailsWithoutATree) {
  const ModelBuilder m = richModel();
  RecSim r(m, 13);
  ASSERT_EQ(r.first(), 1);
  TDemeCollection& c = r.coll();
  for (int i = 0; i < c.eventLog->count; ++i) {
    if (c.eventLog->items[i].type == 0) {
      c.eventLog->items[i].lineage1 = 999;
      break;
    }
  }
  EXPECT_FALSE(r.next(1));
  EXPECT_EQ(r.tree().root, nullptr);
  EXPECT_NE(r.messages.str().find("do not match"), std::string::npos) << r.messages.str();
}

}  // namespace
