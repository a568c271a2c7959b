/*
 * Holds site frequency spectra: one container keeps each pool's marginal spectrum and the joint
 * spectrum of each pair in a single flat array, the other keeps one multidimensional spectrum over
 * all pools. Pool sizes, summed from the sampled demes, fix the layout; entries can then be added
 * between containers of the same shape, folded, and scaled to relative values one time. Creating
 * arrays from demes goes through getSFSPoolSizes, which also rewrites the static pool count that
 * the creation code reads straight afterwards. The coordinate helper computes strides in the same
 * order as the multidimensional container, last pool fastest.
 */
#include "sfs/afs.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>

#include "core/errors.h"
#include "core/option_table.h"
#include "input/sim_settings.h"

int AFS::numSFSPools = 0;
int AFS::numDemes = 0;
bool AFS::foldedSFS = false;
bool AFS::includeMonoSites = true;
double AFS::minValidSFSEntry = optionDefault('C');
double AFS::mutRate = 0.0;

// Has to repeat the initial values above: a static added there but not here would carry its value
// from one run into the next.
void AFS::resetStaticsToDefaults() {
  numSFSPools = 0;
  numDemes = 0;
  foldedSFS = false;
  includeMonoSites = true;
  minValidSFSEntry = optionDefault('C');
  mutRate = 0.0;
}

// ---- demes and pools ----

int TSFSDemes::totalSampleSize() const {
  int total = 0;
  for (int n : sampleSizes) total += n;
  return total;
}

std::vector<int> TSFSDemes::validDemes() const {
  std::vector<int> valid;
  for (int d = 0; d < numDemes(); ++d)
    if (sampleSizes[static_cast<size_t>(d)] != 0) valid.push_back(d);
  return valid;
}

// Two passes: the first checks that the sampled demes use pool numbers 0 to k-1 without gaps, the
// second adds up the genes. Sample sizes 10, 0, 6, 4 in pools 0, 1, 0, 1 give sizes 16 and 4, the
// empty deme being skipped. The count k is left in AFS::numSFSPools.
bool getSFSPoolSizes(TSFSDemes const& demes, std::vector<int>& sizes) {
  // There can be more demes than pools, so the vector may end in zeros that belong to no pool;
  // callers cut it to numSFSPools.
  const size_t room = static_cast<size_t>(std::max(AFS::numDemes, demes.numDemes()));
  sizes.assign(std::max<size_t>(room, 1), 0);
  std::vector<int> distinct;
  int largest = -1;
  for (int d = 0; d < demes.numDemes(); ++d) {
    if (demes.sampleSizes[static_cast<size_t>(d)] == 0) continue;
    const int pool = d < static_cast<int>(demes.sfsPools.size()) ? demes.sfsPools[static_cast<size_t>(d)] : -1;
    // A sampled deme with a negative pool number, or none listed, is left out without a message
    // and its genes are not counted.
    if (pool < 0) continue;
    if (std::find(distinct.begin(), distinct.end(), pool) == distinct.end()) distinct.push_back(pool);
    largest = std::max(largest, pool);
  }
  // Assigned before the check, so a failed call changes the static too.
  AFS::numSFSPools = static_cast<int>(distinct.size());
  // Distinct non-negative numbers have no gap exactly when their count is the largest plus one:
  // pools 0 and 2 give 2 against 3 and are refused.
  if (distinct.empty() || AFS::numSFSPools != largest + 1) {
    std::cerr << "Error! in getSFSPoolSizes(): Missing sfs pools. Check input files\n" << std::endl;
    return VLM_FAILED(false);
  }
  if (sizes.size() < distinct.size()) sizes.resize(distinct.size(), 0);
  for (int d = 0; d < demes.numDemes(); ++d) {
    const int n = demes.sampleSizes[static_cast<size_t>(d)];
    const int pool = d < static_cast<int>(demes.sfsPools.size()) ? demes.sfsPools[static_cast<size_t>(d)] : -1;
    if (n != 0 && pool >= 0) sizes[static_cast<size_t>(pool)] += n;
  }
  return true;
}

// ---- TTriangle ----

