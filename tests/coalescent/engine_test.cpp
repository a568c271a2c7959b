// The genealogy engine on small models: layout of the leaves, order in which
// random numbers are consumed, the event operations, copies and failures.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "coalescent/deme_collection.h"
#include "core/messages.h"
#include "support/coalescent_model.h"
#include "support/tree_checker.h"

namespace {

using vlmtest::checkGenealogy;
using vlmtest::EventLine;
using vlmtest::massMigration;
using vlmtest::ModelBuilder;
using vlmtest::Simulation;

// Checks the genealogy engine on models small enough for node indices, times and consumed random
// numbers to be predicted. Most tests describe demes and samples with a ModelBuilder, turn it into
// a Simulation with a fixed seed, and either run whole genealogies or reset the collection and
// apply one event operation by hand. Finished trees go through checkGenealogy, while direct
// operations are judged by lineage counts, new nodes and how far the generator's buffer indices
// moved. The later tests provoke failures and compare status codes and messages.
class Engine : public ::testing::Test {
protected:
  // Settings are static and outlive a test, so each one starts from the defaults whatever ran
  // before it.
  void SetUp() override { TSimSettings::resetStaticsToDefaults(); }
  void TearDown() override { TDemeCollection::freeStaticArrays(); }
};

TEST_F(Engine, LeavesAreGroupedByDemeAndTheRootIsTheLastNode) {
  ModelBuilder m({1000, 1000}, {3, 2});
  m.islandMatrix(0.001);
  Simulation sim(m, 11);
  ASSERT_TRUE(sim.ready);
  for (int rep = 0; rep < 20; ++rep) {
    ASSERT_EQ(sim.run(), 1);
    ASSERT_TRUE(checkGenealogy(*sim.coll));
    TNode const* nodes = sim.tree().nodes.nodes;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(nodes[i].sampleDeme, 0);
    for (int i = 3; i < 5; ++i) EXPECT_EQ(nodes[i].sampleDeme, 1);
    // Five leaves need four joins, which makes nine nodes; the last join fills index 8 and must be
    // the root.
    EXPECT_EQ(sim.tree().root, &nodes[8]);
  }
}

// The one pass over the store gives the recursion's sum bit for bit: the
// mutation count of a chromosome is drawn from it.
TEST_F(Engine, TreeLengthInOnePassIsTheRecursionsSumToTheBit) {
  ModelBuilder m({1000, 300}, {40, 25});
  m.islandMatrix(0.002);
  Simulation sim(m, 3);
  ASSERT_TRUE(sim.ready);
  std::vector<double> scratch;
  for (int rep = 0; rep < 50; ++rep) {
    ASSERT_EQ(sim.run(), 1);
    // One slot per node of the store, leaves included, cleared again for every tree.
    scratch.assign(static_cast<size_t>(sim.tree().nodes.count), 0.0);
    const double recursion = sim.tree().root->calcTreeSizeC();
    const double pass = sim.tree().lengthChildrenFirst(scratch.data());
    // Comparing bytes leaves no tolerance: floating-point sums depend on the order of additions,
    // so the pass has to add in the same order as the recursion.
    ASSERT_EQ(std::memcmp(&pass, &recursion, sizeof pass), 0) << rep << ": " << pass << " " << recursion;
  }
}

TEST_F(Engine, AncientSampleStartsWithoutLineagesAndItsLeavesCarryItsAge) {
  ModelBuilder m({1000, 1000}, {2, 3});
  m.islandMatrix(0.0005).sampleAge(1, 2500);
  Simulation sim(m, 5);
  ASSERT_TRUE(sim.ready);
  // Reset without a run shows the state at time 0, before the ancient sample of deme 1 has been
  // activated.
  sim.coll->reset(m.settings.demeSizes, m.settings.growthRates);
  EXPECT_EQ(sim.coll->demes[1].numLineages, 0);
  EXPECT_EQ(sim.coll->demes[1].lineages.count(), 0);
  EXPECT_EQ(sim.coll->remainingLineages, 5) << "ancient genes count among the lineages to join";
  // Deme 0 owns leaves 0 and 1, so deme 1's genes are leaves 2 to 4. Node times are in engine
  // units; multiplying by kCTTimeUnit gives generations.
  for (int i = 2; i < 5; ++i) EXPECT_DOUBLE_EQ(sim.tree().nodes[i].time * kCTTimeUnit, 2500.0);
  for (int rep = 0; rep < 50; ++rep) {
    ASSERT_EQ(sim.run(), 1);
    ASSERT_TRUE(checkGenealogy(*sim.coll));
  }
}

// With one deme of n genes, the first waiting time uses the first logarithm
// of the buffer and the first pair the next two uniforms.
TEST_F(Engine, FirstCoalescenceUsesTheNextLogarithmAndTwoUniforms) {
  const int n = 6;
  const double N = 5000;
  ModelBuilder m({static_cast<int64_t>(N)}, {n});
  for (long seed : {1L, 2L, 3L, 4L}) {
    Simulation sim(m, seed);
    ASSERT_TRUE(sim.ready);
    GlobalRandom const& ran = *sim.ran;
    // The upcoming values have to be read before run(), which moves the buffer indices on.
    const double logU = ran.logRanNums[ran.logRanNumIndex];
    // Scaling a uniform by n and truncating picks a slot from 0 to n - 1: with n = 6, 0.5 picks
    // slot 3. Before any join, slot and leaf index are the same.
    const int a = static_cast<int>(ran.ranNums[ran.ranNumIndex] * n);
    const int b = static_cast<int>(ran.ranNums[ran.ranNumIndex + 1] * n);
    ASSERT_EQ(sim.run(), 1);
    // Leaves fill indices 0 to n - 1, so the first join is node n.
    TNode const& first = sim.tree().nodes[n];
    // Six lineages form 15 pairs, so the mean wait is 1/15 of the deme size in engine units: 2 /
    // (6 * 5) = 1/15. The logarithm of a uniform is negative, hence the sign.
    const double expected = 2.0 / (n * (n - 1)) * (N / kCTTimeUnit) * -logU;
    EXPECT_DOUBLE_EQ(first.time, expected) << "seed " << seed;
    EXPECT_EQ(first.desc1->index, a) << "seed " << seed;
    // If both uniforms name the same slot, the partner must be some other lineage, so b does not
    // predict the second child.
    if (a != b) {
      EXPECT_EQ(first.desc2->index, b) << "seed " << seed;
    }
  }
}

TEST_F(Engine, TwoLineagesCoalesceWithoutDrawingAUniform) {
  ModelBuilder m({2000}, {2});
  Simulation sim(m, 9);
  ASSERT_TRUE(sim.ready);
  const int uniforms = sim.ran->ranNumIndex;
  const int logs = sim.ran->logRanNumIndex;
  ASSERT_EQ(sim.run(), 1);
  EXPECT_EQ(sim.ran->ranNumIndex, uniforms);
  // The single logarithm is the waiting time; with one possible pair there is nothing left to
  // choose.
  EXPECT_EQ(sim.ran->logRanNumIndex, logs + 1);
  ASSERT_TRUE(checkGenealogy(*sim.coll));
}

// With a coarse log table the generator can serve a logarithm slightly above
// 0 (it reports "Invalid logRan number"); such a draw must not make a node
// younger than its children.
TEST_F(Engine, PositiveLogarithmFromTheGeneratorNeverRunsTimeBackward) {
  ModelBuilder m({2000}, {2});
  Simulation sim(m, 9);
  ASSERT_TRUE(sim.ready);
  // Overwrites the logarithm the run will read next. Taken as it stands, it would give a negative
  // waiting time.
  sim.ran->logRanNums[sim.ran->logRanNumIndex] = 1.2207e-4f;
  ASSERT_EQ(sim.run(), 1);
  // Both leaves are at time 0, so the join must land exactly there, not merely close to it.
  EXPECT_EQ(sim.tree().root->time, 0.0);
  EXPECT_TRUE(checkGenealogy(*sim.coll));
}

TEST_F(Engine, SameSeedSameGenealogies) {
  ModelBuilder m({1000, 3000, 500}, {4, 4, 2});
  m.islandMatrix(0.002).growth(2, -0.0005).sampleAge(1, 300, 0.5);
  m.event(massMigration(800, 2, 0, 1.0));
  // Every call builds a new Simulation, so its text depends on the seed and the model alone. The
  // checks inside are EXPECT because gtest's ASSERT macros return void, which a lambda returning a
  // string cannot do.
  auto trees = [&m](long seed) {
    Simulation sim(m, seed);
    EXPECT_TRUE(sim.ready);
    std::string all;
    for (int rep = 0; rep < 30; ++rep) {
      EXPECT_EQ(sim.run(), 1);
      EXPECT_TRUE(checkGenealogy(*sim.coll));
      std::ostringstream os;
      // Seventeen significant digits distinguish any two doubles, so a difference in the last bit
      // shows in the text.
      os.precision(17);
      sim.tree().root->print_tree_structure(os, BRANCH_LENGTH_GENERATIONS, 0);
      all += os.str();
    }
    return all;
  };
  const std::string a = trees(123);
  EXPECT_EQ(a, trees(123));
  // Without this, an engine that ignored its seed would pass the comparison above.
  EXPECT_NE(a, trees(124));
}

TEST_F(Engine, CopyOfACollectionRunsAloneAndGivesTheSameTrees) {
  ModelBuilder m({1000, 2000}, {5, 4});
  m.islandMatrix(0.001).sampleAge(1, 700);
  Simulation sim(m, 77);
  ASSERT_TRUE(sim.ready);
  ASSERT_EQ(sim.run(), 1);

  auto copy = std::make_unique<TDemeCollection>(*sim.coll);
  ASSERT_TRUE(checkGenealogy(*copy)) << "the copy holds the finished tree";
  EXPECT_NE(copy->tree.root, sim.coll->tree.root);
  // Each sampled-node pointer of the copy must lead to the node of that index in the copy's own
  // store, not back into the original's.
  for (int d = 0; d < 2; ++d)
    for (int k = 0; k < copy->demes[d].sampledNodes.count(); ++k)
      EXPECT_EQ(copy->demes[d].sampledNodes[k], &copy->tree.nodes[copy->demes[d].sampledNodes[k]->index]);

  // Two separate generators with the same seed give both collections the same draws. With one
  // shared generator, the runs would take turns consuming it and the trees would differ.
  auto ranCopy = vlmtest::makeGenerator(500);
  copy->ranGen = ranCopy.get();
  auto ranOrig = vlmtest::makeGenerator(500);
  sim.coll->ranGen = ranOrig.get();
  for (int rep = 0; rep < 20; ++rep) {
    copy->reset(m.settings.demeSizes, m.settings.growthRates);
    ASSERT_EQ(copy->buildTreeNoRecContinousTime(), 1);
    ASSERT_TRUE(checkGenealogy(*copy));
    sim.coll->reset(m.settings.demeSizes, m.settings.growthRates);
    ASSERT_EQ(sim.coll->buildTreeNoRecContinousTime(), 1);
    ASSERT_TRUE(checkGenealogy(*sim.coll));
    EXPECT_EQ(copy->tree.root->time, sim.coll->tree.root->time);
  }
  // Destroying the copy first and then running the original would expose any storage the two still
  // shared.
  copy.reset();
  sim.coll->reset(m.settings.demeSizes, m.settings.growthRates);
  EXPECT_EQ(sim.coll->buildTreeNoRecContinousTime(), 1) << "the original survives its copy";
}

// ---- event operations applied directly to a reset collection ----

TEST_F(Engine, InbreedingBySuccessiveTrialsJoinsTheDocumentedPairs) {
  ModelBuilder m({1000}, {6});
  m.sampleAge(0, 100, 1.0);
  Simulation sim(m, 3);
  ASSERT_TRUE(sim.ready);
  TDemeCollection& c = *sim.coll;
  c.reset(m.settings.demeSizes, m.settings.growthRates);
  TDeme& d = c.demes[0];
  // The sample has age 100, so after the reset its genes are not yet lineages; this step brings
  // them into the deme.
  d.reactivateLineages(0, &c);
  ASSERT_EQ(d.numLineages, 6);
  const int uniforms = sim.ran->ranNumIndex;
  EXPECT_EQ(d.implementInbreeding(c, 1e-4), 3);
  EXPECT_EQ(sim.ran->ranNumIndex, uniforms + 3);
  EXPECT_EQ(d.numLineages, 3);
  EXPECT_EQ(c.remainingLineages, 3);
  // The pairs fit a list in which the new node takes the first slot and the last lineage fills the
  // second. From 0 1 2 3 4 5, joining 0 and 1 leaves N0 5 2 3 4; the next slots hold 5 and 2,
  // which leaves N0 N1 4 3, and then 4 and 3 join.
  const int expected[3][2] = {{0, 1}, {5, 2}, {4, 3}};
  for (int k = 0; k < 3; ++k) {
    TNode const& node = c.tree.nodes[6 + k];
    EXPECT_EQ(node.desc1->index, expected[k][0]) << "join " << k;
    EXPECT_EQ(node.desc2->index, expected[k][1]) << "join " << k;
    EXPECT_EQ(node.time, 1e-4);
  }
}

TEST_F(Engine, InbreedingWithoutCoefficientOrWithAnOddSampleDoesNothing) {
  struct Case {
    int genes;
    double F;
    char const* message;
  };
  // Zero and negative coefficients are silent no-ops, while five genes cannot be split into pairs
  // and must also produce the message.
  const Case cases[] = {
      {6, 0.0, ""},
      {6, -0.5, ""},
      {5, 0.5, "Impossible to simulate inbreeding with odd number of genes in sample0\n"},
  };
  for (Case const& k : cases) {
    ModelBuilder m({1000}, {k.genes});
    m.sampleAge(0, 100, k.F);
    Simulation sim(m, 3);
    ASSERT_TRUE(sim.ready);
    TDemeCollection& c = *sim.coll;
    c.reset(m.settings.demeSizes, m.settings.growthRates);
    c.demes[0].reactivateLineages(0, &c);
    const int uniforms = sim.ran->ranNumIndex;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.demes[0].implementInbreeding(c, 1e-4), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), k.message);
    EXPECT_EQ(sim.ran->ranNumIndex, uniforms) << "no draw";
    EXPECT_EQ(c.demes[0].numLineages, k.genes);
    EXPECT_EQ(c.tree.numInternal, 0);
  }
}

