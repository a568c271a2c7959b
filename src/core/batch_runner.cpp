/*
 * Cuts a run into contiguous batches and answers thread questions from the OpenMP runtime.
 */
#include "core/batch_runner.h"

#include <omp.h>

#include <cstddef>

std::vector<TBatchRange> planBatches(int numUnits, int numBatches) {
  std::vector<TBatchRange> plan;
  if (numUnits <= 0 || numBatches <= 0) return plan;
  // Capping b at numUnits keeps k at least 1, so no batch is empty: 3 units in 8 batches give
  // three of one.
  const int b = numUnits < numBatches ? numUnits : numBatches;
  const int k = numUnits / b;
  plan.resize(static_cast<std::size_t>(b));
  for (int i = 0; i < b; ++i) {
    plan[static_cast<std::size_t>(i)].first = i * k;
    plan[static_cast<std::size_t>(i)].last = i == b - 1 ? numUnits : (i + 1) * k;
  }
  return plan;
}

int batchThreadCount(int numThreads) { return numThreads > 0 ? numThreads : omp_get_max_threads(); }

int batchThreadIndex() { return omp_get_thread_num(); }
