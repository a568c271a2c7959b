/*
 * Builds genealogies without recombination one after another and adds each one's branch lengths to
 * a batch's expected spectra. A batch is prepared once and then loops: the collection is set up,
 * the tree built, its root checked, the spectra closed for that tree and the collection reset for
 * the next. The spectra are fed either at each join, through sfsAtJoins, or from the finished
 * tree; prepare and the generating function choose by the same condition and must stay in step, or
 * a tree would be counted twice or not at all.
 */
#include "coalescent/freq_data.h"

#include <iostream>

#include "core/errors.h"
#include "core/messages.h"
#include "core/random.h"
#include "input/sim_settings.h"

bool rootHoldsEverySample(TTree const& tree, TMessageSink& messages) {
  if (tree.root && tree.root->numDescendants == tree.numLeaves) return true;
  messages.error() << "TSimSettings::generateTreeAndUpdateSFSFast: MRCA has a different number of descendents ("
                   << (tree.root ? tree.root->numDescendants : 0) << ") than the sum of sample sizes (" << tree.numLeaves
                   << ")\n"
                   << std::endl;
  return false;
}

int generateTreeAndUpdateSFSFast(TDemeCollection& collection, TExpectedSpectra& spectra, TSimSettings const& settings) {
  collection.resetIniNumLineagesAndNumGrowingDemes();
  (void)collection.initialize_growth_rates(settings.growthRates);
  const bool afterTree = TSimSettings::SNPascertainment || spectra.isPooled();
  const int status = TSimSettings::isPopGrowthInParFile || afterTree
                         ? collection.buildTreeNoRecContinousTimeForFreqData()
                         : collection.buildTreeNoRecContinousTimeForFreqDataMigrNoExpGrowth();
  if (status != 1) {
    // Any status but 1 is a failure, and its negated value is printed as the step count: -500
    // prints 500.
    collection.messages->error() << "Num. steps in coalescent process: " << -status << "\n" << std::endl;
    return VLM_FAILED(0);
  }
  TTree& tree = collection.tree;
  if (TSimSettings::SNPascertainment)
    spectra.addAscertainedTree(collection, TSimSettings::ascertainedDeme, TSimSettings::ascertainedSize);
  else if (afterTree)
    spectra.addTree(tree.root, tree.numLeaves);
  // The root's numDescendants is filled by the spectra's updates, so this test must follow them.
  if (!rootHoldsEverySample(tree, *collection.messages)) return VLM_FAILED(0);
  spectra.endTree();
  collection.reset(settings.demeSizes, settings.growthRates);
  return 1;
}

void TFreqDataBatch::prepare(TDemeCollection const& run, TExpectedSpectra const& layout, GlobalRandom* generator) {
  collection = run;
  collection.ranGen = generator;
  spectra = layout;
  spectra.reset();
  spectra.prepareLeaves(collection.tree);
  // Spectra made after the tree (ascertainment, pooled) need no update at each join.
  collection.sfsAtJoins = TSimSettings::SNPascertainment || spectra.isPooled() ? nullptr : &spectra;
}

int TFreqDataBatch::performSimsInThreadNoRec(TSimSettings const& settings, int numSims) {
  for (int s = 0; s < numSims; ++s)
    if (generateTreeAndUpdateSFSFast(collection, spectra, settings) != 1) return VLM_FAILED(0);
  return 1;
}
