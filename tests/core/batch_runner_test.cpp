#include "core/batch_runner.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <utility>
#include <vector>

namespace {

struct PlanCase {
  int units;
  int batches;
  std::vector<std::pair<int, int>> ranges;
};

TEST(BatchPlan, CoversEveryUnitOnceInOrder) {
  const PlanCase cases[] = {
      {10, 12, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}}},
      {25, 12, {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}, {10, 12}, {12, 14}, {14, 16}, {16, 18}, {18, 20}, {20, 22},
                {22, 25}}},
      {100, 3, {{0, 33}, {33, 66}, {66, 100}}},
      {1, 5, {{0, 1}}},
      {7, 1, {{0, 7}}},
      {0, 12, {}},
      {5, 0, {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.units << " units in " << c.batches << " batches");
    const std::vector<TBatchRange> plan = planBatches(c.units, c.batches);
    ASSERT_EQ(plan.size(), c.ranges.size());
    for (size_t b = 0; b < plan.size(); ++b) {
      EXPECT_EQ(plan[b].first, c.ranges[b].first);
      EXPECT_EQ(plan[b].last, c.ranges[b].second);
    }
  }
}

TEST(BatchPlan, LastBatchTakesTheRemainder) {
  const std::vector<TBatchRange> plan = planBatches(1000, 12);
  ASSERT_EQ(plan.size(), 12u);
  for (size_t b = 0; b + 1 < plan.size(); ++b) EXPECT_EQ(plan[b].size(), 83);
  EXPECT_EQ(plan.back().size(), 87);
}

// Every batch runs exactly once, whatever the number of threads; failures are counted.
TEST(BatchRunner, RunsEveryBatchOnceAndCountsFailures) {
  for (int threads : {0, 1, 2, 4}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    std::vector<std::atomic<int>> runs(13);
    const int failures = runBatches(13, threads, [&](int b) {
      runs[static_cast<size_t>(b)].fetch_add(1);
      return b % 5 != 3;  // batches 3 and 8 fail
    });
    if (threads == 1) {
      // One thread stops at the first failure.
      EXPECT_EQ(failures, 1);
      for (int b = 0; b < 13; ++b) EXPECT_EQ(runs[static_cast<size_t>(b)].load(), b <= 3 ? 1 : 0) << b;
    } else {
      EXPECT_EQ(failures, 2);
      for (auto const& r : runs) EXPECT_EQ(r.load(), 1);
    }
  }
}

// With several threads asked for, the batches are spread cyclically over the
// threads (thread t runs t, t + T, ...), so equal batches keep every thread busy.
TEST(BatchRunner, SpreadsBatchesCyclicallyOverThreads) {
  std::vector<int> thread(8, -1);
  const int failures = runBatches(8, 2, [&](int b) {
    thread[static_cast<size_t>(b)] = omp_get_thread_num();
    return true;
  });
  EXPECT_EQ(failures, 0);
  for (int b = 0; b < 8; ++b) EXPECT_EQ(thread[static_cast<size_t>(b)], b % 2) << b;
}

}  // namespace