void TTriangle::create(int n) {
  rows = n;
  // The index of the first cell in row n is also the number of cells in the n rows before it: 3
  // rows take 6 cells.
  cells.assign(n > 0 ? index(n, 0) : 0, 0.0);
}

void TTriangle::zero() { std::fill(cells.begin(), cells.end(), 0.0); }

// ---- AFS ----

AFS::AFS(bool maf) : isMAF(maf) { setSuffixes(); }

void AFS::setSuffixes() {
  std::strcpy(popSuffix, isMAF ? "_MAFpop" : "_DAFpop");
  std::strcpy(jointSuffix, isMAF ? "_jointMAFpop" : "_jointDAFpop");
  std::strcpy(multiSuffix, isMAF ? "_MSFS" : "_DSFS");
}

AFS::AFS(AFS const& other) { *this = other; }

AFS& AFS::operator=(AFS const& other) {
  if (this == &other) return *this;
  totBranchLength = other.totBranchLength;
  totSingletonBranchLength = other.totSingletonBranchLength;
  numValidPools = other.numValidPools;
  totSampleSize = other.totSampleSize;
  numSims = other.numSims;
  needsRelativeValues = other.needsRelativeValues;
  isMAF = other.isMAF;
  sampleSizes = other.sampleSizes;
  numPools = other.numPools;
  isPooled = other.isPooled;
  entries = other.entries;
  cellOffset = other.cellOffset;
  singletonBranchLength = other.singletonBranchLength;
  totObsNumSites = other.totObsNumSites;
  totObsNumPolymSites = other.totObsNumPolymSites;
  // The pointer tables cannot be copied, since they would point into the other container's
  // entries. They are rebuilt here, after the pool count, sample sizes, offsets and entries they
  // are derived from have been copied.
  if (other.spectra) {
    relinkSpectra();
  } else {
    spectra = nullptr;
    rowTable.clear();
    cellTable.clear();
    poolTable.clear();
  }
  invalidEntriesExpSum = other.invalidEntriesExpSum;
  arraysCreated = other.arraysCreated;
  std::memcpy(popSuffix, other.popSuffix, sizeof popSuffix);
  std::memcpy(jointSuffix, other.jointSuffix, sizeof jointSuffix);
  std::memcpy(multiSuffix, other.multiSuffix, sizeof multiSuffix);
  return *this;
}

// Lays the lower triangle of pool pairs out in one array: cell (i, i) is the marginal of pool i,
// cell (i, j) with j < i the joint spectrum, pool i along its rows. For pools of 2 and 4 genes the
// cells start at 0 (3 entries), 3 (5 x 3 entries) and 18 (5 entries), 23 in total.
void AFS::layoutSpectra() {
  const size_t cells = TTriangle::index(numPools, 0);
  cellOffset.assign(cells, 0);
  size_t total = 0;
  for (int i = 0; i < numPools; ++i)
    for (int j = 0; j <= i; ++j) {
      cellOffset[TTriangle::index(i, j)] = total;
      total += cellSize(i, j);
    }
  entries.assign(total, 0.0);
  singletonBranchLength.create(numPools);
  totObsNumSites.create(numPools);
  totObsNumPolymSites.create(numPools);
  // Must follow the assignment of entries, which may move the storage the row pointers refer to.
  relinkSpectra();
}

// Builds the tables behind spectra[i][j][row][column] without touching the values. A marginal
// takes one row pointer, a joint spectrum one per class of pool i: pools of 2 and 4 genes need 1 +
// 5 + 1 = 7 rows.
void AFS::relinkSpectra() {
  const size_t cells = TTriangle::index(numPools, 0);
  size_t rows = 0;
  for (int i = 0; i < numPools; ++i)
    for (int j = 0; j <= i; ++j) rows += (i == j) ? 1 : static_cast<size_t>(classesOf(i));
  // All three tables get their final size before any address is taken; growing one later would
  // leave the table above it pointing at freed storage.
  rowTable.assign(rows, nullptr);
  cellTable.assign(cells, nullptr);
  poolTable.assign(static_cast<size_t>(numPools), nullptr);
  size_t row = 0;
  for (int i = 0; i < numPools; ++i) {
    for (int j = 0; j <= i; ++j) {
      const size_t c = TTriangle::index(i, j);
      cellTable[c] = rowTable.data() + row;
      double* base = entries.data() + cellOffset[c];
      if (i == j) {
        rowTable[row++] = base;
      } else {
        const size_t cols = static_cast<size_t>(classesOf(j));
        for (int a = 0; a < classesOf(i); ++a) rowTable[row++] = base + static_cast<size_t>(a) * cols;
      }
    }
    poolTable[static_cast<size_t>(i)] = cellTable.data() + TTriangle::index(i, 0);
  }
  // A null spectra marks a container without arrays; folding, addition and scaling all test it.
  spectra = numPools > 0 ? poolTable.data() : nullptr;
}

