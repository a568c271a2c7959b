#include "app/expected_sfs_mode.h"

#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "coalescent/deme_collection.h"
#include "coalescent/expected_sfs.h"
#include "coalescent/sfs_demes.h"
#include "estimation/expected_sfs.h"
#include "input/sim_settings.h"
#include "output/data_simulation.h"
#include "sfs/afs_output.h"
#include "sfs/lhood.h"
#include "sfs/obs_afs.h"

namespace {

// What the mode keeps from one iteration to the next.
struct TExpectedSFSRun {
  std::unique_ptr<TObsAFS> obs;
  std::unique_ptr<std::ofstream> lhoodFile;  // generic/generic.lhoods, one line per iteration
  std::unique_ptr<TExpectedSpectra> spectra;  // of the current iteration
  TExpectedSFSSimulation simulation;
};

ModeStatus readObserved(TExpectedSFSRun& run, TIteration& it, std::ostream& err) {
  TSimSettings const& settings = *it.settings;
  const TSFSDemes demes = sfsDemesOf(*it.demes);
  // The containers of this iteration (they fix the SFS pools the observed files are read for).
  run.spectra = std::make_unique<TExpectedSpectra>();
  if (!run.spectra->create(demes)) {
    err << "Exiting program!\n";
    return ModeStatus::Failed;
  }
  const std::string generic = settings.genericName.c_str();
  const std::string lhoodFileName = generic + "/" + generic + ".lhoods";
  // The file is one table for the whole run: its header comes with the first
  // iteration, every iteration then adds its line.
  const bool withHeader = !run.lhoodFile;
  if (!readObservedSFS(demes, generic, false, true, run.obs, run.lhoodFile, "", lhoodFileName, withHeader))
    return ModeStatus::Failed;
  return ModeStatus::Done;
}

ModeStatus computeExpected(TExpectedSFSRun& run, TIteration& it, std::ostream& err) {
  TSimSettings const& settings = *it.settings;
  TExpectedSpectra& spectra = *run.spectra;
  const int numSims = it.options->numSims;
  if (run.simulation.generateSFSPerSimulationVer2(settings, *it.demes, numSims, spectra, err) != 1) {
    (void)write_bad_param_file(settings, err);
    return ModeStatus::Failed;
  }
  if (settings.numChromStructures > 0 && settings.chromStructures[0].numBlocks > 0)
    AFS::mutRate = settings.chromStructures[0].blocks[0].mutRate;
  spectra.setNumSims(numSims);

  // The likelihood line of this iteration (a plain model has no parameter columns).
  std::ofstream& lhoods = *run.lhoodFile;
  double lhood = 0;
  if (TSimSettings::isMultiSFS)
    lhood = computeLHoodsFromMultiSFS(lhoods, false, *run.obs, spectra.expMultiMAF.get(), spectra.expMultiDAF.get());
  else
    lhood = computeLHoodsFromAFS(lhoods, false, *run.obs, spectra.expMAF.get(), spectra.expDAF.get());
  lhoods << "\n";
  lhoods.flush();
  if (!lhoods) {
    err << "Unable to write the likelihood file of model file \"" << settings.parFileName << "\"\n";
    return ModeStatus::Failed;
  }

  if (settings.outputExpectedSFS) {
    TSFSPrintOptions p;
    p.dir = settings.genericName.c_str();
    p.name = settings.genericName.c_str();
    p.isObs = false;
    p.header = it.isFirst();
    p.append = !it.isFirst();  // the iterations of a run follow one another in the same files
    p.lhood = lhood;
    if (!outputExpectedSFS(p, false, sfsDemesOf(*it.demes), spectra.expMAF.get(), spectra.expDAF.get(),
                           spectra.expMultiMAF.get(), spectra.expMultiDAF.get()))
      return ModeStatus::Failed;
  }
  return ModeStatus::Done;
}

}  // namespace

void addExpectedSFSMode(TRunModes& modes) {
  auto run = std::make_shared<TExpectedSFSRun>();
  modes.readObservedSFS = [run](TIteration& it, std::ostream&, std::ostream& err) {
    return readObserved(*run, it, err);
  };
  modes.expectedSFS = [run](TIteration& it, std::ostream&, std::ostream& err) {
    return computeExpected(*run, it, err);
  };
}
