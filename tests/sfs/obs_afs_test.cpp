// Observed SFS files: what the reader refuses (which message, which line), and
// what it keeps per observation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/temp_folder.h"
#include "input/sim_settings.h"
#include "sfs/afs.h"
#include "sfs/sfs_fixture.h"
#include "sfs/lhood.h"
#include "sfs/obs_afs.h"

namespace {

// Checks the observed-spectrum readers from both sides. Table rows of malformed text go straight
// to the three parsers, which must return false and explain why in the error stream. The fixture
// tests then parse well-formed text or write small .obs files into a temporary folder and load
// them through TObsAFS or readObservedSFS, checking stored counts, totals and messages. The
// class-wide settings (AFS::numDemes, the TSimSettings flags) are shared state: the base fixture
// resets them around each test, so a test sets what it needs before it reads.
class ObservedFiles : public WithDefaultSFSSettings {};

// Selects the parser and, for marginal text, whether it is read as a minor-allele spectrum.
enum class Kind { Marginal, MinorMarginal, Joint, Multi };

// One row of the table: text is the whole content of a file, and what is the description printed
// when an expectation fails.
struct BadFile {
  char const* what;
  Kind kind;
  char const* text;
  char const* message;  // expected in the error stream
};

// Joins the fixture to the table parameter, so each row runs as a test of its own with freshly
// reset settings.
class Refuses : public ObservedFiles, public ::testing::WithParamInterface<BadFile> {};

// Marginal files: a pool of 2 genes; joint files: pools of 1 (rows) and 2
// genes; multidimensional files: pools of 1 and 1 gene.
TEST_P(Refuses, NamesTheFileAndLine) {
  const BadFile& c = GetParam();
  std::ostringstream err;
  std::vector<std::vector<double>> obs;
  // Starts as true so that a kind the switch does not handle fails the test instead of passing as
  // a refusal.
  bool ok = true;
  switch (c.kind) {
    case Kind::Marginal: ok = parseObsMarginalText(c.text, "demo_DAFpop0.obs", 2, false, obs, err); break;
    // The minor-allele rows use 4 genes rather than 2: half is then 2, which leaves classes 3 and
    // 4 to be refused.
    case Kind::MinorMarginal: ok = parseObsMarginalText(c.text, "demo_DAFpop0.obs", 4, true, obs, err); break;
    case Kind::Joint: ok = parseObsJointText(c.text, "demo_DAFpop0.obs", 1, 2, obs, err); break;
    case Kind::Multi: ok = parseObsMultiText(c.text, "demo_DAFpop0.obs", {1, 1}, obs, err); break;
  }
  EXPECT_FALSE(ok) << c.what;
  // The message is searched as a substring, so a row may give just the telling fragment; a
  // mismatch prints the whole error text.
  EXPECT_NE(err.str().find(c.message), std::string::npos) << c.what << "\n" << err.str();
  EXPECT_NE(err.str().find("demo_DAFpop0.obs"), std::string::npos) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refuses,
    ::testing::Values(
        BadFile{"empty file", Kind::Marginal, "", "does not contain any data"},
        BadFile{"zero observations", Kind::Marginal, "0 observations\nd0_0\n", "does not contain any data"},
        BadFile{"negative observations", Kind::Marginal, "-2 observations\n", "line 1: the number of observations (-2)"},
        BadFile{"no count of observations", Kind::Marginal, "observations\nx\n1 2 3\n", "line 1: the line must start"},
        BadFile{"short line", Kind::Marginal, "1 observations\nd0_0\td0_1\td0_2\n9870\t80\n",
                "line 3: holds 2 counts where a spectrum of 2 genes needs 3"},
        BadFile{"long line", Kind::Marginal, "1 observations\nlabels\n1 2 3 4\n", "line 3: holds 4 counts"},
        BadFile{"not a number", Kind::Marginal, "1 observations\nlabels\n9870\tx\t30\n", "line 3: \"x\" is not a number"},
        BadFile{"trailing letters", Kind::Marginal, "1 observations\nlabels\n9870\t8a\t30\n", "\"8a\" is not a number"},
        BadFile{"negative count", Kind::Marginal, "1 observations\nlabels\n9870\t-1\t30\n", "\"-1\" is a negative count"},
        BadFile{"NaN", Kind::Marginal, "1 observations\nlabels\n9870\tnan\t30\n", "\"nan\" is not a finite count"},
        BadFile{"infinity", Kind::Marginal, "1 observations\nlabels\ninf\t1\t30\n", "\"inf\" is not a finite count"},
        BadFile{"overflow", Kind::Marginal, "1 observations\nlabels\n1e999\t1\t30\n", "is not a finite count"},
        BadFile{"missing observation", Kind::Marginal, "2 observations\nlabels\n1 2 3\n",
                "line 4: the first line announces 2 observations but observation 2 is missing"},
        BadFile{"more lines than observations", Kind::Marginal, "1 observations\nlabels\n1 2 3\n4 5 6\n",
                "line 4: the file holds more lines than its 1 observation"},
        BadFile{"missing labels", Kind::Marginal, "1 observations\n", "the line of class labels is missing"},
        BadFile{"minor-allele class beyond half", Kind::MinorMarginal, "1 observations\nlabels\n5 4 3 1 0\n",
                "line 3: a minor-allele spectrum of 4 genes has no class 3"},
        BadFile{"joint row without label", Kind::Joint, "1 observations\n\td0_0\td0_1\td0_2\n1\t2\t3\nd1_1\t4\t5\t6\n",
                "line 3: holds 2 counts where a joint spectrum of 1 x 2 genes needs 3"},
        BadFile{"joint rows missing", Kind::Joint, "1 observations\nlabels\nd1_0\t1\t2\t3\n",
                "line 4: the first line announces 1 observations but observation 1 is missing"},
        BadFile{"multi pools differ", Kind::Multi, "1 observations\n2\t1\t2\n1 2 3 4 5 6\n",
                "line 2: the pools and sample sizes \"2\t1\t2\" differ from the model's: 2 1 1"},
        BadFile{"multi fewer pools", Kind::Multi, "1 observations\n1\t1\n1 2\n", "differ from the model's"},
        BadFile{"multi dimension line missing", Kind::Multi, "1 observations\n", "line 2: the line with the number of pools"},
        BadFile{"multi short line", Kind::Multi, "1 observations\n2 1 1\n1 2 3\n", "line 3: holds 3 counts"}));

TEST_F(ObservedFiles, AcceptsWhatTheWritersAndUsersWrite) {
  std::ostringstream err;
  std::vector<std::vector<double>> obs;
  // Windows line ends, blank lines, a trailing tab, three observations, half counts.
  ASSERT_TRUE(parseObsMarginalText("3 observations (lhood = 1)\r\nd0_0\td0_1\td0_2\t\r\n10\t2.5\t1\t\r\n\r\n11 3 0\n12 0 4\n\n",
                                   "f", 2, false, obs, err))
      << err.str();
  // The blank line between the first two observations adds no observation, and the trailing tabs
  // add no fourth count.
  EXPECT_EQ(obs, (std::vector<std::vector<double>>{{10, 2.5, 1}, {11, 3, 0}, {12, 0, 4}}));
  // A minor-allele line may stop at half the genes or carry the empty classes.
  ASSERT_TRUE(parseObsMarginalText("1 observation\nlabels\n5 4 3\n", "f", 4, true, obs, err));
  // Four genes need 5 classes, so the three counts given are padded with zeros for classes 3 and
  // 4.
  EXPECT_EQ(obs[0], (std::vector<double>{5, 4, 3, 0, 0}));
  ASSERT_TRUE(parseObsMarginalText("1 observation\nlabels\n5 4 3 0 0\n", "f", 4, true, obs, err));
  // Explicit zeros beyond half are accepted and give the same vector as the shortened line.
  EXPECT_EQ(obs[0], (std::vector<double>{5, 4, 3, 0, 0}));
}

// ---- files of a model ----

std::string joint(int rows, int cols, double base) {
  // Builds labelled rows whose values rise by one in row-major order from base, so entry (a, b) is
  // base + a * cols + b and a misplaced count shows. The two header lines are left to the caller.
  std::ostringstream os;
  for (int a = 0; a < rows; ++a) {
    os << "d_" << a;
    for (int b = 0; b < cols; ++b) os << "\t" << base + a * cols + b;
    os << "\n";
  }
  return os.str();
}

TEST_F(ObservedFiles, EveryJointFileOfTheModelMustBeThere) {
  TTempFolder folder;
  AFS::numDemes = 3;
  // The unequal pool sizes give files of different shapes: pop1_0 is 3 x 2, pop2_0 is 2 x 2 and
  // pop2_1 is 2 x 3, rows belonging to the first pool named.
  const TSFSDemes demes = demesOf({1, 2, 1}, {0, 1, 2});
  writeFile("demo_jointDAFpop1_0.obs", "1 observations\nlabels\n" + joint(3, 2, 1));
  writeFile("demo_jointDAFpop2_0.obs", "1 observations\nlabels\n" + joint(2, 2, 1));
  TObsAFS obs;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(obs.readObsAFS("demo", demes, false));
  const std::string err = testing::internal::GetCapturedStderr();
  // Two of the three pairs are present, so the message must name exactly the absent one.
  EXPECT_NE(err.find("Observed data file (\"demo_jointDAFpop2_1.obs\") does not seem to be present"),
            std::string::npos)
      << err;

  // Both observations are well formed here, with values 1 to 6 and 7 to 12; the refusal comes from
  // the count disagreeing with the other two files.
  writeFile("demo_jointDAFpop2_1.obs", "2 observations\nlabels\n" + joint(2, 3, 1) + joint(2, 3, 7));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(obs.readObsAFS("demo", demes, false));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "\"demo_jointDAFpop2_1.obs\", line 1: it holds 2 observations where the other joint files hold 1"),
            std::string::npos);

  writeFile("demo_jointDAFpop2_1.obs", "1 observations\nlabels\n" + joint(2, 3, 1));
  // The same object is read into again after two refusals, and must end up with one observation,
  // with nothing left over from the failed attempts.
  ASSERT_TRUE(obs.readObsAFS("demo", demes, false));
  ASSERT_EQ(obs.obsDAF.size(), 1u);
  // The value follows from the helper: 1 + 1 * 3 + 2 = 6.
  EXPECT_EQ(obs.obsDAF[0].spectra[2][1][1][2], 6);  // row 1 of pool 2, column 2 of pool 1
  EXPECT_EQ(obs.obsDAF[0].totObsNumSites[2][1], 21);
  // The sum 1 + ... + 6 is 21, and taking off entry (0, 0), which holds 1, leaves 20. The opposite
  // corner still counts as polymorphic.
  EXPECT_EQ(obs.obsDAF[0].totObsNumPolymSites[2][1], 20);
}

