// The spectra written by whole runs (-d -s 0, infinite sites) read back by the
// observed-SFS reader and compared with coalescent theory: the mean over the
// data sets of each class against its expectation, within 4 standard errors
// of the mean (fixed seeds).
//
// Units: a deme of N genes joins a pair in N generations on average; a data
// set of C chromosomes of L sites mutating at mu per site and generation has
// theta = 2 N mu L C. Under infinite sites the sites with i derived copies
// among the n genes of one panmictic deme number theta / i on average. Two
// samples of n1 and n0 genes taken in demes that merge at time 0 are two
// samples of one deme: the k derived copies of a site fall in them
// hypergeometrically, E[xi(a, b)] = theta / (a + b) C(n1, a) C(n0, b) / C(n, a + b).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sfs/afs.h"
#include "sfs/obs_afs.h"
#include "support/binomial.h"
#include "support/entry_moments.h"
#include "support/velmora_run.h"

namespace vlmrun {
namespace {

using vlmtest::choose;
using vlmtest::EntryMoments;

class SpectraRun : public VelmoraRun {
protected:
  void SetUp() override {
    VelmoraRun::SetUp();
    AFS::resetStaticsToDefaults();
  }
  void TearDown() override { AFS::resetStaticsToDefaults(); }

  // Runs the model and reads the derived-allele spectra of every data set.
  TObsAFS spectraOf(ModelText const& model, int dataSets, char const* seed, TSFSDemes const& demes) {
    writeFile(folder / "m.par", model.str());
    const TResult r = run("-i m.par -q -x -I -s 0 -d -n " + std::to_string(dataSets) + " -r " + seed);
    EXPECT_EQ(r.code, 0) << r.err;
    AFS::numDemes = demes.numDemes();
    TObsAFS obs;
    EXPECT_TRUE(obs.readObsAFS((folder / "m" / "m_1").string(), demes, false));
    EXPECT_EQ(obs.numObs, dataSets);
    return obs;
  }
};

constexpr double kN = 10000, kMu = 2.5e-7, kL = 1000;

TEST_F(SpectraRun, OneDemeClassesAreThetaOverI) {
  const int n = 8, chromosomes = 10, dataSets = 400;
  ModelText model;
  model.sizes = {static_cast<long>(kN)};
  model.samples = {n};
  model.chromosomes = chromosomes;
  model.blocks = {"DNA 1000 0 2.5e-7 0.33"};
  TSFSDemes demes{{n}, {0}};
  const TObsAFS obs = spectraOf(model, dataSets, "11", demes);
  ASSERT_EQ(obs.obsDAF.size(), static_cast<size_t>(dataSets));
  EntryMoments m;
  for (AFS const& a : obs.obsDAF) m.add(a.marginal(0), n + 1);
  const double theta = 2 * kN * kMu * kL * chromosomes;
  for (int i = 1; i < n; ++i)
    EXPECT_NEAR(m.mean(static_cast<size_t>(i)), theta / i, 4 * m.se(static_cast<size_t>(i))) << "class " << i;
  double sites = 0;
  for (int i = 0; i <= n; ++i) sites += m.mean(static_cast<size_t>(i));
  EXPECT_DOUBLE_EQ(sites, kL * chromosomes) << "every site of the data set is in one class";
}

TEST_F(SpectraRun, TwoSamplesOfOneDemeHaveAHypergeometricJointSpectrum) {
  const int n0 = 3, n1 = 5, n = n0 + n1, chromosomes = 10, dataSets = 600;
  ModelText model;
  model.sizes = {static_cast<long>(kN), static_cast<long>(kN)};
  model.samples = {n0, n1};
  model.events = {"0 1 0 1 1 0 0"};  // deme 1 joins deme 0 at time 0
  model.chromosomes = chromosomes;
  model.blocks = {"DNA 1000 0 2.5e-7 0.33"};
  TSFSDemes demes{{n0, n1}, {0, 1}};
  const TObsAFS obs = spectraOf(model, dataSets, "12", demes);
  ASSERT_EQ(obs.obsDAF.size(), static_cast<size_t>(dataSets));
  EntryMoments joint;
  for (AFS const& a : obs.obsDAF) joint.add(a.cell(1, 0), static_cast<size_t>((n1 + 1) * (n0 + 1)));
  const double theta = 2 * kN * kMu * kL * chromosomes;
  for (int a = 0; a <= n1; ++a) {
    for (int b = 0; b <= n0; ++b) {
      const int k = a + b;
      if (k == 0) continue;
      const double expected = k == n ? 0 : theta / k * choose(n1, a) * choose(n0, b) / choose(n, k);
      const auto at = static_cast<size_t>(a * (n0 + 1) + b);
      EXPECT_NEAR(joint.mean(at), expected, 4 * joint.se(at) + 1e-12) << "[" << a << "][" << b << "]";
    }
  }
}

}  // namespace
}  // namespace vlmrun