bool AFS::createArrays(TSFSDemes const& demes) {
  if (arraysCreated) return true;
  std::vector<int> sizes;
  if (!getSFSPoolSizes(demes, sizes)) return VLM_FAILED(false);
  // Drops the padding zeros, which would otherwise become extra empty pools.
  sizes.resize(static_cast<size_t>(AFS::numSFSPools));
  createArraysForPools(sizes);
  return true;
}

void AFS::createArraysForPools(std::vector<int> const& poolSizes) {
  numPools = static_cast<int>(poolSizes.size());
  sampleSizes = poolSizes;
  isPooled = false;
  totSampleSize = 0;
  numValidPools = 0;
  for (int n : poolSizes) {
    totSampleSize += n;
    if (n != 0) ++numValidPools;
  }
  totBranchLength = 0;
  totSingletonBranchLength = 0;
  layoutSpectra();
  arraysCreated = true;
}

void AFS::createPooledArray(TSFSDemes const& demes) { createPooledArrayOfSize(demes.totalSampleSize()); }

// Treats all genes as one pool, so the layout is a single marginal spectrum and there are no joint
// ones.
void AFS::createPooledArrayOfSize(int totalGenes) {
  numPools = 1;
  sampleSizes.assign(1, totalGenes);
  isPooled = true;
  totSampleSize = totalGenes;
  numValidPools = totalGenes > 0 ? 1 : 0;
  totBranchLength = 0;
  totSingletonBranchLength = 0;
  layoutSpectra();
  arraysCreated = true;
}

// Clears the values but keeps the layout, the pointer tables and the observed site counts, so the
// container can be filled again without reallocation.
void AFS::resetArrays() {
  std::fill(entries.begin(), entries.end(), 0.0);
  totBranchLength = 0;
  totSingletonBranchLength = 0;
  singletonBranchLength.zero();
}

// Clearing arraysCreated lets createArrays run again. Sample sizes and the pool count survive
// here; deleteVectors drops them as well.
void AFS::deleteJointAFS() {
  spectra = nullptr;
  entries.clear();
  cellOffset.clear();
  rowTable.clear();
  cellTable.clear();
  poolTable.clear();
  singletonBranchLength.clear();
  totObsNumSites.clear();
  totObsNumPolymSites.clear();
  arraysCreated = false;
}

void AFS::deleteVectors() {
  deleteJointAFS();
  sampleSizes.clear();
  numPools = 0;
}

// A target without arrays becomes a full copy, flags included, so an empty container can start a
// sum. A source without arrays adds only its two branch length totals.
AFS& AFS::operator+=(AFS const& other) {
  if (!spectra) {
    *this = other;
    return *this;
  }
  if (other.spectra) {
    VLM_CHECK_MSG(entries.size() == other.entries.size() && numPools == other.numPools,
                  "spectra of different shapes added together");
    double* to = entries.data();
    double const* from = other.entries.data();
    const size_t n = entries.size();
    for (size_t k = 0; k < n; ++k) to[k] += from[k];
    for (size_t k = 0; k < singletonBranchLength.cells.size(); ++k)
      singletonBranchLength.cells[k] += other.singletonBranchLength.cells[k];
  }
  totBranchLength += other.totBranchLength;
  totSingletonBranchLength += other.totSingletonBranchLength;
  return *this;
}

// ---- folding ----

