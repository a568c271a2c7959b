// The estimation mode (-M) of the real binary: the files it leaves, its
// console, its exit codes, and byte-identical results on one or two threads.
#include <gtest/gtest.h>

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
