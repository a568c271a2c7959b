// The estimation mode (-M) of the real binary: the files it leaves, its
// console, its exit codes, and byte-identical results on one or two threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/velmora_run.h"

namespace {

using namespace vlmrun;

// One deme of size N (genes), 10 genes sampled.
constexpr char kTemplate[] = R"(//One deme of constant size
1
//Population effective sizes (number of genes)
N
//Sample sizes
10
//Growth rates
0
//Number of migration matrices
0
//historical event
0 historical event
//Number of independent loci [chromosomes]
1 0
//Per chromosome: number of linkage blocks
1
//per Block: data type, num loci, rec. rate and mut rate + optional parameters
FREQ 1 0 2.5e-8
)";

constexpr char kEst[] = R"([PARAMETERS]
1 N logunif 1000 100000 output
)";

// About a million sites of a deme of 10000 genes: 1 / k decline of the classes.
constexpr char kObserved[] = "1 observations\n"
                             "d0_0\td0_1\td0_2\td0_3\td0_4\td0_5\td0_6\td0_7\td0_8\td0_9\td0_10\n"
                             "999300\t250\t124\t84\t62\t50\t42\t36\t31\t28\t0\n";

class Estimation : public VelmoraRun {
protected:
  void SetUp() override {
    VelmoraRun::SetUp();
    writeFile(folder / "model.tpl", kTemplate);
    writeFile(folder / "model.est", kEst);
    writeFile(folder / "model_DAFpop0.obs", kObserved);
  }
  std::string result(char const* suffix) const { return readFile(folder / "model" / (std::string("model") + suffix)); }
};

TEST_F(Estimation, WritesTheResultFilesAndOnlyTheAnnouncementAndIterLinesWhenQuiet) {
  const TResult r = run("-t model.tpl -e model.est -n 2000 -d -M -L 2 -B 4 -r 7 -q");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto header = splitLines(result(".brent_lhoods"));
  ASSERT_GE(header.size(), 4u);
  EXPECT_EQ(header[0], "Param#\tN\tMaxEstLhood\tMaxObsLhood\tDAFLHood_1");
  EXPECT_EQ(header[1].rfind("0\t", 0), 0u);
  EXPECT_EQ(splitLines(result(".bestlhoods"))[0], "N\tMaxEstLhood\tMaxObsLhood");
  const std::string pv = result(".pv");
  EXPECT_EQ(pv.rfind("N\n", 0), 0u);
  EXPECT_NE(pv.back(), '\n');
  EXPECT_NE(result("_maxL.par").find("FREQ 1 0 2.5e-8"), std::string::npos);
  EXPECT_NE(r.out.find("\nEstimation of parameters by conditional maximization via Brent algorithm (initial lhood = "),
            std::string::npos);
  EXPECT_NE(r.out.find("\nIter 2\tCurr best params:\t"), std::string::npos);
  for (char const* hidden : {"Initial parameters", "Current parameters", "Brent minimization result",
                             "Best lhood parameters"})
    EXPECT_EQ(r.out.find(hidden), std::string::npos) << hidden;

  // The values found are read back as initial values.
  writeFile(folder / "best.pv", pv);
  const TResult again = run("-t model.tpl -e model.est -n 2000 -d -M -L 1 -B 4 -r 8 -q --initValues best.pv");
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.out.find("Initial parameter values successfully read from file best.pv"), std::string::npos)
      << again.out;
}

TEST_F(Estimation, OneOrTwoThreadsGiveTheSameBytes) {
  std::string files[2];
  for (int threads : {1, 2}) {
    const TResult r = run("-t model.tpl -e model.est -n 2000 -d -M -L 2 -B 5 -r 9 -q -c " + std::to_string(threads));
    ASSERT_EQ(r.code, 0) << r.err;
    for (char const* suffix : {".brent_lhoods", ".bestlhoods", ".pv", "_maxL.par"})
      files[threads - 1] += std::string("== ") + suffix + "\n" + result(suffix);
    fs::remove_all(folder / "model");
  }
  EXPECT_EQ(files[0], files[1]);
}

// The spectrum of a data set simulated under the template's own model (N =
// 10000, a million sites) is taken as the observation: in its job folder (-j)
// it bears the model's name, so the estimation runs there as is. The best
// likelihood cannot exceed the observation's likelihood under itself, and a
// thousand segregating sites place N well within a factor two of the truth.
TEST_F(Estimation, AcceptsTheSpectrumOfASimulatedDataSetAsItsObservation) {
  ModelText data;
  data.sizes = {10000};
  data.samples = {10};
  data.chromosomes = 100;
  data.blocks = {"DNA 10000 0 2.5e-8 0.33"};
  writeFile(folder / "model.par", data.str());
  const TResult simulated = run("-i model.par -n 1 -s 0 -d -j -x -I -q -r 5");
  ASSERT_EQ(simulated.code, 0) << simulated.err;
  const fs::path job = folder / "model" / "model_1_1";
  ASSERT_TRUE(fs::exists(job / "model_DAFpop0.obs"));
  fs::copy_file(folder / "model.tpl", job / "model.tpl");
  fs::copy_file(folder / "model.est", job / "model.est");

  const TResult r = run("-t model.tpl -e model.est -n 1000 -d -M -L 2 -B 4 -r 7 -q", job);
  ASSERT_EQ(r.code, 0) << r.err;
  const auto best = splitLines(readFile(job / "model" / "model.bestlhoods"));
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[0], "N\tMaxEstLhood\tMaxObsLhood");
  double N = 0, estimated = 0, observed = 0;
  ASSERT_EQ(std::sscanf(best[1].c_str(), "%lf\t%lf\t%lf", &N, &estimated, &observed), 3) << best[1];
  EXPECT_LE(estimated, observed);
  EXPECT_GT(N, 5000);
  EXPECT_LT(N, 20000);
  for (char const* suffix : {".brent_lhoods", ".pv", "_maxL.par"})
    EXPECT_TRUE(fs::exists(job / "model" / (std::string("model") + suffix))) << suffix;
}

TEST_F(Estimation, MissingObservedSpectraEndTheRunWithExitCodeOne) {
  fs::remove(folder / "model_DAFpop0.obs");
  const TResult r = run("-t model.tpl -e model.est -n 200 -d -M -L 1 -r 1");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("TSimSettings::performBrenMinimization: Unable to read observed SFS and to estimate parameters"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(folder / "model" / "model.bestlhoods"));
}

}  // namespace
