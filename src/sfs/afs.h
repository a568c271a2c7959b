// Site frequency spectrum containers.
//
// Every spectrum of velmora lives in one of two containers:
//   - AFS: one marginal (1D) spectrum per SFS pool and one joint (2D) spectrum
//     per pair of pools, or in pooled mode a single spectrum of all samples;
//   - multiSFS: one multidimensional spectrum over all pools, a flat array in
//     the order of the dadi tool (the last pool varies fastest).
// The entries hold summed branch lengths (expected spectra, coalescent time
// units), site counts (simulated and observed spectra, possibly half counts) or,
// once turned into relative values, proportions.
//
// Storage: all entries of an AFS sit in one contiguous block (`entries`); the
// triangular cell table gives each spectrum's offset, and `spectra` is a view
// of pointer tables into that block so that spectra[i][j][a][b] reads as the
// model describes it. Whole-container operations (reset, +=, copy) are single
// loops over the block.
//
// The class-wide SFS settings live here as static members: the options set
// them once, before the master settings exist, and every container and batch
// reads them afterwards (never written inside a parallel region).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The demes of a model as the spectra see them: a sample size and an SFS pool
// per deme. Built from the deme collection (or by hand in tests).
struct TSFSDemes {
  std::vector<int> sampleSizes;  // genes sampled in each deme
  std::vector<int> sfsPools;     // SFS pool of each deme's sample, -1 for none

  int numDemes() const { return static_cast<int>(sampleSizes.size()); }
  int totalSampleSize() const;
  // The demes with a non-zero sample, in deme order.
  std::vector<int> validDemes() const;
};

// Sets AFS::numSFSPools to the number of distinct pools of the sampled demes and
// sizes[pool] to the genes of each pool (sizes gets at least AFS::numDemes
// entries, zero beyond the pools). Returns false after a message on the error
// stream when the pools are not exactly 0..P-1 (a model without any sampled
// deme included).
[[nodiscard]] bool getSFSPoolSizes(TSFSDemes const& demes, std::vector<int>& sizes);

// A lower-triangular table of doubles: row i has i + 1 cells, t[i][j] for j <= i.
class TTriangle {
public:
  std::vector<double> cells;  // row after row
  int rows = 0;

  static size_t index(int i, int j) { return static_cast<size_t>(i) * static_cast<size_t>(i + 1) / 2 + static_cast<size_t>(j); }
  void create(int n);  // n zeroed rows (replacing any old table)
  void clear() { cells.clear(); rows = 0; }
  bool exists() const { return rows > 0; }
  void zero();
  double* operator[](int i) { return cells.data() + index(i, 0); }
  double const* operator[](int i) const { return cells.data() + index(i, 0); }
};

class AFS {
public:
  // ---- class-wide settings (see resetStaticsToDefaults) ----
  // Number of SFS pools, i.e. dimensions of the spectra; 1 in pooled mode.
  static int numSFSPools;
  // Number of demes the spectra are built for: the model's demes, or 1 in pooled mode.
  static int numDemes;
  // MAF spectra are obtained by folding the DAF spectra (--foldedSFS).
  static bool foldedSFS;
  // Monomorphic sites enter the likelihood; -0 (--removeZeroSFS) clears it.
  static bool includeMonoSites;
  // Observed entries below this count (a real number, may be below 1) are
  // pooled in the likelihood (-C, --minSFSCount).
  static double minValidSFSEntry;
  // Mutation rate per site per generation that turns branch lengths into
  // expected numbers of sites: that of the model's first linkage block.
  static double mutRate;

  // Every default of the class-wide settings in one place; tests call it between cases.
  static void resetStaticsToDefaults();

