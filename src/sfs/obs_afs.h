// Observed site frequency spectra: the ".obs" files beside the model, read
// into one container per observation (data set).
//
// File layout (the count files the SFS writers produce with their header):
//   line 1: the number of observations, then any text;
//   marginal / pooled files: a label line, then one line per observation with
//     n + 1 counts (minor-allele files: n / 2 + 1 or n + 1, the classes beyond
//     n / 2 being 0);
//   joint files (pools a > b): a label line, then per observation n_a + 1 rows,
//     each a row label and n_b + 1 counts;
//   multidimensional files: a line with the number of pools and their sample
//     sizes, then one line per observation with every entry in flat order.
// Counts are finite numbers of at least 0 (half counts allowed). A file that
// disagrees with the model's pools, holds too few or too many lines or values,
// or anything but counts is refused with a message naming the file and line:
// observed files are outside input and are never read past their arrays.
#pragma once

#include <fstream>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "sfs/afs.h"

// ---- text parsers (no file access; messages go to err) ----

// The observations of a marginal or pooled file for a spectrum of n genes:
// each becomes n + 1 counts. Returns false after a message.
[[nodiscard]] bool parseObsMarginalText(std::string const& text, std::string const& fileName, int n, bool isMAF,
                                        std::vector<std::vector<double>>& observations, std::ostream& err);
// The observations of a joint file, rows: na + 1 classes of the higher pool,
// columns: nb + 1; each becomes a row-major matrix.
[[nodiscard]] bool parseObsJointText(std::string const& text, std::string const& fileName, int na, int nb,
                                     std::vector<std::vector<double>>& observations, std::ostream& err);
// The observations of a multidimensional file whose pools must be poolSizes.
[[nodiscard]] bool parseObsMultiText(std::string const& text, std::string const& fileName,
                                     std::vector<int> const& poolSizes, std::vector<std::vector<double>>& observations,
                                     std::ostream& err);

// The whole file as text; false when it cannot be opened or read.
[[nodiscard]] bool readWholeFile(std::string const& fileName, std::string& text);

// Ascertainment infix of every SFS file name: "-asc<size>" under SNP ascertainment, else "".
std::string ascertainmentInfix();

class TObsAFS {
public:
  std::vector<AFS> obsMAF;             // one per observation; empty when no MAF data were read
  std::vector<AFS> obsDAF;             // one per observation; empty when no DAF data were read
  std::vector<multiSFS> obsMultiDAF;   // one per observation; empty when none
  std::vector<multiSFS> obsMultiMAF;   // one per observation; empty when none
  int numObs = 0;                      // observations of the last data read

  // Marginal (one pool) or joint (several pools) files of the model's pools.
  // path: folder and generic name. Returns false after a message.
  [[nodiscard]] bool readObsAFS(std::string const& path, TSFSDemes const& demes, bool isMAF);
  // The pooled file (one spectrum of all samples).
  [[nodiscard]] bool readPooledObsAFS(std::string const& path, TSFSDemes const& demes, bool isMAF);
  // The multidimensional file.
  [[nodiscard]] bool readObsMultiSFS(std::string const& path, TSFSDemes const& demes, bool isMAF);

  // Where the observations of one kind go.
  std::vector<AFS>& afsOf(bool isMAF) { return isMAF ? obsMAF : obsDAF; }
  std::vector<multiSFS>& multiOf(bool isMAF) { return isMAF ? obsMultiMAF : obsMultiDAF; }

  // Number of the pool in file names: the pool itself when the model names
  // pools, else the number of the (single) deme that forms it.
  static int fileNumberOfPool(TSFSDemes const& demes, int pool);
};

// Reads the observed spectra the run needs (MAF then DAF, pooled,
// multidimensional or per pool by the options) from files named after
// genericName ("../" first when inSubFolder), when computeLhood is set; creates
// the likelihood file lhoodFileName when lhoodFile is null and, with
// computeLhood and withHeader, writes its header line: leadingColumns (the
// parameter columns of the caller, tab-separated, may be empty), then a
// likelihood column per observation. A caller that re-reads the data for every
// iteration of one table asks for the header once. Returns false after a
// message when data are missing or malformed.
[[nodiscard]] bool readObservedSFS(TSFSDemes const& demes, std::string const& genericName, bool inSubFolder,
                                   bool computeLhood, std::unique_ptr<TObsAFS>& obs,
                                   std::unique_ptr<std::ofstream>& lhoodFile, std::string const& leadingColumns,
                                   std::string const& lhoodFileName, bool withHeader = true);