TEST_F(Engine, BottleneckDrawsOneLogarithmPerJoinPlusTheOneThatStops) {
  // A single lineage: nothing drawn.
  {
    ModelBuilder m({1000}, {1});
    // For an instantaneous bottleneck, newSize carries the intensity rather than a size.
    m.event(EventLine{.time = 50, .newSize = 5.0, .instbot = true});
    Simulation sim(m, 1);
    ASSERT_TRUE(sim.ready);
    TDemeCollection& c = *sim.coll;
    c.reset(m.settings.demeSizes, m.settings.growthRates);
    c.rescaleEventsCT();
    const int logs = sim.ran->logRanNumIndex;
    c.demes[0].implementInstantaneousBottleneck(c, c.events[0], false, false, 0);
    EXPECT_EQ(sim.ran->logRanNumIndex, logs);
  }
  // Many lineages and a mild bottleneck: j joins consume j + 1 logarithms,
  // and every new node carries the event's time.
  for (long seed = 1; seed <= 20; ++seed) {
    ModelBuilder m({1000}, {40});
    m.event(EventLine{.time = 50, .newSize = 0.02, .instbot = true});
    Simulation sim(m, seed);
    ASSERT_TRUE(sim.ready);
    TDemeCollection& c = *sim.coll;
    c.reset(m.settings.demeSizes, m.settings.growthRates);
    c.rescaleEventsCT();
    const int logs = sim.ran->logRanNumIndex;
    c.demes[0].implementInstantaneousBottleneck(c, c.events[0], false, false, 0);
    const int joins = c.tree.numInternal;
    // Were the deme reduced to one lineage, no further waiting time would be needed and the count
    // of joins + 1 below would not hold.
    ASSERT_GT(c.demes[0].numLineages, 1);
    EXPECT_EQ(sim.ran->logRanNumIndex - logs, joins + 1) << "seed " << seed;
    for (int k = 0; k < joins; ++k) EXPECT_DOUBLE_EQ(c.tree.nodes[40 + k].time * kCTTimeUnit, 50.0);
  }
}

