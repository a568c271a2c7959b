// Genealogies for expected spectra (the FREQ data type and every likelihood
// evaluation): trees without recombination built on the frequency-data path,
// each adding its branch lengths to a batch's spectra. No mutation is placed
// and nothing is written.
#pragma once

#include "coalescent/deme_collection.h"
#include "coalescent/expected_sfs.h"

class GlobalRandom;
class TSimSettings;
class TMessageSink;

// A tree whose root does not hold every sampled gene would add a spectrum of
// part of the sample: false after a message to `messages`. Reads the root's
// descendant count, set by the spectra's updates of the tree.
[[nodiscard]] bool rootHoldsEverySample(TTree const& tree, TMessageSink& messages);

// One genealogy of collection with its contribution to spectra, then the
// collection reset for the next one (sizes and growth rates of settings; the
// growth rates in force at time 0 apply to every genealogy). Returns 1, or 0
// after a message on the error stream when the genealogy cannot be completed
// or its root does not hold every sampled gene.
[[nodiscard]] int generateTreeAndUpdateSFSFast(TDemeCollection& collection, TExpectedSpectra& spectra,
                                               TSimSettings const& settings);

// The working state of one batch: a copy of the run's deme collection with
// its own tree, spectra and generator. Made once per computation (prepare),
// reset between genealogies; nothing in it is shared with another batch.
class TFreqDataBatch {
public:
  TDemeCollection collection;
  TExpectedSpectra spectra;

  // Copies the run's collection and the layout of its spectra (zeroed) and
  // binds the generator. Reads run and layout only: the batches of a
  // computation may be prepared side by side, each on the thread that runs it.
  void prepare(TDemeCollection const& run, TExpectedSpectra const& layout, GlobalRandom* generator);
  // numSims genealogies into this batch's spectra. Returns 1, or 0 at the
  // first genealogy that fails (after its message).
  [[nodiscard]] int performSimsInThreadNoRec(TSimSettings const& settings, int numSims);
};
