// The one-dimensional Brent search on functions whose minimum is known.
#include "estimation/brent_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct KnownMinimum {
  char const* label;
  double (*f)(double);
  double lo, hi, x0;
  double expected;  // where the minimum is
};

double quadratic(double t) { return (t - 0.3) * (t - 0.3); }
double risingFrom100(double t) { return t; }
double fallingTo1000(double t) { return -t; }
double lopsided(double t) { return std::exp(t / 200.0) - t / 100.0; }  // minimum at 200 ln 2
double flatBottom(double t) { return std::pow(t - 640.0, 4); }

class BrentFindsKnownMinimum : public ::testing::TestWithParam<KnownMinimum> {};

TEST_P(BrentFindsKnownMinimum, WithinTwiceTheToleranceAndIterationLimit) {
  KnownMinimum const& c = GetParam();
  // Tolerances down to 1e-3: below, the near-equality of the values (1e-7
  // of their size) rather than the tolerance limits how close the search gets.
  for (double tol : {1e-3, 0.01, 0.1}) {
    TBrentSearchResult r;
    int calls = 0;
    const auto counted = [&](double t) {
      ++calls;
      EXPECT_GE(t, std::min(c.lo, c.hi) - 1e-12) << "evaluated outside the bracket";
      EXPECT_LE(t, std::max(c.lo, c.hi) + 1e-12) << "evaluated outside the bracket";
      return c.f(t);
    };
    ASSERT_EQ(brentMinimize(counted, c.lo, c.hi, c.x0, tol, r), BrentStatus::Converged) << c.label << " tol " << tol;
    // On stopping, every point of the final bracket is within 2 tol1 of x.
    EXPECT_NEAR(r.xmin, c.expected, 2.0 * (tol * std::fabs(r.xmin) + kBrentAbsTolerance) + 1e-9)
        << c.label << " tol " << tol;
    EXPECT_DOUBLE_EQ(r.fmin, c.f(r.xmin)) << c.label;
    EXPECT_EQ(r.evaluations, calls) << c.label;
    EXPECT_LE(r.iterations, kMaxBrentIterations);
    EXPECT_LE(r.a, r.xmin);
    EXPECT_GE(r.b, r.xmin);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Functions, BrentFindsKnownMinimum,
    ::testing::Values(KnownMinimum{"interior", quadratic, 0.0, 1.0, 0.9, 0.3},
                      KnownMinimum{"bracket given high end first", quadratic, 1.0, 0.0, 0.05, 0.3},
                      KnownMinimum{"at the lower end", risingFrom100, 100.0, 1000.0, 550.0, 100.0},
                      KnownMinimum{"at the upper end", fallingTo1000, 100.0, 1000.0, 550.0, 1000.0},
                      KnownMinimum{"start at the lower end", risingFrom100, 100.0, 1000.0, 100.0, 100.0},
                      KnownMinimum{"asymmetric", lopsided, 1.0, 1000.0, 900.0, 200.0 * std::log(2.0)},
                      KnownMinimum{"flat bottom", flatBottom, 100.0, 1000.0, 150.0, 640.0}),
    [](::testing::TestParamInfo<KnownMinimum> const& param) {
      std::string name = param.param.label;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(NearlyEqual, ComparesWithinOneTenMillionthOfTheLeftSide) {
  struct Case {
    double lhs, rhs;
    bool le, ge;
  };
  const std::vector<Case> cases = {
      {1.0, 2.0, true, false},
      {2.0, 1.0, false, true},
      {1.0, 1.0, true, true},
      {1.00000005, 1.0, true, true},   // 5e-8 apart: equal
      {1.0, 1.00000005, true, true},
      {1.0000002, 1.0, false, true},   // 2e-7 apart: not equal
      {-1e6, -1e6 + 0.05, true, true},  // relative to |lhs|
      {0.0, 1e-300, true, false},       // at 0 only exact comparisons hold
  };
  for (Case const& c : cases) {
    EXPECT_EQ(nearlyLessOrEqual(c.lhs, c.rhs), c.le) << c.lhs << " <= " << c.rhs;
    EXPECT_EQ(nearlyGreaterOrEqual(c.lhs, c.rhs), c.ge) << c.lhs << " >= " << c.rhs;
  }
}

// A slope far below the noise of a simulated likelihood (1e-9 of its size)
// must not pull the search: the first point is taken as no worse, so the
// search stays on its side although the exact minimum is at the other end.
TEST(BrentSearch, SlopeBelowTheNearEqualityLevelIsIgnored) {
  const auto f = [](double t) { return 1e6 - 1e-3 * t; };  // exact minimum at t = 1
  TBrentSearchResult r;
  ASSERT_EQ(brentMinimize(f, 0.0, 1.0, 0.5, 0.01, r), BrentStatus::Converged);
  EXPECT_LT(r.xmin, 0.5);
  // A slope a hundred times steeper than the near-equality level is followed.
  const auto steep = [](double t) { return 1e6 - 10.0 * t; };
  ASSERT_EQ(brentMinimize(steep, 0.0, 1.0, 0.5, 0.01, r), BrentStatus::Converged);
  EXPECT_NEAR(r.xmin, 1.0, 0.03);
}

// A failed evaluation is +infinity to the search: it is never the result and
// never poisons the parabola with a NaN.
TEST(BrentSearch, FailedEvaluationsAreNeverTheMinimum) {
  const auto f = [](double t) {
    if (t > 700.0) return std::numeric_limits<double>::infinity();
    return (t - 650.0) * (t - 650.0);
  };
  TBrentSearchResult r;
  ASSERT_EQ(brentMinimize(f, 100.0, 1000.0, 800.0, 0.01, r), BrentStatus::Converged);
  EXPECT_TRUE(std::isfinite(r.fmin));
  EXPECT_NEAR(r.xmin, 650.0, 2.0 * 0.01 * 650.0);
}

TEST(BrentSearch, GivesUpAfterTheIterationLimit) {
  // Started at 0, where the relative tolerance leaves only the absolute term,
  // with every later evaluation worse than the first: the bracket of width
  // 2000 only shrinks by golden sections, which would need 102 of them.
  int calls = 0;
  const auto worseEveryTime = [&calls](double) { return static_cast<double>(++calls); };
  TBrentSearchResult r;
  EXPECT_EQ(brentMinimize(worseEveryTime, -1000.0, 1000.0, 0.0, 0.01, r), BrentStatus::TooManyIterations);
  EXPECT_EQ(r.iterations, kMaxBrentIterations);
  EXPECT_EQ(r.evaluations, kMaxBrentIterations + 1);
  EXPECT_EQ(r.xmin, 0.0);
}

}  // namespace