TEST_F(Engine, PartialMassMigrationMovesEachLineageWithTheGivenProbability) {
  // Deme 1 holds 200 lineages; at time 10 each moves to deme 0 with probability 0.3.
  const int n = 200;
  ModelBuilder m({100000000, 100000000}, {0, n});
  m.event(massMigration(10, 1, 0, 0.3));
  int moved = 0;
  const int reps = 50;
  for (int rep = 0; rep < reps; ++rep) {
    Simulation sim(m, 1000 + rep);
    ASSERT_TRUE(sim.ready);
    TDemeCollection& c = *sim.coll;
    c.reset(m.settings.demeSizes, m.settings.growthRates);
    c.rescaleEventsCT();
    // Applying the event directly skips the coalescent steps, so any change in lineage counts
    // comes from the migration alone.
    ASSERT_EQ(c.implementEventCT(0, c.events[0].timeCT, false), 1);
    EXPECT_EQ(c.demes[0].numLineages + c.demes[1].numLineages, n);
    EXPECT_EQ(c.demes[0].lineages.count(), c.demes[0].numLineages);
    // A moved lineage must also have its own deme field updated, not just its place in the list.
    for (int k = 0; k < c.demes[0].numLineages; ++k) EXPECT_EQ(c.demes[0].lineages[k]->curDeme, 0);
    moved += c.demes[0].numLineages;
  }
  const double p = 0.3;
  const double total = static_cast<double>(n) * reps;
  // There are 200 * 50 = 10000 independent moves, so the standard error is about 0.0046 and the
  // tolerance about 0.018.
  EXPECT_NEAR(moved / total, p, 4 * std::sqrt(p * (1 - p) / total));
}

