// SFS output files: marginal, joint and multidimensional spectra as count
// files (".obs", read back by the observed-file reader) or relative values
// (".txt"), and in the file format of the dadi tool (".obsSFS": a line with
// the dimensions and "folded" / "unfolded", a line of values, a line of mask
// flags, 1 for a masked class).
//
// Every printer works on a copy where it folds or conditions: the container
// printed is never changed. A file is written whole under a temporary name and
// renamed when complete (appending adds to the file in place and cuts it back
// to its former length when a write fails); a failure is reported with the
// file name and makes the printer return false.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "sfs/afs.h"

// Common parameters of the printers.
struct TSFSPrintOptions {
  std::string dir;          // folder the files are written in
  std::string name;         // generic name starting every file name
  bool header = true;       // write the header lines
  bool isObs = true;        // counts (".obs", count format) or relative values (".txt")
  int numObs = 1;           // observations announced in the header
  bool printValues = true;  // non-count files: write the values (else labels only)
  bool oneObsPerFile = false;  // every file holds exactly one observation
  bool append = false;      // add to the files instead of replacing them
  int numDiscarded = 0;     // sites with multiple mutations left out (noted when non-zero)
  double lhood = 0;         // likelihood shown in the header
};

// Site counts of a simulated data set.
struct TSiteCounts {
  int64_t totNumSites = 0;          // simulated sites
  int64_t numPolymSites = 0;        // polymorphic sites
  int64_t numAscertainedSites = 0;  // ascertained sites (SNP ascertainment)
  int64_t numMultiAllelicSites = 0; // sites with more than two alleles
  int64_t numFixedAncestral = 0;    // sites whose ancestral allele is fixed in the sample
  int64_t numNoAncestral = 0;       // sites without the ancestral allele
};

// Writes text to path: under a temporary name renamed when complete, or
// appended (cut back on failure). Returns false after a message naming the file.
[[nodiscard]] bool writeSFSTextFile(std::string const& path, std::string const& text, bool append, std::ostream& err);

// Count format: a whole number without decimals, anything else with one.
std::string formatCount(double value);

// One marginal file per sampled pool (or deme) of the container.
[[nodiscard]] bool printAllPopAFS(AFS const& afs, TSFSPrintOptions const& p, TSFSDemes const& demes);
// One joint file per pair of sampled pools (or demes).
[[nodiscard]] bool printAllPairwiseAFS(AFS const& afs, TSFSPrintOptions const& p, TSFSDemes const& demes);
// The body of one marginal (i == j) or joint file.
void printJointAFS(AFS const& afs, std::ostream& os, int i, int j, int numDiscarded, bool header, bool isObs,
                   bool printValues);
// The multidimensional file (dadi: the dadi file format instead).
[[nodiscard]] bool printSFS(multiSFS const& sfs, TSFSPrintOptions const& p, bool dadi);
// dadi files of every sampled pool and of every pair of sampled pools.
[[nodiscard]] bool printAllPopAFS4dadi(AFS const& afs, TSFSPrintOptions const& p);
[[nodiscard]] bool printAllPairwiseAFS4dadi(AFS const& afs, TSFSPrintOptions const& p);
// The body of one dadi file.
void printJointAFS4dadi(AFS const& afs, std::ostream& os, int i, int j);
// "_numPolymSites.obs": the site counts of a simulated data set.
[[nodiscard]] bool printNumMonoAndPolymSites(TSiteCounts const& counts, TSFSPrintOptions const& p);

// The active expected spectra: the multidimensional ones with -u, else for MAF
// then DAF the marginal files (one pool only) and the joint files.
[[nodiscard]] bool outputExpectedSFS(TSFSPrintOptions const& p, bool dadi, TSFSDemes const& demes, AFS const* expMAF,
                                     AFS const* expDAF, multiSFS const* expMultiMAF, multiSFS const* expMultiDAF);
