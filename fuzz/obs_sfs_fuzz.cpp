// Feeds arbitrary bytes to the observed-SFS parsers. The first two bytes choose
// the kind of file (marginal DAF or MAF, joint, multidimensional) and the
// model's pool sizes; the rest is the file's text. Every file the parsers
// accept must give whole observations of finite counts of at least 0, and the
// likelihood of each against a model must be a finite number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sfs/afs.h"
#include "sfs/lhood.h"
#include "sfs/obs_afs.h"

namespace {

using vlmfuzz::TDiscard;

void require(bool condition, char const* what) { vlmfuzz::require("observed file", condition, what); }

void checkCounts(std::vector<std::vector<double>> const& observations, size_t entries) {
  require(!observations.empty(), "at least one observation");
  for (std::vector<double> const& o : observations) {
    require(o.size() == entries, "every observation has the model's entries");
    for (double v : o) require(std::isfinite(v) && v >= 0, "counts are finite and not negative");
  }
}

// A model with every class expected: 1 / entries each.
double lhoodOfAFS(std::vector<int> const& sizes, int i, int j, std::vector<double> const& counts) {
  AFS expected;
  expected.createArraysForPools(sizes);
  for (double& e : expected.entries) e = 1.0 / static_cast<double>(expected.cellSize(i, j));
  expected.needsRelativeValues = false;
  AFS observed = expected;
  std::copy(counts.begin(), counts.end(), observed.cell(i, j));
  observed.noteObservedSites();
  return expected.computeTotLogLHood(observed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 2) return 0;
  static TDiscard discard;
  static std::ostream err(&discard);
  AFS::resetStaticsToDefaults();
  const int kind = data[0] % 4;
  const int shape = data[1];
  const std::string text(reinterpret_cast<char const*>(data + 2), size - 2);
  std::vector<std::vector<double>> observations;
  switch (kind) {
    case 0:
    case 1: {
      const int n = shape % 12;
      if (!parseObsMarginalText(text, "fuzz.obs", n, kind == 1, observations, err)) return 0;
      checkCounts(observations, static_cast<size_t>(n) + 1);
      for (std::vector<double> const& o : observations)
        require(!std::isnan(lhoodOfAFS({n}, 0, 0, o)), "marginal likelihood is a number");
      break;
    }
    case 2: {
      const int na = shape % 6;
      const int nb = (shape / 6) % 6;
      if (!parseObsJointText(text, "fuzz.obs", na, nb, observations, err)) return 0;
      checkCounts(observations, static_cast<size_t>(na + 1) * static_cast<size_t>(nb + 1));
      for (std::vector<double> const& o : observations)
        require(!std::isnan(lhoodOfAFS({nb, na}, 1, 0, o)), "joint likelihood is a number");
      break;
    }
    default: {
      std::vector<int> sizes(static_cast<size_t>(1 + shape % 3));
      for (size_t d = 0; d < sizes.size(); ++d) sizes[d] = 1 + static_cast<int>((shape >> (2 + 2 * d)) & 3);
      if (!parseObsMultiText(text, "fuzz.obs", sizes, observations, err)) return 0;
      multiSFS expected;
      require(expected.createForPools(sizes), "small multidimensional spectrum");
      checkCounts(observations, expected.values.size());
      for (double& e : expected.values) e = 1.0 / static_cast<double>(expected.values.size());
      expected.needsRelativeValues = false;
      for (std::vector<double> const& o : observations) {
        multiSFS observed = expected;
        observed.values = o;
        observed.noteObservedEntries();
        require(!std::isnan(expected.computeLhood(observed)), "multidimensional likelihood is a number");
      }
      break;
    }
  }
  return 0;
}