// ---- failures ----

TEST_F(Engine, DemeGoingExtinctWithLineagesStopsTheRun) {
  struct Case {
    char const* what;
    EventLine event;
  };
  const Case cases[] = {
      {"relative resize to 0", EventLine{.time = 100, .source = 0, .sink = 0, .newSize = 0.0}},
      {"absolute resize to 0", EventLine{.time = 100, .source = 0, .sink = 0, .newSize = 0.0, .absoluteResize = true}},
      {"negative size", EventLine{.time = 100, .source = 0, .sink = 0, .newSize = -2.0}},
  };
  for (Case const& k : cases) {
    // Ten pairs at 1/10^8 per generation over 100 generations give a chance of about 1e-5 that
    // anything joins first.
    ModelBuilder m({100000000}, {5});  // large: no coalescence before the event
    m.event(k.event);
    Simulation sim(m, 8);
    ASSERT_TRUE(sim.ready);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sim.run(), kTreeDemeExtinct) << k.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\nError: deme 0 going extinct while still having remaining lineages\n")
        << k.what;
  }
}

TEST_F(Engine, ExtinctionOfAnEmptyDemeIsHarmless) {
  // Deme 1 dies at time 100; afterwards no lineage may migrate towards it.
  ModelBuilder m({1000, 1000}, {4, 0});
  m.islandMatrix(0.0001);
  // Source and sink are the same deme, so the event moves nobody and just sets deme 1's size to 0.
  m.event(EventLine{.time = 100, .source = 1, .sink = 1, .newSize = 0.0});
  Simulation sim(m, 8);
  ASSERT_TRUE(sim.ready);
  int complete = 0;
  for (int rep = 0; rep < 200; ++rep) {
    testing::internal::CaptureStderr();
    const int status = sim.run();
    const std::string err = testing::internal::GetCapturedStderr();
    if (status == kTreeDemeExtinct) continue;  // a lineage was in deme 1 at time 100
    ASSERT_EQ(status, 1) << err;
    ASSERT_TRUE(checkGenealogy(*sim.coll));
    // Deme 1 was deme 0's sole destination, so its death must bring the total emigration rate down
    // to 0.
    EXPECT_EQ(sim.coll->demes[0].emigRate, 0.0);
    ++complete;
  }
  // About 4 * 0.0001 * 100 = 0.04 of the runs should have a lineage in deme 1 at the event, some 8
  // in 200. The bound stops the test from passing with nearly every run skipped.
  EXPECT_GT(complete, 150);
}

