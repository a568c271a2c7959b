// The data sets written by whole runs against coalescent theory, under the
// infinite-site model (-I: every mutation is a site of its own), so that the
// number of segregating sites and pairwise differences can be read from the
// projects. Fixed seeds; tolerances of 4 standard errors derived from theory.
//
// Units: a deme of N genes has pairs coalescing after N generations on
// average; theta = 2 N mu L for a chromosome of L sites mutating at mu per
// site and generation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "output/tavrin_layout.h"
#include "support/velmora_run.h"

namespace vlmrun {
namespace {

class TheoryRun : public VelmoraRun {
protected:
  TProject simulate(ModelText const& model, std::string const& options, std::vector<int> const& samples) {
    writeFile(folder / "m.par", model.str());
    const TResult r = run("-i m.par -n 1 -q -I " + options);
    EXPECT_EQ(r.code, 0) << r.err;
    TLayout layout;
    layout.samples = samples;
    return readProject(readFile(folder / "m" / "m_1_1.tvp"), layout);
  }
};

// Watterson: E[S] = theta a1, Var[S] = theta a1 + theta^2 a2, a1 = sum 1/i,
// a2 = sum 1/i^2 for i = 1 .. n - 1.
TEST_F(TheoryRun, SegregatingSitesOfOneDemeMatchWatterson) {
  const int n = 10;
  const int chromosomes = 4000;
  const double N = 10000, mu = 2.5e-7, L = 1000;
  ModelText model;
  model.sizes = {static_cast<long>(N)};
  model.samples = {n};
  model.chromosomes = chromosomes;
  model.blocks = {"DNA 1000 0 2.5e-7 0.33"};
  const TProject p = simulate(model, "-r 101 -B 8", {n});
  ASSERT_EQ(p.positions.size(), static_cast<size_t>(chromosomes));

  double a1 = 0, a2 = 0;
  for (int i = 1; i < n; ++i) {
    a1 += 1.0 / i;
    a2 += 1.0 / (static_cast<double>(i) * i);
  }
  const double theta = 2 * N * mu * L;
  double sum = 0;
  for (auto const& sites : p.positions) sum += static_cast<double>(sites.size());
  const double mean = sum / chromosomes;
  const double se = std::sqrt((theta * a1 + theta * theta * a2) / chromosomes);
  EXPECT_NEAR(mean, theta * a1, 4 * se) << "theta = " << theta;
  EXPECT_EQ(polymorphicColumns(p.allLines()), p.totalSites) << "every infinite-site mutation is a polymorphism";
}

// Two demes of N genes, a lineage leaving its deme at rate m per generation.
// A pair in one deme (state S) coalesces at rate 1/N or moves apart at rate
// 2m; a pair in two demes (state D) comes together at rate 2m. First-step
// analysis gives E[T_S] = 2N and E[T_D] = 2N + 1/(2m) (d N and
// d N + (d - 1)/(2m) with d = 2 demes), and the second moments below; the
// pairwise differences K of a pair have E[K] = 2 mu L E[T] and Var[K] =
// E[K] + (2 mu L)^2 Var[T]. The mean over the pairs of a chromosome varies
// less than one pair's K, so that variance bounds the standard error.
TEST_F(TheoryRun, PairwiseDifferencesOfTwoIslandsMatchTheIslandModel) {
  const int n = 10;
  const int chromosomes = 6000;
  const double N = 5000, m = 1e-4, muL = 2.5e-7 * 1000;
  ModelText model;
  model.sizes = {5000, 5000};
  model.samples = {n, n};
  model.matrixRows = {"0 0.0001", "0.0001 0"};
  model.chromosomes = chromosomes;
  model.blocks = {"DNA 1000 0 2.5e-7 0.33"};
  const TProject p = simulate(model, "-r 202 -B 8", {n, n});
  ASSERT_EQ(p.samples.size(), 2u);

  // Moments of the pair coalescence times.
  const double a = 1 / N + 2 * m;
  const double eS = 2 * N;
  const double eD = eS + 1 / (2 * m);
  // E[S2] = 2/a^2 + 2 (2m/a)(1/a) E[D] + (2m/a) E[D2];  E[D2] = 2/(2m)^2 + 2 E[S]/(2m) + E[S2].
  const double q = 2 * m / a;
  const double eS2 = (2 / (a * a) + 2 * q / a * eD + q * (2 / (4 * m * m) + eS / m)) / (1 - q);
  const double eD2 = 2 / (4 * m * m) + eS / m + eS2;
  struct Kind {
    char const* name;
    double meanT, secondT;
    double sum = 0;
    long pairs = 0;
  } within{"within", eS, eS2}, between{"between", eD, eD2};

  std::vector<std::string> const& d1 = p.samples[0].data;
  std::vector<std::string> const& d2 = p.samples[1].data;
  auto differences = [](std::string const& x, std::string const& y) {
    long k = 0;
    for (size_t c = 0; c < x.size(); ++c) k += x[c] != y[c];
    return k;
  };
  for (auto const* deme : {&d1, &d2})
    for (size_t i = 0; i < deme->size(); ++i)
      for (size_t j = i + 1; j < deme->size(); ++j, ++within.pairs)
        within.sum += static_cast<double>(differences((*deme)[i], (*deme)[j]));
  for (auto const& x : d1)
    for (auto const& y : d2) {
      between.sum += static_cast<double>(differences(x, y));
      ++between.pairs;
    }
  for (Kind const* k : {&within, &between}) {
    const double expected = 2 * muL * k->meanT;
    const double variance = expected + 4 * muL * muL * (k->secondT - k->meanT * k->meanT);
    const double perChromosome = k->sum / static_cast<double>(k->pairs) / chromosomes;
    EXPECT_NEAR(perChromosome, expected, 4 * std::sqrt(variance / chromosomes)) << k->name;
  }
}

}  // namespace
}  // namespace vlmrun
