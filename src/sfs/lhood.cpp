/*
 * Scores expected site frequency spectra against observed ones as log10 likelihoods and derives
 * factors that rescale the mutation rate to the observed number of polymorphic sites. An
 * observation is prepared first (noteObservedSites or noteObservedEntries), the expected spectrum
 * is turned into relative values, and the likelihood functions then add a polymorphic term over
 * the classes and, when monomorphic sites are included, a separate term for class 0. AFS sums over
 * marginal or pairwise spectra, while multiSFS scores one flat array over all pools. Settings such
 * as the minimum count, folding and singleton exclusion are static members shared by both paths,
 * so they must not change between preparing an observation and scoring it.
 */
#include "sfs/lhood.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <ostream>

#include "core/errors.h"
#include "input/model_records.h"
#include "input/sim_settings.h"

namespace {

// log10 of an expected proportion; a proportion that is not above 0 counts as 1e-8.
double logExpected(double e) { return e > 0 ? std::log10(e) : kLog10MinExpectedProportion; }

// log10 of a probability, clamped into [DBL_MIN, 1] so that the logarithm never
// sees 0 or a negative value (a monomorphic proportion of exactly 1 against
// observed polymorphic sites gives a very small but finite likelihood).
double logProbability(double p) { return std::log10(std::clamp(p, DBL_MIN, 1.0)); }

// Probability that a site carries no mutation on the mean tree of branch
// length `length` (coalescent units summed over numSims trees); -1 when no
// tree was summed.
long double noMutationProbability(long double length, int numSims) {
  // The -1 cannot be confused with a probability, so callers test the result with >= 0 and fall
  // back on the spectrum's own class 0 when no tree is available.
  if (length == 0 || numSims <= 0) return -1;
  return std::exp(-static_cast<long double>(AFS::mutRate) * kCTTimeUnit * length / numSims);
}

// Divides every class but the first by `by` (when it is not 0).
void divideAllButFirst(double* v, size_t n, double by) {
  // Without this guard a spectrum with no polymorphic share would turn into infinities or NaN; it
  // is left as it is instead.
  if (by == 0) return;
  const double inv = 1.0 / by;
  for (size_t k = 1; k < n; ++k) v[k] *= inv;
}

// Marginal singleton classes of a conditioned spectrum set to 0 and the
// polymorphic classes from 2 on rescaled to the same total.
void rescaleMarginalForSingletons(double* e, int n, bool isMAF) {
  // With n below 1 there is no class 1 to read.
  if (n < 1) return;
  double d = e[1];
  e[1] = 0;
  // In a minor-allele spectrum class n - 1 is a singleton too. The test n - 1 >= 2 keeps it from
  // being class 1 again (n = 2) or class 0 (n = 1).
  if (isMAF && n - 1 >= 2) {
    d += e[n - 1];
    e[n - 1] = 0;
  }
  // With e[1] = 0.2 and e[n - 1] = 0.05 removed, the rest sums to 0.75 and is multiplied by 1 /
  // 0.75 = 1.333. When nothing would be left (d of 1 or more) the factor stays 1 to avoid dividing
  // by zero.
  const double factor = d < 1 ? 1.0 / (1.0 - d) : 1.0;
  for (int k = 2; k <= n; ++k) e[k] *= factor;
}

}  // namespace

// Works in place on a matrix of (ni + 1) x (nj + 1) proportions stored row by row, whose classes
// other than (0, 0) are expected to sum to 1. Cell (0, 0) is neither zeroed nor scaled, because
// the monomorphic term reads it later.
void rescalejointSFSForSingletons(double* m, int ni, int nj, bool isMAF) {
  const int cols = nj + 1;
  int cells[4] = {};
  int count = 0;
  // Collects distinct cells only, so that no proportion enters r twice. With ni = nj = 1 the
  // mirrored cells (0, 1) and (1, 0) repeat the first two and are dropped; with small samples a
  // cell may also fall outside the matrix or on the monomorphic class.
  auto add = [&](int x, int y) {
    if (x < 0 || y < 0 || x > ni || y > nj) return;
    const int c = x * cols + y;
    if (c == 0) return;
    for (int k = 0; k < count; ++k)
      if (cells[k] == c) return;
    cells[count++] = c;
  };
  add(1, 0);
  add(0, 1);
  if (isMAF || AFS::foldedSFS) {
    add(ni - 1, nj);
    add(ni, nj - 1);
  }
  double r = 0;
  for (int k = 0; k < count; ++k) {
    r += m[cells[k]];
    m[cells[k]] = 0;
  }
  const double factor = r < 1 ? 1.0 / (1.0 - r) : 1.0;
  const size_t size = static_cast<size_t>(ni + 1) * static_cast<size_t>(cols);
  for (size_t k = 1; k < size; ++k) m[k] *= factor;
}

