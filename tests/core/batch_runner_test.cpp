#include "core/batch_runner.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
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

// The workers' runner: every batch once, failures counted, and with several
// threads no batch on the calling thread (thread 0 of the team).
TEST(BatchRunnerOnWorkers, RunsEveryBatchOnceOffTheCallingThread) {
  for (int threads : {0, 1, 2, 3}) {
    for (int numBatches : {1, 2, 13}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, " << numBatches << " batches");
      std::vector<std::atomic<int>> runs(static_cast<size_t>(numBatches));
      std::vector<int> thread(static_cast<size_t>(numBatches), -1);
      const int failures = runBatchesOnWorkers(numBatches, threads, [&](int b) {
        runs[static_cast<size_t>(b)].fetch_add(1);
        thread[static_cast<size_t>(b)] = omp_get_thread_num();
        return b % 5 != 3;  // batches 3 and 8 fail
      });
      const bool inOrderOnCaller = threads == 1 || numBatches == 1;
      if (inOrderOnCaller) {
        EXPECT_EQ(failures, numBatches > 3 ? 1 : 0);
        for (int b = 0; b < numBatches; ++b) {
          EXPECT_EQ(runs[static_cast<size_t>(b)].load(), b <= 3 ? 1 : 0) << b;
          if (b <= 3) {
            EXPECT_EQ(thread[static_cast<size_t>(b)], 0) << b;
          }
        }
      } else {
        EXPECT_EQ(failures, numBatches / 5 + (numBatches % 5 > 3 ? 1 : 0));
        for (int b = 0; b < numBatches; ++b) {
          EXPECT_EQ(runs[static_cast<size_t>(b)].load(), 1) << b;
          if (omp_get_thread_limit() > batchThreadCount(threads)) {
            EXPECT_GT(thread[static_cast<size_t>(b)], 0) << b;
          }
        }
      }
    }
  }
}

// A worker that takes long leaves the remaining batches to the others: the
// batches are taken in batch order as workers come free, not dealt out in
// advance.
TEST(BatchRunnerOnWorkers, FreeWorkersTakeTheRemainingBatches) {
  if (omp_get_thread_limit() < 3) GTEST_SKIP() << "needs two workers beside the calling thread";
  std::vector<int> thread(6, -1);
  std::atomic<int> done{0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const int failures = runBatchesOnWorkers(6, 2, [&](int b) {
    thread[static_cast<size_t>(b)] = omp_get_thread_num();
    // Batch 0 waits until every other batch is done, which batches dealt out
    // in advance (0, 2, 4 to one worker) would never let happen.
    if (b != 0) {
      done.fetch_add(1);
      return true;
    }
    while (done.load() < 5)
      if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
  });
  EXPECT_EQ(failures, 0);
  for (int b = 1; b < 6; ++b) EXPECT_NE(thread[static_cast<size_t>(b)], thread[0]) << b;
}

}  // namespace
