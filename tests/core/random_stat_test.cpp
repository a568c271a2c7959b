// Statistical checks of the generator against theory: fixed seeds, tolerances
// of 4 standard errors derived from the theoretical distribution. Chi-square
// statistics are compared with df + 4 sqrt(2 df) (their mean plus 4 SD).
#include "core/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

class WithTables : public ::testing::Test {
protected:
  void SetUp() override { restoreDefaults(); }
  void TearDown() override { restoreDefaults(); }
  static void restoreDefaults() {
    GlobalRandom::logPrecision = 23;
    GlobalRandom::initializeLookUpTables();
  }
};

std::unique_ptr<GlobalRandom> seeded(long seed) {
  auto g = std::make_unique<GlobalRandom>();
  g->InitializeGenerator(seed);
  return g;
}

struct Moments {
  double mean = 0.0;
  double variance = 0.0;  // unbiased
};

Moments momentsOf(std::vector<double> const& x) {
  Moments m;
  for (double v : x) m.mean += v;
  m.mean /= static_cast<double>(x.size());
  for (double v : x) m.variance += (v - m.mean) * (v - m.mean);
  m.variance /= static_cast<double>(x.size() - 1);
  return m;
}

// Chi-square statistic over bins given by their expected probabilities.
double chiSquare(std::vector<long> const& counts, std::vector<double> const& probabilities, long n) {
  double chi2 = 0.0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const double expected = probabilities[i] * static_cast<double>(n);
    chi2 += (static_cast<double>(counts[i]) - expected) * (static_cast<double>(counts[i]) - expected) / expected;
  }
  return chi2;
}

double chiSquareBound(std::size_t bins) {
  const double df = static_cast<double>(bins) - 1.0;
  return df + 4.0 * std::sqrt(2.0 * df);
}

// ---- Uniforms and choices ------------------------------------------------------

class RandomUniformStat : public WithTables {};

TEST_F(RandomUniformStat, MeanVarianceAndLagOneCorrelation) {
  auto g = seeded(101);
  const int n = 1000000;
  std::vector<double> u(n);
  for (double& v : u) v = g->nextUniform();
  const Moments m = momentsOf(u);
  // Uniform(0,1): mean 1/2, variance 1/12, fourth central moment 1/80.
  EXPECT_NEAR(m.mean, 0.5, 4.0 * std::sqrt(1.0 / 12.0 / n));
  EXPECT_NEAR(m.variance, 1.0 / 12.0, 4.0 * std::sqrt((1.0 / 80.0 - 1.0 / 144.0) / n));
  double lag1 = 0.0;
  for (int i = 1; i < n; ++i) lag1 += (u[i - 1] - 0.5) * (u[i] - 0.5);
  lag1 /= (n - 1) * (1.0 / 12.0);
  EXPECT_NEAR(lag1, 0.0, 4.0 / std::sqrt(n - 1.0));
}

TEST_F(RandomUniformStat, ChoicesAreEquallyLikely) {
  auto g = seeded(102);
  for (int items : {2, 7, 40}) {
    const long n = 400000;
    std::vector<long> counts(static_cast<std::size_t>(items), 0);
    for (long i = 0; i < n; ++i) ++counts[static_cast<std::size_t>(g->nextIndex(items))];
    const std::vector<double> p(static_cast<std::size_t>(items), 1.0 / items);
    EXPECT_LE(chiSquare(counts, p, n), chiSquareBound(counts.size())) << items << " items";
  }
}

// ---- Exponential waiting times from the logarithm blocks -------------------------

struct WaitingCase {
  int precision;
  double rate;
};

void PrintTo(WaitingCase const& c, std::ostream* os) {
  *os << "precision " << c.precision << " rate " << c.rate;
}

class RandomExponentialStat : public WithTables, public ::testing::WithParamInterface<WaitingCase> {};

TEST_P(RandomExponentialStat, WaitingTimesAreExponential) {
  const WaitingCase c = GetParam();
  std::ostringstream out, err;
  (void)GlobalRandom::setLogPrecision(c.precision, out, err);
  GlobalRandom::initializeLookUpTables();
  auto g = seeded(200 + c.precision);
  const int n = 1000000;
  std::vector<double> t(n);
  for (double& v : t) v = g->nextExponential(c.rate);
  const Moments m = momentsOf(t);
  const double mean = 1.0 / c.rate;
  // Exponential: variance mean^2, fourth central moment 9 mean^4.
  EXPECT_NEAR(m.mean, mean, 4.0 * mean / std::sqrt(n));
  EXPECT_NEAR(m.variance, mean * mean, 4.0 * mean * mean * std::sqrt(8.0 / n));

  // Shape: 20 bins of equal probability, edges at -mean ln(1 - j/20).
  const int bins = 20;
  std::vector<long> counts(bins, 0);
  for (double v : t) {
    ASSERT_GE(v, 0.0);
    const double cdf = 1.0 - std::exp(-v / mean);
    ++counts[static_cast<std::size_t>(std::min(bins - 1, static_cast<int>(cdf * bins)))];
  }
  EXPECT_LE(chiSquare(counts, std::vector<double>(bins, 1.0 / bins), n), chiSquareBound(bins));
}