// ---- AFS ----

double AFS::spectrumLogLHood(AFS const& obs, int i, int j) const {
  // The sizes are numbers of sampled genes, so a marginal spectrum has classes 0 to ni and a joint
  // one (ni + 1) x (nj + 1) cells, with cell (x, y) at x * (nj + 1) + y.
  const int ni = sampleSizes[static_cast<size_t>(i)];
  const int nj = sampleSizes[static_cast<size_t>(j)];
  const bool isMarginal = i == j;
  const size_t size = cellSize(i, j);
  // Both spectra are walked with the same flat index below, so a difference in shape would pair
  // unrelated classes or read past the end.
  VLM_CHECK_MSG(obs.hasSpectra() && obs.numPools == numPools && obs.cellSize(i, j) == size,
                "observed and expected spectra of different shapes");
  // The scratch buffer is kept between calls and only grows. Although the method is const it
  // writes to this member, so calls on the same object must not run at the same time.
  if (lhoodScratch.size() < size) lhoodScratch.resize(size);
  double* e = lhoodScratch.data();
  std::copy(cell(i, j), cell(i, j) + size, e);
  double const* o = obs.cell(i, j);
  const bool noSingleton = TSimSettings::noSingleton;

  // Condition the working copy on polymorphic sites.
  if (AFS::foldedSFS) {
    if (isMarginal)
      fold1D(e, ni);
    else
      fold2D(e, ni, nj);
    // Folding rearranges the classes, so the polymorphic total is summed again from the folded
    // copy instead of being taken as 1 - e[0].
    double polym = 0;
    for (size_t k = 1; k < size; ++k) polym += e[k];
    divideAllButFirst(e, size, polym);
  } else if (e[0] < 1) {
    // Relies on the spectrum summing to 1: {0.9, 0.06, 0.04} becomes {0.9, 0.6, 0.4}. Class 0
    // keeps its unconditioned value, which the monomorphic term needs as p0.
    divideAllButFirst(e, size, 1.0 - e[0]);
  }
  if (noSingleton) {
    if (isMarginal)
      rescaleMarginalForSingletons(e, ni, isMAF);
    else
      rescalejointSFSForSingletons(e, ni, nj, isMAF);
  }

  // Polymorphic part: each class observed at least minValidSFSEntry times on
  // its own, the rarer ones as one pooled class. The monomorphic class has its
  // own term below and is never part of it.
  const double minCount = AFS::minValidSFSEntry;
  const size_t cols = static_cast<size_t>(nj + 1);
  const size_t singleA = 1;          // marginal class 1, or joint cell (0, 1)
  const size_t singleB = cols;       // joint cell (1, 0)
  double L = 0;
  double pooledCount = 0;
  double pooledExp = 0;
  double singletonObs = 0;
  for (size_t c = 1; c < size; ++c) {
    if (noSingleton && (c == singleA || (!isMarginal && c == singleB))) {
      // Excluded singletons are still counted, because the monomorphic part moves these sites out
      // of the polymorphic ones.
      singletonObs += o[c];
      continue;
    }
    // With a minimum of 5, classes observed 3 and 1 times with expected 0.01 and 0.02 give no
    // terms of their own but together 4 * log10(0.03).
    if (o[c] >= minCount) {
      L += o[c] * logExpected(e[c]);
    } else {
      pooledCount += o[c];
      pooledExp += e[c] > 0 ? e[c] : kMinExpectedProportion;
    }
  }
  // The test on pooledExp keeps log10 from seeing 0 when no class was pooled.
  if (pooledExp != 0 && pooledCount != 0) L += pooledCount * std::log10(pooledExp);

  // Monomorphic part.
  const double o0 = o[0];
  if (AFS::includeMonoSites && o0 > 0) {
    double p0 = e[0];
    const long double q = noMutationProbability(totBranchLength, numSims);
    // A site is monomorphic here if the tree has no mutation (q), or if it has one that leaves
    // this spectrum in class 0 (share e[0]). With q = 0.9 and e[0] = 0.2 this gives 0.2 * 0.1 +
    // 0.9 = 0.92.
    if (q >= 0) p0 = static_cast<double>(p0 * (1 - q) + q);
    // The totals of the observation must have been filled by noteObservedSites beforehand; they
    // are not computed here.
    const double nPoly = obs.totObsNumPolymSites[i][j] - singletonObs;
    if (!noSingleton) {
      L += o0 * logProbability(p0) + nPoly * logProbability(1 - p0);
    } else {
      // Sites with a singleton count as monomorphic here, so p0 grows by 1 - q1, the probability
      // of a mutation on the singleton branches. Without such a branch length, the observed share
      // of singleton sites is added instead.
      const long double q1 = noMutationProbability(singletonBranchLength[i][j], numSims);
      if (singletonBranchLength[i][j] > 0 && q1 >= 0)
        p0 = static_cast<double>(p0 + 1 - q1);
      else if (obs.totObsNumSites[i][j] != 0)
        p0 += singletonObs / obs.totObsNumSites[i][j];
      L += (o0 + singletonObs) * logProbability(p0) + nPoly * logProbability(1 - p0);
    }
  }
  return L;
}

