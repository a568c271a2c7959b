// The site frequency spectra of the data sets of a data-simulation run
// (-d, -m): for each replicate, the spectra of the data set and of each of
// its bootstraps over sites (-b), written exactly as observed spectra are
// written, so that they can be given back to the estimation as observations,
// and the likelihood of each spectrum under itself (the largest any model
// can reach), which fills the run's ".lhoodObs" table.
//
// Spectrum m (1-based over the run: replicate r, bootstrap b, m =
// (numBoot + 1) r + 1 + b, b = 0 being the data set itself) is written
// either, with -j, alone in its job folder <output prefix>_<m>, under the
// model's generic name (one observation per file, ready for an estimation
// run in that folder), or appended to the run's files <output prefix>_...,
// which announce every spectrum of the run in their header.
//
// Nothing is left half-written: the files of a job folder are written in
// <folder>.part and the folder takes its name once they are complete; the
// files that gather the spectra of the whole run are written in
// <output prefix>.sfs.part and take their names (beside the project files)
// only when the run's last spectrum is written (commit). A failure names the
// file, removes what was not complete and ends the run.
//
// The bootstraps draw from the generator of the run's collection, on the
// calling thread, in replicate order: the spectra depend on the seed and the
// number of batches only, never on the number of threads.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "coalescent/deme_collection.h"
#include "core/random.h"
#include "input/sim_settings.h"
#include "mutation/polym_sites.h"
#include "mutation/sim_sfs.h"

class TReplicateSpectra {
public:
  // settings: the iteration's model; run: its collection, into which the
  // batches' state tables are merged; ran: the generator of the bootstraps.
  TReplicateSpectra(TSimSettings const& settings, TDemeCollection& run, GlobalRandom& ran, std::ostream& out,
                    std::ostream& err);
  ~TReplicateSpectra();
  TReplicateSpectra(TReplicateSpectra const&) = delete;
  TReplicateSpectra& operator=(TReplicateSpectra const&) = delete;

  // Whether the options and the model ask for spectra of the data sets:
  // -d or -m, DNA data written as SNPs (-s). Writes "Unable to compute SFS
  // without -s option" when spectra are asked for DNA data without -s, and a
  // note when the data are not DNA.
  static bool requested(TSimSettings const& settings, std::ostream& err);

  // Before the first replicate. mafLhoods and dafLhoods (either may be null)
  // receive one value per spectrum, numSims x (numBoot + 1) in all.
  void begin(int numSims, int numBoot, bool jobFolders, std::vector<double>* mafLhoods,
             std::vector<double>* dafLhoods);

  // The spectra of replicate `sim` (0-based) and of its bootstraps, from the
  // run collection's state tables and the replicate's site lists. Returns
  // false after a message (the run must end with exit code 1): states kept in
  // temporary files (-k too small), data that are not nucleotides, a file
  // that cannot be written.
  [[nodiscard]] bool writeReplicate(int sim, TPolymSiteLists const& lists, std::vector<int64_t> const& chromLengths,
                                    bool fromTempFiles);

  // After the last replicate: the files gathering the spectra of the run take
  // their names. Returns false after a message naming a file.
  [[nodiscard]] bool commit();
  // Removes what is not complete (a run that stops).
  void discard();

  bool sfsWritten = false;  // at least one spectrum has been written
  TSimulatedSFS sfs;        // the spectra of the current data set or bootstrap

private:
  [[nodiscard]] bool writeSpectrum(int sim, int boot);
  [[nodiscard]] bool printSpectra(std::string const& dir, std::string const& name, bool first, bool jobFolder);
  void computeLikelihoods(int index, int sim, int boot);
  [[nodiscard]] bool moveFolder(std::string const& from, std::string const& to);

  TSimSettings const& settings_;
  TDemeCollection& run_;
  GlobalRandom& ran_;
  std::ostream& out_;
  std::ostream& err_;
  int numSims_ = 0;
  int numBoot_ = 0;
  bool jobFolders_ = false;
  std::vector<double>* mafLhoods_ = nullptr;  // NOT OWNED
  std::vector<double>* dafLhoods_ = nullptr;  // NOT OWNED
  std::string runStage_;       // folder gathering the run's files until commit (empty when none)
  std::string jobStage_;       // job folder being written (empty when none)
};
