// The expected-SFS mode end to end: a FREQ model, observed spectra beside it,
// the likelihood file and the expected spectra of every iteration.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/velmora_run.h"

namespace vlmrun {
namespace {

// One deme of 10000 genes, 6 sampled, a FREQ block that asks for the expected spectra.
ModelText oneDemeFreq() {
  ModelText m;
  m.sizes = {10000};
  m.samples = {6};
  m.blocks = {"FREQ 1 0 2.5e-8 OUTEXP"};
  return m;
}

constexpr char const* kOneDemeObs = "1 observations\nd0_0\td0_1\td0_2\td0_3\td0_4\td0_5\td0_6\n"
                                    "9000\t300\t150\t100\t75\t60\t0\n";

class ExpectedSFSMode : public VelmoraRun {};

TEST_F(ExpectedSFSMode, ThreeIterationsWriteTheirLikelihoodsAndSpectra) {
  writeFile(folder / "m.par", oneDemeFreq().str());
  writeFile(folder / "m_DAFpop0.obs", kOneDemeObs);
  const TResult r = run("-i m.par -n 2000 -d -R 3 -r 5 -q");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Computing expected SFS using 12 batches and 1 threads."), std::string::npos) << r.out;
  const std::vector<std::string> lhoods = splitLines(readFile(folder / "m" / "m.lhoods"));
  ASSERT_EQ(lhoods.size(), 4u) << readFile(folder / "m" / "m.lhoods");
  EXPECT_EQ(lhoods[0], "\tDAFLHood_1");
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(lhoods[static_cast<size_t>(i)].rfind("\t-", 0), 0u) << lhoods[static_cast<size_t>(i)];
    EXPECT_LT(std::stod(lhoods[static_cast<size_t>(i)].substr(1)), 0);
  }
  // Relative expected values: the 6 polymorphic classes of each iteration
  // decrease like 1 / i and sum to 1 once the monomorphic class is left out.
  const std::vector<std::string> spectrum = splitLines(readFile(folder / "m" / "m_DAFpop0.txt"));
  ASSERT_GE(spectrum.size(), 4u);
  int valueLines = 0;
  for (auto const& line : spectrum) {
    if (line.rfind("d0_", 0) == 0) continue;
    std::istringstream in(line);
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    ASSERT_EQ(v.size(), 7u) << line;
    EXPECT_GT(v[1], v[2]);
    EXPECT_GT(v[2], v[3]);
    ++valueLines;
  }
  EXPECT_EQ(valueLines, 3);
}

TEST_F(ExpectedSFSMode, MissingObservedSpectraStopTheRun) {
  writeFile(folder / "m.par", oneDemeFreq().str());
  const TResult r = run("-i m.par -n 100 -d -q");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Unable to read observed SFS, quitting program"), std::string::npos) << r.err;
}

TEST_F(ExpectedSFSMode, ZeroSimulationsAreRefused) {
  writeFile(folder / "m.par", oneDemeFreq().str());
  writeFile(folder / "m_DAFpop0.obs", kOneDemeObs);
  const TResult r = run("-i m.par -n 0 -d -q");
  EXPECT_EQ(r.code, 1) << r.out;
}

}  // namespace
}  // namespace vlmrun
