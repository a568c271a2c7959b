// Site frequency spectra of a simulated data set and of its bootstraps over
// sites, summarised exactly as an observed data set would be.
//
// The site entries of a replicate (every entry of every chromosome's site
// list, chromosome by chromosome) are classified once, in one pass over the
// state tables: the states of every sampled gene are counted per SFS pool,
// which gives each original site its properties (minor allele, monomorphic,
// multi-allelic, half frequency, no derived or only derived copies,
// ascertained) and, per pool, its number of derived copies and of copies of
// the minor allele. A spectrum is then one pass over the sites it is taken
// from, filling every marginal, joint, pooled or multidimensional entry from
// those per-site counts. The sites of a spectrum are indices of original
// sites: the data set itself is 0 .. N - 1, a bootstrap a resample of them
// with replacement. A bootstrap therefore reads no state again, and every
// property of a site, its ascertainment included, goes with it into the
// resample.
//
// Derived and minor: a derived copy is any copy whose state is not 0 (0 is
// the ancestral nucleotide); a site's minor allele is the state with the
// smallest non-zero count over the whole sample (ties to the lower state),
// then counted in each pool. Sites with three or four states count toward the
// -s cap but enter no spectrum.
//
// Only DNA sites (states 0 to 3) can be summarised: a chromosome holding
// sites of another data type, or a state outside 0 .. 3, is refused with a
// message and the spectra are not computed.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "coalescent/deme_collection.h"
#include "core/random.h"
#include "mutation/polym_sites.h"
#include "sfs/afs.h"

// One site entry of a replicate: the chromosome and the column of the entry
// in that chromosome's state tables (its index in the chromosome's site list).
struct TSitePosition {
  int chromosome = 0;
  int site = 0;
};

// Where one kind of spectrum (MAF or DAF) is written: per pool marginals and
// joints of pool pairs, or one multidimensional array. The entries are the
// containers' own; the view only points at them.
struct TSpectraView {
  // Triangular table of spectra, cell i (i + 1) / 2 + j for j <= i: [i][i]
  // the marginal of pool i (n_i + 1 entries), [i][j], j < i, the joint of
  // pools i and j, (n_i + 1) x (n_j + 1) row-major (rows: copies in pool i).
  // Empty in multidimensional mode.
  std::vector<double*> cells;  // NOT OWNED
  double* multi = nullptr;     // NOT OWNED: the flat multidimensional spectrum (last pool fastest), or null

  static size_t cellIndex(int i, int j) { return static_cast<size_t>(i) * static_cast<size_t>(i + 1) / 2 + static_cast<size_t>(j); }
};

class TSimulatedSFS {
public:
  // Per-site property bits (siteFlags).
  static constexpr std::uint8_t kMultiAllelic = 1;  // three or four states
  static constexpr std::uint8_t kMonomorphic = 2;   // one state
  static constexpr std::uint8_t kHalfFreq = 4;      // not multi-allelic, 2 x minor-allele copies = n
  static constexpr std::uint8_t kNoDerived = 8;     // every copy carries state 0
  static constexpr std::uint8_t kAllDerived = 16;   // no copy carries state 0
  static constexpr std::uint8_t kAscertained = 32;  // polymorphic in the ascertainment panel (with -a / -A)

  // ---- the replicate ----
  int64_t totNumSites = 0;                       // sites of the replicate: the sum of the chromosome lengths
  int64_t totNumPolSites = 0;                    // N: site entries of all chromosomes
  std::vector<TSitePosition> origSitePositions;  // N entries, chromosome by chromosome, in site-list order
  std::vector<int64_t> usedSites;                // numUsedSites indices into origSitePositions: the sites of
                                                 // the spectrum being computed (the data set, or a bootstrap)
  int64_t numUsedSites = 0;

  // ---- pools (set by determineAllelicSiteProperties) ----
  int numPools = 0;             // SFS pools of the spectra (1 in pooled mode)
  std::vector<int> poolSizes;   // genes of each pool
  int totSampleSize = 0;        // n: every sampled gene, in a pool or not