// With a single sampled pool the marginal spectrum is scored, otherwise each pair j < i once:
// three sampled pools give (1, 0), (2, 0) and (2, 1). The pairs share pools, so the sum is a
// composite likelihood and not that of independent data. Pools with sample size 0 are skipped.
double AFS::computeTotLogLHood(AFS const& obs) const {
  if (!spectra) return 0;
  double L = 0;
  if (numValidPools == 1) {
    for (int i = 0; i < numPools; ++i)
      if (sampleSizes[static_cast<size_t>(i)] != 0) L += spectrumLogLHood(obs, i, i);
  } else {
    for (int i = 0; i < numPools; ++i) {
      if (sampleSizes[static_cast<size_t>(i)] == 0) continue;
      for (int j = 0; j < i; ++j)
        if (sampleSizes[static_cast<size_t>(j)] != 0) L += spectrumLogLHood(obs, i, j);
    }
  }
  return L;
}

double AFS::computeRescaleFactorFromAFS(AFS const& obs) const {
  if (!spectra || numValidPools <= 1 || noMutationProbability(totBranchLength, numSims) < 0) return 1.0;
  const double meanLength = static_cast<double>(totBranchLength / numSims);
  double sumW = 0;
  double sumWRatio = 0;
  for (int i = 0; i < numPools; ++i) {
    const int ni = sampleSizes[static_cast<size_t>(i)];
    if (ni == 0) continue;
    for (int j = 0; j < i; ++j) {
      const int nj = sampleSizes[static_cast<size_t>(j)];
      if (nj == 0) continue;
      const double w = 1.0 - cell(i, j)[0];
      const double sites = obs.totObsNumSites[i][j];
      double polym = obs.totObsNumPolymSites[i][j];
      double expected;
      if (TSimSettings::noSingleton) {
        // Singleton classes are left out on both sides: their sites and their branch length.
        double const* o = obs.cell(i, j);
        const int cols = nj + 1;
        double s = o[1] + o[cols];
        if (isMAF) s += o[(ni - 1) * cols + nj] + o[ni * cols + nj - 1];
        const double length = (static_cast<double>(totBranchLength) - singletonBranchLength[i][j]) / numSims;
        expected = w * length * kCTTimeUnit * (sites - s) * AFS::mutRate;
        polym -= s;
      } else {
        // Expected number of sites polymorphic in this pair: mutations per site on the mean tree,
        // times the number of sites, times the share w of them that shows in the pair.
        expected = AFS::mutRate * sites * kCTTimeUnit * w * meanLength;
      }
      // A pair with no expected sites contributes a ratio of 0, but its weight still enters sumW.
      const double ratio = expected != 0 ? polym / expected : 0.0;
      sumW += w;
      sumWRatio += w * ratio;
    }
  }
  return sumW == 0 ? 1.0 : sumWRatio / sumW;
}