TEST_F(Engine, SampledDemeOfSizeZeroCannotStart) {
  ModelBuilder m({0, 1000}, {2, 2});
  m.islandMatrix(0.01);
  Simulation sim(m, 8);
  // Set-up accepts a sampled deme of size 0; the failure comes from the run.
  ASSERT_TRUE(sim.ready);
  testing::internal::CaptureStderr();
  EXPECT_EQ(sim.run(), kTreeDemeExtinct);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("deme 0 going extinct"), std::string::npos);
}

TEST_F(Engine, GenealogiesThatCannotCompleteReportWhyAndFail) {
  struct Case {
    char const* what;
    ModelBuilder model;
    char const* message;
  };
  // One gene never has a partner. Two isolated demes can each shrink to one lineage, and those two
  // never meet, hence the 2 in the message.
  Case cases[] = {
      {"a single gene", ModelBuilder({1000}, {1}), "Simulations did not converge. MRCA not found!\n"},
      {"isolated demes", ModelBuilder({1000, 1000}, {2, 2}),
       "Simulations did not converge. MRCA not found! (2 lineages remaining)\n"},
  };
  for (Case& k : cases) {
    Simulation sim(k.model, 4);
    ASSERT_TRUE(sim.ready);
    // The engine reports to the collection's sink, not to the process's streams.
    std::ostringstream console;
    std::ostringstream errors;
    TMessageSink sink(console, errors);
    sim.coll->messages = &sink;
    testing::internal::CaptureStderr();
    EXPECT_LE(sim.run(), 0) << k.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << k.what;
    EXPECT_EQ(errors.str(), k.message) << k.what;
    EXPECT_EQ(console.str(), "") << k.what;
  }
}

