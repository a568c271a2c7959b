// The files of the expected-SFS mode do not depend on the number of threads:
// the same seed and batches give the same bytes with 1, 2 and 4 threads.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/velmora_run.h"

namespace vlmrun {
namespace {

class ExpectedSFSThreadCount : public VelmoraRun, public ::testing::WithParamInterface<char const*> {};

// Runs the same model and seed in one folder per thread count, reads back what each run wrote, and
// compares the later two maps with the first by file name and content.
TEST_P(ExpectedSFSThreadCount, DoesNotChangeAnyFile) {
  ModelText m;
  m.sizes = {2000, 1000};
  m.samples = {3, 2};
  m.growth = {0, 0.0002};
  m.matrixRows = {"0 0.001", "0.0005 0"};
  m.events = {"1500 1 0 1 2 0 0"};
  m.blocks = {"FREQ 1 0 2.5e-8 OUTEXP"};
  std::string obs = "1 observations\n\td0_0\td0_1\td0_2\td0_3\n";
  // Samples of 3 and 2 genes give 4 columns by 3 rows, so 12 entries; the m_MSFS.obs file below
  // lists 12 values too.
  for (int row = 0; row <= 2; ++row) obs += "d1_" + std::to_string(row) + "\t900\t30\t20\t10\n";
  std::map<std::string, std::string> files[3];
  int k = 0;
  for (int threads : {1, 2, 4}) {
    const fs::path where = folder / ("c" + std::to_string(threads));
    fs::create_directories(where);
    writeFile(where / "m.par", m.str());
    writeFile(where / "m_jointDAFpop1_0.obs", obs);
    writeFile(where / "m_jointMAFpop1_0.obs", obs);
    writeFile(where / "m_MSFS.obs", "1 observations\n2\t3\t2\n900\t30\t20\t10\t8\t6\t5\t4\t3\t2\t1\t0\n");
    const TResult r =
        run("-i m.par -n 3000 -r 9 -B 12 -q -R 2 -c " + std::to_string(threads) + " " + GetParam(), where);
    ASSERT_EQ(r.code, 0) << r.err;
    files[k] = filesUnder(where / "m");
    // The text from "done in " on is elapsed time and differs between runs, so it is cut. Where
    // the marker is missing, find gives npos and the text stays whole.
    for (auto& [name, text] : files[k])
      if (name.find(".simparam") != std::string::npos) text = text.substr(0, text.find("done in "));
    ++k;
  }
  // Three empty maps would compare equal as well, so one expected file is checked first.
  EXPECT_EQ(files[0].count("m.lhoods"), 1u);
  for (int i = 1; i < 3; ++i) EXPECT_TRUE(files[i] == files[0]) << "thread set " << i << " differs";
}

INSTANTIATE_TEST_SUITE_P(Spectra, ExpectedSFSThreadCount, ::testing::Values("-d", "-d -m", "-m -u"));

}  // namespace
}  // namespace vlmrun