  // ---- spectra ----
  double**** spectra = nullptr;  // view into entries (null when absent): [i][i][0][k] marginal of pool i,
                                 // [i][j][a][b], j < i, joint: a copies in pool i, b copies in pool j
  long double totBranchLength = 0;           // coalescent time units, summed over every simulation added
  long double totSingletonBranchLength = 0;  // the part of it on branches ending in a sampled gene
  int numValidPools = 0;                     // pools with a non-zero sample (pooled: 1 when any sample)
  std::vector<int> sampleSizes;              // genes per pool (pooled: one entry, all samples)
  int totSampleSize = 0;                     // sum of sampleSizes
  bool isMAF = false;                        // the spectra are minor-allele spectra
  char popSuffix[20] = {};                   // "_DAFpop" / "_MAFpop"
  char jointSuffix[20] = {};                 // "_jointDAFpop" / "_jointMAFpop"
  char multiSuffix[20] = {};                 // "_DSFS" / "_MSFS"
  int numSims = 0;                           // simulations summed (set before relative values are taken)
  bool needsRelativeValues = true;           // entries are still sums
  TTriangle singletonBranchLength;           // [i][i] branch length giving a singleton of pool i, [i][j] of the pair
  double invalidEntriesExpSum = 0;           // expected proportion of the pooled rare classes
  bool arraysCreated = false;                // the per-pool arrays exist
  bool isPooled = false;                     // one spectrum of all samples (createPooledArray)
  int numPools = 0;                          // rows of the triangular tables (pools when created, 1 pooled)

  // Observed statistics of each spectrum (noteObservedSites; the reader notes
  // them for each observation it reads; zero in expected containers).
  TTriangle totObsNumSites;       // [i][i] / [i][j]: sum of all entries of that spectrum
  TTriangle totObsNumPolymSites;  // the same minus the monomorphic class

  // Contiguous storage behind `spectra`.
  std::vector<double> entries;     // every entry of every spectrum
  std::vector<size_t> cellOffset;  // TTriangle::index(i, j) -> first entry of that spectrum

  explicit AFS(bool isMAF = false);
  AFS(AFS const& other);
  AFS& operator=(AFS const& other);
  virtual ~AFS() = default;

  // ---- creation (returns false, arrays absent, when the pools are inconsistent) ----
  // Per-pool arrays from the model's demes; does nothing once created.
  [[nodiscard]] bool createArrays(TSFSDemes const& demes);
  // Per-pool arrays for the given pool sizes (replacing any old arrays).
  void createArraysForPools(std::vector<int> const& poolSizes);
  // The single pooled spectrum of all samples of the demes.
  void createPooledArray(TSFSDemes const& demes);
  void createPooledArrayOfSize(int totalGenes);

  // Zero the spectra, both branch-length sums and every singleton cell (not needsRelativeValues).
  void resetArrays();
  void resetPooledArray() { resetArrays(); }
  void deleteJointAFS();  // frees the spectra and singleton cells
  void deleteVectors();   // and sampleSizes

  // Adds other's entries (and singleton cells) and branch-length sums; an
  // empty container becomes a copy of other. numSims is not summed.
  AFS& operator+=(AFS const& other);

  // ---- access ----
  bool hasSpectra() const { return spectra != nullptr; }
  // Classes of pool i: its sample size + 1.
  int classesOf(int i) const { return sampleSizes[static_cast<size_t>(i)] + 1; }
  // Entries of the spectrum of pool i (j == i) or of the pair (i, j).
  size_t cellSize(int i, int j) const {
    return i == j ? static_cast<size_t>(classesOf(i))
                  : static_cast<size_t>(classesOf(i)) * static_cast<size_t>(classesOf(j));
  }
  // The spectrum of pool i (j == i) or of the pair (i, j), j < i, row-major.
  double* cell(int i, int j) { return entries.data() + cellOffset[TTriangle::index(i, j)]; }
  double const* cell(int i, int j) const { return entries.data() + cellOffset[TTriangle::index(i, j)]; }
  double* marginal(int i) { return cell(i, i); }
  double const* marginal(int i) const { return cell(i, i); }

  // ---- folding (minor-allele spectra from derived-allele spectra), in place ----
  void fold1POPAFS();  // every marginal spectrum
  void fold2POPAFS();  // every joint spectrum
  // One spectrum of n + 1 classes: class k receives class n - k for k < n / 2.
  static void fold1D(double* e, int n);
  // One (a + 1) x (b + 1) row-major joint spectrum: a cell below half the total
  // copies receives its mirror (a - x, b - y); on the half line of an even total
  // a cell and its mirror share their sum equally. Conserves the total and is
  // idempotent.
  static void fold2D(double* m, int a, int b);