TEST_F(Engine, SetUpRejectsEventsAndMatricesTheModelLacks) {
  struct Case {
    char const* what;
    EventLine event;
  };
  // With two demes the valid indices are 0 and 1, so 2 lies just past the end and -1 just before
  // the start.
  const Case cases[] = {
      {"source", EventLine{.time = 10, .source = 2, .sink = 0, .migrants = 1}},
      {"sink", EventLine{.time = 10, .source = 0, .sink = -1, .migrants = 1}},
      {"matrix", EventLine{.time = 10, .source = 0, .sink = 1, .matrix = 3}},
  };
  for (Case const& k : cases) {
    ModelBuilder m({1000, 1000}, {2, 2});
    m.event(k.event);
    auto ran = vlmtest::makeGenerator(1);
    TDemeCollection c;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(setupDemeCollectionFromSettings(c, m.settings, ran.get())) << k.what;
    EXPECT_NE(testing::internal::GetCapturedStderr(), "") << k.what;
  }
  // Matrices of another size than matrix 0.
  ModelBuilder m({1000, 1000}, {2, 2});
  m.settings.migrationMatrices.Add(TMigrationMatrix(3));
  auto ran = vlmtest::makeGenerator(1);
  TDemeCollection c;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(setupDemeCollectionFromSettings(c, m.settings, ran.get()));
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Engine, SetUpRejectsPerDemeValuesOfTheWrongCount) {
  ModelBuilder m({1000, 1000}, {2, 2});
  m.settings.growthRates.Add(0.0);  // three rates for two demes
  auto ran = vlmtest::makeGenerator(1);
  TDemeCollection c;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(setupDemeCollectionFromSettings(c, m.settings, ran.get()));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("growth rates"), std::string::npos);
  // The three growth rates serve here simply as a list of the wrong length: sample ages are held
  // to the same count.
  EXPECT_FALSE(c.initialize_sample_ages(m.settings.growthRates));
}

TEST_F(Engine, EmptySampleIsRejected) {
  ModelBuilder m({1000, 1000}, {0, 0});
  auto ran = vlmtest::makeGenerator(1);
  TDemeCollection c;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(setupDemeCollectionFromSettings(c, m.settings, ran.get()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "TDemeCollection::create_lineagesNoRec() : Tree is empty \n");
}

// A destination list keeps its room (one entry per deme) through copies, even
// when it is empty: a deme without destinations under the first matrix of a
// copied collection must still take those of a later matrix.
TEST_F(Engine, CopiedEmptyDestinationListsKeepTheirRoom) {
  // Room is reserved but nothing is inserted, so a copy that looked at the entry count alone would
  // end up with no room.
  TSinkList empty;
  empty.reserve(2);
  TSinkList assigned;
  assigned = empty;
  TSinkList constructed(empty);
  // Assignment and copy construction are separate paths and both must carry the room over.
  for (TSinkList* l : {&assigned, &constructed}) {
    EXPECT_TRUE(l->insert(2.0f, 0));
    EXPECT_TRUE(l->insert(1.0f, 1));
    EXPECT_FALSE(l->insert(3.0f, 2));  // the room is one entry per deme, no more
    ASSERT_EQ(l->count, 2);
    // The lower rate, 1.0 for deme 1, comes ahead of the 2.0 inserted before it, so entries do not
    // stay in insertion order.
    EXPECT_EQ(l->items[0].deme, 1);
    EXPECT_EQ(l->items[1].deme, 0);
  }
}

}  // namespace