TEST_F(ObservedFiles, StatisticsAreKeptPerObservationAndSpectrum) {
  TTempFolder folder;
  AFS::numDemes = 1;
  const TSFSDemes demes = demesOf({2}, {0});
  writeFile("demo_DAFpop0.obs", "2 observations\nlabels\n100 10 5\n50 1 1\n");
  TObsAFS obs;
  ASSERT_TRUE(obs.readObsAFS("demo", demes, false));
  ASSERT_EQ(obs.obsDAF.size(), 2u);
  EXPECT_EQ(obs.obsDAF[0].totObsNumSites[0][0], 115);
  // Class 0 is left out and the last class is kept: 10 + 5 = 15.
  EXPECT_EQ(obs.obsDAF[0].totObsNumPolymSites[0][0], 15);
  EXPECT_EQ(obs.obsDAF[1].totObsNumSites[0][0], 52);
  EXPECT_EQ(obs.obsDAF[1].totObsNumPolymSites[0][0], 2);

  AFS::numDemes = 2;
  const TSFSDemes two = demesOf({1, 1}, {0, 1});
  // With two pools of 1 gene there are 2 x 2 = 4 entries, the last pool varying fastest.
  writeFile("demo_DSFS.obs", "2 observations\n2\t1\t1\n100 0.5 3 1\n90 4 0 2\n");
  ASSERT_TRUE(obs.readObsMultiSFS("demo", two, false));
  ASSERT_EQ(obs.obsMultiDAF.size(), 2u);
  // The indices point into the flat array. Entry 1 holds 0.5 and is not listed; its half count
  // goes to the invalid total instead.
  EXPECT_EQ(obs.obsMultiDAF[0].validSFSEntries, (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(obs.obsMultiDAF[0].totInvalidObsSites, 0.5);
  // An entry of 0 is left out of the list too, here index 2.
  EXPECT_EQ(obs.obsMultiDAF[1].validSFSEntries, (std::vector<int>{0, 1, 3}));
  // Everything but entry 0 is summed: 4 + 0 + 2 = 6.
  EXPECT_EQ(obs.obsMultiDAF[1].totNumObsPolymSites, 6);
}

TEST_F(ObservedFiles, MissingPooledFileIsNamedInWhereAmI) {
  TTempFolder folder;
  TObsAFS obs;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(obs.readPooledObsAFS("demo", demesOf({3, 2}, {0, 1}), false));
  // The capture must be ended even though its text is not checked here.
  testing::internal::GetCapturedStderr();
  // The file holds the bare name, with no line end after it.
  EXPECT_EQ(readFile("where.ami"), "demo_DAFpooled.obs");
}

TEST_F(ObservedFiles, LikelihoodFileGetsOneColumnPerObservation) {
  TTempFolder folder;
  AFS::numDemes = 1;
  TSimSettings::compDAF = true;
  TSimSettings::compMAF = true;
  writeFile("demo_DAFpop0.obs", "2 observations\nlabels\n100 10 5\n50 1 1\n");
  // The two kinds may hold different numbers of observations, here 1 and 2, and the header columns
  // must follow each count separately.
  writeFile("demo_MAFpop0.obs", "1 observations\nlabels\n100 15\n");
  std::unique_ptr<TObsAFS> obs;
  std::unique_ptr<std::ofstream> lhoodFile;
  ASSERT_TRUE(readObservedSFS(demesOf({2}, {0}), "demo", false, true, obs, lhoodFile, "Param1\tParam2", "demo.lhoods"));
  // Closing flushes the stream; without it the header could still sit in the buffer when the file
  // is read back.
  lhoodFile->close();
  // The caller's parameter names come first, then the minor-allele columns, then the derived ones,
  // each numbered from 1.
  EXPECT_EQ(readFile("demo.lhoods"), "Param1\tParam2\tMAFLHood_1\tDAFLHood_1\tDAFLHood_2\n");
  ASSERT_EQ(obs->obsMAF.size(), 1u);
  EXPECT_EQ(obs->obsMAF[0].marginal(0)[1], 15);

  std::unique_ptr<TObsAFS> none;
  std::unique_ptr<std::ofstream> again;
  // The minor-allele file stays in place, so the second call must fail because of the derived one
  // alone.
  std::filesystem::remove("demo_DAFpop0.obs");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(readObservedSFS(demesOf({2}, {0}), "demo", false, true, none, again, "", "demo2.lhoods"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("demo_DAFpop0.obs"), std::string::npos);
}

}  // namespace