// Must run while the cells still hold counts, before any conversion to proportions. The diagonal i
// == j is included because marginal likelihoods read the same tables.
void AFS::noteObservedSites() {
  for (int i = 0; i < numPools; ++i)
    for (int j = 0; j <= i; ++j) {
      double const* v = cell(i, j);
      const size_t n = cellSize(i, j);
      double total = 0;
      for (size_t k = 0; k < n; ++k) total += v[k];
      totObsNumSites[i][j] = total;
      totObsNumPolymSites[i][j] = total - v[0];
    }
}

void AFS::setExpJointAFStoObs() {
  if (!spectra) return;
  // Turns counts into proportions after saving the site totals, which could not be recovered
  // afterwards. Counts {90, 6, 4} become {0.9, 0.06, 0.04} with monomorphic sites and {0, 0.6,
  // 0.4} without; after the conditioning in spectrumLogLHood both give 0.6 and 0.4 for the
  // polymorphic classes.
  auto convert = [this](int i, int j) {
    double* v = cell(i, j);
    const size_t n = cellSize(i, j);
    double total = 0;
    for (size_t k = 0; k < n; ++k) total += v[k];
    const double polym = total - v[0];
    totObsNumPolymSites[i][j] = polym;
    if (AFS::includeMonoSites) {
      totObsNumSites[i][j] = total;
      if (total != 0)
        for (size_t k = 0; k < n; ++k) v[k] /= total;
    } else {
      totObsNumSites[i][j] = polym;
      if (polym != 0)
        for (size_t k = 0; k < n; ++k) v[k] /= polym;
      v[0] = 0;
    }
  };
  if (numValidPools == 1) {
    for (int i = 0; i < numPools; ++i)
      if (sampleSizes[static_cast<size_t>(i)] != 0) convert(i, i);
  } else {
    for (int i = 0; i < numPools; ++i)
      for (int j = 0; j < i; ++j)
        if (sampleSizes[static_cast<size_t>(i)] != 0 && sampleSizes[static_cast<size_t>(j)] != 0) convert(i, j);
  }
  // With a branch length of 0, noMutationProbability returns -1, so the likelihood takes the
  // monomorphic probability from class 0 of the data instead of from simulated trees.
  totBranchLength = 0;
  totSingletonBranchLength = 0;
  needsRelativeValues = false;
}

// ---- multiSFS ----

void multiSFS::noteObservedEntries() {
  // The lists are rebuilt from scratch, so the method can be called again after the values change.
  // Entries are pushed in ascending index order, which computeLhood depends on.
  validSFSEntries.clear();
  invalidSFSEntries.clear();
  totInvalidObsSites = 0;
  obsNumSites = 0;
  const double minCount = AFS::minValidSFSEntry;
  for (size_t k = 0; k < values.size(); ++k) {
    const double v = values[k];
    obsNumSites += v;
    // The test v > 0 matters when the minimum is 0, as empty classes would otherwise be listed.
    // With a minimum of 5, counts {100, 8, 3, 0} give valid entries 0 and 1, rare entry 2, 3 rare
    // sites and 11 polymorphic sites out of 111.
    if (v >= minCount && v > 0) {
      validSFSEntries.push_back(static_cast<int>(k));
    } else if (k != 0) {  // the monomorphic class has its own term, never the pooled one
      totInvalidObsSites += v;
      if (v != 0) invalidSFSEntries.push_back(static_cast<int>(k));
    }
  }
  totNumObsPolymSites = obsNumSites - (values.empty() ? 0.0 : values[0]);
  identifySingletonEntries();
  entriesNoted = true;
}

std::vector<int> multiSFS::singletonEntries() const {
  std::vector<int> list;
  const int last = totSFSEntries - 1;
  for (int d = 0; d < numPools; ++d) {
    if (sampleSizes[static_cast<size_t>(d)] < 1) continue;
    // The stride of pool d is the flat index of the class with one copy in that pool and none
    // elsewhere. Counting back from the last entry gives its mirror: 12 entries with strides 4 and
    // 1 yield 4, 1, 7 and 10.
    list.push_back(stride[static_cast<size_t>(d)]);
    if (isMAF) list.push_back(last - stride[static_cast<size_t>(d)]);
  }
  // Sorting serves both the removal of duplicates and the merge in computeLhood. Duplicates occur
  // for example with one pool of two genes in a minor-allele spectrum, where 1 and 2 - 1 are the
  // same entry.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  // A singleton class that is also the monomorphic one (a pool of one gene in a
  // minor-allele spectrum) stays in the monomorphic term.
  if (!list.empty() && list.front() == 0) list.erase(list.begin());
  return list;
}