void AFS::fold1D(double* e, int n) {
  // Class k and class n - k merge into the lower one. With n = 4, classes 4 and 3 go into 0 and 1
  // while class 2 is its own mirror and stays; with n = 5, classes 5 and 4 go into 0 and 1, and
  // the next line adds 3 to 2.
  const int h = n / 2;
  for (int k = 0; k < h; ++k) e[k] += e[n - k];
  if (n % 2 == 1) e[h] += e[h + 1];
  for (int k = h + 1; k <= n; ++k) e[k] = 0.0;
}

// Folds on the allele count summed over both pools; the mirror of (x, y) is (a - x, b - y). For a
// = b = 2, cell (0, 1) takes in (2, 1), (0, 2) and (2, 0) are averaged, and (1, 1) stays.
void AFS::fold2D(double* m, int a, int b) {
  const int total = a + b;
  const int half = total / 2;
  const bool even = total % 2 == 0;
  const int cols = b + 1;
  auto at = [m, cols](int x, int y) -> double& { return m[x * cols + y]; };
  for (int x = 0; x <= a; ++x) {
    for (int y = 0; y <= b; ++y) {
      const int s = x + y;
      if (s > half) continue;
      const int mx = a - x;
      const int my = b - y;
      // With an odd total no cell lies on a half line: for a total of 5, sum 2 mirrors to sum 3,
      // so it is added like the smaller sums.
      if (s < half || !even) {
        at(x, y) += at(mx, my);  // the mirror lies strictly beyond the half line
      } else if (x < mx || (x == mx && y < my)) {
        // Both on the half line: either allele is the minor one, so the two
        // cells share their mass (a cell that is its own mirror keeps it).
        const double mean = (at(x, y) + at(mx, my)) * 0.5;
        at(x, y) = mean;
        at(mx, my) = mean;
      }
    }
  }
  // Cleared only after the pass above, which still reads these cells as mirrors.
  for (int x = 0; x <= a; ++x)
    for (int y = 0; y <= b; ++y)
      if (x + y > half) at(x, y) = 0.0;
}

// Folds the marginals only; fold2POPAFS does the joint spectra, so a complete fold needs both.
// Repeating either changes nothing, because the upper part is already zero and tied cells are
// already equal.
void AFS::fold1POPAFS() {
  if (!spectra) return;
  for (int i = 0; i < numPools; ++i) fold1D(marginal(i), sampleSizes[static_cast<size_t>(i)]);
}

void AFS::fold2POPAFS() {
  if (!spectra) return;
  for (int i = 0; i < numPools; ++i)
    for (int j = 0; j < i; ++j) fold2D(cell(i, j), sampleSizes[static_cast<size_t>(i)], sampleSizes[static_cast<size_t>(j)]);
}

// ---- relative values ----

namespace {
double sumOf(double const* v, size_t n) {
  double s = 0;
  for (size_t k = 0; k < n; ++k) s += v[k];
  return s;
}
void scale(double* v, size_t n, double factor) {
  for (size_t k = 0; k < n; ++k) v[k] *= factor;
}
}  // namespace

// Scales once: the flag cleared at the end keeps a second call from dividing again. Without
// ascertainment every spectrum is divided by the total branch length; with it, by a sum of
// entries.
void AFS::setAFSRelativeValuesAndComputeMinSFS() {
  if (!needsRelativeValues || !spectra) return;
  // A container into which nothing was added has nothing to divide: it keeps its zeros.
  const double perLength = totBranchLength != 0 ? static_cast<double>(1.0L / totBranchLength) : 0.0;
  for (int j = 0; j < numPools; ++j) {
    double* m = marginal(j);
    const size_t n = cellSize(j, j);
    // Taken before the marginal is scaled, because the joint spectra of this row are divided by it
    // too, not by their own sums: a joint total of 4 beside a marginal sum of 8 ends up as 0.5.
    const double marginalSum = sumOf(m, n);
    if (TSimSettings::SNPascertainment) {
      if (marginalSum != 0) scale(m, n, 1.0 / marginalSum);
    } else if (perLength != 0) {
      scale(m, n, perLength);
    }
    for (int i = 0; i < j; ++i) {
      double* joint = cell(j, i);
      const size_t size = cellSize(j, i);
      if (TSimSettings::SNPascertainment) {
        if (sumOf(joint, size) != 0) scale(joint, size, marginalSum != 0 ? 1.0 / marginalSum : 0.0);
      } else if (perLength != 0) {
        scale(joint, size, perLength);
      }
    }
  }
  needsRelativeValues = false;
}

