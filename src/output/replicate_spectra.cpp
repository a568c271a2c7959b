/*
 * Turns the site lists of each replicate into spectra, prints them into staging folders and stores
 * the likelihood of each spectrum under itself. begin() sets the run's dimensions, then
 * writeReplicate() goes through the data set and its bootstraps, passing each to writeSpectrum(),
 * which prints it and then computes its likelihood. These steps share sfs, which holds the spectra
 * of one data set at a time, so both must be done before the sites are resampled. runStage_ and
 * jobStage_ name the folders still incomplete: commit() empties the first, discard() and the
 * destructor remove what is left.
 */
#include "output/replicate_spectra.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "coalescent/sfs_demes.h"
#include "core/errors.h"
#include "core/my_string.h"
#include "sfs/afs_output.h"
#include "sfs/lhood.h"

namespace {

// Site totals of every spectrum of an observed container, as the observed-file
// reader notes them: all its sites, and those outside the monomorphic class.
void noteObservedSites(AFS& afs) {
  afs.totObsNumSites.create(afs.numPools);
  afs.totObsNumPolymSites.create(afs.numPools);
  for (int i = 0; i < afs.numPools; ++i) {
    for (int j = 0; j <= i; ++j) {
      double const* v = afs.cell(i, j);
      const size_t n = afs.cellSize(i, j);
      double total = 0;
      for (size_t k = 0; k < n; ++k) total += v[k];
      afs.totObsNumSites[i][j] = total;
      // Entry 0 is the monomorphic class, so a cell must have at least one entry: {90, 6, 4} gives
      // 100 sites, 10 of them polymorphic.
      afs.totObsNumPolymSites[i][j] = total - v[0];
    }
  }
}

// Log likelihood of observed counts under expected values equal to them.
double selfLikelihood(AFS const& counts) {
  // Folding and site totals change this copy only; the caller's spectrum stays as it was printed.
  AFS obs(counts);
  if (AFS::foldedSFS && !obs.isMAF) {
    // As the observed-file reader sees a folded derived-allele file.
    obs.fold1POPAFS();
    obs.fold2POPAFS();
  }
  // Summed after any folding, so that the totals describe the cells the likelihood is computed on.
  noteObservedSites(obs);
  AFS expected(counts);
  expected.setExpJointAFStoObs();
  return expected.computeTotLogLHood(obs);
}

double selfLikelihood(multiSFS const& counts) {
  multiSFS obs(counts);
  obs.noteObservedEntries();
  if (TSimSettings::noSingleton) obs.identifySingletonEntries();
  multiSFS expected(counts);
  // obs must be fully prepared by now: the expected spectrum is set from it and then compared with
  // it.
  expected.setExpJointAFStoObs(obs);
  return expected.computeLhood(obs, true);
}

// The base name of a path: what follows its last "/".
std::string baseName(std::string const& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool makeFolder(std::string const& path, std::ostream& err) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  // create_directories also returns false, without an error, when the folder already exists; only
  // false together with an error is a failure.
  if (!std::filesystem::create_directories(path, ec) && ec) {
    err << "Unable to create folder \"" << path << "\" (" << ec.message() << ")\n";
    return VLM_FAILED(false);
  }
  return true;
}

}  // namespace

TReplicateSpectra::TReplicateSpectra(TSimSettings const& settings, TDemeCollection& run, GlobalRandom& ran,
                                     std::ostream& out, std::ostream& err)
    : settings_(settings), run_(run), ran_(ran), out_(out), err_(err) {}

TReplicateSpectra::~TReplicateSpectra() { discard(); }

bool TReplicateSpectra::requested(TSimSettings const& settings, std::ostream& err) {
  if (!TSimSettings::compMAF && !TSimSettings::compDAF) return false;
  if (settings.numChromStructures < 1 || settings.chromStructures.count < 1 ||
      settings.chromStructures[0].mixedDataTypes)
    return false;
  const int type = settings.modelDataType;
  if (TSimSettings::OUTPUT_DNA_AS_SNP) {
    if (type == DNA || type == SNP) return true;
    err << "The SFS of simulated data (-d, -m) needs DNA data: no SFS is written for this model\n";
    return false;
  }
  // Without -s no type gets spectra; an SNP model is turned down without a message.
  if (type != SNP) err << "Unable to compute SFS without -s option" << "\n";
  return false;
}

// The vectors are kept by pointer and are not resized here, so the caller sizes them beforehand
// and keeps them alive through the last replicate. The stage names are cleared without removing
// their folders: an earlier run must have been committed or discarded first.
void TReplicateSpectra::begin(int numSims, int numBoot, bool jobFolders, std::vector<double>* mafLhoods,
                              std::vector<double>* dafLhoods) {
  numSims_ = numSims;
  numBoot_ = numBoot;
  jobFolders_ = jobFolders;
  mafLhoods_ = mafLhoods;
  dafLhoods_ = dafLhoods;
  sfsWritten = false;
  runStage_.clear();
  jobStage_.clear();
}

