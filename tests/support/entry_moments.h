// Per-entry running moments of spectra (or of any fixed-length vectors) over
// data sets or batches, for the statistical tests: the mean of each entry and
// the standard error of that mean.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace vlmtest {

struct EntryMoments {
  std::vector<double> sum, sumSq;
  double count = 0;  // vectors added

  // Adds one vector of n entries; every vector added must have the first one's length.
  void add(double const* v, size_t n) {
    if (sum.empty()) sum.assign(n, 0), sumSq.assign(n, 0);
    for (size_t i = 0; i < n; ++i) sum[i] += v[i], sumSq[i] += v[i] * v[i];
    ++count;
  }
  void add(std::vector<double> const& v) { add(v.data(), v.size()); }
  double mean(size_t i) const { return sum[i] / count; }
  // Standard error of mean(i): the sample variance (n - 1 denominator) over count.
  double se(size_t i) const {
    const double m = mean(i);
    return std::sqrt(std::max(sumSq[i] / count - m * m, 0.0) / (count - 1));
  }
};

}  // namespace vlmtest
