// The binomial coefficient in floating point, for the spectra that coalescent
// theory predicts when lineages are split between two demes or pools.
#pragma once

namespace vlmtest {

// n choose k; 0 outside 0 <= k <= n. Exact for the small sample sizes of the tests.
inline double choose(int n, int k) {
  if (k < 0 || k > n) return 0;
  double c = 1;
  for (int i = 1; i <= k; ++i) c = c * (n - k + i) / i;
  return c;
}

}  // namespace vlmtest
