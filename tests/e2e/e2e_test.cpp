// Runs the real velmora binary in temporary folders and checks its exit codes,
// messages and files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/velmora_run.h"

namespace fs = std::filesystem;

namespace {

// One deme of 1000 genes that has grown at rate 0.001 per generation (a negative
// rate: smaller further in the past), 6 genes sampled,
// 4 independent DNA chromosomes of 50 sites.
constexpr char const* kGrowingDeme = R"(//Number of population samples (demes)
1
//Population effective sizes (number of genes)
1000
//Sample sizes
6
//Growth rates
-0.001
//Number of migration matrices
0
//Historical events
0 historical events
//Number of independent loci [chromosomes]
4 0
//Per chromosome: number of linkage blocks
1
//Per block: data type, num loci, rec. rate and mut rate + optional parameters
DNA 50 0 1e-6 0.33
)";

using vlmrun::readFile;
using vlmrun::TResult;
using vlmrun::writeFile;

// Base of both the plain tests and the parameterized ExitCodes cases; folder, program, sourceDir
// and run() are inherited from VelmoraRun.
class E2E : public vlmrun::VelmoraRun {
protected:
  // copy_file throws if the example is missing or the target already exists, so a bad name fails
  // the test before the binary starts, and a name can be copied only once per folder.
  void copyExample(char const* name) { fs::copy_file(sourceDir / "examples" / name, folder / name); }
};

TEST_F(E2E, VersionPrintsTheBannerAndSucceeds) {
  const TResult r = run("-v");
  EXPECT_EQ(r.code, 0);
  // Equality covers the whole output stream, including the space echoed after the last argument,
  // so one extra line fails the test.
  EXPECT_EQ(r.out, "velmora was invoked with the following command line arguments:\n" + program.string() +
                       " -v \nVelmora2 (ver 2.7.0.1 - 14.04.21)\n\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(E2E, NoArgumentAndNoReplayFileNamesTheFolder) {
  const TResult r = run("");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Unable to find file \"vlm_run.txt\" in current directory(" + folder.string() + ")\n");
  // rfind with position 0 can match only at the start, so this is a prefix test: the notice must
  // come before any other output.
  EXPECT_EQ(r.out.rfind("vlm was launched without any argument: attempting to read file \"vlm_run.txt\"\n", 0), 0u);
  EXPECT_NE(r.out.find("\nUsage:\n"), std::string::npos);
}

TEST_F(E2E, ModelRunRecordsTheSeedAndWritesItsDataSetsInTheOutputFolder) {
  copyExample("one_deme_dna.par");
  // The seed is given as -42 but expected as 42 in both the file and the console, so its sign must
  // be dropped before it is reported.
  const TResult r = run("-i one_deme_dna.par -n 2 -r -42");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(readFile(folder / "seed.txt"), "Random generator seed :42\n");
  EXPECT_NE(r.out.find("\nRandom generator seed : 42\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nNo population growth detected in input file\n"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(folder / "one_deme_dna"));
  // The list holds one path per data set, relative to the starting folder: -n 2 gives the endings
  // _1_1 and _1_2.
  EXPECT_EQ(readFile(folder / "one_deme_dna" / "one_deme_dna_1.tvb"),
            "one_deme_dna/one_deme_dna_1_1.tvp\none_deme_dna/one_deme_dna_1_2.tvp\n");
}

TEST_F(E2E, ReplayFileMovesTheRunIntoItsFolder) {
  fs::create_directory(folder / "work");
  writeFile(folder / "work" / "growing.par", kGrowingDeme);
  // The first line names the folder to work in and the second holds the options, so growing.par is
  // found only if the folder change comes before the input is opened.
  writeFile(folder / "vlm_run.txt", (folder / "work").string() + "\n-i growing.par -n 1 -r 9 -q\n");
  const TResult r = run("");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(readFile(folder / "work" / "seed.txt"), "Random generator seed :9\n");
  EXPECT_FALSE(fs::exists(folder / "seed.txt"));
  EXPECT_TRUE(fs::is_directory(folder / "work" / "growing"));
  // The leading line break and capital P keep this from matching "No population growth detected";
  // the deme's rate of -0.001 is what counts as growth.
  EXPECT_NE(r.out.find("\nPopulation growth detected in input file\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(folder / "work" / "growing" / "growing_1_1.tvp"));
}

struct ExitCase {
  char const* args;
  int code;
  // Searched for as a substring, so an empty text accepts any error stream.
  char const* err;  // part of the error stream
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExitCase; failures then show the arguments instead of raw bytes.
void PrintTo(ExitCase const& c, std::ostream* os) { *os << '"' << c.args << '"'; }

class ExitCodes : public E2E, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitCodes, MatchTheOutcome) {
  copyExample("one_deme_dna.par");
  const TResult r = run(GetParam().args);
  EXPECT_EQ(r.code, GetParam().code) << r.out << r.err;
  EXPECT_NE(r.err.find(GetParam().err), std::string::npos) << r.err;
  size_t usages = 0;
  // Restarting at p + 1 steps past the match just counted, so the loop ends; a run may show the
  // usage once or not at all.
  for (size_t p = r.out.find("\nUsage:\n"); p != std::string::npos; p = r.out.find("\nUsage:\n", p + 1)) ++usages;
  EXPECT_LE(usages, 1u);
}

// In the last case the messages form one string, so they must appear consecutively and in this
// order: batches go from 0 to 1, which then cuts 4 threads to 1, and precision drops from 30 to
// 23, still with exit code 0.
INSTANTIATE_TEST_SUITE_P(
    Options, ExitCodes,
    ::testing::Values(
        ExitCase{"-h -v", 0, ""},
        ExitCase{"-i one_deme_dna.par -n 0", 1,
                 "Invalid number of simulation to be performed after -n option. Aborting program\n"},
        ExitCase{"-h -i one_deme_dna.par -n abc", 1, "Need to specify how many simulations to perform after -n option\n"},
        ExitCase{"-i missing.par -n 2", 1, "Unable to open input file (missing.par)\n"},
        ExitCase{"-t model.txt -e m.est -E 2 -n 2", 1,
                 "Invalid template file name \"model.txt\". Lack of \".tpl\" extension. Exiting program.\n"},
        ExitCase{"-i one_deme_dna.par -n 2 -M", 1,
                 "Brent minimization procedure requires the presence of \"est\" and \"tpl\" files,\n which are not found "
                 "here\n"},
        ExitCase{"-i one_deme_dna.par -n 1 -B 0 -c 4 --logprecision 30", 0,
                 "Chosen no. of batches is zero, setting it to 1\n"
                 "Adjusting number of threads (4) to number of defined  batches (1)\n"
                 "precision bit for log computation value is too high ( 30), resetting it to max value of 23\n"}));

}  // namespace