  // ---- relative values ----
  // Turns the summed branch lengths into proportions (once per filling: clears
  // needsRelativeValues). Under SNP ascertainment each marginal is divided by
  // its own sum and each joint by its row pool's marginal sum.
  void setAFSRelativeValuesAndComputeMinSFS();

  // ---- likelihood against one observation (this container: relative values) ----
  // Composite log10 likelihood of obs: the marginal spectra when one pool has
  // samples, else the joint spectra of every pair of sampled pools. Each
  // spectrum is folded (--foldedSFS) and conditioned on polymorphic sites in a
  // working copy: this container is left as it is, so that any number of calls,
  // in any order of observations, give the same values.
  [[nodiscard]] double computeTotLogLHood(AFS const& obs) const;
  // Factor by which the model's mutation-scaled branch length must change so
  // that it predicts the observed number of polymorphic sites (1 for one pool).
  [[nodiscard]] double computeRescaleFactorFromAFS(AFS const& obs) const;
  // Turns this copy of observed counts into relative values (the best the
  // model could do), spectrum by spectrum.
  void setExpJointAFStoObs();
  // Observed side: totObsNumSites and totObsNumPolymSites of every spectrum
  // from its counts (the reader does it for each observation it reads).
  void noteObservedSites();

protected:
  void setSuffixes();
  void relinkSpectra();  // rebuilds the pointer tables of `spectra` from entries and cellOffset
  void layoutSpectra();  // cellOffset and zeroed entries for sampleSizes / numPools / isPooled

private:
  // Log likelihood of spectrum (i, j) of obs (i == j: marginal).
  double spectrumLogLHood(AFS const& obs, int i, int j) const;

  mutable std::vector<double> lhoodScratch;  // working copy of one spectrum for the likelihood; sized on first use
  std::vector<double*> rowTable;     // row pointers into entries
  std::vector<double**> cellTable;   // TTriangle::index -> first row pointer of that spectrum
  std::vector<double***> poolTable;  // pool i -> first cell pointer of row i
};

// Index tuple into a multidimensional spectrum; flat index = sum coord[d] x stride[d].
class TSFSCoord {
public:
  std::vector<int> coord;   // one index per dimension
  std::vector<int> stride;  // one multiplier per dimension; the last is 1
  int numDims = 0;

  // One dimension per deme of the model (a deme without sample has size 1).
  void initDadiLike(TSFSDemes const& demes);
  // One dimension per pool, AFS::numSFSPools of them, with the given pool sizes.
  void initDadiLikePooledSFS(int const* sizes);
  void initDadiLikePooledSFS(int const* sizes, int dims);

  int flatIndex() const {
    int index = 0;
    for (int d = 0; d < numDims; ++d) index += coord[static_cast<size_t>(d)] * stride[static_cast<size_t>(d)];
    return index;
  }
  void clearCoord() {
    for (int& c : coord) c = 0;
  }
};

// Largest number of entries a multidimensional spectrum may have.
inline constexpr int64_t kMaxMultiSFSEntries = 5000000;

class multiSFS : public AFS {
public:
  std::vector<double> values;  // totSFSEntries entries, flat order of the pools (last fastest)
  int totSFSEntries = 0;       // product over the pools of (n_i + 1)
  bool creationFailed = false; // a creation attempt failed on its size: later attempts fail at once
  bool created = false;        // values exist: later creation attempts succeed at once
  std::vector<int> stride;     // per pool: the flat-index multiplier

  // Observed statistics of this observation (filled by the observed-file reader).
  std::vector<int> validSFSEntries;             // ascending flat indices with count >= AFS::minValidSFSEntry and > 0
  double totInvalidObsSites = 0;                // summed counts of every other entry
  double totNumObsPolymSites = 0;               // all counts minus entry 0
  double obsNumSites = 0;                       // all counts
  std::vector<int> singletonSFSEntriesCoord;    // ascending flat indices of the singleton classes (--nosingleton)
  std::vector<int> invalidSFSEntries;           // ascending flat indices with a count above 0 but below the threshold
  bool entriesNoted = false;                    // the lists above were made from values (noteObservedEntries)

