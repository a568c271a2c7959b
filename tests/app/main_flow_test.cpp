/*
 * Drives runVelmora from a line of options to its exit code, using small models written into a
 * temporary folder. A test writes its input, calls run(), and then checks the exit code, the two
 * captured streams and the files left behind. To look inside a run, a test passes a TRunModes
 * whose simulateData is a lambda: it takes the driver's place, checks or fills the TIteration, and
 * its ModeStatus steers the loop. The options live in statics shared by the whole process, so they
 * are reset around the runs.
 */
#include "app/main_flow.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/temp_folder.h"
#include "coalescent/deme_collection.h"
#include "core/random.h"
#include "input/sim_settings.h"

namespace {

// A model of `blockLine` data on 10 independent chromosomes in one deme of
// 1000 genes with 8 sampled; `growth` is the deme's growth rate.
std::string oneDemeModel(char const* blockLine, char const* growth = "0") {
  return std::string(R"(//Number of population samples (demes)
1
//Population effective sizes (number of genes)
1000
//Sample sizes
8
//Growth rates
)") + growth + R"(
//Number of migration matrices
0
//Historical events
0 historical events
//Number of independent loci [chromosomes]
10 0
//Per chromosome: number of linkage blocks
1
//Per block: data type, num loci, rec. rate and mut rate + optional parameters
)" + blockLine + "\n";
}

struct TRun {
  int code = -1;
  std::string out;
  std::string err;
};

class MainFlowTest : public ::testing::Test {
protected:
  // The folder member is constructed before SetUp runs, so the relative name m.par lands in the
  // temporary folder.
  void SetUp() override {
    resetOptionStatics();
    writeFile("m.par", oneDemeModel("DNA 100 0 2.5e-7 0.33"));
  }
  // Without this reset, a later test in the same process would start with the options of this one.
  void TearDown() override { resetOptionStatics(); }

