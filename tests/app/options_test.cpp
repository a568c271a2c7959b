/*
 * Checks how command-line words become run settings, from the bare parser up to the complete
 * option processing. ParserTest feeds lines straight to an AnyOption and reads the stored texts.
 * OptionsTest and the table-driven OptionValues go through parseCommandLine, then compare the
 * status, both output streams and the settings. Those settings end up partly in the RunOptions and
 * partly in process-wide statics such as TSimSettings, so the statics have to be reset before and
 * after a test. The last group starts without arguments, which makes the program take its folder
 * and options from vlm_run.txt.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/temp_folder.h"
#include "core/errors.h"
#include "core/random.h"
#include "input/sim_settings.h"
#include "sfs/afs.h"

namespace {

// Runs of white space count as one separator, so an empty or blank text gives no words at all.
std::vector<std::string> splitWords(std::string const& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// An argument vector as the shell would build it: "velmora" and the words.
struct TArgs {
  // The pointers refer to the strings inside words, so they are taken only after the last insert.
  // For the same reason a copied TArgs would still point at the strings of the original; build one
  // where it is used and do not copy it.
  explicit TArgs(std::vector<std::string> const& args) : words{"velmora"} {
    words.insert(words.end(), args.begin(), args.end());
    for (auto& w : words) pointers.push_back(w.data());
    pointers.push_back(nullptr);
  }
  // Counts the words alone; the closing null pointer is left out, as in a real argv.
  int argc() const { return static_cast<int>(words.size()); }
  char** argv() { return pointers.data(); }
  std::vector<std::string> words;
  std::vector<char*> pointers;
};

// The environment variable must be set when the tests run, because its value goes straight into a
// path. Editing the usage text in the program means editing this data file as well.
std::string usageText() {
  return readFile(std::filesystem::path(std::getenv("VLM_SOURCE_DIR")) / "tests/app/data/usage.txt");
}

// Moves on by one character after a hit, so overlapping hits are counted too.
size_t occurrences(std::string const& text, std::string const& part) {
  size_t n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

struct Parsed {
  OptionStatus status = OptionStatus::Continue;
  std::string out;
  std::string err;
  RunOptions run;
  std::string folderAfter;  // working folder after the parse
};

// Runs one complete parse and copies its results into the returned Parsed. The argument words and
// the replay storage end with this function, so tests look only at the copy and at the statics.
// The start folder is a made-up path, which lets a test tell it apart from the real working folder
// in messages.
Parsed parseWords(std::vector<std::string> const& args) {
  TArgs a(args);
  int argc = a.argc();
  char** argv = a.argv();
  std::ostringstream out, err;
  TCommandLine replay;
  Parsed p;
  p.status = parseCommandLine(argc, argv, "/where/it/started", p.run, replay, out, err);
  p.out = out.str();
  p.err = err.str();
  // Read after the parse, because a replay file can move the process to another folder.
  p.folderAfter = std::filesystem::current_path().string();
  return p;
}

// An empty string leaves just the program name, which is what triggers reading the replay file.
Parsed parse(std::string const& args) { return parseWords(splitWords(args)); }

// Every test runs in a fresh folder holding empty input files of every kind,
// with the run-wide settings at their defaults.
class OptionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    resetOptionStatics();
    // Empty files are enough: option processing needs them to be openable, while their contents do
    // not matter for these tests.
    for (char const* name : {"m.par", "m.tpl", "m.est", "m.def"}) writeFile(name, "");
  }
  void TearDown() override { resetOptionStatics(); }
  TTempFolder folder;
};

// ---- The parser ---------------------------------------------------------------

class ParserTest : public ::testing::Test {
protected:
  // A fatal failure in SetUp keeps the test body from running, so no test queries a parser whose
  // options were not registered.
  void SetUp() override { ASSERT_TRUE(registerUsageAndOptions(options)); }
  // The TArgs is destroyed when this returns, but the tests read the values afterwards. The parser
  // therefore has to keep its own copies and must not hold on to the argv pointers.
  void parseLine(std::string const& line) {
    TArgs a(splitWords(line));
    options.processCommandArgs(a.argc(), a.argv());
  }
  std::ostringstream out, err;
  // The options object is built from the two streams, and members are constructed in the order of
  // declaration, so it has to stay below them.
  AnyOption options{out, err};
};

TEST_F(ParserTest, GroupedFlagsAndEveryValueSpellingFillTheSameSlot) {
  // The spellings cover a value in the next word, attached to the letter, and behind an equals
  // sign, each for short or long names. The flags come grouped, separate and long.
  for (char const* line : {"-dq -n 10 -i m.par", "-dq -n10 -i m.par", "-dq -n=10 -i m.par",
                           "-d -q --numsims=10 --ifile m.par", "--dsfs --quiet --numsims 10 -i=m.par"}) {
    SCOPED_TRACE(line);
    parseLine(line);
    EXPECT_TRUE(options.getFlag('d'));
    EXPECT_TRUE(options.getFlag("quiet"));
    ASSERT_NE(options.getValue('n'), nullptr);
    EXPECT_STREQ(options.getValue('n'), "10");
    EXPECT_STREQ(options.getValue("numsims"), "10");
    EXPECT_STREQ(options.getValue("ifile"), "m.par");
    // A flag that is set can also be read as a value and then gives the text "true"; an unset one
    // gives a null pointer, as the next test shows.
    EXPECT_STREQ(options.getValue('d'), "true");
  }
}

TEST_F(ParserTest, ValueOptionSwallowsTheNextWordWhateverItHolds) {
  // Because -n takes -d as its value, d itself is never set. This matters later: "-n -d" is
  // refused for not being a number, not for a missing value.
  parseLine("-n -d");
  EXPECT_STREQ(options.getValue('n'), "-d");
  EXPECT_EQ(options.getValue('d'), nullptr);

  parseLine("--seed -42 --ifile --numsims");
  EXPECT_STREQ(options.getValue('r'), "-42");
  EXPECT_STREQ(options.getValue('i'), "--numsims");
  EXPECT_EQ(options.getValue('n'), nullptr);
}

TEST_F(ParserTest, ValueOptionGivenLastStaysUnset) {
  // In "-dn" the letter n ends both its group and the line, so neither the rest of the word nor a
  // next word can supply a value.
  for (char const* line : {"-i m.par -n", "-i m.par --numsims", "-dn"}) {
    SCOPED_TRACE(line);
    parseLine(line);
    EXPECT_EQ(options.getValue('n'), nullptr);
  }
}

TEST_F(ParserTest, ValueLetterInsideAGroupTakesTheRestOfTheWord) {
  parseLine("-dqn5");
  EXPECT_TRUE(options.getFlag('d'));
  EXPECT_TRUE(options.getFlag('q'));
  EXPECT_STREQ(options.getValue('n'), "5");

  parseLine("-nd");  // d is the value of n, not a flag
  EXPECT_STREQ(options.getValue('n'), "d");
  EXPECT_FALSE(options.getFlag('d'));

  // Both equals signs are dropped, not just the first, so the value is "7" and not "=7".
  parseLine("-n==7");
  EXPECT_STREQ(options.getValue('n'), "7");
}

// Long and short names share one slot, so the later spelling replaces the earlier one whichever
// form it uses.
TEST_F(ParserTest, LastValueWinsAcrossLongAndShortForms) {
  parseLine("--numsims 5 -n 7");
  EXPECT_STREQ(options.getValue("numsims"), "7");
  parseLine("-n 7 --numsims=9");
  EXPECT_STREQ(options.getValue('n'), "9");
}

TEST_F(ParserTest, FlagWrittenWithAValueIsSwitchedOn) {
  // The text behind the equals sign is not interpreted: even "=false" switches the flag on.
  parseLine("--dsfs=false --quiet=");
  EXPECT_TRUE(options.getFlag('d'));
  EXPECT_TRUE(options.getFlag('q'));
}

TEST_F(ParserTest, UnknownOptionsAndPlainWordsAreIgnored) {
  // Unknown names, unknown letters, bare dashes and plain words must neither stop the parse nor
  // print anything, and must not disturb the -n 3 between them.
  parseLine("stray --bogus -z -Z -n 3 another --bogus=1 -- -");
  EXPECT_TRUE(options.hasOptions());
  EXPECT_STREQ(options.getValue('n'), "3");
  EXPECT_EQ(options.getValue("bogus"), nullptr);
  EXPECT_EQ(options.getValue('z'), nullptr);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "");
}

TEST_F(ParserTest, ANewParseForgetsThePreviousValues) {
  // Both a flag and a value from the first line must be gone after the second. A line without
  // options also clears the state, so hasOptions turns false again.
  parseLine("-d -n 3");
  parseLine("-q");
  EXPECT_FALSE(options.getFlag('d'));
  EXPECT_EQ(options.getValue('n'), nullptr);
  parseLine("");
  EXPECT_FALSE(options.hasOptions());
}

TEST_F(ParserTest, LongOnlyOptionsHaveNoLetter) {
  parseLine("--logprecision 18 --foldedSFS --initValues a.pv --nosingleton --recordMRCA");
  EXPECT_STREQ(options.getValue("logprecision"), "18");
  EXPECT_STREQ(options.getValue("initValues"), "a.pv");
  for (char const* flag : {"foldedSFS", "nosingleton", "recordMRCA"}) EXPECT_TRUE(options.getFlag(flag)) << flag;
}

TEST_F(ParserTest, UsageTextIsPrintedOnceByteForByte) {
  // The second call must add nothing. The option processing relies on this when -h is followed by
  // a rejection that asks for the usage text as well.
  options.printUsage();
  options.printUsage();
  EXPECT_EQ(out.str(), usageText());
}

TEST(IsIntegerTest, AcceptsWholeBaseTenIntegersOnly) {
  struct Case {
    char const* text;
    bool integer;
  };
  // 9223372036854775807 is the largest signed 64-bit number and is accepted; one more no longer
  // fits and is refused, as is a negative number that is too small. Blanks on either side,
  // exponents, decimals and hexadecimal are refused too, whereas a single sign and leading zeros
  // are fine.
  for (Case c : {Case{"10", true}, Case{"+3", true}, Case{"-42", true}, Case{"0", true}, Case{"007", true},
                 Case{"9223372036854775807", true}, Case{"", false}, Case{"1e5", false}, Case{"2.5", false},
                 Case{"abc", false}, Case{" 5", false}, Case{"5 ", false}, Case{"-", false}, Case{"+", false},
                 Case{"+-5", false}, Case{"0x10", false}, Case{"9223372036854775808", false},
                 Case{"-99999999999999999999", false}}) {
    EXPECT_EQ(isInteger(c.text), c.integer) << '"' << c.text << '"';
  }
}

TEST(AssignNewCmdLineTest, SplitsAtWhiteSpaceBehindTheProgramName) {
  TArgs original({"-x"});
  int argc = original.argc();
  char** argv = original.argv();
  // The text passed below is a temporary that is gone after the call, while argv is read
  // afterwards. The storage is declared out here so that it lives as long as those reads.
  TCommandLine storage;
  std::ostringstream err;
  ASSERT_TRUE(assignNewCmdLine(my_string("  -i\tm.par  -n 10\r"), argc, argv, storage, err));
  // The program name plus four words. The old "-x" is replaced, not kept, and the tab, the double
  // blanks and the carriage return at the end all act as separators.
  ASSERT_EQ(argc, 5);
  EXPECT_STREQ(argv[0], "velmora");
  EXPECT_STREQ(argv[1], "-i");
  EXPECT_STREQ(argv[2], "m.par");
  EXPECT_STREQ(argv[3], "-n");
  EXPECT_STREQ(argv[4], "10");
  EXPECT_EQ(argv[5], nullptr);
  EXPECT_EQ(err.str(), "");
}

TEST(AssignNewCmdLineTest, TextWithoutWordsIsRefusedAndLeavesTheVectorAlone) {
  TArgs original(std::vector<std::string>{});
  int argc = original.argc();
  char** argv = original.argv();
  TCommandLine storage;
  std::ostringstream err;
  // A refusal must change neither the count nor the pointer, so the caller still holds a usable
  // argument vector.
  EXPECT_FALSE(assignNewCmdLine(my_string(" \t \r"), argc, argv, storage, err));
  EXPECT_EQ(err.str(), "No options specified on command line\n");
  EXPECT_EQ(argc, 1);
  EXPECT_EQ(argv, original.argv());
}

// ---- Start of the processing ---------------------------------------------------

TEST_F(OptionsTest, CommandLineIsEchoedWordByWord) {
  const Parsed p = parse("-i m.par -n 10");
  EXPECT_EQ(p.status, OptionStatus::Continue);
  // Each word is followed by a blank, the last one included, hence the blank before the newline.
  // The search from position 0 makes this a check of how the output starts.
  EXPECT_EQ(p.out.rfind("velmora was invoked with the following command line arguments:\nvelmora -i m.par -n 10 \n", 0),
            0u)
      << p.out;
  EXPECT_EQ(p.err, "");
}

TEST_F(OptionsTest, VersionPrintsTheBannerAndStopsWithSuccess) {
  // Given alone, -v succeeds without -i or -n, so it must be handled before the required options
  // are checked.
  const Parsed p = parse("-v");
  EXPECT_EQ(p.status, OptionStatus::ExitSuccess);
  EXPECT_EQ(exitCodeOf(p.status), 0);
  EXPECT_EQ(p.out,
            "velmora was invoked with the following command line arguments:\nvelmora -v \n"
            "Velmora2 (ver 2.7.0.1 - 14.04.21)\n\n");
}

// Unlike -v, -h does not end the run: the options behind it still count. With both, the usage text
// comes directly before the banner and the status is that of -v.
TEST_F(OptionsTest, HelpPrintsUsageAndTheRunGoesOn) {
  const Parsed p = parse("-h -i m.par -n 4");
  EXPECT_EQ(p.status, OptionStatus::Continue);
  EXPECT_EQ(occurrences(p.out, usageText()), 1u);
  EXPECT_EQ(p.run.numSims, 4);

  const Parsed both = parse("-h -v");
  EXPECT_EQ(both.status, OptionStatus::ExitSuccess);
  EXPECT_NE(both.out.find(usageText() + "Velmora2 (ver 2.7.0.1 - 14.04.21)\n\n"), std::string::npos);
}

TEST_F(OptionsTest, UsageIsPrintedOnlyOnceWhenHelpPrecedesARejection) {
  // Both -h and the missing -n ask for the usage text, but the shared once-only printing leaves a
  // single copy in the output.
  const Parsed p = parse("-h -i m.par");
  EXPECT_EQ(p.status, OptionStatus::ExitFailure);
  EXPECT_EQ(p.err, "Need to specify how many simulations to perform using -n option\n");
  EXPECT_EQ(occurrences(p.out, "Usage:"), 1u);
}

// ---- Conversions, corrections and rejections -------------------------------------

struct OptionCase {
  char const* args;
  OptionStatus status;
  char const* err;  // the whole error stream
  bool usage;       // the usage text is printed
  // Holds the extra checks for a case; {} leaves it empty, for cases in which the status and
  // messages say enough.
  std::function<void(Parsed const&)> check;
};

// Shows the command line as the parameter in GoogleTest output, which makes a failing case easy to
// find.
void PrintTo(OptionCase const& c, std::ostream* os) { *os << '"' << c.args << '"'; }

constexpr auto Go = OptionStatus::Continue;
constexpr auto Stop = OptionStatus::ExitFailure;

class OptionValues : public OptionsTest, public ::testing::WithParamInterface<OptionCase> {};

// Compares the error stream as a whole, so a case that expects "" also proves that no warning was
// given. The standard output is searched only for the usage text; other messages there are left to
// the check function.
TEST_P(OptionValues, GiveTheirMessagesStatusAndSettings) {
  OptionCase const& c = GetParam();
  const Parsed p = parse(c.args);
  EXPECT_EQ(p.status, c.status);
  EXPECT_EQ(exitCodeOf(p.status), c.status == Stop ? 1 : 0);
  EXPECT_EQ(p.err, c.err);
  EXPECT_EQ(p.out.find("Usage:") != std::string::npos, c.usage) << p.out;
  // An empty std::function converts to false, and calling it would throw, so it is tested first.
  if (c.check) c.check(p);
}

// A missing -n and an -n given last share one message, because the parser leaves the value unset
// in both. A word that is not a whole number gets another message, also with the usage text. Zero
// and negative numbers are refused without it. A number too large for an int is not refused but
// capped, so 99999999999 becomes 2147483647.
INSTANTIATE_TEST_SUITE_P(
    NumberOfSimulations, OptionValues,
    ::testing::Values(
        OptionCase{"-i m.par", Stop, "Need to specify how many simulations to perform using -n option\n", true, {}},
        OptionCase{"-i m.par -n", Stop, "Need to specify how many simulations to perform using -n option\n", true, {}},
        OptionCase{"-i m.par -n abc", Stop, "Need to specify how many simulations to perform after -n option\n", true,
                   {}},
        OptionCase{"-i m.par -n 2.5", Stop, "Need to specify how many simulations to perform after -n option\n", true,
                   {}},
        OptionCase{"-i m.par -n -d", Stop, "Need to specify how many simulations to perform after -n option\n", true,
                   {}},
        OptionCase{"-i m.par -n 0", Stop,
                   "Invalid number of simulation to be performed after -n option. Aborting program\n", false, {}},
        OptionCase{"-i m.par -n -5", Stop,
                   "Invalid number of simulation to be performed after -n option. Aborting program\n", false, {}},
        OptionCase{"-i m.par -n +12", Go, "", false, [](Parsed const& p) { EXPECT_EQ(p.run.numSims, 12); }},
        OptionCase{"-i m.par -n 99999999999", Go, "", false,
                   [](Parsed const& p) { EXPECT_EQ(p.run.numSims, 2147483647); }}));

// The accepted range is 1 to 100. Zero is raised to 1 and 500 is lowered to 100, but a negative
// number is not raised: like text or 3.5, it falls back to the default of 12. None of these stops
// the run.
INSTANTIATE_TEST_SUITE_P(
    Batches, OptionValues,
    ::testing::Values(
        OptionCase{"-i m.par -n 1 -B 0", Go, "Chosen no. of batches is zero, setting it to 1\n", false,
                   [](Parsed const&) { EXPECT_EQ(TSimSettings::numBatches, 1); }},
        OptionCase{"-i m.par -n 1 -B 500", Go,
                   "Chosen no. of batches (500) is too large, setting it to maximum allowed value of 100\n", false,
                   [](Parsed const&) { EXPECT_EQ(TSimSettings::numBatches, 100); }},
        OptionCase{"-i m.par -n 1 -B abc", Go, "Invalid number of batches (abc), setting it to default value of 12)\n",
                   false, [](Parsed const&) { EXPECT_EQ(TSimSettings::numBatches, 12); }},
        OptionCase{"-i m.par -n 1 -B 3.5", Go, "Invalid number of batches (3.5), setting it to default value of 12)\n",
                   false, [](Parsed const&) { EXPECT_EQ(TSimSettings::numBatches, 12); }},
        OptionCase{"-i m.par -n 1 -B -3", Go, "Invalid number of batches (-3), setting it to default value of 12)\n",
                   false, [](Parsed const&) { EXPECT_EQ(TSimSettings::numBatches, 12); }},
        OptionCase{"-i m.par -n 1 --numBatches=100", Go, "", false,
                   [](Parsed const&) { EXPECT_EQ(TSimSettings::numBatches, 100); }}));

// Two limits apply in turn: first 100, then the number of batches. With -c 200 and the default 12
// batches the count goes from 200 to 100 to 12, and the second message still quotes the 200 that
// was typed. Zero passes unchanged, while text and negative numbers give 1 without a message.
INSTANTIATE_TEST_SUITE_P(
    Threads, OptionValues,
    ::testing::Values(
        OptionCase{"-i m.par -n 1 -c 200", Go,
                   "Adjusting number of threads (200) to number maximum allowed (100)\n"
                   "Adjusting number of threads (200) to number of defined  batches (12)\n",
                   false, [](Parsed const&) { EXPECT_EQ(TSimSettings::numThreads, 12); }},
        OptionCase{"-i m.par -n 1 -c 200 -B 100", Go,
                   "Adjusting number of threads (200) to number maximum allowed (100)\n", false,
                   [](Parsed const&) { EXPECT_EQ(TSimSettings::numThreads, 100); }},
        OptionCase{"-i m.par -n 1 -c 8 -B 4", Go,
                   "Adjusting number of threads (8) to number of defined  batches (4)\n", false,
                   [](Parsed const&) { EXPECT_EQ(TSimSettings::numThreads, 4); }},
        OptionCase{"-i m.par -n 1 -B 0 -c 3", Go,
                   "Chosen no. of batches is zero, setting it to 1\n"
                   "Adjusting number of threads (3) to number of defined  batches (1)\n",
                   false, [](Parsed const&) { EXPECT_EQ(TSimSettings::numThreads, 1); }},
        OptionCase{"-i m.par -n 1 -c 4", Go, "", false,
                   [](Parsed const&) { EXPECT_EQ(TSimSettings::numThreads, 4); }},
        OptionCase{"-i m.par -n 1 -c 0", Go, "", false,
                   [](Parsed const&) { EXPECT_EQ(TSimSettings::numThreads, 0); }},
        OptionCase{"-i m.par -n 1 -c abc", Go, "", false,
                   [](Parsed const&) { EXPECT_EQ(TSimSettings::numThreads, 1); }},
        OptionCase{"-i m.par -n 1 -c -3", Go, "", false,
                   [](Parsed const&) { EXPECT_EQ(TSimSettings::numThreads, 1); }}));

// The valid range is 10 to 23. The value is handled as an unsigned 32-bit number, so -1 turns into
// 4294967295 and is reported as too high, ending at 23 and not at 10. A text such as 18.5 is no
// whole number; it is skipped silently and the default of 23 remains.
INSTANTIATE_TEST_SUITE_P(
    LogPrecision, OptionValues,
    ::testing::Values(
        OptionCase{"-i m.par -n 1 --logprecision 30", Go,
                   "precision bit for log computation value is too high ( 30), resetting it to max value of 23\n",
                   false, [](Parsed const&) { EXPECT_EQ(GlobalRandom::logPrecision, 23); }},
        OptionCase{"-i m.par -n 1 --logprecision -1", Go,
                   "precision bit for log computation value is too high ( 4294967295), resetting it to max value of "
                   "23\n",
                   false, [](Parsed const&) { EXPECT_EQ(GlobalRandom::logPrecision, 23); }},
        OptionCase{"-i m.par -n 1 --logprecision 5", Go,
                   "precision bit for log computation value is too low ( 5), resetting it to min value of 10\n", false,
                   [](Parsed const&) { EXPECT_EQ(GlobalRandom::logPrecision, 10); }},
        OptionCase{"-i m.par -n 1 --logprecision 18", Go, "", false,
                   [](Parsed const& p) {
                     EXPECT_EQ(GlobalRandom::logPrecision, 18);
                     EXPECT_NE(p.out.find("\nSetting precision bit for log computation to 18\n"), std::string::npos);
                   }},
        OptionCase{"-i m.par -n 1 --logprecision 18.5", Go, "", false,
                   [](Parsed const& p) {
                     EXPECT_EQ(GlobalRandom::logPrecision, 23);
                     EXPECT_EQ(p.out.find("Setting precision"), std::string::npos);
                   }}));

// An -s followed by text that is not a number stops the run, but an -s given last counts as not
// given and leaves SNP output off. A maximum of 0 is valid and still switches the output on; a
// negative maximum becomes 0. For -k the value is read as a decimal number, cut to a whole one
// (2.7 gives 2), raised to 0 if negative and capped at the largest 64-bit integer.
INSTANTIATE_TEST_SUITE_P(
    SnpsAndSites, OptionValues,
    ::testing::Values(
        OptionCase{"-i m.par -n 1 -s abc", Stop,
                   "Unspecified number of SNPs to output after -s option. Aborting program.\n", true, {}},
        OptionCase{"-i m.par -n 1 -s", Go, "", false,
                   [](Parsed const&) { EXPECT_FALSE(TSimSettings::OUTPUT_DNA_AS_SNP); }},
        OptionCase{"-i m.par -n 1 -s 2000", Go, "", false,
                   [](Parsed const&) {
                     EXPECT_TRUE(TSimSettings::OUTPUT_DNA_AS_SNP);
                     EXPECT_EQ(TSimSettings::maxNumSNPs, 2000);
                   }},
        OptionCase{"-i m.par -n 1 -s0", Go, "", false,
                   [](Parsed const&) {
                     EXPECT_TRUE(TSimSettings::OUTPUT_DNA_AS_SNP);
                     EXPECT_EQ(TSimSettings::maxNumSNPs, 0);
                   }},
        OptionCase{"-i m.par -n 1 -s -7", Go, "", false,
                   [](Parsed const&) { EXPECT_EQ(TSimSettings::maxNumSNPs, 0); }},
        OptionCase{"-i m.par -n 1 -k 2.7", Go, "", false,
                   [](Parsed const&) { EXPECT_EQ(TSimSettings::numPolSitesToKeepInMemory, 2); }},
        OptionCase{"-i m.par -n 1 -k -4", Go, "", false,
                   [](Parsed const&) { EXPECT_EQ(TSimSettings::numPolSitesToKeepInMemory, 0); }},
        OptionCase{"-i m.par -n 1 -k 1e30", Go, "", false,
                   [](Parsed const&) {
                     EXPECT_EQ(TSimSettings::numPolSitesToKeepInMemory, INT64_MAX);
                   }},
        OptionCase{"-i m.par -n 1 -S -I -x -G -T -q -g -p -j -H -b 3", Go, "", false,
                   [](Parsed const& p) {
                     // Ten flags and one value on a single line must not disturb one another. Most
                     // settings checked here end up on, but OUTPUT_TAVRIN and consoleOutput must
                     // end up off.
                     EXPECT_TRUE(TSimSettings::printAllSites);
                     EXPECT_EQ(TSimSettings::useInfiniteSiteModel, 1);
                     EXPECT_FALSE(TSimSettings::OUTPUT_TAVRIN);
                     EXPECT_TRUE(TSimSettings::generateIndividualGenotypeTable);
                     EXPECT_TRUE(TSimSettings::outputTree);
                     EXPECT_FALSE(consoleOutput);
                     EXPECT_TRUE(p.run.genotypic);
                     EXPECT_TRUE(p.run.phased);
                     EXPECT_TRUE(p.run.jobs);
                     EXPECT_EQ(p.run.numBoot, 3);
                   }},
        OptionCase{"-i m.par -n 1 -b -2", Go, "", false, [](Parsed const& p) { EXPECT_EQ(p.run.numBoot, 0); }}));

// Folding changes which setting is used. Without -u, a folded spectrum is handled through compDAF
// with compMAF off, even when -m asked for it. With -u it is the reverse: compMAF is on and
// compDAF off, even when -d asked for it. Exactly one of the two is on in each of these
// combinations.
INSTANTIATE_TEST_SUITE_P(
    Spectra, OptionValues,
    ::testing::Values(
        OptionCase{"-i m.par -n 1 -d", Go, "", false,
                   [](Parsed const&) {
                     EXPECT_TRUE(TSimSettings::compDAF);
                     EXPECT_FALSE(TSimSettings::compMAF);
                   }},
        OptionCase{"-i m.par -n 1 -m --foldedSFS", Go, "", false,
                   [](Parsed const&) {
                     EXPECT_TRUE(AFS::foldedSFS);
                     EXPECT_TRUE(TSimSettings::compDAF);
                     EXPECT_FALSE(TSimSettings::compMAF);
                   }},
        OptionCase{"-i m.par -n 1 -u -d --foldedSFS", Go, "", false,
                   [](Parsed const&) {
                     EXPECT_TRUE(TSimSettings::isMultiSFS);
                     EXPECT_TRUE(TSimSettings::compMAF);
                     EXPECT_FALSE(TSimSettings::compDAF);
                   }},
        OptionCase{"-i m.par -n 1 -u -m -d --foldedSFS", Go, "", false,
                   [](Parsed const&) {
                     EXPECT_TRUE(TSimSettings::compMAF);
                     EXPECT_FALSE(TSimSettings::compDAF);
                   }},
        OptionCase{"-i m.par -n 1 -u -d", Go, "", false,
                   [](Parsed const&) {
                     EXPECT_TRUE(TSimSettings::compDAF);
                     EXPECT_FALSE(TSimSettings::compMAF);
                   }},
        OptionCase{"-i m.par -n 1 -P -u -d --foldedSFS", Go, "", false,
                   [](Parsed const&) {
                     // Pooling takes precedence over -u and switches isMultiSFS off. The folding
                     // then follows the rule for runs without -u, which is why compDAF is the one
                     // that stays on.
                     EXPECT_TRUE(TSimSettings::computePooledSFS);
                     EXPECT_FALSE(TSimSettings::isMultiSFS);
                     EXPECT_TRUE(TSimSettings::compDAF);
                   }},
        OptionCase{"-i m.par -n 1 -C 0.5 -0", Go, "", false,
                   [](Parsed const&) {
                     EXPECT_DOUBLE_EQ(AFS::minValidSFSEntry, 0.5);
                     EXPECT_FALSE(AFS::includeMonoSites);
                   }}));

// Either ascertainment option, -a or -A, is enough to clash with --nosingleton, and the order on
// the line does not matter. Given alone, --nosingleton is accepted.
INSTANTIATE_TEST_SUITE_P(
    Ascertainment, OptionValues,
    ::testing::Values(
        OptionCase{"-i m.par -n 1 --nosingleton -a 0", Stop,
                   "Cannot use \"nosingleton\" flag with ascertained data, sorry. Stopping computations ...\n", false,
                   {}},
        OptionCase{"-i m.par -n 1 -A 4 --nosingleton", Stop,
                   "Cannot use \"nosingleton\" flag with ascertained data, sorry. Stopping computations ...\n", false,
                   {}},
        OptionCase{"-i m.par -n 1 --nosingleton", Go, "", false,
                   [](Parsed const&) { EXPECT_TRUE(TSimSettings::noSingleton); }},
        OptionCase{"-i m.par -n 1 -a 1 -A 6", Go, "", false,
                   [](Parsed const&) {
                     EXPECT_TRUE(TSimSettings::SNPascertainment);
                     EXPECT_EQ(TSimSettings::ascertainedDeme, 1);
                     EXPECT_EQ(TSimSettings::ascertainedSize, 6);
                   }}));

INSTANTIATE_TEST_SUITE_P(
    SeedAndRepetitions, OptionValues,
    ::testing::Values(
        OptionCase{"-i m.par -n 1 -r -42", Go, "", false,
                   [](Parsed const& p) {
                     EXPECT_TRUE(p.run.seedGiven);
                     // The sign is kept at this stage; the absolute value is taken later, when the
                     // run seeds its generators.
                     EXPECT_EQ(p.run.seed, -42);
                   }},
        OptionCase{"-i m.par -n 1", Go, "", false, [](Parsed const& p) { EXPECT_FALSE(p.run.seedGiven); }},
        OptionCase{"-i m.par -n 1 -R 3", Go, "", false, [](Parsed const& p) { EXPECT_EQ(p.run.repetitions, 3); }},
        OptionCase{"-t m.tpl -f m.def -n 1 -R 3", Go, "", false,
                   [](Parsed const& p) {
                     // With a template the 3 repetitions are dropped back to 1. The notice goes to
                     // the standard output, so the error stream of this case stays empty and the
                     // run goes on.
                     EXPECT_EQ(p.run.repetitions, 1);
                     EXPECT_NE(p.out.find("\nCannot use the -R option when -t option or -d options are used. Use -E "
                                          "option in that case\n"),
                               std::string::npos);
                   }}));

// Maximisation needs both the template and the est file; a par file or a def file does not do.
// Without -L the number of loops becomes 20 and the minimum follows it. A minimum above the number
// of loops is lowered to it, so -L 10 -l 15 gives 10 and 10. The -w value is held between 1e-5 and
// 0.1.
INSTANTIATE_TEST_SUITE_P(
    Maximisation, OptionValues,
    ::testing::Values(
        OptionCase{"-i m.par -n 1 -M", Stop,
                   "Brent minimization procedure requires the presence of \"est\" and \"tpl\" files,\n which are not "
                   "found here\n",
                   false, {}},
        OptionCase{"-t m.tpl -f m.def -n 1 -M", Stop,
                   "Brent minimization procedure requires the presence of \"est\" and \"tpl\" files,\n which are not "
                   "found here\n",
                   false, {}},
        OptionCase{"-t m.tpl -e m.est -n 1 -M", Go, "Unspecified number of loops to perform. Setting it to 20\n",
                   false,
                   [](Parsed const& p) {
                     EXPECT_TRUE(p.run.maxLhood);
                     EXPECT_EQ(p.run.numLoops, 20);
                     EXPECT_EQ(p.run.minNumLoops, 20);
                     // One estimation is assumed when -M is given without -E, whereas an est file
                     // without -M or -F needs -E.
                     EXPECT_EQ(p.run.numEstimations, 1);
                   }},
        OptionCase{"-t m.tpl -e m.est -n 1 -M -L 10 -l 15", Go,
                   "Minimum number of loops is larger than predefined number of loops. Resetting it to 10 loops.\n",
                   false,
                   [](Parsed const& p) {
                     EXPECT_EQ(p.run.numLoops, 10);
                     EXPECT_EQ(p.run.minNumLoops, 10);
                   }},
        OptionCase{"-t m.tpl -e m.est -n 1 -M -L 30 -l 4", Go, "", false,
                   [](Parsed const& p) {
                     EXPECT_EQ(p.run.numLoops, 30);
                     EXPECT_EQ(p.run.minNumLoops, 4);
                   }},
        OptionCase{"-t m.tpl -e m.est -n 1 -M -L 30 -l 0", Go,
                   "Unspecified number of loops to perform. Setting it to 10\n", false,
                   [](Parsed const& p) { EXPECT_EQ(p.run.minNumLoops, 10); }},
        OptionCase{"-t m.tpl -e m.est -n 1 -M -L 5 -l 0", Go,
                   "Unspecified number of loops to perform. Setting it to 10\n"
                   "Minimum number of loops is larger than predefined number of loops. Resetting it to 5 loops.\n",
                   false, [](Parsed const& p) { EXPECT_EQ(p.run.minNumLoops, 5); }},
        OptionCase{"-t m.tpl -e m.est -n 1 -M -L 20 -w 1", Go,
                   "Warning: parameter -w set to too large value. Resetting it to max value of 0.1\n", false,
                   [](Parsed const&) { EXPECT_DOUBLE_EQ(TSimSettings::brentTOL, 0.1); }},
        OptionCase{"-t m.tpl -e m.est -n 1 -M -L 20 -w 0", Go,
                   "Warning: parameter -w set to too small value. Resetting it to min value of 1e-5\n", false,
                   [](Parsed const&) { EXPECT_DOUBLE_EQ(TSimSettings::brentTOL, 1e-5); }},
        OptionCase{"-t m.tpl -e m.est -n 1 -M -L 20 -w nan", Go,
                   "Warning: parameter -w set to too small value. Resetting it to min value of 1e-5\n", false,
                   [](Parsed const&) { EXPECT_DOUBLE_EQ(TSimSettings::brentTOL, 1e-5); }},
        OptionCase{"-t m.tpl -e m.est -n 1 -M -L 20 -w 0.05", Go, "", false,
                   [](Parsed const&) { EXPECT_DOUBLE_EQ(TSimSettings::brentTOL, 0.05); }},
        OptionCase{"-i m.par -n 1 -w 0 -L 3", Go, "", false, [](Parsed const& p) {
                     EXPECT_DOUBLE_EQ(TSimSettings::brentTOL, 0.01);
                     EXPECT_EQ(p.run.numLoops, 20);
                   }}));

// Covers which combinations of input files are accepted, and the order of the checks. A wrong
// extension is reported before the file is looked for: m.txt does not exist in the test folder,
// yet the message is about ".tpl" or ".est".
INSTANTIATE_TEST_SUITE_P(
    InputFileChoice, OptionValues,
    ::testing::Values(
        OptionCase{"-n 1", Stop, "Need to specify parameter file name or template file name\n", true, {}},
        OptionCase{"-i m.par -t other.txt -n 1", Go, "", false,
                   [](Parsed const& p) {
                     EXPECT_FALSE(p.run.isTemplate);
                     EXPECT_EQ(p.run.parFileName, "m.par");
                   }},
        OptionCase{"-t m.txt -e m.est -E 2 -n 1", Stop,
                   "Invalid template file name \"m.txt\". Lack of \".tpl\" extension. Exiting program.\n", false, {}},
        OptionCase{"-t m.tpl -n 1", Stop,
                   "Need to specify parameter a definition file name (-d *.def) or\n"
                   "\na parameter estimation file (-e *.est) if template input file is used\n",
                   true, {}},
        OptionCase{"-t m.tpl -e m.txt -E 2 -n 1", Stop,
                   "Invalid estimation file name \"m.txt\". Lack of \".est\" extension. Exiting program.\n", false,
                   {}},
        OptionCase{"-t m.tpl -e m.est -n 1", Stop,
                   "Need to specify how many estimations to perform (-E numest) when option -e is activated\n", true,
                   {}},
        OptionCase{"-t m.tpl -f m.def -e m.est -E 2 -n 1", Stop,
                   "Cannot define both a parameter definition file name (-d *.def) and \n"
                   "\na parameter estimation file (-e *.est) if template input file is used\n"
                   "You need to specify how parameters are substituted into template file\n",
                   true, {}},
        OptionCase{"-t m.tpl -e m.est -E 5 -n 1", Go, "", false,
                   [](Parsed const& p) {
                     EXPECT_TRUE(p.run.isTemplate);
                     EXPECT_TRUE(p.run.hasEstFile);
                     EXPECT_EQ(p.run.numEstimations, 5);
                     EXPECT_EQ(p.run.genericName, "m");
                     EXPECT_EQ(p.run.lhoodFileName, "m/m.lhoods");
                     EXPECT_EQ(p.run.paramTableFileName, "m.params");
                   }},
        OptionCase{"-t m.tpl -e m.est -E 5 -F m.def -n 1", Go, "", false,
                   [](Parsed const& p) {
                     EXPECT_TRUE(p.run.defSimpleParamsOnly);
                     // With -F the parameters come from the def file, so the 5 given with -E is
                     // replaced by 1.
                     EXPECT_EQ(p.run.numEstimations, 1);
                   }},
        OptionCase{"-t m.tpl -f m.def -F m.def -e m.est -n 1", Go, "", false,
                   [](Parsed const& p) {
                     EXPECT_TRUE(p.run.defSimpleParamsOnly);
                     EXPECT_EQ(p.run.defFileName, "m.def");
                   }},
        OptionCase{"-t m.tpl -f m.def -n 1", Go, "", false,
                   [](Parsed const& p) {
                     EXPECT_TRUE(p.run.hasDefFile);
                     EXPECT_FALSE(p.run.hasEstFile);
                     EXPECT_EQ(p.run.genericName, "m");
                   }},
        OptionCase{"-i missing.par -n 1", Stop, "Unable to open input file (missing.par)\n", false, {}},
        OptionCase{"-t none.tpl -e m.est -E 1 -n 1", Stop, "Unable to open input file (none.tpl). Exiting program.\n",
                   false, {}},
        OptionCase{"-t m.tpl -e none.est -E 1 -n 1", Stop, "Unable to open input file (none.est)\n", false, {}},
        OptionCase{"-t m.tpl -F m.def -n 1", Stop,
                   "Need an est file to be able to recompute complex parameters from def file\n", false, {}},
        OptionCase{"-t none.tpl -F none.def -e none.est -n 1", Stop,
                   "Unable to open input file (none.tpl). Exiting program.\n"
                   "Unable to open input file (none.est). Exiting program.\n"
                   "Unable to open input file (none.def). Exiting program.\n",
                   false, {}},
        OptionCase{"-t m.tpl -f none.def -n 1", Stop, "Unable to open input file (none.def). Exiting program.\n",
                   false, {}}));

TEST_F(OptionsTest, GenericNameDropsFolderAndExtension) {
  std::filesystem::create_directory("sub");
  writeFile("sub/two.demes.par", "");
  const Parsed p = parse("-i sub/two.demes.par -n 1");
  ASSERT_EQ(p.status, OptionStatus::Continue) << p.err;
  EXPECT_EQ(p.run.parFileName, "sub/two.demes.par");
  // Only the last extension is removed, so the inner dot survives. Output names are built from
  // this short name and so do not point into the folder of the input file.
  EXPECT_EQ(p.run.genericName, "two.demes");
  EXPECT_EQ(p.run.lhoodFileName, "two.demes/two.demes.lhoods");
}

TEST_F(OptionsTest, StaticsAreResetBetweenParses) {
  ASSERT_EQ(parse("-i m.par -n 1 -B 4 -q -d --logprecision 12").status, OptionStatus::Continue);
  // The first parse moved five settings away from their defaults. They are process-wide, so
  // without this reset the second parse, which does not mention them, could still show the old
  // values.
  resetOptionStatics();
  ASSERT_EQ(parse("-i m.par -n 1").status, OptionStatus::Continue);
  EXPECT_EQ(TSimSettings::numBatches, 12);
  EXPECT_TRUE(consoleOutput);
  EXPECT_FALSE(TSimSettings::compDAF);
  EXPECT_EQ(GlobalRandom::logPrecision, 23);
}

// ---- Replay file ------------------------------------------------------------------

TEST_F(OptionsTest, MissingReplayFileNamesTheStartFolder) {
  const Parsed p = parse("");
  EXPECT_EQ(p.status, OptionStatus::ExitFailure);
  // The folder in the message is the one passed in by the caller, here the made-up path, and not
  // the current working folder.
  EXPECT_EQ(p.err, "Unable to find file \"vlm_run.txt\" in current directory(/where/it/started)\n");
  EXPECT_EQ(p.out, "vlm was launched without any argument: attempting to read file \"vlm_run.txt\"\n" + usageText());
}

TEST_F(OptionsTest, ReplayFileWithoutPathIsRefused) {
  // The first line is the folder and the second holds the options. Three blanks count as no
  // folder: the echo shows nothing behind "Path:", and the valid options below do not save the
  // run.
  writeFile("vlm_run.txt", "   \n-i m.par -n 2\n");
  const Parsed p = parse("");
  EXPECT_EQ(p.status, OptionStatus::ExitFailure);
  EXPECT_EQ(p.err, "  No path specified in file \"vlm_run.txt\"\n");
  EXPECT_EQ(p.out,
            "vlm was launched without any argument: attempting to read file \"vlm_run.txt\"\n"
            "\"vlm_run.txt\" contains\n"
            "   Path: \n"
            "   Command line options: -i m.par -n 2\n" +
                usageText());
}

TEST_F(OptionsTest, ReplayFileWithUnknownPathIsRefusedWithoutUsage) {
  writeFile("vlm_run.txt", "/no/such/folder/here\n-i m.par -n 2\n");
  const Parsed p = parse("");
  EXPECT_EQ(p.status, OptionStatus::ExitFailure);
  EXPECT_EQ(p.err, "\nUnable to find path \n/no/such/folder/here \n specified in file \"vlm_run.txt\"\n");
  EXPECT_EQ(p.out.find("Usage:"), std::string::npos);
  // The failed change of folder must leave the process where it was. The comparison is on the
  // text, so folder.path has to be spelled exactly as current_path reports it.
  EXPECT_EQ(p.folderAfter, folder.path.string());
}

TEST_F(OptionsTest, ReplayFileWithoutOptionsIsRefused) {
  // The folder exists, so this gets past the path checks and fails on the absent second line, with
  // the same message that assignNewCmdLine gives for a text without words.
  writeFile("vlm_run.txt", folder.path.string() + "\n");
  const Parsed p = parse("");
  EXPECT_EQ(p.status, OptionStatus::ExitFailure);
  EXPECT_EQ(p.err, "No options specified on command line\n");
  EXPECT_EQ(occurrences(p.out, "Usage:"), 1u);
}

TEST_F(OptionsTest, ReplayFileRunsItsOptionsInItsFolder) {
  std::filesystem::create_directory("work");
  writeFile("work/w.par", "");
  // Saved with carriage returns: the folder and the options must come out the same.
  writeFile("vlm_run.txt", "  " + (folder.path / "work").string() + "\r\n-i w.par  -n 3 -B 4\r\nignored line\n");
  const Parsed p = parse("");
  ASSERT_EQ(p.status, OptionStatus::Continue) << p.err;
  EXPECT_EQ(p.folderAfter, (folder.path / "work").string());
  EXPECT_EQ(p.run.numSims, 3);
  EXPECT_EQ(TSimSettings::numBatches, 4);
  // The file w.par exists only in the folder named by the replay file, so Continue also shows that
  // the folder was changed before the input file was looked for.
  EXPECT_EQ(p.run.parFileName, "w.par");
  // The line from the file is echoed with its double blank intact, but the argument echo that
  // follows is built from the split words and so has single blanks. The usage text must not
  // appear.
  EXPECT_EQ(p.out,
            "vlm was launched without any argument: attempting to read file \"vlm_run.txt\"\n"
            "\"vlm_run.txt\" contains\n"
            "   Path: " +
                (folder.path / "work").string() +
                "\n"
                "   Command line options: -i w.par  -n 3 -B 4\n"
                "velmora was invoked with the following command line arguments:\n"
                "velmora -i w.par -n 3 -B 4 \n");
}

}  // namespace