  explicit multiSFS(bool isMAF = false);
  // Empty container (DAF suffixes, the given isMAF), then createSFSdadiLike.
  multiSFS(TSFSDemes const& demes, bool isMAF);
  multiSFS(multiSFS const& other);
  multiSFS& operator=(multiSFS const& other);

  // Creates the zeroed spectrum for the model's pools. True when it exists.
  // Refuses (message, creationFailed) a spectrum of more than
  // kMaxMultiSFSEntries entries; the entry count is computed in 64 bits.
  [[nodiscard]] bool createSFSdadiLike(TSFSDemes const& demes);
  [[nodiscard]] bool createForPools(std::vector<int> const& poolSizes);

  double& SFS(TSFSCoord const& c) { return values[static_cast<size_t>(flatIndexOf(c, numPools))]; }
  // Adds 1 (resp. 0.5) at the coordinate and clears it.
  void incSFSandReset_c(TSFSCoord& c) {
    values[static_cast<size_t>(c.flatIndex())] += 1.0;
    c.clearCoord();
  }
  void incSFSHalfandReset_c(TSFSCoord& c) {
    values[static_cast<size_t>(c.flatIndex())] += 0.5;
    c.clearCoord();
  }
  int flatIndex(int const* coord) const {
    int index = 0;
    for (int d = 0; d < numPools; ++d) index += coord[d] * stride[static_cast<size_t>(d)];
    return index;
  }
  // Zeroes values and both branch-length sums (values stay allocated).
  void resetSFS();
  // Adds other's values and branch-length sums; an empty container becomes a copy.
  multiSFS& operator+=(multiSFS const& other);
  void deleteVectors();

  // Divides the sums by the total branch length (under SNP ascertainment by
  // their own sum), once per filling. The treatment of zero and rare entries
  // and of singletons against an observation is part of computeLhood, so that
  // this container is the same whatever observation it is compared with.
  void setSFSRelativeValuesAndComputeMinSFS();

  // ---- observed side ----
  // Site totals, the lists of valid (count >= AFS::minValidSFSEntry and > 0)
  // and pooled entries, and the singleton entries of these observed counts.
  void noteObservedEntries();
  // Flat indices of the classes of one derived copy in all (DAF) or of one copy
  // or all copies but one (MAF), over this container's pools, ascending.
  std::vector<int> singletonEntries() const;
  void identifySingletonEntries() { singletonSFSEntriesCoord = singletonEntries(); }

  // ---- likelihood (this container: relative values) ----
  // Composite log10 likelihood of obs over its valid entries, the pooled rare
  // entries and the monomorphic sites. Zero expected values, the weight of the
  // pooled entries and the singleton correction are worked out per call from
  // obs; this container is not changed.
  [[nodiscard]] double computeLhood(multiSFS const& obs, bool = true) const;
  [[nodiscard]] double computeRescaleFactorFromMultiSFS(multiSFS const& obs) const;
  // Turns this copy of observed counts into relative values.
  void setExpJointAFStoObs(multiSFS const& obs);

private:
  void copyOwnFields(multiSFS const& other);  // everything but the AFS part
  static int flatIndexOf(TSFSCoord const& c, int dims) {
    int index = 0;
    for (int d = 0; d < dims; ++d) index += c.coord[static_cast<size_t>(d)] * c.stride[static_cast<size_t>(d)];
    return index;
  }
};

// The expected spectra of one deme collection, carried out of a parallel region.
class TExpectedSFS {
public:
  std::unique_ptr<AFS> mafSFS;            // OWNED copy, or null
  std::unique_ptr<AFS> dafSFS;            // OWNED copy, or null
  std::unique_ptr<multiSFS> dafMultiSFS;  // OWNED copy, or null
  std::unique_ptr<multiSFS> mafMultiSFS;  // OWNED copy, or null

  TExpectedSFS(AFS const* expMAF, AFS const* expDAF, multiSFS const* expMultiDAF, multiSFS const* expMultiMAF);
};