INSTANTIATE_TEST_SUITE_P(PrecisionsAndRates, RandomExponentialStat,
                         ::testing::Values(WaitingCase{23, 1.0}, WaitingCase{23, 0.5}, WaitingCase{23, 40.0},
                                           WaitingCase{10, 1.0}, WaitingCase{10, 40.0}, WaitingCase{16, 3.0}));

// ---- Poisson counts ---------------------------------------------------------------

// Checks draws against Poisson(lambda): mean (variance lambda), sample variance
// (fourth central moment lambda (1 + 3 lambda)), and the probabilities, binned
// so that every bin expects at least 50 draws.
void expectPoisson(std::vector<double> const& draws, double lambda) {
  const auto n = static_cast<long>(draws.size());
  const Moments m = momentsOf(draws);
  EXPECT_NEAR(m.mean, lambda, 4.0 * std::sqrt(lambda / n)) << "mean " << lambda;
  EXPECT_NEAR(m.variance, lambda, 4.0 * std::sqrt((lambda + 2.0 * lambda * lambda) / n)) << "mean " << lambda;

  std::vector<double> probabilities;
  std::vector<int> firstCountOfBin{0};
  double binMass = 0.0;   // mass of the bin being filled
  double massSoFar = 0.0; // mass of the completed bins
  for (int k = 0;; ++k) {
    binMass += std::exp(k * std::log(lambda) - lambda - std::lgamma(k + 1.0));
    if (binMass * static_cast<double>(n) >= 50.0) {
      probabilities.push_back(binMass);
      massSoFar += binMass;
      binMass = 0.0;
      firstCountOfBin.push_back(k + 1);
    }
    if ((1.0 - massSoFar - binMass) * static_cast<double>(n) < 50.0) break;
  }
  // The tail (all counts from the last bin start on) joins the last bin when it is small.
  const double tail = 1.0 - massSoFar;
  if (tail * static_cast<double>(n) < 50.0 && !probabilities.empty()) {
    probabilities.back() += tail;
    firstCountOfBin.pop_back();
  } else {
    probabilities.push_back(tail);
  }
  std::vector<long> counts(probabilities.size(), 0);
  for (double v : draws) {
    ASSERT_GE(v, 0.0);
    ASSERT_EQ(v, std::floor(v));
    std::size_t bin = 0;
    while (bin + 1 < firstCountOfBin.size() && v >= firstCountOfBin[bin + 1]) ++bin;
    ++counts[bin];
  }
  if (probabilities.size() > 1) {
    EXPECT_LE(chiSquare(counts, probabilities, n), chiSquareBound(counts.size())) << lambda;
  }
}

class PoissonStat : public WithTables, public ::testing::WithParamInterface<double> {};

// Means on both sides of 12, where the method changes.
TEST_P(PoissonStat, CountsFollowThePoissonLaw) {
  const double lambda = GetParam();
  auto g = seeded(300 + static_cast<long>(lambda * 10));
  std::vector<double> draws(200000);
  for (double& v : draws) v = g->PoissonDistributionValue(lambda);
  expectPoisson(draws, lambda);
}

INSTANTIATE_TEST_SUITE_P(Means, PoissonStat, ::testing::Values(0.1, 0.5, 5.0, 11.9, 12.0, 50.0, 1000.0));

struct MeanPair {
  double a, b;
};

void PrintTo(MeanPair const& p, std::ostream* os) { *os << p.a << " and " << p.b; }

class PoissonAlternatingStat : public WithTables, public ::testing::WithParamInterface<MeanPair> {};

// The cached constants follow every change of mean, within a method and across the two.
TEST_P(PoissonAlternatingStat, EachMeanKeepsItsLaw) {
  const MeanPair p = GetParam();
  auto g = seeded(400);
  std::vector<double> a(200000), b(200000);
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = g->PoissonDistributionValue(p.a);
    b[i] = g->PoissonDistributionValue(p.b);
  }
  expectPoisson(a, p.a);
  expectPoisson(b, p.b);
}

INSTANTIATE_TEST_SUITE_P(Pairs, PoissonAlternatingStat,
                         ::testing::Values(MeanPair{2.0, 5.0}, MeanPair{20.0, 50.0}, MeanPair{3.0, 30.0},
                                           MeanPair{11.9, 12.0}));

}  // namespace
