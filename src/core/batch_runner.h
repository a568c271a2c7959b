// Batches of independent simulations on OpenMP threads, shared by every driver
// (data sets, expected spectra, likelihood evaluations).
//
// The rules every driver keeps:
//   - A run of n work units (chromosomes, genealogies) is cut into at most B
//     batches by planBatches; batch b always draws from ranGenArray[b],
//     whichever thread runs it.
//   - Each batch owns the working state it mutates (its deme collection, its
//     spectra, its records). The driver makes that state once per run or per
//     evaluation and resets it between work units; the settings are shared
//     read-only.
//   - runBatchesOnWorkers only runs the batches. Failures leave the parallel region as
//     values. The driver merges the batches' results afterwards, on the
//     calling thread and in batch order, never in completion order: the same
//     seed and number of batches then give the same bits whatever the number
//     of threads.
#pragma once

#include <omp.h>

#include <atomic>
#include <vector>

// Work units [first, last) of one batch.
struct TBatchRange {
  int first = 0;
  int last = 0;

  int size() const { return last - first; }
};

// The batches of a run of numUnits work units in at most numBatches batches:
// min(numUnits, numBatches) batches of numUnits / B units each, the last one
// taking the remainder (100000 units in 12 batches: 11 of 8333, one of 8337).
// Empty when numUnits or numBatches is below 1.
std::vector<TBatchRange> planBatches(int numUnits, int numBatches);

// Threads used for numThreads (-c): 0 lets the OpenMP runtime choose.
int batchThreadCount(int numThreads);
// The calling thread's number in the runBatchesOnWorkers region it runs in:
// 1 .. batchThreadCount (0 for the calling thread, which runs batches only
// with one thread or when the runtime gives fewer threads), and 0 outside a
// parallel region.
int batchThreadIndex();

// The batches in order on the calling thread, stopping at the first failure:
// the one-thread path of the runner. Returns 1 after a failure, else 0.
template <class Work>
[[nodiscard]] int runBatchesInOrder(int numBatches, Work const& work) {
  for (int b = 0; b < numBatches; ++b)
    if (!work(b)) return 1;
  return 0;
}

// Runs work(b) for every batch b of [0, numBatches); work returns true on
// success. With one thread (or one batch) the batches run in order on the
// calling thread and the first failure stops the run. With several threads
// the calling thread runs no batch: it starts numThreads workers (at most one
// per batch) and waits for them; all the batches run. Each worker takes the
// next batch not yet started, in batch order, so a worker held up (by another
// process on a shared machine, or by longer genealogies) leaves more of the
// batches to the others instead of keeping them waiting. The calling thread
// waits by sleeping: with a team larger than the cores the GNU OpenMP runtime
// lets every thread of the run wait almost without spinning.
//   - In an estimation (a likelihood evaluation per call, many calls in a
//     row) the two threads of a 2-thread run spun about 3% of the CPU time
//     away, waiting for each other at every evaluation, when the calling
//     thread worked too; and the batches' state lives in the workers' heaps,
//     never beside what the calling thread rebuilds and frees between calls.
//   - In a data run the threads idle between the parallel parts (before and
//     after the batches, between the groups of lines the writer fills side
//     by side) spun up to a third of the CPU time of a 2-thread run away
//     (n = 1000, 100 chromosomes), taking a core from the calling thread and
//     from the project's write-behind thread.
// The calling thread joins in when the runtime gives fewer threads. Returns
// the number of batches that failed.
template <class Work>
[[nodiscard]] int runBatchesOnWorkers(int numBatches, int numThreads, Work const& work) {
  if (numBatches <= 0) return 0;
  if (numThreads == 1 || numBatches == 1) return runBatchesInOrder(numBatches, work);
  const int threads = batchThreadCount(numThreads);
  const int workers = threads < numBatches ? threads : numBatches;
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
#pragma omp parallel num_threads(workers + 1) default(none) shared(work, numBatches, workers, next, failures)
  {
    if (omp_get_thread_num() > 0 || omp_get_num_threads() <= workers)
      for (int b = next.fetch_add(1, std::memory_order_relaxed); b < numBatches;
           b = next.fetch_add(1, std::memory_order_relaxed))
        if (!work(b)) failures.fetch_add(1, std::memory_order_relaxed);
  }
  return failures.load();
}