// Sums count times log10 of expected proportion over the classes, then adds the monomorphic term.
// The entries from 1 on are used as they stand, without the conditioning on polymorphic sites that
// spectrumLogLHood applies, so the caller must have made the values relative first. The bool
// argument is ignored.
double multiSFS::computeLhood(multiSFS const& obs, bool) const {
  VLM_CHECK_MSG(values.size() == obs.values.size(), "observed and expected spectra of different sizes");
  if (values.empty()) return 0;
  double const* e = values.data();
  double const* o = obs.values.data();
  const bool noSingleton = TSimSettings::noSingleton;
  const double minCount = AFS::minValidSFSEntry;
  std::vector<int> const& singletons = obs.singletonSFSEntriesCoord;
  double L = 0;
  double singletonObs = 0;
  double p0;

  if (obs.entriesNoted) {
    std::vector<int> const& valid = obs.validSFSEntries;
    // Zero expected values at observed classes take 1e-8 each, the listed
    // entries being rescaled to keep their total.
    int zeros = 0;
    for (int idx : valid)
      if (idx != 0 && e[idx] <= 0) ++zeros;
    // Each replaced zero adds 1e-8 to the total, so two of them give a factor of 1 / 1.00000002.
    const double c = 1.0 / (1.0 + zeros * kMinExpectedProportion);
    auto listed = [e, c](int idx) { return (idx != 0 && e[idx] <= 0 ? kMinExpectedProportion : e[idx]) * c; };
    double invalidExp = 0;
    for (int idx : obs.invalidSFSEntries) invalidExp += e[idx];
    double invalidObs = obs.totInvalidObsSites;
    double cs = 1.0;
    if (noSingleton) {
      double s = 0;
      for (int idx : singletons) {
        singletonObs += o[idx];
        const bool isValid = o[idx] >= minCount && o[idx] > 0;
        if (o[idx] >= minCount) s += isValid ? listed(idx) : e[idx];
        // The pooled class was summed over all rare entries, singletons included, so what belongs
        // to a rare singleton has to be taken out again on both sides.
        if (!isValid && o[idx] != 0) {  // a rare singleton class leaves the pooled class too
          invalidExp -= e[idx];
          invalidObs -= o[idx];
        }
      }
      // Rescales the remaining classes for the singleton share s that was left out: s = 0.2 gives
      // 1.25.
      cs = s < 1 ? 1.0 / (1.0 - s) : 1.0;
    }
    // Valid entries, singletons skipped with --nosingleton (both lists ascending).
    size_t next = 0;
    // Since both lists ascend, next only moves forward and a single pass finds the singletons
    // among the valid entries.
    for (int idx : valid) {
      if (idx == 0) continue;  // the monomorphic class has its own term
      if (noSingleton) {
        while (next < singletons.size() && singletons[next] < idx) ++next;
        if (next < singletons.size() && singletons[next] == idx) continue;
      }
      L += o[idx] * std::log10(listed(idx) * cs);
    }
    // Subtracting rare singletons can bring the pooled expectation down to 0 or, by rounding,
    // slightly below, where the logarithm is not finite.
    if (invalidExp * cs > 0 && invalidObs > 0) L += invalidObs * std::log10(invalidExp * cs);
    // Because the list ascends, the monomorphic class can only be its first element.
    const bool zeroListed = !valid.empty() && valid.front() == 0;
    p0 = (zeroListed ? listed(0) : e[0]) * cs;
  } else {
    // Used for an observation on which noteObservedEntries was not run. The array is scanned
    // directly, without its first and last entries, and rare classes are not pooled, so the result
    // can differ from the one obtained with the lists.
    const size_t n = values.size();
    int zeros = 0;
    for (size_t k = 1; k < n; ++k)
      if (e[k] <= 0) ++zeros;
    const double c = 1.0 / (1.0 + zeros * kMinExpectedProportion);
    size_t next = 0;
    for (size_t k = 1; k + 1 < n; ++k) {
      if (noSingleton) {
        while (next < singletons.size() && singletons[next] < static_cast<int>(k)) ++next;
        if (next < singletons.size() && singletons[next] == static_cast<int>(k)) continue;
      }
      if (o[k] >= minCount) L += o[k] * std::log10((e[k] <= 0 ? kMinExpectedProportion : e[k]) * c);
    }
    if (noSingleton)
      for (int idx : singletons) singletonObs += o[idx];
    p0 = e[0] * c;
  }

  const double o0 = o[0];
  if (AFS::includeMonoSites && o0 > 0) {
    const long double q = noMutationProbability(totBranchLength, numSims);
    // Here q replaces p0 instead of being mixed with it as for a pair of pools; the value from
    // class 0 remains only when no tree was summed.
    if (q >= 0) p0 = static_cast<double>(q);
    double sites = obs.obsNumSites;
    if (!obs.entriesNoted) {
      sites = 0;
      for (double v : obs.values) sites += v;
    }
    const double nPoly = sites - o0 - singletonObs;
    if (noSingleton) {
      const long double q1 = noMutationProbability(totSingletonBranchLength, numSims);
      if (totSingletonBranchLength > 0 && q1 >= 0)
        p0 = static_cast<double>(p0 + 1 - q1);
      else if (sites != 0)
        p0 += singletonObs / sites;
    }
    // Singleton sites are counted with the monomorphic ones: 1000 sites with 900 monomorphic and
    // 30 singletons give exponents 930 and 70. Without singleton exclusion singletonObs is 0 and
    // the counts are 900 and 100.
    L += (o0 + singletonObs) * logProbability(p0) + nPoly * logProbability(1 - p0);
  }
  return L;
}