// ---- TSFSCoord ----

void TSFSCoord::initDadiLike(TSFSDemes const& demes) {
  initDadiLikePooledSFS(demes.sampleSizes.data(), demes.numDemes());
}

// Reads the dimension count from the static, so getSFSPoolSizes must have set it and sizes must
// hold at least that many values.
void TSFSCoord::initDadiLikePooledSFS(int const* sizes) { initDadiLikePooledSFS(sizes, AFS::numSFSPools); }

// The last dimension varies fastest. Sizes 4, 2, 3 give strides 12, 4, 1, so coordinate (1, 2, 0)
// is entry 12 + 8 = 20.
void TSFSCoord::initDadiLikePooledSFS(int const* sizes, int dims) {
  numDims = dims;
  coord.assign(static_cast<size_t>(dims), 0);
  stride.assign(static_cast<size_t>(dims), 0);
  int s = 1;
  for (int d = dims - 1; d >= 0; --d) {
    stride[static_cast<size_t>(d)] = s;
    s *= sizes[d] + 1;
  }
}

// ---- multiSFS ----

multiSFS::multiSFS(bool maf) : AFS(false) { isMAF = maf; }

multiSFS::multiSFS(TSFSDemes const& demes, bool maf) : AFS(false) {
  // A constructor cannot return the creation status; after a failure created is still false.
  isMAF = maf;
  (void)createSFSdadiLike(demes);
}

multiSFS::multiSFS(multiSFS const& other) : AFS(other) { copyOwnFields(other); }

multiSFS& multiSFS::operator=(multiSFS const& other) {
  if (this == &other) return *this;
  AFS::operator=(other);
  copyOwnFields(other);
  return *this;
}

// Copy construction and assignment both rely on this list, so a new field of multiSFS must be
// added here or copies will lose it.
void multiSFS::copyOwnFields(multiSFS const& other) {
  values = other.values;
  totSFSEntries = other.totSFSEntries;
  creationFailed = other.creationFailed;
  created = other.created;
  stride = other.stride;
  validSFSEntries = other.validSFSEntries;
  totInvalidObsSites = other.totInvalidObsSites;
  totNumObsPolymSites = other.totNumObsPolymSites;
  obsNumSites = other.obsNumSites;
  singletonSFSEntriesCoord = other.singletonSFSEntriesCoord;
  invalidSFSEntries = other.invalidSFSEntries;
  entriesNoted = other.entriesNoted;
}

bool multiSFS::createSFSdadiLike(TSFSDemes const& demes) {
  if (created) return true;
  // An oversized spectrum or failed allocation is remembered, so later calls fail without
  // repeating the message. A pool numbering error is not, and is checked anew on each call.
  if (creationFailed) return VLM_FAILED(false);
  totSampleSize = 0;
  totBranchLength = 0;
  totSingletonBranchLength = 0;
  std::vector<int> sizes;
  if (!getSFSPoolSizes(demes, sizes)) return VLM_FAILED(false);
  sizes.resize(static_cast<size_t>(AFS::numSFSPools));
  return createForPools(sizes);
}

