// After the first genealogy, building genealogies allocates nothing: every
// array is sized at set-up and flushed, not freed, between genealogies.

#include <gtest/gtest.h>

#include <memory>

#include "coalescent/deme_collection.h"
#include "support/coalescent_model.h"
#include "support/allocation_counter.h"
#include "support/tree_checker.h"

namespace {

using vlmtest::EventLine;
using vlmtest::massMigration;
using vlmtest::ModelBuilder;
using vlmtest::Simulation;

TEST(Allocation, GenealogiesAfterTheFirstAllocateNothing) {
  if (!allocationCountingWorks()) GTEST_SKIP() << "allocation functions belong to the sanitizer runtime";
  TSimSettings::resetStaticsToDefaults();
  ModelBuilder m({2000, 1000, 4000}, {6, 6, 4});
  m.islandMatrix(0.001).growth(2, -0.0002).sampleAge(1, 200, 0.5);
  m.addMatrix({{0, 0.002, 0}, {0.002, 0, 0}, {0, 0, 0}});
  m.event(EventLine{.time = 300, .source = 0, .sink = 0, .newSize = 1.5, .matrix = 1});
  m.event(EventLine{.time = 400, .source = 2, .sink = 2, .newSize = 0.5, .instbot = true});
  m.event(massMigration(500, 2, 0, 0.5));
  m.event(massMigration(900, 1, 0, 1.0, 2.0));
  m.event(EventLine{.time = 1000, .source = 2, .sink = 2, .growthRate = 0, .keepGrowth = false, .nomig = true});
  m.event(massMigration(1100, 2, 0, 1.0));
  m.event(massMigration(1100, 1, 0, 1.0));
  Simulation sim(m, 21);
  ASSERT_TRUE(sim.ready);
  // The counter sees an allocation made while it counts.
  startCounting();
  auto control = std::make_unique<int>(1);
  ASSERT_EQ(stopCounting(), 1);

  int ok = 0;
  for (int rep = 0; rep < 3; ++rep) ok += sim.run() == 1;  // warm-up: the event log, first-use arrays
  startCounting();
  for (int rep = 0; rep < 300; ++rep) ok += sim.run() == 1;
  EXPECT_EQ(stopCounting(), 0);
  EXPECT_EQ(ok, 303);
  ASSERT_EQ(sim.run(), 1);
  EXPECT_TRUE(vlmtest::checkGenealogy(*sim.coll));
  TDemeCollection::freeStaticArrays();
}

}  // namespace