bool TReplicateSpectra::writeReplicate(int sim, TPolymSiteLists const& lists, std::vector<int64_t> const& chromLengths,
                                       bool fromTempFiles) {
  if (fromTempFiles) {
    err_ << "Unable to compute SFS for such a large number (" << lists.totalSites() << ") of polymorphic sites.\n"
         << "Try to increase the no. of sites to keep in memory (-k option = "
         << TSimSettings::numPolSitesToKeepInMemory << ", now) to match this number.\n"
         << "Skipping writing of SFS files." << "\n";
    return VLM_FAILED(false);
  }
  sfs.createPolymPosVector(lists, chromLengths);
  for (int b = 0; b <= numBoot_; ++b) {
    if (!sfs.computeObsMAFSandDAFS(run_, lists, err_)) return VLM_FAILED(false);
    if (!writeSpectrum(sim, b)) return VLM_FAILED(false);
    // No resampling follows the last spectrum, so the generator makes no unused draws: with 2
    // bootstraps, 3 spectra are written and the sites are resampled twice.
    if (b < numBoot_) sfs.updateBootPolymPosVector(ran_);
  }
  sfsWritten = true;
  return true;
}

bool TReplicateSpectra::writeSpectrum(int sim, int boot) {
  // With 2 bootstraps, the data set of replicate 1 has m = 3 * 1 + 1 + 0 = 4: it goes to job
  // folder "_4" and its likelihood to index 3.
  const int m = (numBoot_ + 1) * sim + 1 + boot;  // this spectrum's number in the run, from 1
  const std::string prefix = settings_.outputPrefix.c_str();
  const bool first = sim == 0 && boot == 0;
  if (jobFolders_) {
    const std::string folder = prefix + "_" + std::to_string(m);
    // Recorded before the folder is made, so that discard() finds it whichever of the next steps
    // fails.
    jobStage_ = folder + ".part";
    if (!makeFolder(jobStage_, err_)) return VLM_FAILED(false);
    if (!printSpectra(jobStage_, settings_.genericName.c_str(), first, true)) return VLM_FAILED(false);
    if (!moveFolder(jobStage_, folder)) return VLM_FAILED(false);
    jobStage_.clear();
  } else {
    // The run's folder is made for the very first spectrum only; later ones append to its files,
    // so replicate 0 must be written first.
    if (first) {
      runStage_ = prefix + ".sfs.part";
      if (!makeFolder(runStage_, err_)) return VLM_FAILED(false);
    }
    if (!printSpectra(runStage_, baseName(prefix), first, false)) return VLM_FAILED(false);
  }
  computeLikelihoods(m - 1, sim, boot);
  return true;
}

bool TReplicateSpectra::printSpectra(std::string const& dir, std::string const& name, bool first, bool jobFolder) {
  TSFSPrintOptions p;
  p.dir = dir;
  p.name = name;
  // A job folder's files start afresh with their own header; the run's files get one header, from
  // the first spectrum, and are appended to afterwards.
  p.header = jobFolder || first;
  p.isObs = true;
  // The whole run's count, since the header is written before the later spectra exist: 10
  // replicates with 2 bootstraps announce 30.
  p.numObs = numSims_ * (numBoot_ + 1);
  p.printValues = true;
  p.oneObsPerFile = jobFolder;
  p.append = !jobFolder && !first;
  const TSFSDemes demes = sfsDemesOf(run_);

  // The multidimensional form takes precedence over the pooled one, and either replaces the
  // separate spectra below. A null pointer means that kind was not computed and is skipped.
  if (TSimSettings::isMultiSFS) {
    for (multiSFS const* spectra : {sfs.simMultiMAF.get(), sfs.simMultiDAF.get()})
      if (spectra && !printSFS(*spectra, p, false)) return VLM_FAILED(false);
    return true;
  }
  if (TSimSettings::computePooledSFS) {
    for (AFS const* spectra : {sfs.simPooledMAF.get(), sfs.simPooledDAF.get()})
      if (spectra && !printAllPopAFS(*spectra, p, demes)) return VLM_FAILED(false);
    return true;
  }
  // The site counts once per spectrum, whichever kinds are written.
  TSiteCounts counts;
  counts.totNumSites = sfs.totNumSites;
  counts.numPolymSites = sfs.numUsedSites;
  for (int64_t k : sfs.usedSites)
    if (sfs.siteFlags[static_cast<size_t>(k)] & TSimulatedSFS::kAscertained) ++counts.numAscertainedSites;
  counts.numMultiAllelicSites = sfs.numMultiAllelicSites;
  counts.numFixedAncestral = sfs.numFixedAncestralSites;
  counts.numNoAncestral = sfs.numNoAncestralSites;
  if ((sfs.simMAF || sfs.simDAF) && !printNumMonoAndPolymSites(counts, p)) return VLM_FAILED(false);
  for (AFS const* spectra : {sfs.simMAF.get(), sfs.simDAF.get()}) {
    if (!spectra) continue;
    if (!printAllPopAFS(*spectra, p, demes) || !printAllPairwiseAFS(*spectra, p, demes)) return VLM_FAILED(false);
  }
  return true;
}