  // Splits args at white space, so an option value cannot hold a blank. The statics are reset here
  // as well as in SetUp, because a test may call run several times and the options of one call
  // must not leak into the next.
  TRun run(std::string const& args, TRunModes const& modes = TRunModes{}) {
    resetOptionStatics();
    std::vector<std::string> words{"velmora"};
    std::istringstream in(args);
    for (std::string w; in >> w;) words.push_back(w);
    std::vector<char*> argv;
    // The pointers are taken only once words is complete: a push_back that reallocates moves the
    // strings and would leave earlier pointers dangling. The closing null pointer is not counted
    // in the argument count, as in a real argv.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::ostringstream out, err;
    TRun r;
    r.code = runVelmora(static_cast<int>(words.size()), argv.data(), out, err, modes);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  TTempFolder folder;
};

// The search resumes one character after each hit, so overlapping hits count: "aa" occurs twice in
// "aaa".
size_t occurrences(std::string const& text, std::string const& part) {
  size_t n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// The seconds written between prefix and suffix wherever prefix occurs and is
// followed by digits, a point, exactly three digits and suffix; with atEnd only
// an occurrence that ends the text counts.
std::vector<double> timings(std::string const& text, std::string const& prefix, std::string const& suffix,
                            bool atEnd = false) {
  // With prefix "done in " and suffix " secs", the text "done in 0.012 secs" gives 0.012, while
  // "done in 0.12 secs" gives nothing because it has only two decimals.
  std::vector<double> found;
  for (size_t pos = text.find(prefix); pos != std::string::npos; pos = text.find(prefix, pos + 1)) {
    size_t i = pos + prefix.size();
    const size_t first = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == first || i >= text.size() || text[i] != '.') continue;
    // The pre-increment steps over the point, so decimals is the index of the first digit behind
    // it and i - decimals becomes the number of decimals.
    const size_t decimals = ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    // Here i is at most text.size(), so compare cannot throw; close to the end it compares a
    // shorter piece, which then differs from the suffix.
    if (i - decimals != 3 || text.compare(i, suffix.size(), suffix) != 0) continue;
    if (atEnd && i + suffix.size() != text.size()) continue;
    found.push_back(std::stod(text.substr(first, i - first)));
  }
  return found;
}

// ---- Modes this build lacks ----------------------------------------------------

struct MissingMode {
  char const* args;
  char const* message;
  bool modelRead;  // the model was read (output folder and seed file exist)
};

// GoogleTest finds this overload by argument type and shows the command line for a case instead of
// the raw bytes of the struct.
void PrintTo(MissingMode const& c, std::ostream* os) { *os << '"' << c.args << '"'; }

class MissingModes : public MainFlowTest, public ::testing::WithParamInterface<MissingMode> {};

// The default TRunModes brings no driver, so the run must end with 1 and must print neither an
// iteration line nor the total time. The seed file tells whether the run got past reading the
// model before it stopped.
TEST_P(MissingModes, SayTheyAreNotAvailableAndExitWithOne) {
  writeFile("f.par", oneDemeModel("FREQ 1 0 2.5e-7 OUTEXP"));
  const TRun r = run(GetParam().args);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_EQ(std::filesystem::exists("seed.txt"), GetParam().modelRead);
  EXPECT_EQ(r.out.find("Iteration"), std::string::npos);
  EXPECT_EQ(r.out.find("Program total execution time"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    ThisBuild, MissingModes,
    ::testing::Values(MissingMode{"-i m.par -n 2 -r 5", "Data simulation is not available in this build yet\n", true},
                      MissingMode{"-i f.par -n 2 -d -r 5",
                                  "Expected SFS computation is not available in this build yet\n", true}));

// ---- Start-up and seeding ------------------------------------------------------

TEST_F(MainFlowTest, RejectedOptionsAndVersionStopBeforeSeeding) {
  EXPECT_EQ(run("-i m.par -n 0").code, 1);
  EXPECT_EQ(run("-v").code, 0);
  EXPECT_EQ(run("-i m.par").code, 1);
  EXPECT_FALSE(std::filesystem::exists("seed.txt"));
  EXPECT_FALSE(std::filesystem::exists("m"));
}

TEST_F(MainFlowTest, GivenSeedIsUsedByItsAbsoluteValueForEveryGenerator) {
  bool called = false;
  TRunModes modes;
  // The lambda runs inside run(), so capturing the local by reference is sound. It returns a
  // value, which rules out the ASSERT macros, as they need a void function; hence the EXPECT
  // followed by an if before a pointer is used.
  modes.simulateData = [&called](TIteration& it, std::ostream&, std::ostream&) {
    called = true;
    EXPECT_EQ(it.seed, 42);
    // The main generator and batch b's generator start like fresh ones seeded
    // with 42 and 42 + 1000 + b; the slots past the batches stay empty.
    // (They may fill their blocks at their first draw: compare draws.)
    auto fresh = std::make_unique<GlobalRandom>();
    fresh->InitializeGenerator(42);
    EXPECT_EQ(it.mainRandom->nextUniform(), fresh->ranNums[0]);
    EXPECT_EQ(it.mainRandom->nextLogUniform(), fresh->logRanNums[0]);
    // With -B 3 the loop covers batches 0 to 2, whose seeds are 1042, 1043 and 1044. The same
    // fresh generator is seeded anew for each, so its first number is the one to compare.
    for (int b = 0; b < TSimSettings::numBatches; ++b) {
      fresh->InitializeGenerator(42 + 1000 + b);
      EXPECT_NE(ranGenArray[b], nullptr);
      if (ranGenArray[b]) {
        EXPECT_EQ(ranGenArray[b]->nextUniform(), fresh->ranNums[0]) << "batch " << b;
      }
    }
    // Reads one slot past the batches, index 3 here, so the array has to be longer than the number
    // of batches in use.
    EXPECT_EQ(ranGenArray[TSimSettings::numBatches], nullptr);
    return ModeStatus::Done;
  };
  const TRun r = run("-i m.par -n 1 -r -42 -B 3", modes);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(called);
  EXPECT_EQ(readFile("seed.txt"), "Random generator seed :42\n");
  EXPECT_NE(r.out.find("\nRandom generator seed : 42\n"), std::string::npos);
  EXPECT_EQ(ranGenArray, nullptr);  // destroyed at the end of the run
}

TEST_F(MainFlowTest, SeedFromTheClockIsBelowAMillionAndRecorded) {
  // No driver is passed, so this run ends with an error after seeding; that is why its exit code
  // is not checked.
  const TRun r = run("-i m.par -n 1");
  const std::string seedFile = readFile("seed.txt");
  const std::string prefix = "Random generator seed :";
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix.
  ASSERT_EQ(seedFile.rfind(prefix, 0), 0u) << seedFile;
  ASSERT_EQ(seedFile.back(), '\n');
  // Drops the prefix and the final newline. The checks below for a non-empty string of digits must
  // come before std::stol, which throws on text that holds no number.
  const std::string seed = seedFile.substr(prefix.size(), seedFile.size() - prefix.size() - 1);
  ASSERT_FALSE(seed.empty());
  for (char c : seed) ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << seedFile;
  EXPECT_LT(std::stol(seed), 1000000);
  EXPECT_NE(r.out.find("\nRandom generator seed : " + seed + "\n"), std::string::npos);
  EXPECT_EQ(ranGenArray, nullptr);
}

// ---- Iterations ------------------------------------------------------------------

TEST_F(MainFlowTest, RepetitionsRunOneIterationEachWithTimingLines) {
  std::vector<int> seen;
  TRunModes modes;
  // The index counts from 0 while file names and messages count from 1, so index 0 writes to m/m_1
  // and reports "Iteration 1/3".
  modes.simulateData = [&seen](TIteration& it, std::ostream&, std::ostream&) {
    seen.push_back(it.index);
    EXPECT_EQ(it.numIterations, 3);
    EXPECT_EQ(it.demes->numChromosomes, 10);
    EXPECT_NE(it.tavBatchFile, nullptr);
    EXPECT_EQ(it.settings->outputPrefix, ("m/m_" + std::to_string(it.index + 1)).c_str());
    return ModeStatus::Done;
  };
  const TRun r = run("-i m.par -n 2 -R 3 -r 7 -q", modes);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  for (int i = 1; i <= 3; ++i) {
    const std::string line = "\nIteration " + std::to_string(i) + "/3 done in ";
    EXPECT_EQ(timings(r.out, line, " secs\n\n").size(), 1u) << line << "\n" << r.out;
    const std::string simparam = readFile("m/m_" + std::to_string(i) + ".simparam");
    EXPECT_NE(simparam.find("\n\nRandom generator initialized with : 7\n"), std::string::npos);
    EXPECT_EQ(timings(simparam, "\n\n\ndone in ", " secs\n\n", true).size(), 1u) << simparam;
    EXPECT_TRUE(std::filesystem::exists("m/m_" + std::to_string(i) + ".tvb"));
  }
  // Run-level messages ignore -q; the announcement comes with the first iteration only.
  EXPECT_EQ(occurrences(r.out, "\nNo population growth detected in input file\n"), 3u);
  // 2 simulations of 10 chromosomes make 20 genealogies, announced once per iteration and so three
  // times.
  EXPECT_EQ(occurrences(r.out, "\nvelmora2 is building 20 genealogies ...\n"), 3u);
  EXPECT_EQ(occurrences(r.out, "\nSimulating 10 independent chromosomes using 12 batches and 1 threads.\n\n"), 1u);
  const std::vector<double> total = timings(r.out, "\nProgram total execution time: ", " seconds\n\n", true);
  ASSERT_EQ(total.size(), 1u) << r.out;
  // Times are measured from the start of the program, so they never decrease.
  std::vector<double> times = timings(r.out, "done in ", " secs\n\n");
  ASSERT_EQ(times.size(), 3u);
  times.push_back(total[0]);
  // The total was appended as the last element, so this loop also checks that it is not below the
  // time of the last iteration.
  for (size_t k = 1; k < times.size(); ++k) EXPECT_GE(times[k], times[k - 1]);
}

TEST_F(MainFlowTest, DriverFailureEndsTheLoopButNotTheRun) {
  int calls = 0;
  TRunModes modes;
  // LastIteration at index 1 ends the loop after two of four calls. That second iteration gets no
  // timing line, yet the run still prints its total time and returns 0, unlike the Failed status
  // in the next test.
  modes.simulateData = [&calls](TIteration& it, std::ostream&, std::ostream&) {
    ++calls;
    return it.index == 1 ? ModeStatus::LastIteration : ModeStatus::Done;
  };
  const TRun r = run("-i m.par -n 1 -R 4", modes);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(calls, 2);
  EXPECT_NE(r.out.find("\nIteration 1/4 done in"), std::string::npos);
  EXPECT_EQ(r.out.find("\nIteration 2/4 done in"), std::string::npos);
  EXPECT_NE(r.out.find("\nProgram total execution time: "), std::string::npos);
}

TEST_F(MainFlowTest, ModeErrorEndsTheRunWithOne) {
  TRunModes modes;
  modes.simulateData = [](TIteration&, std::ostream&, std::ostream& err) {
    err << "driver error\n";
    return ModeStatus::Failed;
  };
  const TRun r = run("-i m.par -n 1 -R 2", modes);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.find("Iteration 1/2"), std::string::npos);
  // The generators must be destroyed on the error path too, since ranGenArray is a global that the
  // next run in this process shares.
  EXPECT_EQ(ranGenArray, nullptr);
}

TEST_F(MainFlowTest, UnreadableModelStopsTheRun) {
  writeFile("bad.par", "this is not a model\n");
  const TRun r = run("-i bad.par -n 1");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Unable to read input files. Exit program.\n"), std::string::npos) << r.err;
}

TEST_F(MainFlowTest, GrowthIsAnnounced) {
  writeFile("g.par", oneDemeModel("DNA 100 0 2.5e-7 0.33", "-0.001"));
  TRunModes modes;
  modes.simulateData = [](TIteration&, std::ostream&, std::ostream&) { return ModeStatus::Done; };
  const TRun r = run("-i g.par -n 1", modes);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\nPopulation growth detected in input file\n"), std::string::npos);
}

// ---- Ascertainment check -----------------------------------------------------------

struct AscertainmentCase {
  char const* blockLine;
  char const* message;  // empty: ascertainment stays on
};

void PrintTo(AscertainmentCase const& c, std::ostream* os) { *os << '"' << c.blockLine << '"'; }

class AscertainmentCheck : public MainFlowTest, public ::testing::WithParamInterface<AscertainmentCase> {};

// The expected message doubles as the expected outcome: an empty one means the setting must still
// be on when the driver starts. The flag is copied inside the lambda because that is the moment at
// which a driver would rely on it.
TEST_P(AscertainmentCheck, KeepsItOnlyForDnaData) {
  writeFile("a.par", oneDemeModel(GetParam().blockLine));
  bool ascertainmentInForce = false;
  TRunModes modes;
  modes.simulateData = [&ascertainmentInForce](TIteration&, std::ostream&, std::ostream&) {
    ascertainmentInForce = TSimSettings::SNPascertainment;
    return ModeStatus::Done;
  };
  const TRun r = run("-i a.par -n 1 -a 0 -A 2", modes);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string message = GetParam().message;
  EXPECT_EQ(ascertainmentInForce, message.empty());
  if (message.empty()) {
    EXPECT_EQ(r.err.find("Impossible to generate"), std::string::npos) << r.err;
  } else {
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    DataTypes, AscertainmentCheck,
    ::testing::Values(AscertainmentCase{"DNA 100 0 2.5e-7 0.33", ""},
                      AscertainmentCase{"MICROSAT 1 0 0.0005 0 0",
                                        "\nImpossible to generate ascertained data for non-SNP or non-DNA data types\n"},
                      AscertainmentCase{"STANDARD 1 0 0.0005",
                                        "\nImpossible to generate ascertained data for non-SNP or non-DNA data types\n"}));

// ---- Likelihoods of simulated data sets -------------------------------------------

TEST_F(MainFlowTest, LikelihoodsReportedByTheDriverAreTabulated) {
  TRunModes modes;
  modes.simulateData = [](TIteration& it, std::ostream&, std::ostream&) {
    // -n 2 -b 1: (1 + 1) x 2 values per kind of spectrum.
    EXPECT_EQ(it.mafLhoods.size(), 4u);
    EXPECT_EQ(it.dafLhoods.size(), 4u);
    // The values exercise the rounding to five decimals: -4.000004 becomes -4.00000 and -5.123456
    // becomes -5.12346. The MAF columns come before the DAF ones, and NumObs is the 4 values per
    // kind.
    it.mafLhoods = {-1.5, -2.25, 0.125, -10};
    it.dafLhoods = {-3, -4.000004, -5.123456, 6};
    it.lhoodsReported = true;
    return ModeStatus::Done;
  };
  const TRun r = run("-i m.par -n 2 -b 1 -m -d", modes);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(readFile("m/m.lhoodObs"),
            "NumCoalSims\tNumObs\tMAFLHood_1\tMAFLHood_2\tMAFLHood_3\tMAFLHood_4"
            "\tDAFLHood_1\tDAFLHood_2\tDAFLHood_3\tDAFLHood_4\n"
            "1\t4\t-1.50000\t-2.25000\t0.12500\t-10.00000\t-3.00000\t-4.00000\t-5.12346\t6.00000\n");
}

TEST_F(MainFlowTest, OnlyRequestedSpectraGetLikelihoodColumns) {
  TRunModes modes;
  modes.simulateData = [](TIteration& it, std::ostream&, std::ostream&) {
    EXPECT_TRUE(it.mafLhoods.empty());
    // Keeps the size that the run has prepared, 3 for -n 3 without -b, and only replaces the
    // values. Without -m the MAF vector stays empty and its columns are left out of the header as
    // well.
    it.dafLhoods.assign(it.dafLhoods.size(), -0.5);
    it.lhoodsReported = true;
    return ModeStatus::Done;
  };
  ASSERT_EQ(run("-i m.par -n 3 -d", modes).code, 0);
  EXPECT_EQ(readFile("m/m.lhoodObs"),
            "NumCoalSims\tNumObs\tDAFLHood_1\tDAFLHood_2\tDAFLHood_3\n1\t3\t-0.50000\t-0.50000\t-0.50000\n");
}

TEST_F(MainFlowTest, UnwritableTableEndsTheRunNamingIt) {
  TRunModes modes;
  modes.simulateData = [](TIteration& it, std::ostream&, std::ostream&) {
    // A folder where the table goes: the finished file cannot take its name.
    std::filesystem::create_directories("m/m.lhoodObs");
    it.lhoodsReported = true;
    return ModeStatus::Done;
  };
  const TRun r = run("-i m.par -n 2 -d", modes);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Unable to write file \"m/m.lhoodObs\""), std::string::npos) << r.err;
  // The table is written under the .part name and then renamed, so a failed rename must not leave
  // the partial file behind.
  EXPECT_FALSE(std::filesystem::exists("m/m.lhoodObs.part"));
}

TEST_F(MainFlowTest, NoTableWithoutReportedLikelihoods) {
  TRunModes modes;
  // The driver leaves lhoodsReported untouched, and that flag, not the -d option, decides whether
  // a table is written.
  modes.simulateData = [](TIteration&, std::ostream&, std::ostream&) { return ModeStatus::Done; };
  ASSERT_EQ(run("-i m.par -n 3 -d", modes).code, 0);
  EXPECT_FALSE(std::filesystem::exists("m/m.lhoodObs"));
}

}  // namespace
