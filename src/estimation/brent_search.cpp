/*
 * The search keeps three points: x, the best so far within the nearly-equal tolerance, w, the next
 * best, and v, the previous w. Each pass tests the stop, picks a parabolic or golden step, calls f
 * once, then shrinks [a, b] and reorders the points.
 */
#include "estimation/brent_search.h"

#include <algorithm>
#include <cmath>

bool nearlyLessOrEqual(double lhs, double rhs) {
  return lhs <= rhs || std::fabs(lhs - rhs) < kBrentNearlyEqual * std::fabs(lhs);
}

bool nearlyGreaterOrEqual(double lhs, double rhs) {
  return lhs >= rhs || std::fabs(lhs - rhs) < kBrentNearlyEqual * std::fabs(lhs);
}

BrentStatus brentMinimize(std::function<double(double)> const& f, double lo, double hi, double x0, double tol,
                          TBrentSearchResult& result) {
  double a = std::min(lo, hi);
  double b = std::max(lo, hi);
  double x = x0, w = x0, v = x0;
  double fx = f(x0);
  double fw = fx, fv = fx;
  double d = 0.0, e = 0.0;
  result.evaluations = 1;

  for (int iter = 1; iter <= kMaxBrentIterations; ++iter) {
    const double xm = 0.5 * (a + b);
    const double tol1 = tol * std::fabs(x) + kBrentAbsTolerance;
    const double tol2 = 2.0 * tol1;
    result.iterations = iter;
    // True when the farther end of the bracket is within tol2 of x. With x = 100, tol = 0.01 and
    // bracket [99, 101.5], tol2 is 2 and 0.25 <= 2 - 1.25 stops.
    if (nearlyLessOrEqual(std::fabs(x - xm), tol2 - 0.5 * (b - a))) {
      result.xmin = x;
      result.fmin = fx;
      result.a = a;
      result.b = b;
      result.d = d;
      result.xm = xm;
      return BrentStatus::Converged;
    }

    bool golden = true;
    // e is the step before last; it starts at 0, so the first step is golden.
    if (std::fabs(e) > tol1) {
      // Parabola through x, w and v.
      const double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) p = -p;
      q = std::fabs(q);
      const double etemp = e;
      e = d;
      // A failed evaluation counts as +infinity: no parabola through it.
      const bool rejected = !std::isfinite(p) || !std::isfinite(q) || nearlyGreaterOrEqual(std::fabs(p), std::fabs(0.5 * q * etemp)) ||
                            nearlyLessOrEqual(p, q * (a - x)) || nearlyGreaterOrEqual(p, q * (b - x));
      if (!rejected) {
        d = p / q;
        const double u = x + d;
        if (u - a < tol2 || b - u < tol2) d = xm >= x ? tol1 : -tol1;
        golden = false;
      }
    }
    if (golden) {
      // Steps into the longer side: a = 0, b = 10, x = 3 gives e = 7 and u near 5.67.
      e = x >= xm ? a - x : b - x;
      d = kBrentGolden * e;
    }

    // A step shorter than tol1 is stretched to tol1, so u stays distinguishable from x.
    const double u = std::fabs(d) >= tol1 ? x + d : (d >= 0.0 ? x + tol1 : x - tol1);
    const double fu = f(u);
    ++result.evaluations;

    // A tie moves x to the new point.
    if (nearlyLessOrEqual(fu, fx)) {
      if (nearlyGreaterOrEqual(u, x))
        a = x;
      else
        b = x;
      v = w;
      w = x;
      x = u;
      fv = fw;
      fw = fx;
      fx = fu;
    } else {
      if (u < x)
        a = u;
      else
        b = u;
      if (nearlyLessOrEqual(fu, fw) || w == x) {
        v = w;
        w = u;
        fv = fw;
        fw = fu;
      } else if (nearlyLessOrEqual(fu, fv) || v == x || v == w) {
        v = u;
        fv = fu;
      }
    }
    result.d = d;
  }
  result.xmin = x;
  result.fmin = fx;
  result.a = a;
  result.b = b;
  result.xm = 0.5 * (a + b);
  return BrentStatus::TooManyIterations;
}
