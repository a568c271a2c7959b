// The expected SFS of a model by simulation: n genealogies without
// recombination in batches on OpenMP threads, each batch adding the branch
// lengths of its trees to its own spectra (coalescent/freq_data.h), the
// batches' spectra then summed in batch order on the calling thread. The same
// seed and number of batches give the same bits whatever the number of
// threads.
#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "coalescent/freq_data.h"

class TSimSettings;

class TExpectedSFSSimulation {
public:
  // Simulates numSims genealogies of the model of settings, whose deme
  // collection run has been set up from it (with the tree's leaves), and puts
  // the summed spectra in total (created beforehand for the run's samples;
  // reset here) with numSims recorded. Batches: planBatches(numSims, -B),
  // batch b drawing from ranGenArray[b]. Returns 1, or 0 after a message on
  // err when numSims < 1 or a genealogy of some batch failed (no spectrum is
  // then kept).
  [[nodiscard]] int generateSFSPerSimulationVer2(TSimSettings const& settings, TDemeCollection& run, int numSims,
                                                 TExpectedSpectra& total, std::ostream& err);

  // The batches of the last computation, in batch order.
  std::vector<std::unique_ptr<TFreqDataBatch>> batches;
};
