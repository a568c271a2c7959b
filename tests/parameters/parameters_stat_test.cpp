// Prior draws: their distribution against the prior, their bounds, their
// reproducibility, and complex parameters computed from what the model gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "core/random.h"
#include "parameters/parameters.h"

namespace {

TSampleParameters readSet(char const* text) {
  TSampleParameters set;
  std::istringstream in(text);
  testing::internal::CaptureStdout();
  const bool ok = set.readEstimationFile(in, "stat.est");
  (void)testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ok);
  return set;
}

class PriorDraws : public ::testing::Test {
protected:
  static void SetUpTestSuite() { GlobalRandom::initializeLookUpTables(); }
  static constexpr int kDraws = 20000;
  static constexpr char const* kPriors =
      "[PARAMETERS]\n0 UNI unif 100 300\n0 LOGU logunif 1e-4 1e-2\n1 KINT unif 10 20\n"
      "[COMPLEX PARAMETERS]\n1 KTWO = KINT*2\n";
};

TEST_F(PriorDraws, UniformMeanLogUniformMedianAndBounds) {
  TSampleParameters set = readSet(kPriors);
  GlobalRandom ran;
  ran.InitializeGenerator(20261215);
  double sumU = 0.0;
  int belowMedian = 0;
  std::vector<int> kCounts(11, 0);
  for (int d = 0; d < kDraws; ++d) {
    ASSERT_TRUE(set.drawParameterValues(ran));
    const double u = set[0].value, l = set[1].value, k = set[2].value;
    ASSERT_TRUE(u >= 100 && u <= 300);
    ASSERT_TRUE(l >= 1e-4 && l <= 1e-2);
    ASSERT_TRUE(k >= 10 && k <= 20);
    ASSERT_EQ(k, std::round(k));          // integer parameters are whole when drawn
    ASSERT_EQ(set[3].value, 2 * k);       // and the complex one uses that whole value
    sumU += u;
    belowMedian += l < std::sqrt(1e-4 * 1e-2) ? 1 : 0;
    ++kCounts[static_cast<int>(k) - 10];
  }
  // Uniform on [100, 300]: mean 200, standard deviation 200 / sqrt(12).
  const double seMean = 200.0 / std::sqrt(12.0) / std::sqrt(kDraws);
  EXPECT_NEAR(sumU / kDraws, 200.0, 4 * seMean);
  // Log-uniform: the median is sqrt(min max); a fraction 1/2 lies below it.
  EXPECT_NEAR(static_cast<double>(belowMedian) / kDraws, 0.5, 4 * 0.5 / std::sqrt(kDraws));
  // Rounding a uniform on [10, 20]: the ends get half the weight of the inner values.
  for (int k = 10; k <= 20; ++k) {
    const double p = (k == 10 || k == 20) ? 0.05 : 0.1;
    EXPECT_NEAR(static_cast<double>(kCounts[k - 10]) / kDraws, p, 4 * std::sqrt(p * (1 - p) / kDraws)) << k;
  }
}

TEST_F(PriorDraws, SameSeedSameValues) {
  const auto drawSequence = [](long seed) {
    TSampleParameters set = readSet(kPriors);
    GlobalRandom ran;
    ran.InitializeGenerator(seed);
    std::vector<double> values;
    for (int d = 0; d < 50; ++d) {
      EXPECT_TRUE(set.drawParameterValues(ran));
      for (int p = 0; p < set.numParams(); ++p) values.push_back(set[p].value);
    }
    return values;
  };
  EXPECT_EQ(drawSequence(7), drawSequence(7));
  EXPECT_NE(drawSequence(7), drawSequence(8));
}

TEST_F(PriorDraws, ParamInRangeDrawsLieBetweenTheirCurrentBounds) {
  TSampleParameters set = readSet("[PARAMETERS]\n0 TA unif 10 100\n0 TB unif 200 300\n0 TMID unif TA TB paraminrange\n");
  GlobalRandom ran;
  ran.InitializeGenerator(99);
  double sumFraction = 0.0;
  for (int d = 0; d < kDraws; ++d) {
    ASSERT_TRUE(set.drawParameterValues(ran));
    const double mid = set[3].value;
    ASSERT_GE(mid, set[0].value);
    ASSERT_LE(mid, set[1].value);
    sumFraction += (mid - set[0].value) / (set[1].value - set[0].value);
  }
  EXPECT_NEAR(sumFraction / kDraws, 0.5, 4 * std::sqrt(1.0 / 12.0 / kDraws));
}

}  // namespace