  // ---- per original site (determineAllelicSiteProperties) ----
  std::vector<std::uint8_t> siteFlags;    // N entries of property bits
  std::vector<std::uint8_t> minorAllele;  // N entries, 0 .. 3
  bool classified = false;                // the properties belong to the current site list

  // ---- spectra of simulated data, created on first use and reset for each later spectrum ----
  std::unique_ptr<AFS> simMAF, simDAF;                // per pool: marginals and joints
  std::unique_ptr<AFS> simPooledMAF, simPooledDAF;    // pooled mode (-P)
  std::unique_ptr<multiSFS> simMultiMAF, simMultiDAF; // multidimensional mode (-u)

  // ---- the spectrum last computed (fillSpectra) ----
  int64_t numTakenSites = 0;           // C: sites visited under ascertainment and the -s cap
  int64_t numMultiAllelicSites = 0;    // of the taken sites: more than two states
  int64_t numFixedAncestralSites = 0;  // of the taken sites: only the ancestral state
  int64_t numNoAncestralSites = 0;     // of the taken sites: no ancestral copy

  // Builds origSitePositions from the site lists of the replicate's
  // chromosomes, and usedSites = every original site in order.
  // chromLengths: sites of each chromosome; their sum is totNumSites.
  void createPolymPosVector(TPolymSiteLists const& lists, std::vector<int64_t> const& chromLengths);

  // Replaces usedSites by N draws with replacement among the original sites
  // (one uniform of ran each, i = 0, 1, ... in order). Never resamples a
  // previous bootstrap.
  void updateBootPolymPosVector(GlobalRandom& ran);

  // Classifies every original site from the state tables of the demes
  // (loci[c] of every sampled deme) and counts its copies per pool: pools are
  // the demes' sfsPool (one pool of every sampled gene with pooled). With SNP
  // ascertainment, flags the sites at which the panel (the first
  // ascertainedSize genes of the ascertained deme) is polymorphic. Returns
  // false after a message on err when a chromosome holds sites of a data type
  // other than DNA or a state outside 0 .. 3, or when the tables do not match
  // the site lists.
  [[nodiscard]] bool determineAllelicSiteProperties(TDemeCollection const& demes, TPolymSiteLists const& lists,
                                                    bool pooled, std::ostream& err);

  // Fills the spectra of the used sites: maf and daf (either may be null)
  // must be zeroed and laid out for numPools pools of poolSizes. Visits the
  // used sites in order; with ascertainment only ascertained ones are taken;
  // with maxNumSNPs > 0 the visit ends after that many taken sites. Entry 0
  // (marginals), [0][0] (joints) and flat entry 0 (multidimensional) receive
  // totNumSites - C on top of the sites they count.
  void fillSpectra(TSpectraView const* maf, TSpectraView const* daf, bool ascertainment, int64_t maxNumSNPs);

  // The spectra of the used sites into the containers the options ask for
  // (-m, -d; -u multidimensional, -P pooled, else per pool), under SNP
  // ascertainment and the -s cap. Classifies the sites first when the site
  // list is new. Returns false after a message on err when the sites cannot
  // be classified, the pools of the model are inconsistent or a
  // multidimensional spectrum cannot be created.
  [[nodiscard]] bool computeObsMAFSandDAFS(TDemeCollection const& demes, TPolymSiteLists const& lists,
                                           std::ostream& err);

  // Per-pool counts of original site k (after determineAllelicSiteProperties).
  int derivedCopies(int64_t k, int pool) const;
  int minorCopies(int64_t k, int pool) const;

private:
  // Per original site and pool, 16-bit counts when every pool fits, else 32-bit.
  bool wideCounts_ = false;
  std::vector<std::uint16_t> derived16_, minor16_;  // N x numPools
  std::vector<std::uint32_t> derived32_, minor32_;
  std::vector<std::uint32_t> scratch_;              // chunk x slots x 4 state counts
  std::vector<std::uint32_t> timesUsed_;            // per original site: entries of the resample holding it

  template <class Count>
  void fill(std::vector<Count> const& derived, std::vector<Count> const& minor, TSpectraView const* maf,
            TSpectraView const* daf, bool ascertainment, int64_t maxNumSNPs);
};
