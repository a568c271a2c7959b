#include "estimation/expected_sfs.h"

#include <ostream>

#include "core/batch_runner.h"
#include "core/errors.h"
#include "core/random.h"
#include "input/sim_settings.h"

int TExpectedSFSSimulation::generateSFSPerSimulationVer2(TSimSettings const& settings, TDemeCollection& run,
                                                         int numSims, TExpectedSpectra& total, std::ostream& err) {
  total.reset();
  if (numSims < 1) {
    err << "Expected SFS of model file \"" << settings.parFileName << "\": the number of simulations (-n) is "
        << numSims << ", at least 1 is needed\n";
    return VLM_FAILED(0);
  }
  VLM_CHECK_MSG(ranGenArray != nullptr, "expected SFS without batch generators");
  // The split follows this call's number of simulations (never a split kept
  // from an earlier call).
  const std::vector<TBatchRange> plan = planBatches(numSims, TSimSettings::numBatches);
  const int numBatches = static_cast<int>(plan.size());
  run.prepareForReplicate();
  if (batches.size() != plan.size()) batches.resize(plan.size());

  // Each batch's state is made and refilled by the worker that runs the
  // batch, not by this thread, which runs no batch (runBatchesOnWorkers): its
  // memory then comes from a worker's heap, away from the model this thread
  // rebuilds between calls. Made here for every batch, the states of batches
  // running side by side were interleaved in one heap, the cache lines they
  // shared moved between the cores while the batches ran, and two threads
  // spent about 5% more CPU time on the same genealogies. Which worker runs a
  // batch changes nothing in its results: the batch draws from its own
  // generator into its own spectra. Reading run and total from several
  // threads at once is safe: nothing writes them during the batches.
  const int failures = runBatchesOnWorkers(numBatches, TSimSettings::numThreads, [&](int b) {
    auto& batch = batches[static_cast<size_t>(b)];
    if (!batch) batch = std::make_unique<TFreqDataBatch>();
    batch->prepare(run, total, ranGenArray[b]);
    batch->collection.batchNumber = b;
    return batch->performSimsInThreadNoRec(settings, plan[static_cast<size_t>(b)].size()) == 1;
  });
  if (failures > 0) {
    err << "Expected SFS of model file \"" << settings.parFileName << "\" not computed: " << failures
        << (failures == 1 ? " batch" : " batches") << " of genealogies could not be completed\n";
    return VLM_FAILED(0);
  }
  // Batch order, on this thread: the sums do not depend on which thread ran what.
  for (auto const& batch : batches) total.add(batch->spectra);
  total.setNumSims(numSims);
  return 1;
}