// Needs the product of (size + 1) over the pools: three pools of 20 genes take 21 x 21 x 21 = 9261
// entries.
bool multiSFS::createForPools(std::vector<int> const& poolSizes) {
  if (created) return true;
  if (creationFailed) return VLM_FAILED(false);
  // 64-bit product with overflow detection: a product that does not fit is
  // reported as such rather than wrapping into a small or negative count.
  uint64_t entriesNeeded = 1;
  bool overflow = false;
  for (int n : poolSizes) {
    // The negative test comes first because the cast would turn such a size into a huge count.
    // Widening before adding 1 keeps the largest int from overflowing.
    if (n < 0 || __builtin_mul_overflow(entriesNeeded, static_cast<uint64_t>(n) + 1, &entriesNeeded)) {
      overflow = true;
      break;
    }
  }
  if (overflow || entriesNeeded > static_cast<uint64_t>(kMaxMultiSFSEntries)) {
    std::cerr << "multiSFS::createSFSdadiLike(): Unable to create multiJointSFS as totSFSEntries (";
    if (overflow)
      std::cerr << "more than 2^64";
    else
      std::cerr << entriesNeeded;
    std::cerr << ") is out of bounds [1;" << kMaxMultiSFSEntries << "]\n";
    creationFailed = true;
    return VLM_FAILED(false);
  }
  // Allocation comes before the sizes and strides are set, so a failure leaves them as they were.
  try {
    values.assign(static_cast<size_t>(entriesNeeded), 0.0);
  } catch (std::bad_alloc const&) {
    std::cerr << "multiSFS::createSFSdadiLike(): not enough memory for the " << entriesNeeded
              << " entries of the multidimensional SFS\n";
    creationFailed = true;
    return VLM_FAILED(false);
  }
  totSFSEntries = static_cast<int>(entriesNeeded);
  numPools = static_cast<int>(poolSizes.size());
  sampleSizes = poolSizes;
  totSampleSize = 0;
  numValidPools = 0;
  for (int n : poolSizes) {
    totSampleSize += n;
    if (n != 0) ++numValidPools;
  }
  stride.assign(poolSizes.size(), 0);
  int s = 1;
  // Same order as TSFSCoord::initDadiLikePooledSFS; the two must agree for a coordinate to reach
  // its entry in values.
  for (int d = numPools - 1; d >= 0; --d) {
    stride[static_cast<size_t>(d)] = s;
    s *= poolSizes[static_cast<size_t>(d)] + 1;
  }
  // Chosen again here because the base constructor is given false, and because global folding also
  // calls for the minor allele suffix.
  std::strcpy(multiSuffix, (isMAF || AFS::foldedSFS) ? "_MSFS" : "_DSFS");
  created = true;
  return true;
}

void multiSFS::resetSFS() {
  std::fill(values.begin(), values.end(), 0.0);
  totBranchLength = 0;
  totSingletonBranchLength = 0;
}

// Only the number of entries is compared, so the caller must supply the same pools in the same
// order: sizes 1, 2 and 2, 1 both make 6 entries.
multiSFS& multiSFS::operator+=(multiSFS const& other) {
  if (values.empty()) {
    *this = other;
    return *this;
  }
  VLM_CHECK_MSG(values.size() == other.values.size(), "multidimensional spectra of different sizes added together");
  double* to = values.data();
  double const* from = other.values.data();
  const size_t n = values.size();
  for (size_t k = 0; k < n; ++k) to[k] += from[k];
  totBranchLength += other.totBranchLength;
  totSingletonBranchLength += other.totSingletonBranchLength;
  return *this;
}

void multiSFS::deleteVectors() {
  AFS::deleteVectors();
  values.clear();
  // clear() keeps the capacity; this asks for the memory, possibly large, to be given back.
  values.shrink_to_fit();
  created = false;
  totSFSEntries = 0;
}

// With ascertainment the whole spectrum is scaled to sum to 1, otherwise it is divided by the
// total branch length. A zero divisor leaves the values as they are, but the flag is still
// cleared.
void multiSFS::setSFSRelativeValuesAndComputeMinSFS() {
  if (!needsRelativeValues) return;
  if (TSimSettings::SNPascertainment) {
    const double s = sumOf(values.data(), values.size());
    if (s != 0) scale(values.data(), values.size(), 1.0 / s);
  } else if (totBranchLength != 0) {
    scale(values.data(), values.size(), static_cast<double>(1.0L / totBranchLength));
  }
  needsRelativeValues = false;
}

// ---- TExpectedSFS ----

TExpectedSFS::TExpectedSFS(AFS const* expMAF, AFS const* expDAF, multiSFS const* expMultiDAF,
                           multiSFS const* expMultiMAF)
    : mafSFS(expMAF ? std::make_unique<AFS>(*expMAF) : nullptr),
      dafSFS(expDAF ? std::make_unique<AFS>(*expDAF) : nullptr),
      dafMultiSFS(expMultiDAF ? std::make_unique<multiSFS>(*expMultiDAF) : nullptr),
      mafMultiSFS(expMultiMAF ? std::make_unique<multiSFS>(*expMultiMAF) : nullptr) {}