// A single ratio of observed polymorphic sites to those expected from the mean tree length, with
// no weighting since there is only one spectrum: 300 observed against 200 expected gives 1.5. With
// singletons excluded, their sites and branch length leave both sides, which needs the singleton
// list of the observation. Without trees or data the factor is 1.0.
double multiSFS::computeRescaleFactorFromMultiSFS(multiSFS const& obs) const {
  if (noMutationProbability(totBranchLength, numSims) < 0 || obs.values.empty()) return 1.0;
  double sites = 0;
  for (double v : obs.values) sites += v;
  const double o0 = obs.values[0];
  double numerator;
  double denominator;
  if (TSimSettings::noSingleton) {
    double s = 0;
    for (int idx : obs.singletonSFSEntriesCoord) s += obs.values[static_cast<size_t>(idx)];
    denominator = kCTTimeUnit * static_cast<double>((totBranchLength - totSingletonBranchLength) / numSims) *
                  (sites - s) * AFS::mutRate;
    numerator = sites - o0 - s;
  } else {
    denominator = kCTTimeUnit * AFS::mutRate * sites * static_cast<double>(totBranchLength / numSims);
    numerator = sites - o0;
  }
  return denominator != 0 ? numerator / denominator : 1.0;
}

void multiSFS::setExpJointAFStoObs(multiSFS const& obs) {
  const size_t n = values.size();
  if (n == 0) return;
  // Class 0 and the other classes get different denominators: counts {90, 6, 4} become {0.9, 0.6,
  // 0.4}. The polymorphic classes thus sum to 1 on their own, as computeLhood uses them.
  double polym = 0;
  for (size_t k = 1; k < n; ++k) polym += values[k];
  double rare = 0;
  for (int idx : obs.invalidSFSEntries)
    if (idx != 0) rare += values[static_cast<size_t>(idx)];
  // Has to be computed while the values are still counts; dividing by polym again after the loop
  // below would give a wrong share. The rare entries come from obs, so noteObservedEntries must
  // have run on it.
  invalidEntriesExpSum = polym != 0 ? rare / polym : 0;
  if (polym != 0)
    for (size_t k = 1; k < n; ++k) values[k] /= polym;
  const double total = values[0] + polym;
  if (total != 0) values[0] /= total;
  totBranchLength = 0;
  totSingletonBranchLength = 0;
  needsRelativeValues = false;
}

// ---- sets of observations ----

