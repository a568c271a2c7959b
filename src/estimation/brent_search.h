// Brent's one-dimensional minimisation (golden section with parabolic steps),
// as each step of the Brent cycles uses it on one parameter.
//
// The function is a likelihood estimated by simulation, so it carries noise:
// the comparisons that decide where the bracket moves treat two numbers that
// differ by less than 1e-7 of the left side's magnitude as equal (see
// nearlyLessOrEqual). Positions are compared exactly.
#pragma once

#include <functional>

// What one search ends with: the best point, its value, and the final state
// of the search that the error message of an estimate outside its bracket shows.
struct TBrentSearchResult {
  double xmin = 0.0;    // t*, on the scale the search ran on
  double fmin = 0.0;    // f(t*)
  double a = 0.0;       // final bracket [a, b]
  double b = 0.0;
  double d = 0.0;       // last step
  double xm = 0.0;      // midpoint of the final bracket
  int iterations = 0;   // iterations done (the stop test of the last one included)
  int evaluations = 0;  // calls of f: one at the start point, one per iteration that moved
};

enum class BrentStatus {
  Converged,         // the bracket shrank below the tolerance
  TooManyIterations  // kMaxBrentIterations passed without that; the result holds the last state
};

constexpr int kMaxBrentIterations = 100;
constexpr double kBrentGolden = 0.381966;                // golden-section fraction
constexpr double kBrentAbsTolerance = 2.220446049250313e-19;  // keeps tol1 > 0 at x = 0
constexpr double kBrentNearlyEqual = 1e-7;               // relative, of the left side

// lhs <= rhs, or the two differ by less than kBrentNearlyEqual x |lhs|.
bool nearlyLessOrEqual(double lhs, double rhs);
// lhs >= rhs, or the two differ by less than kBrentNearlyEqual x |lhs|.
bool nearlyGreaterOrEqual(double lhs, double rhs);

// Minimises f on the bracket [min(lo, hi), max(lo, hi)] from the start point x0
// with relative tolerance tol (tol1 = tol x |x| + kBrentAbsTolerance). f is
// evaluated once at x0 and then once per iteration, never at the same point
// twice in a row.
[[nodiscard]] BrentStatus brentMinimize(std::function<double(double)> const& f, double lo, double hi, double x0,
                                        double tol, TBrentSearchResult& result);
