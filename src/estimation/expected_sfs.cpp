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

  // Each batch's state is made and refilled by the thread that runs the
  // batch (the same thread at every call: the batches are spread over the
  // threads the same way each time), not by this one: its memory then comes
  // from that thread's heap. Made here for every batch, the states of batches
  // running side by side on two threads were interleaved in one heap, the
  // cache lines they shared moved between the cores while the batches ran,
  // and two threads spent about 5% more CPU time on the same genealogies.
  // Reading run and total from several threads at once is safe: nothing
  // writes them during the batches.
  const int failures = runBatches(numBatches, TSimSettings::numThreads, [&](int b) {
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