void TReplicateSpectra::computeLikelihoods(int index, int sim, int boot) {
  const bool multi = TSimSettings::isMultiSFS;
  // Same choice of spectra as in printSpectra(), so that the likelihood belongs to what was
  // printed.
  AFS const* maf = TSimSettings::computePooledSFS ? sfs.simPooledMAF.get() : sfs.simMAF.get();
  AFS const* daf = TSimSettings::computePooledSFS ? sfs.simPooledDAF.get() : sfs.simDAF.get();
  double mafLhood = 0;
  double dafLhood = 0;
  const bool hasMAF = multi ? sfs.simMultiMAF != nullptr : maf != nullptr;
  const bool hasDAF = multi ? sfs.simMultiDAF != nullptr : daf != nullptr;
  if (hasMAF) mafLhood = multi ? selfLikelihood(*sfs.simMultiMAF) : selfLikelihood(*maf);
  if (hasDAF) dafLhood = multi ? selfLikelihood(*sfs.simMultiDAF) : selfLikelihood(*daf);
  const auto at = static_cast<size_t>(index);
  // An index past the end of the table is dropped; the table is not grown.
  if (hasMAF && mafLhoods_ && at < mafLhoods_->size()) (*mafLhoods_)[at] = mafLhood;
  if (hasDAF && dafLhoods_ && at < dafLhoods_->size()) (*dafLhoods_)[at] = dafLhood;
  if (!consoleOutput) return;
  // Bootstrap likelihoods go to the tables only; the console shows just the bootstrap's number.
  if (boot == 0) {
    out_ << "\nObs " << sim + 1;
    if (hasMAF) out_ << (multi ? "\tObs MSFS Lhood = " : "\tObs MAF Lhood = ") << mafLhood;
    if (hasDAF) out_ << (multi ? "\tObs DSFS Lhood = " : "\tObs DAF Lhood = ") << dafLhood << "\t";
    out_ << "\n";
  } else {
    out_ << "\tBootstrap " << boot << "\n";
  }
}

bool TReplicateSpectra::moveFolder(std::string const& from, std::string const& to) {
  std::error_code ec;
  std::filesystem::remove_all(to, ec);  // a job folder of an earlier run of the same model
  // A folder cannot be renamed onto one that still holds files, so a failed removal above is
  // reported here.
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    err_ << "Unable to write folder \"" << to << "\" (" << std::strerror(errno) << ")\n";
    return VLM_FAILED(false);
  }
  return true;
}

bool TReplicateSpectra::commit() {
  if (runStage_.empty()) return true;
  // For "out/model.sfs.part" this is "out"; without a "/" it is empty and the files land in the
  // current folder.
  const std::filesystem::path target = std::filesystem::path(runStage_).parent_path();
  std::error_code ec;
  for (auto const& entry : std::filesystem::directory_iterator(runStage_, ec)) {
    const std::filesystem::path to = target / entry.path().filename();
    // Replaces a file of the same name from an earlier run. On failure runStage_ stays set, so
    // discard() still removes the files not yet moved.
    if (std::rename(entry.path().c_str(), to.c_str()) != 0) {
      err_ << "Unable to write file \"" << to.string() << "\" (" << std::strerror(errno) << ")\n";
      return VLM_FAILED(false);
    }
  }
  // A folder that cannot be opened gives an empty loop, so the error is tested after it.
  if (ec) {
    err_ << "Unable to read folder \"" << runStage_ << "\" (" << ec.message() << ")\n";
    return VLM_FAILED(false);
  }
  std::filesystem::remove_all(runStage_, ec);
  runStage_.clear();
  return true;
}

void TReplicateSpectra::discard() {
  std::error_code ec;
  if (!runStage_.empty()) std::filesystem::remove_all(runStage_, ec);
  if (!jobStage_.empty()) std::filesystem::remove_all(jobStage_, ec);
  runStage_.clear();
  jobStage_.clear();
}