double computeMaxObsLhood(TObsAFS const& obs) {
  if (!obs.obsMultiMAF.empty() || !obs.obsMultiDAF.empty()) {
    multiSFS const& first = !obs.obsMultiMAF.empty() ? obs.obsMultiMAF.front() : obs.obsMultiDAF.front();
    multiSFS best(first);
    best.setExpJointAFStoObs(first);
    return best.computeLhood(first, true);
  }
  if (!obs.obsMAF.empty() || !obs.obsDAF.empty()) {
    const bool maf = !obs.obsMAF.empty();
    AFS const& first = maf ? obs.obsMAF.front() : obs.obsDAF.front();
    AFS best(first);
    best.setExpJointAFStoObs();
    // Set before scoring because the choice of singleton classes depends on it.
    best.isMAF = maf;
    return best.computeTotLogLHood(first);
  }
  return 0;
}

namespace {

void writeColumns(std::ostream& os, char const* prefix, size_t count) {
  for (size_t k = 1; k <= count; ++k) os << prefix << k;
}

void writeValue(std::ostream& os, double lhood) {
  char text[64];
  // The leading tab lets each value extend a row already begun, and formatting into a buffer
  // leaves the precision settings of the stream alone.
  std::snprintf(text, sizeof text, "\t%.5f", lhood);
  os << text;
}

}  // namespace

void writeLhoodColumnsHeader(std::ostream& os, TObsAFS const& obs) {
  // Taking the larger size covers whichever of the pairwise or multidimensional sets is filled.
  writeColumns(os, "\tMAFLHood_", std::max(obs.obsMAF.size(), obs.obsMultiMAF.size()));
  writeColumns(os, "\tDAFLHood_", std::max(obs.obsDAF.size(), obs.obsMultiDAF.size()));
}

// Writes one value per observation, minor-allele ones first; the header branch uses the same
// order, so titles and values must be changed together. The returned value is the last one
// computed, not a sum: with both kinds present it belongs to the last derived-allele observation.
// An empty set or a null expected spectrum is skipped.
double computeLHoodsFromAFS(std::ostream& os, bool headerOnly, TObsAFS const& obs, AFS* expMAF, AFS* expDAF) {
  if (headerOnly) {
    writeColumns(os, "\tMAFLHood_", obs.obsMAF.size());
    writeColumns(os, "\tDAFLHood_", obs.obsDAF.size());
    return 0;
  }
  double last = 0;
  auto run = [&](std::vector<AFS> const& observations, AFS* expected, char const* label) {
    if (observations.empty() || !expected) return;
    // Done once before the loop, since all observations are scored against the same relative
    // values.
    expected->setAFSRelativeValuesAndComputeMinSFS();
    for (AFS const& one : observations) {
      last = expected->computeTotLogLHood(one);
      if (consoleOutput) std::cout << label << last << "\n";
      writeValue(os, last);
    }
  };
  run(obs.obsMAF, expMAF, "New MAF logLHood: ");
  run(obs.obsDAF, expDAF, "New DAF logLHood: ");
  return last;
}

// Follows the same column order and return rule as computeLHoodsFromAFS, with one multidimensional
// score per observation instead of a sum over pairs.
double computeLHoodsFromMultiSFS(std::ostream& os, bool headerOnly, TObsAFS const& obs, multiSFS* expMultiMAF,
                                 multiSFS* expMultiDAF) {
  if (headerOnly) {
    writeColumns(os, "\tMAFLHood_", obs.obsMultiMAF.size());
    writeColumns(os, "\tDAFLHood_", obs.obsMultiDAF.size());
    return 0;
  }
  double last = 0;
  auto run = [&](std::vector<multiSFS> const& observations, multiSFS* expected, char const* label) {
    if (observations.empty() || !expected) return;
    expected->setSFSRelativeValuesAndComputeMinSFS();
    for (multiSFS const& one : observations) {
      last = expected->computeLhood(one, true);
      if (consoleOutput) std::cout << label << last << "\n";
      writeValue(os, last);
    }
  };
  run(obs.obsMultiMAF, expMultiMAF, "New MAF logLHood: ");
  run(obs.obsMultiDAF, expMultiDAF, "New DAF logLHood: ");
  return last;
}

void writeLhoodToFile(std::ostream& os, bool headerOnly, double lhood) {
  if (headerOnly) {
    if (TSimSettings::compMAF) os << "\tMAFLHood";
    if (TSimSettings::compDAF) os << "\tDAFLHood";
    return;
  }
  writeValue(os, lhood);
}
