// The model file reader: line rules, refused models, and the echoes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "input/folders.h"
#include "input/sim_settings.h"

namespace {

namespace fs = std::filesystem;

// Reads in binary so the text compares byte for byte, carriage returns included. A file that
// cannot be opened gives an empty string instead of an error, so a caller comparing two files must
// first check that one of them is not empty, or two absent files would count as equal.
std::string fileText(fs::path const& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes in binary so the line ends in the text reach the disk unchanged, and replaces what the
// file held before. The stream is closed on return, so the reader can open the file straight
// afterwards.
void writeFile(fs::path const& path, std::string const& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A model assembled from its sections; each test changes the sections it is
// about. The default has 2 demes and is read without complaint. Line numbers of
// the default: 1 title, 2 deme count, 3 comment, 4-5 sizes, 6 comment, 7-8
// samples, 9 comment, 10-11 growth, 12 comment, 13 matrix count, 14 comment,
// 15 event count, 16 comment, 17 chromosomes, 18 comment, 19 block count,
// 20 comment, 21 block.
struct Sections {
  // The tests set these fields with designated initialisers, which must follow the order of
  // declaration, so moving a field breaks them. The fields only point at their text: a string
  // built at run time has to stay alive until compose() has copied it.
  const char* demes = "2\n";
  const char* sizes = "1000\n1000\n";
  const char* samples = "10\n10\n";
  const char* growth = "0\n0\n";
  const char* matrices = "0\n";  // the count, then each matrix with its comment line
  const char* events = "0\n";    // the count, then the event lines
  // The number of chromosomes, then a flag: with 0 they share one structure, with 1 the model
  // holds one structure section per chromosome. "5 0" therefore needs one section and "3 1" needs
  // three.
  const char* chromosomes = "1 0\n";
  // Unlike the other sections, this one carries its own leading comment line, because with
  // differing structures the whole group of comment, block count, comment and block lines is
  // repeated.
  const char* structures = "//blocks\n1\n//block\nDNA 10 0 1e-8\n";
};

std::string compose(Sections const& s) {
  return std::string("//title\n") + s.demes + "//sizes\n" + s.sizes + "//samples\n" + s.samples + "//growth\n" +
         s.growth + "//matrices\n" + s.matrices + "//events\n" + s.events + "//chromosomes\n" + s.chromosomes +
         s.structures;
}

// Every test runs in a fresh temporary folder (the reader creates the output
// folder in the current one), with default settings, console output off and
// the error stream captured.
class ReaderTest : public ::testing::Test {
protected:
  // The starting folder is saved before the change of folder, so that TearDown can return to it.
  // The error stream is redirected last, which leaves a failure of the folder steps visible on the
  // real one.
  void SetUp() override {
    TSimSettings::resetStaticsToDefaults();
    consoleOutput = false;
    startDir = fs::current_path();
    // mkdtemp writes the name it chose over the X characters, so this has to be a modifiable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/vlm_reader_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    workDir = pattern;
    fs::current_path(workDir);
    savedErr = std::cerr.rdbuf(err.rdbuf());
  }
  void TearDown() override {
    // The buffer given to std::cerr belongs to a member of this fixture, so the original one must
    // be back before the fixture is destroyed; otherwise later output would go through a dangling
    // pointer.
    std::cerr.rdbuf(savedErr);
    if (TavSimulConditions.is_open()) TavSimulConditions.close();
    // The echo stream is global and outlives the test. Closing it resets neither its error state
    // nor its number format, so the three calls put back the values of a new stream; without them
    // a fixed notation left by one echo would change the numbers in the next test's echo.
    TavSimulConditions.clear();
    TavSimulConditions.flags(std::ios::skipws | std::ios::dec);
    TavSimulConditions.precision(6);
    consoleOutput = true;
    // The process leaves the temporary folder before that folder is deleted, so the current folder
    // still exists for the tests that follow.
    fs::current_path(startDir);
    fs::remove_all(workDir);
    TSimSettings::resetStaticsToDefaults();
  }

  // The stream reader on a model held in memory; messages name "test.par".
  bool read(std::string const& text, bool createStructures = true) {
    // No file of this name is opened here: the name only gives the messages something fixed to
    // quote. Passing false for createStructures reads into the structures kept from an earlier
    // call, and the final false asks for no .simparam echo.
    set.parFileName = "test.par";
    std::istringstream in(text);
    return set.readInputFile(in, createStructures, 0, false);
  }

  TSimSettings set;
  std::stringstream err;
  std::streambuf* savedErr = nullptr;
  fs::path startDir;
  fs::path workDir;
};

// ---------------------------------------------------------------------------
// Line rules of accepted models

struct AcceptedCase {
  // Becomes the last part of the test's name, so googletest requires it to be unique in the table
  // and made of letters, digits and underscores.
  const char* name;
  std::string text;
  std::function<void(TSimSettings const&)> check;
};

// Googletest finds this overload through the namespace of the type, so it has to stay beside it.
// Without it a failure would print the raw bytes of the case instead of its name.
void PrintTo(AcceptedCase const& c, std::ostream* os) { *os << c.name; }

class AcceptedModels : public ReaderTest, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(AcceptedModels, AreReadAsTheLineRulesSay) {
  // A refused model stops the test here, so the check never looks at fields that were only partly
  // filled. The next expectation also demands silence: an accepted model that prints a warning
  // fails.
  ASSERT_TRUE(read(GetParam().text)) << err.str();
  EXPECT_EQ(err.str(), "");
  GetParam().check(set);
}

std::string caseName(::testing::TestParamInfo<AcceptedCase> const& info) { return info.param.name; }

// Each case changes the sections it is about and leaves the rest at the readable default, then
// inspects the settings in its own function. The ASSERT checks on counts inside these functions
// come before the subscripts, because a wrong count would otherwise lead to an access beyond the
// array.
INSTANTIATE_TEST_SUITE_P(
    LineRules, AcceptedModels,
    ::testing::Values(
        AcceptedCase{"OneDemeWithoutMatricesHoldsOneZeroMatrix",
                     compose({.demes = "1\n", .sizes = "500\n", .samples = "4\n", .growth = "0\n"}),
                     [](TSimSettings const& s) {
                       EXPECT_EQ(s.numDemes, 1);
                       // This static keeps the count written in the model, 0, while the array
                       // still gets one matrix of zeros. The two numbers therefore differ here,
                       // and an event may name matrix 0 even in a model that lists none.
                       EXPECT_EQ(TSimSettings::numMigMat, 0);
                       ASSERT_EQ(s.migrationMatrices.count, 1);
                       ASSERT_EQ(s.migrationMatrices[0].size, 1);
                       EXPECT_EQ(s.migrationMatrices[0].rates[0][0], 0.0);
                     }},
        AcceptedCase{"SampleAgeMakesAnEventAndAMissingAgeIsZero", compose({.samples = "10 500\n10\n"}),
                     [](TSimSettings const& s) {
                       EXPECT_EQ(s.sampleSizes[0], 10);
                       EXPECT_EQ(s.sampleAges[0], 500.0);
                       EXPECT_EQ(s.inbreedingCoefs[0], 0.0);
                       EXPECT_EQ(s.sampleAges[1], 0.0);
                       EXPECT_EQ(s.totalSampleSize, 20);
                       // The model lists no historical event; the one counted here comes from the
                       // age 500 of the first sample. It is neutral for the deme: source and sink
                       // are both deme 0 and the relative size is 1. Its scaled time is 500 / 1e6
                       // = 0.0005.
                       ASSERT_EQ(s.numEvents, 1);
                       THistoricalEvent const& e = s.events[0];
                       EXPECT_TRUE(e.isSampleAge);
                       EXPECT_EQ(e.time, 500);
                       EXPECT_DOUBLE_EQ(e.timeCT, 500 / 1e6);
                       EXPECT_EQ(e.source, 0);
                       EXPECT_EQ(e.sink, 0);
                       EXPECT_EQ(e.newSize, 1.0);
                       EXPECT_EQ(e.migMatrix, 0);
                       EXPECT_FALSE(e.keepMigMatrix || e.keepGrowthRate || e.noMigration || e.isInstantBottleneck ||
                                    e.isAbsoluteResize);
                     }},
        AcceptedCase{"SampleLineWithAgeAndInbreeding", compose({.samples = "8.9 0 0.25\n3 1200.5\n"}),
                     [](TSimSettings const& s) {
                       EXPECT_EQ(s.sampleSizes[0], 8);
                       EXPECT_EQ(s.inbreedingCoefs[0], 0.25);
                       // The age keeps its fraction in sampleAges, but the event made from it has
                       // a whole time, so 1200.5 appears as 1200 there. The sample size is cut in
                       // the same way, from 8.9 to 8.
                       EXPECT_EQ(s.sampleAges[1], 1200.5);
                       ASSERT_EQ(s.numEvents, 1);  // age 0 makes no event
                       EXPECT_EQ(s.events[0].time, 1200);
                       EXPECT_EQ(s.events[0].source, 1);
                     }},
        AcceptedCase{"KeepAndNomigTokens",
                     compose({.matrices = "2\n//m0\n0 0\n0 0\n//m1\n0 0\n0 0\n",
                              .events = "2\n100 0 1 0 1 keep keep\n200 1 0 0 1 0.5 nomig\n"}),
                     [](TSimSettings const& s) {
                       ASSERT_EQ(s.numEvents, 2);
                       EXPECT_TRUE(s.events[0].keepGrowthRate);
                       EXPECT_EQ(s.events[0].growthRate, 0.0);
                       EXPECT_TRUE(s.events[0].keepMigMatrix);
                       // The value -1 stands for "keep" only together with its flag; written as a
                       // number in the event line it is refused. For "nomig" the index is 0, so
                       // code that uses migMatrix must look at noMigration first, or it would take
                       // matrix 0 by mistake.
                       EXPECT_EQ(s.events[0].migMatrix, -1);
                       EXPECT_FALSE(s.events[0].noMigration);
                       EXPECT_EQ(s.events[1].migMatrix, 0);
                       EXPECT_TRUE(s.events[1].noMigration);
                       EXPECT_FALSE(s.events[1].keepMigMatrix);
                       EXPECT_EQ(s.events[1].growthRate, 0.5);
                     }},
        AcceptedCase{"EventTimesAreTruncatedAndNegativeTimesAreZero",
                     compose({.events = "2\n1500.7 0 1 0 1 0 0\n-30 1 1 0 2 0 0\n"}),
                     [](TSimSettings const& s) {
                       ASSERT_EQ(s.numEvents, 2);
                       // The line with time -30 is written second but becomes time 0, and the sort
                       // comes after that, so it is held first. The new size 2 shows which line it
                       // was.
                       EXPECT_EQ(s.events[0].time, 0);
                       EXPECT_EQ(s.events[0].newSize, 2.0);
                       EXPECT_EQ(s.events[1].time, 1500);
                     }},
        AcceptedCase{"EventsAreHeldInTimeOrderAndEqualTimesInReadingOrder",
                     compose({.samples = "10 300\n10\n",
                              .events = "4\n900 0 0 0 1 0 0\n300 1 1 0 3 0 0\n100 0 1 0 1 0 0\n300 0 0 0 4 0 0\n"}),
                     [](TSimSettings const& s) {
                       // Four listed events plus the one from the sample age 300. The new sizes 3
                       // and 4 act as labels for the two lines with equal times: they must stay in
                       // the order written, which an unstable sort would not guarantee.
                       ASSERT_EQ(s.numEvents, 5);
                       EXPECT_EQ(s.events[0].time, 100);
                       EXPECT_TRUE(s.events[1].isSampleAge);  // read first, so first among time 300
                       EXPECT_EQ(s.events[1].time, 300);
                       EXPECT_EQ(s.events[2].newSize, 3.0);
                       EXPECT_EQ(s.events[3].newSize, 4.0);
                       EXPECT_EQ(s.events[4].time, 900);
                     }},
        AcceptedCase{"EventKeywordsAndMissingTokens",
                     compose({.events = "2\n50 1 1 0 0.2 0 0 INSTBOT\n70 0 1 1 500 0 0 AbsoluteResize extra words\n"}),
                     [](TSimSettings const& s) {
                       ASSERT_EQ(s.numEvents, 2);
                       // The keywords are accepted in any mix of capitals, and the words after the
                       // last known one are ignored. With AbsoluteResize the new size 500 is a
                       // number of genes and not a factor.
                       EXPECT_TRUE(s.events[0].isInstantBottleneck);
                       EXPECT_FALSE(s.events[0].isAbsoluteResize);
                       EXPECT_TRUE(s.events[1].isAbsoluteResize);
                       EXPECT_EQ(s.events[1].migrants, 1.0);
                     }},
        AcceptedCase{"BlockTypesInAnyCaseAndTheirDefaults",
                     compose({.structures = "//b\n4\n//b\ndna 10 0 1e-8\nMicroSat 5 0 5e-4 0.3 1\n"
                                            "microsat 5 0 5e-4 0.3 7\nrflp 2 0 1e-5 junk 9\n"}),
                     [](TSimSettings const& s) {
                       TChromStructure const& cs = s.chromStructures[0];
                       ASSERT_EQ(cs.blocks.count, 4);
                       EXPECT_EQ(cs.blocks[0].dataType, DNA);
                       EXPECT_EQ(cs.blocks[0].transitionRate, 0.33);
                       EXPECT_EQ(cs.blocks[1].dataType, MICROSAT);
                       // Of the two microsatellite blocks, the constraint written as 1 is stored
                       // as 0 and the one written as 7 is stored unchanged, so code that reads
                       // this field has to test for 0.
                       EXPECT_EQ(cs.blocks[1].rangeConstraint, 0);  // 1 means no constraint
                       EXPECT_EQ(cs.blocks[1].geomParam, 0.3);
                       EXPECT_EQ(cs.blocks[1].transitionRate, 0.333);
                       EXPECT_EQ(cs.blocks[2].rangeConstraint, 7);
                       EXPECT_EQ(cs.blocks[3].dataType, RFLP);
                       // The word "junk" ends the reading of the rflp line, but the values before
                       // it stay, so the mutation rate is 1e-5 and the 9 after it is not used.
                       EXPECT_EQ(cs.blocks[3].mutRate, 1e-5);
                       EXPECT_TRUE(cs.mixedDataTypes);
                       EXPECT_EQ(s.modelDataType, RFLP);
                       // The flag records that a DNA block was met, even though modelDataType ends
                       // as RFLP. With mixed blocks, modelDataType alone does not tell which types
                       // the model contains.
                       EXPECT_TRUE(TSimSettings::isDNA);
                     }},
        AcceptedCase{"ReadingStopsAtTheFirstUnreadableValue",
                     compose({.structures = "//b\n1\n//b\nDNA 40 abc 0.5 0.9\n"}),
                     [](TSimSettings const& s) {
                       TBlock const& b = s.chromStructures[0].blocks[0];
                       EXPECT_EQ(b.numLoci, 40);
                       // "abc" stands where the recombination rate should be. The 0.5 and 0.9
                       // after it are not moved up into the free fields, so a misspelt number
                       // never turns a later value into a rate of another kind.
                       EXPECT_EQ(b.recRate, 0.0);
                       EXPECT_EQ(b.mutRate, 0.0);          // not read: default
                       EXPECT_EQ(b.transitionRate, 0.33);  // not read: the DNA default
                     }},
        AcceptedCase{"TwoBlocksGiveTheMapLengthAndPositions",
                     compose({.structures = "//b\n2\n//b\nSTANDARD 10 1e-8 1e-5\nSTANDARD 10 2e-8 1e-5\n"}),
                     [](TSimSettings const& s) {
                       TChromStructure const& cs = s.chromStructures[0];
                       // Ten loci have nine steps between them. The first block gives 9 * 1e-8 =
                       // 9e-8, the step to the second block 1e-8, and the second block 9 * 2e-8 =
                       // 1.8e-7, together 2.8e-7.
                       EXPECT_NEAR(cs.totalRecRate, 2.8e-7, 1e-20);
                       EXPECT_EQ(cs.blocks[0].firstPos, 0);
                       EXPECT_EQ(cs.blocks[0].lastPos, 9);
                       EXPECT_EQ(cs.blocks[1].firstPos, 10);
                       EXPECT_EQ(cs.blocks[1].lastPos, 19);
                       EXPECT_EQ(cs.blocks[0].recRateToPrevious, 0.0);
                       // The step between two blocks takes the rate of the block before it, 1e-8,
                       // and not the 2e-8 of the block it leads to. The first block has no
                       // predecessor, so its value is 0.
                       EXPECT_EQ(cs.blocks[1].recRateToPrevious, 1e-8);
                       EXPECT_EQ(cs.totalLoci, 20);
                       EXPECT_NEAR(cs.totalMutRate, 2e-4, 1e-18);
                       EXPECT_FALSE(cs.mixedDataTypes);
                       EXPECT_TRUE(s.isRecombining);
                     }},
        AcceptedCase{"SameStructureForAllChromosomes", compose({.chromosomes = "5 0\n"}),
                     [](TSimSettings const& s) {
                       EXPECT_EQ(s.numChromosomes, 5);
                       EXPECT_EQ(s.chromStructuresDiffer, 0);
                       EXPECT_EQ(s.numChromStructures, 1);
                     }},
        AcceptedCase{
            "EachChromosomeWithItsOwnStructure",
            compose({.chromosomes = "3 1\n",
                     .structures = "//s1\n1\n//b\nDNA 10 0 1e-8\n//s2\n2\n//b\nDNA 5 0 1e-8\nSTANDARD 1 0 1e-4\n"
                                   "//s3\n1\n//b\nMICROSAT 7 0 1e-4\n"}),
            [](TSimSettings const& s) {
              EXPECT_EQ(s.chromStructuresDiffer, 1);
              ASSERT_EQ(s.numChromStructures, 3);
              EXPECT_EQ(s.chromStructures[1].numBlocks, 2);
              EXPECT_EQ(s.chromStructures[1].totalLoci, 6);
              // The arguments are the locus and the structure, both counted from 0. Structure 1
              // has DNA at loci 0 to 4 and STANDARD at locus 5, so these two calls test both sides
              // of the border. Structure 2 ends at locus 6, and locus 7 gives STANDARD instead of
              // an error.
              EXPECT_EQ(s.getDataType(5, 1), STANDARD);
              EXPECT_EQ(s.getDataType(4, 1), DNA);
              EXPECT_EQ(s.getDataType(0, 2), MICROSAT);
              EXPECT_EQ(s.getDataType(7, 2), STANDARD);  // beyond the last block
            }},
        AcceptedCase{"CommentsAfterValuesAndBlankDataLines",
                     compose({.sizes = "1000 // first # second\n\n",
                              .growth = "\n0.002 # growing\n",
                              .matrices = "1\n//m0\n0 1e-3 // to deme 1\n\n",
                              .events = "\n"}),
                     [](TSimSettings const& s) {
                       EXPECT_EQ(s.demeSizes[0], 1000);
                       // A blank data line is a line of zeros and still uses up its place: deme 1
                       // gets size 0 and the next line is taken as the comment of the next
                       // section. If blank lines were skipped, each later section would be read
                       // one line too early.
                       EXPECT_EQ(s.demeSizes[1], 0);
                       EXPECT_EQ(s.growthRates[0], 0.0);
                       EXPECT_EQ(s.growthRates[1], 0.002);
                       // The model gives 1e-3 per generation; stored rates are multiplied by 1e6,
                       // hence 1000. Code that needs the rate per generation has to divide again.
                       EXPECT_EQ(s.migrationMatrices[0].rates[0][1], 1000.0);  // multiplied by the time unit
                       EXPECT_EQ(s.migrationMatrices[0].rates[1][0], 0.0);     // a blank row is no migration
                       EXPECT_EQ(s.numEvents, 0);
                       EXPECT_EQ(s.chromStructures[0].blocks[0].numLoci, 10);  // nothing shifted
                       EXPECT_TRUE(TSimSettings::isPopGrowthInParFile);
                     }},
        AcceptedCase{
            "CarriageReturnsAndBlankLinesBeforeTheDemeCount",
            "//title\r\n\r\n\n 2 demes\r\n//sizes\r\n100\r\n200\r\n//samples\r\n4 100\r\n2\r\n//growth\r\n0\r\n"
            "0\r\n//matrices\r\n0\r\n//events\r\n1\r\n10 0 1 0 1 0 keep\r\n//chromosomes\r\n2 0\r\n//blocks\r\n1\r\n"
            "//block\r\nDNA 10 0 1e-8\r\n",
            [](TSimSettings const& s) {
              // Only before the number of demes are blank lines skipped, since there they cannot
              // stand for a value. The word after the 2 is ignored.
              EXPECT_EQ(s.numDemes, 2);
              EXPECT_EQ(s.demeSizes[1], 200);
              EXPECT_EQ(s.sampleAges[0], 100.0);
              EXPECT_EQ(s.sampleAges[1], 0.0);
              ASSERT_EQ(s.numEvents, 2);
              // The listed event has time 10 and the sample age gives one at 100, so the listed
              // one is first. Its last token is followed by a carriage return, which must be
              // dropped or "keep" would not be recognised.
              EXPECT_TRUE(s.events[0].keepMigMatrix);
              EXPECT_EQ(s.numChromosomes, 2);
              EXPECT_EQ(s.chromStructures[0].blocks[0].transitionRate, 0.33);
            }},
        AcceptedCase{"PoolsFollowTheSampledDemesWhenNoneIsNamed",
                     compose({.demes = "3\n", .sizes = "1\n1\n1\n", .samples = "10\n0\n6\n", .growth = "0\n0\n0\n"}),
                     [](TSimSettings const& s) {
                       EXPECT_FALSE(TSimSettings::foundSFSPool);
                       // When no deme names a pool, the sampled demes are numbered 0, 1 and so on
                       // in deme order, and a deme without a sample gets -1. Samples of 10, 0 and
                       // 6 thus give pools 0, -1 and 1.
                       ASSERT_EQ(TSimSettings::numSfsPoolEntries, s.numDemes);
                       EXPECT_EQ(TSimSettings::sfsPools[0], 0);
                       EXPECT_EQ(TSimSettings::sfsPools[1], -1);
                       EXPECT_EQ(TSimSettings::sfsPools[2], 1);
                     }},
        AcceptedCase{"NamedPoolsAreKept",
                     compose({.demes = "3\n",
                              .sizes = "1 sfspool 1\n1\n1 SFSPool 1.9\n",
                              .samples = "10\n4\n0\n",
                              .growth = "0\n0\n0\n"}),
                     [](TSimSettings const& s) {
                       EXPECT_TRUE(TSimSettings::foundSFSPool);
                       ASSERT_EQ(TSimSettings::numSfsPoolEntries, s.numDemes);
                       // One named pool is enough to turn the automatic numbering off: deme 0
                       // keeps its pool 1 although no deme is in pool 0, and the sampled deme 1 is
                       // left out. The 1.9 of deme 2 is within range once cut to 1, but its empty
                       // sample decides.
                       EXPECT_EQ(TSimSettings::sfsPools[0], 1);
                       EXPECT_EQ(TSimSettings::sfsPools[1], -1);  // named nothing on its line
                       EXPECT_EQ(TSimSettings::sfsPools[2], -1);  // no sample
                     }},
        AcceptedCase{"PoolMinusOneOnADemeWithoutSample",
                     compose({.demes = "3\n",
                              .sizes = "1 sfspool 0\n1 sfspool -1\n1 sfspool 1\n",
                              .samples = "10\n0\n6\n",
                              .growth = "0\n0\n0\n"}),
                     [](TSimSettings const&) {
                       EXPECT_TRUE(TSimSettings::foundSFSPool);
                       EXPECT_EQ(TSimSettings::sfsPools[0], 0);
                       // Writing -1 is accepted here because the deme has no sample. The same
                       // token on a sampled deme is refused, as the table of refused models shows.
                       EXPECT_EQ(TSimSettings::sfsPools[1], -1);
                       EXPECT_EQ(TSimSettings::sfsPools[2], 1);
                     }}),
    caseName);

// FREQ blocks need -d or -m, which the tables leave off.
class AcceptedFreq : public ReaderTest {};

// ---------------------------------------------------------------------------
// Refused models: each names the file, the line and what is wrong.

struct RefusedCase {
  const char* name;
  std::string text;
  // The complete text expected on the error stream, compared for equality, so a second message or
  // a missing line end fails the case too.
  std::string message;
};

void PrintTo(RefusedCase const& c, std::ostream* os) { *os << c.name; }

class RefusedModels : public ReaderTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedModels, FailWithTheirMessage) {
  EXPECT_FALSE(read(GetParam().text));
  EXPECT_EQ(err.str(), GetParam().message);
}

std::string refusedName(::testing::TestParamInfo<RefusedCase> const& info) { return info.param.name; }

std::string at(int line, std::string const& what) {
  return "Error in model file \"test.par\", line " + std::to_string(line) + ": " + what + "\n";
}

// A model of n demes, each with size 1, a sample of 1 and no growth, up to the
// given matrix section.
std::string manyDemes(int n, std::string const& matrices) {
  std::string ones;
  std::string zeros;
  for (int d = 0; d < n; ++d) {
    ones += "1\n";
    zeros += "0\n";
  }
  return "//title\n" + std::to_string(n) + "\n//sizes\n" + ones + "//samples\n" + ones + "//growth\n" + zeros +
         "//matrices\n" + matrices;
}

// The digits would form a valid start of a number, so the refusal must come from the length of the
// line and not from its content.
std::string longLine() { return std::string(my_string::maxLength + 5, '7') + "\n"; }

// Messages count demes, matrices and matrix rows from 0, but events, structures, blocks and the
// values in a row from 1. The junk case passes its length, 12, because the text contains a zero
// byte at which a plain literal would end. Refusals that concern the model as a whole, such as a
// bottleneck together with recombination, have their own wording without file and line.
INSTANTIATE_TEST_SUITE_P(
    Malformed, RefusedModels,
    ::testing::Values(
        RefusedCase{"EmptyFile", "", at(1, "the file is empty")},
        RefusedCase{"OnlyATitle", "//title\n", at(2, "unexpected end of file (expected the number of demes)")},
        RefusedCase{"DemeCountNotANumber", "//title\n//a second comment\n3\n",
                    at(2, "the number of demes is not a number")},
        RefusedCase{"BinaryJunk", std::string("//t\n\xff\xfe\x00\x01junk", 12),
                    at(2, "the number of demes is not a number")},
        RefusedCase{"NoDemes", compose({.demes = "0\n"}), at(2, "the number of demes must be at least 1 (found 0)")},
        RefusedCase{"NegativeDemes", compose({.demes = "-2\n"}),
                    at(2, "the number of demes must be at least 1 (found -2)")},
        RefusedCase{"TooManyDemes", compose({.demes = "10001\n"}),
                    at(2, "the number of demes (10001) exceeds the limit of 10000")},
        RefusedCase{"HugeDemeCount", compose({.demes = "99999999999999999999999\n"}),
                    at(2, "the number of demes is out of range")},
        RefusedCase{"TruncatedInTheSizes", "//title\n3\n//sizes\n10\n20\n",
                    at(6, "unexpected end of file (expected the size of deme 2)")},
        RefusedCase{"TruncatedBeforeTheGrowthRates", "//title\n1\n//sizes\n10\n//samples\n4",
                    at(7, "unexpected end of file (expected the comment line before the growth rates)")},
        RefusedCase{"NegativeDemeSize", compose({.sizes = "1000\n-5\n"}), at(5, "deme 1 has a negative size (-5)")},
        RefusedCase{"AbsurdDemeSize", compose({.sizes = "2e15\n1\n"}),
                    at(4, "the size of deme 0 (2e+15) exceeds the limit of 1e+15 genes")},
        RefusedCase{"DemeSizeOutOfRange", compose({.sizes = "1e999\n1\n"}),
                    at(4, "the size of deme 0 is out of range")},
        RefusedCase{
            "PoolBeyondTheDemes", compose({.sizes = "1000 sfspool 2\n1000\n"}),
            at(4, "SFS pool 2 of deme 0 is out of range (the model has 2 demes, so pools are numbered from 0 to 1)")},
        RefusedCase{
            "NegativePool", compose({.sizes = "1000\n1000 sfspool -2\n"}),
            at(5, "SFS pool -2 of deme 1 is out of range (the model has 2 demes, so pools are numbered from 0 to 1)")},
        RefusedCase{
            "NoPoolForASampledDeme", compose({.sizes = "1000\n1000 sfspool -1\n"}),
            at(5, "SFS pool -1 of deme 1 is out of range: only a deme without a sample belongs to no pool (the model "
                  "has 2 demes, so pools are numbered from 0 to 1)")},
        RefusedCase{"NegativeSampleSize", compose({.samples = "10\n-1\n"}),
                    at(8, "deme 1 has a negative sample size (-1)")},
        RefusedCase{"AbsurdSamples", compose({.samples = "600000\n600000\n"}),
                    at(8, "the samples exceed the limit of 1e+06 genes in total")},
        RefusedCase{"NegativeSampleAge", compose({.samples = "10 -5\n10\n"}),
                    at(7, "the sample of deme 0 has a negative age (-5)")},
        RefusedCase{"InbreedingAboveOne", compose({.samples = "10\n10 0 1.5\n"}),
                    at(8, "the inbreeding coefficient of deme 1 (1.5) is not between 0 and 1")},
        RefusedCase{"NoSampleAtAll", compose({.samples = "0\n0\n"}),
                    at(8, "no deme has a sample (every sample size is 0)")},
        RefusedCase{"GrowthRateOutOfRange", compose({.growth = "0\n-1e400\n"}),
                    at(11, "the growth rate of deme 1 is out of range")},
        RefusedCase{"MatricesBeyondTheRateLimit", manyDemes(4000, "7\n"),
                    at(12007, "7 migration matrices of 4000 x 4000 rates exceed the limit of 1e+08 rates")},
        RefusedCase{"NegativeMatrixCount", compose({.matrices = "-1\n"}),
                    at(13, "the number of migration matrices cannot be negative (found -1)")},
        RefusedCase{"TooManyMatrices", compose({.matrices = "10001\n"}),
                    at(13, "the number of migration matrices (10001) exceeds the limit of 10000")},
        RefusedCase{"MatrixRowTooShort", compose({.matrices = "1\n//m0\n0 0.1\n0.1\n"}),
                    at(16, "row 1 of migration matrix 0 has 1 value instead of 2 (one per deme)")},
        RefusedCase{"MatrixValueNotANumber", compose({.matrices = "1\n//m0\n0 x\n0 0\n"}),
                    at(15, "value 2 of row 0 of migration matrix 0 is not a number")},
        RefusedCase{"NegativeMigrationRate", compose({.matrices = "1\n//m0\n0 -0.1\n0 0\n"}),
                    at(15, "migration rate -0.1 in row 0 of migration matrix 0 is not between 0 and 1")},
        RefusedCase{"TruncatedInAMatrix",
                    "//t\n2\n//s\n1\n1\n//n\n1\n1\n//g\n0\n0\n//m\n2\n//m0\n0 0\n0 0\n//m1\n0 0\n",
                    at(19, "unexpected end of file (expected row 1 of migration matrix 1)")},
        RefusedCase{"NegativeEventCount", compose({.events = "-3\n"}),
                    at(15, "the number of historical events cannot be negative (found -3)")},
        RefusedCase{"TooManyEvents", compose({.events = "1000001\n"}),
                    at(15, "the number of historical events (1000001) exceeds the limit of 1000000")},
        RefusedCase{"TruncatedInTheEvents", "//t\n1\n//s\n5\n//n\n2\n//g\n0\n//m\n0\n//e\n2\n10 0 0 0 1 0 0\n",
                    at(14, "unexpected end of file (expected historical event 2)")},
        RefusedCase{"SinkBeyondTheDemes",
                    compose({.demes = "3\n",
                             .sizes = "1\n1\n1\n",
                             .samples = "1\n1\n1\n",
                             .growth = "0\n0\n0\n",
                             .events = "1\n100 0 5 1 1 0 0\n"}),
                    at(19, "sink deme 5 does not exist (the model has 3 demes)")},
        RefusedCase{"NegativeSource", compose({.events = "1\n100 -1 0 1 1 0 0\n"}),
                    at(16, "source deme -1 does not exist (the model has 2 demes)")},
        RefusedCase{"HugeSource", compose({.events = "1\n100 1e300 0 1 1 0 0\n"}),
                    at(16, "source deme 1e300 does not exist (the model has 2 demes)")},
        RefusedCase{"MatrixBeyondTheMatrices",
                    compose({.matrices = "2\n//m0\n0 0\n0 0\n//m1\n0 0\n0 0\n", .events = "1\n100 0 1 0 1 0 2\n"}),
                    at(22, "migration matrix 2 does not exist (the model has 2 migration matrices)")},
        RefusedCase{"MatrixIndexWithoutMatrices", compose({.events = "1\n100 0 1 0 1 0 1\n"}),
                    at(16, "migration matrix 1 does not exist (the model has 1 migration matrix)")},
        RefusedCase{"MinusOneWithoutKeep", compose({.events = "1\n100 0 1 0 1 0 -1\n"}),
                    at(16, "migration matrix -1 does not exist (the model has 1 migration matrix)")},
        RefusedCase{"AbsurdEventTime", compose({.events = "1\n2e15 0 1 0 1 0 0\n"}),
                    at(16, "event time 2e15 exceeds the limit of 1e+15 generations")},
        RefusedCase{"NegativeNewSize", compose({.events = "1\n10 0 1 0 -2 0 0\n"}),
                    at(16, "the new size -2 is negative")},
        RefusedCase{"MigrantsOutOfRange", compose({.events = "1\n10 0 1 1e500 1 0 0\n"}),
                    at(16, "the number 1e500 is out of range")},
        RefusedCase{"BottleneckBetweenTwoDemes", compose({.events = "2\n10 0 0 0 1 0 0\n20 0 1 0 1 0 0 instbot\n"}),
                    "ERROR in event no.2 (instantaneous bottleneck): source and sink are different. Exiting program\n"},
        RefusedCase{"NoChromosome", compose({.chromosomes = "0\n"}),
                    at(17, "the number of chromosomes must be at least 1 (found 0)")},
        RefusedCase{"TooManyChromosomes", compose({.chromosomes = "100000001\n"}),
                    at(17, "the number of chromosomes (100000001) exceeds the limit of 100000000")},
        RefusedCase{
            "MissingStructureSection", compose({.chromosomes = "2 1\n"}),
            at(22, "unexpected end of file (expected the comment line before the number of blocks of structure 2)")},
        RefusedCase{"NoBlock", compose({.structures = "//b\n0\n//b\n"}),
                    at(19, "the number of blocks of structure 1 must be at least 1 (found 0)")},
        RefusedCase{
            "BlockWithoutType", compose({.structures = "//b\n1\n//b\nSEQUENCE 10 0 1e-8\n"}),
            at(21, "block 1 of structure 1 names no known data type (expected MICROSAT, DNA, RFLP, STANDARD or FREQ)")},
        RefusedCase{
            "BlankBlockLine", compose({.structures = "//b\n1\n//b\n\n"}),
            at(21, "block 1 of structure 1 names no known data type (expected MICROSAT, DNA, RFLP, STANDARD or FREQ)")},
        RefusedCase{"BlockWithoutLoci", compose({.structures = "//b\n1\n//b\nDNA\n"}),
                    at(21, "block 1 of structure 1 must hold at least one locus (found 0)")},
        RefusedCase{"TooManyLoci", compose({.structures = "//b\n2\n//b\nDNA 6e8 0 0\nDNA 6e8 0 0\n"}),
                    at(22, "the blocks of the structure hold more than 1e+09 loci")},
        RefusedCase{"NegativeMutationRate", compose({.structures = "//b\n1\n//b\nSTANDARD 3 0 -1e-5\n"}),
                    at(21, "the mutation rate of block 1 of structure 1 (-1e-05) is not between 0 and 1")},
        RefusedCase{"NegativeRangeConstraint", compose({.structures = "//b\n1\n//b\nMICROSAT 3 0 1e-4 0 -4\n"}),
                    at(21, "the range constraint of block 1 of structure 1 (-4) is out of range")},
        RefusedCase{"SnpBlock", compose({.structures = "//b\n1\n//b\nSNP 10 0 1e-8\n"}),
                    "\nERROR: SNP data type is not supported since ver 2.7.\n"
                    "       Please use DNA data type to generate SNPs instead (refer to the manual)\n\n"
                    "       Aborting computations ...\n\n"},
        RefusedCase{"FreqWithoutSpectrumOption", compose({.structures = "//b\n1\n//b\nFREQ 1 0 1e-8\n"}),
                    "\nError: FREQ data type is meaningless if one does not define -d or -m options in command line.\n"
                    "       Check your input file...\n\n"},
        RefusedCase{"BottleneckWithRecombination",
                    compose({.events = "1\n10 1 1 0 1 0 0 instbot\n", .structures = "//b\n1\n//b\nDNA 10 1e-8 1e-8\n"}),
                    "\nError: Instantaneous bottlenecks  are not allowed in presence of recombination. Please modify "
                    "your input file\n\n"},
        RefusedCase{"DataLineBeyondTheStringLimit", "//title\n2\n//sizes\n1000\n" + longLine(),
                    at(5, "the line is too long (210000 characters or more)")}),
    refusedName);

TEST_F(ReaderTest, FailedStreamIsRefusedSilently) {
  std::istringstream in("//t\n1\n");
  in.setstate(std::ios::failbit);
  EXPECT_FALSE(set.readInputFile(in, true, 0, false));
  EXPECT_EQ(err.str(), "");
}

TEST_F(AcceptedFreq, FreqNeedsASpectrumOptionAndTakesTheLastOutexp) {
  TSimSettings::compMAF = true;
  ASSERT_TRUE(read(compose({.structures = "//b\n2\n//b\nFREQ 1 0 1e-8 OUTEXP\nFREQ 1 0 1e-8\n"}))) << err.str();
  EXPECT_EQ(set.modelDataType, FREQ);
  // Each FREQ line sets the flag anew, so the second block without OUTEXP cancels the request of
  // the first. The next read repeats the words in small letters on the same object.
  EXPECT_FALSE(set.outputExpectedSFS);
  ASSERT_TRUE(read(compose({.structures = "//b\n1\n//b\nfreq 1 0 1e-8 outexp\n"}))) << err.str();
  EXPECT_TRUE(set.outputExpectedSFS);
}

// ---------------------------------------------------------------------------
// Reading again: fresh model fields, sticky run-wide flags, reused structures.

TEST_F(ReaderTest, ReadingAgainReplacesTheModelButKeepsTheStickyFlags) {
  ASSERT_TRUE(read(compose({.samples = "10 400\n10\n",
                            .growth = "0.01\n0\n",
                            .matrices = "1\n//m0\n0 1e-3\n1e-3 0\n",
                            .chromosomes = "2 1\n",
                            .structures = "//s\n1\n//b\nDNA 10 0 1e-8\n//s\n1\n//b\nSTANDARD 4 0 1e-5\n"})))
      << err.str();
  // These two flags are compared again after the second read. They are set here by the growth rate
  // 0.01 and the DNA block, neither of which occurs in the second model.
  EXPECT_TRUE(TSimSettings::isPopGrowthInParFile);
  EXPECT_TRUE(TSimSettings::isDNA);
  EXPECT_EQ(TSimSettings::numMigMat, 1);

  // The same object re-reads another model with the structures kept (as the
  // maximisation does).
  ASSERT_TRUE(read(compose({.demes = "1\n",
                            .sizes = "50\n",
                            .samples = "3\n",
                            .growth = "0\n",
                            .structures = "//b\n1\n//b\nSTANDARD 4 0 1e-5\n"}),
                   false))
      << err.str();
  EXPECT_EQ(set.numDemes, 1);
  EXPECT_EQ(set.demeSizes.count, 1);
  EXPECT_EQ(set.numEvents, 0);
  EXPECT_EQ(set.migrationMatrices.count, 1);
  EXPECT_EQ(TSimSettings::numMigMat, 0);
  EXPECT_EQ(set.numChromStructures, 1);
  // The first model had two structures, the first of them DNA with 10 loci. Even with
  // createStructures false the array must shrink to one, and its contents must be those of the new
  // model: STANDARD with 4 loci. Stale blocks would show up in the checks that follow.
  EXPECT_EQ(set.chromStructures.count, 1);
  EXPECT_EQ(set.chromStructures[0].blocks.count, 1);
  EXPECT_EQ(set.chromStructures[0].totalLoci, 4);
  EXPECT_EQ(set.getDataType(0, 0), STANDARD);
  // A read can set these flags but does not clear them, in contrast to numMigMat, which went from
  // 1 back to 0. Only resetStaticsToDefaults() clears them, so a test without it would inherit
  // them.
  EXPECT_TRUE(TSimSettings::isPopGrowthInParFile);  // stays set for the run
  EXPECT_TRUE(TSimSettings::isDNA);
}

TEST_F(ReaderTest, ManyDifferingStructuresAreMadeAsTheirSectionsCome) {
  std::string structures;
  // Structure s gets s + 1 loci, so the total tells which section filled an element: index 1000
  // must hold 1001 loci. A structure lost or misplaced while the array grows would break this
  // match.
  for (int s = 0; s < 1500; ++s) structures += "//s\n1\n//b\nSTANDARD " + std::to_string(s + 1) + " 0 1e-5\n";
  const std::string text = compose({.chromosomes = "1500 1\n", .structures = structures.c_str()});
  ASSERT_TRUE(read(text)) << err.str();
  ASSERT_EQ(set.chromStructures.count, 1500);
  EXPECT_EQ(set.chromStructures[1499].totalLoci, 1500);
  EXPECT_EQ(set.chromStructures[1000].totalLoci, 1001);
}

TEST_F(ReaderTest, ReadsTheModelHeldInMemory) {
  set.parFileText = compose({.sizes = "700\n800\n"}).c_str();
  ASSERT_TRUE(set.readParFileFromString(true, 0)) << err.str();
  EXPECT_EQ(set.demeSizes[1], 800);
  // The form that reads from memory opens no echo file.
  EXPECT_FALSE(TavSimulConditions.is_open());
}

// ---------------------------------------------------------------------------
// Events and matrices on their own

TEST(EventLine, TokensKeywordsAndEcho) {
  std::istringstream in("  1200  2\t3 0.5 0.1 KEEP nomig  # note\nnext");
  THistoricalEvent e;
  in >> e;
  EXPECT_EQ(e.time, 1200);
  EXPECT_EQ(e.source, 2);
  EXPECT_EQ(e.sink, 3);
  EXPECT_EQ(e.migrants, 0.5);
  EXPECT_EQ(e.newSize, 0.1);
  EXPECT_TRUE(e.keepGrowthRate);
  EXPECT_EQ(e.migMatrix, 0);
  EXPECT_TRUE(e.noMigration);
  std::string rest;
  std::getline(in, rest);
  // Reading an event uses up its whole line, including the comment and the line end. If the rest
  // of the line stayed in the stream, the next event would start in the middle of this one.
  EXPECT_EQ(rest, "next");

  std::ostringstream os;
  os << e;
  // The echo does not show the keywords: "KEEP" appears as growth rate 0 and "nomig" as matrix 0.
  // It also ends without a line end, which is left to the caller.
  EXPECT_EQ(os.str(),
            "\n#Time              : 1200\n#Source            : 2\n#Sink              : 3\n#Migrants          : 0.5"
            "\n#New relative size : 0.1\n#New growth rate   : 0\n#New migr. matrix  : 0");

  // A bottleneck with an absolute size: the absolute label wins.
  std::istringstream both("5 1 1 0 3 0 0 instbot absoluteresize\n");
  both >> e;
  std::ostringstream os2;
  os2 << e;
  EXPECT_NE(os2.str().find("\n#New absolute size : 3\n"), std::string::npos) << os2.str();
  EXPECT_NE(os2.str().find("\n#Instantaneous bottleneck\n"), std::string::npos);

  // Missing tokens read as 0; huge ones saturate instead of overflowing.
  std::istringstream shortLine("30 1e30\n");
  shortLine >> e;
  EXPECT_EQ(e.time, 30);
  // 1e30 does not fit into an int, and converting it directly would be undefined behaviour. The
  // largest int is kept instead, which cannot pass for an existing deme when the model is checked.
  EXPECT_EQ(e.source, INT32_MAX);
  // The same object held sink 1 from the line before, so the 0 proves that a missing token resets
  // its field and does not leave the old value.
  EXPECT_EQ(e.sink, 0);
  EXPECT_EQ(e.migMatrix, 0);
}

TEST(MigrationMatrix, CopiesAreDeepAndTheDisplayIsFixed) {
  TMigrationMatrix m(2);
  m.rates[0][1] = 1234.5;
  m.rates[1][0] = 0.25;
  TMigrationMatrix copy(m);
  TMigrationMatrix assigned;
  assigned = m;
  // If a copy shared its rates with the original, these two writes would change m. One goes
  // through the copy constructor and the other through assignment to an empty matrix, because each
  // has its own code for taking over the rates.
  copy.rates[0][1] = 7;
  assigned.rates[1][0] = 9;
  EXPECT_EQ(m.rates[0][1], 1234.5);
  EXPECT_EQ(m.rates[1][0], 0.25);

  std::ostringstream os;
  os << m;
  // Numbers have seven decimals and a width of at least ten: 0 is padded with one blank, while
  // 1234.5 needs twelve characters and pushes its column out instead of being cut.
  EXPECT_EQ(os.str(), " 0.0000000 1234.5000000 \n 0.2500000  0.0000000 \n\n");
  os << 0.5;  // the notation stays
  // Printing a matrix leaves the stream in fixed notation with seven decimals, so 0.5 now takes
  // nine characters. Numbers echoed after a matrix have this form, and the expected console text
  // relies on it.
  EXPECT_EQ(os.str().substr(os.str().size() - 9), "0.5000000");

  TMigrationMatrix empty;
  std::ostringstream none;
  empty.display_matrix(none);
  EXPECT_EQ(none.str(), "Matrix contains no data\n");
}

// ---------------------------------------------------------------------------
// Files, folders and the .simparam echo

// A model with several demes and SFS pools, an ancient sample, growth, two
// migration matrices, events with keep, nomig, absoluteresize and instbot
// (given out of time order), and two blocks of different types.
const char* const kRichModel = R"(//Rich model
3
//Deme sizes
10000 sfspool 0 // the first deme
5000 sfspool 1
20000 sfspool 1
//Sample sizes, ages and inbreeding
10
6 500 0.25
0
//Growth rates
0
0.001
-5e-05
//Migration matrices
2
//Matrix 0
0 0.001 0
0.0005 0 0
0 0 0
//Matrix 1
0 0 0
0 0 0.002
0 0 0
//Historical events
4
2000 1 2 1 2 keep keep absoluteresize
800 0 0 0 1 0.01 nomig
800 2 2 0 0.5 keep 1 instbot
100 0 1 0.1 1 0 1
//Chromosomes
5 0
//Blocks
2
//Per block
DNA 100 0 2e-8 0.25   # sequence
MICROSAT 3 0 0.0005 0.2 10
)";

TEST_F(ReaderTest, RichModelEchoMatchesTheHandWrittenSimparam) {
  writeFile("rich.par", kRichModel);
  ASSERT_TRUE(set.readInputFile(my_string("rich.par"), true, 0, true)) << err.str();
  EXPECT_EQ(err.str(), "");
  const std::string golden = fileText(fs::path(VLM_INPUT_TEST_DATA) / "rich.simparam");
  // If the reference file were missing, its text would be empty. This check gives a clear failure
  // at that point, before the two echoes are compared.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(fileText("rich/rich_1.simparam"), golden);  // complete while the stream is still open

  // The stream keeps its notation (fixed, 5 decimals after the MICROSAT block)
  // into the next iteration's echo.
  TSimSettings next;
  // A new settings object still writes through the same global stream, so the notation survives
  // the change of object. The number 1 is the second iteration, counted from 0, and gives the file
  // name rich_2.
  ASSERT_TRUE(next.readInputFile(my_string("rich.par"), true, 1, true)) << err.str();
  const std::string second = fileText("rich/rich_2.simparam");
  EXPECT_NE(second.find("Deme 1\t500.00000\n"), std::string::npos);
  // The growth rate -5e-05 was read exactly; only the five fixed decimals make it appear as
  // -0.00005. A smaller rate would be rounded to zero in this echo, though not in the model.
  EXPECT_NE(second.find("Deme 2\t-0.00005\n"), std::string::npos);
  EXPECT_NE(second.find("(1000000.00000)\n"), std::string::npos);
}

TEST_F(ReaderTest, FileFormSetsTheNamesAndCreatesTheFolder) {
  TSimSettings::SNPascertainment = true;
  fs::create_directory("models");
  writeFile("models/my.model.par", compose({}));
  ASSERT_TRUE(set.readInputFile(my_string("models/my.model.par"), true, 2, false)) << err.str();
  EXPECT_EQ(set.parFileName, "models/my.model.par");
  // Only the last extension and the folder are removed, so the dot inside the name stays. The
  // output folder is created in the current folder and not beside the model file.
  EXPECT_EQ(set.genericName, "my.model");
  EXPECT_STREQ(TSimSettings::workingDirectory, "my.model/");
  // The iteration is counted from 0 in the call and from 1 in the file names, so 2 becomes _3 here
  // and in the names below.
  EXPECT_EQ(set.outputPrefix, "my.model/my.model_3");
  EXPECT_EQ(set.tavBatchFileName, "my.model/my.model_3.tvb");
  EXPECT_EQ(set.batFileName, "my.model/my.model_3.bat");
  EXPECT_EQ(set.paupFileName, "my.model/my.model_3.paup");
  EXPECT_EQ(set.trueTreesFileName, "my.model/my.model_3_true_trees.trees");
  EXPECT_EQ(set.mutTreesFileName, "my.model/my.model_3_mut_trees.trees");
  EXPECT_EQ(set.ascTreesFileName, "my.model/my.model_3_asc_trees.trees");
  EXPECT_EQ(set.simParamFileName, "my.model/my.model_3.simparam");
  struct stat info;
  ASSERT_EQ(stat("my.model", &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // umask can only be read by setting it, so it is set to 0 and put back at once. The folder is
  // asked for with mode 0755 and the system removes the bits of the mask: with 022 it stays 0755,
  // with 077 it becomes 0700.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0755u & ~mask);
  EXPECT_FALSE(fs::exists("my.model/my.model_3.simparam"));  // no echo asked for
}

TEST_F(ReaderTest, RefusedModelLeavesNoSimparam) {
  writeFile("bad.par", compose({.events = "1\n100 0 9 1 1 0 0\n"}));
  EXPECT_FALSE(set.readInputFile(my_string("bad.par"), true, 0, true));
  EXPECT_EQ(err.str(),
            "Error in model file \"bad.par\", line 16: sink deme 9 does not exist (the model has 2 demes)\n");
  // The echo was asked for, and the error comes only at the event, after several sections have
  // been read. Neither a partial file nor an open stream may remain, or the next run could mistake
  // it for a finished echo.
  EXPECT_FALSE(fs::exists("bad/bad_1.simparam"));
  EXPECT_FALSE(TavSimulConditions.is_open());
}

TEST_F(ReaderTest, MissingFilesAndTemplatesAreReported) {
  EXPECT_FALSE(set.readInputFiles(false, false, my_string("absent.par"), my_string(""), 0));
  EXPECT_EQ(err.str(), "Error: cannot open model file \"absent.par\"\nUnable to read file absent.par\n");
  // The output folder is made only once the model file could be opened, so a mistyped name leaves
  // no empty folder behind.
  EXPECT_FALSE(fs::exists("absent"));

  // Empties the captured text so that the next comparison sees only the message of its own call.
  err.str("");
  EXPECT_FALSE(set.readInputFiles(true, false, my_string("m.par"), my_string("m.tpl"), 0));
  EXPECT_EQ(err.str(), "Template file \"m.tpl\" not found. Aborting computations\n\n");

  err.str("");
  // The output folder takes its name from the part before the extension. This name has no
  // extension, so no folder name can be formed and the model is refused, although its text is
  // valid.
  writeFile("noext", compose({}));
  EXPECT_FALSE(set.readInputFile(my_string("noext"), true, 0, false));
  EXPECT_EQ(err.str(),
            "Error: cannot name the output folder after model file \"noext\": the file name has no part before its "
            "extension\n");

  err.str("");
  writeFile("clash.par", compose({}));
  writeFile("clash", "a file where the output folder should go");
  EXPECT_FALSE(set.readInputFile(my_string("clash.par"), true, 0, false));
  EXPECT_EQ(err.str(), "Error: cannot create the output folder \"clash\" (a file of that name is in the way)\n");
}

TEST_F(ReaderTest, PlainModelThroughReadInputFiles) {
  writeFile("plain.par", compose({}));
  ASSERT_TRUE(set.readInputFiles(false, false, my_string("plain.par"), my_string(""), 0)) << err.str();
  // After a successful read the echo stream stays open for whatever is written next. TearDown
  // closes it before the folder is deleted.
  EXPECT_TRUE(TavSimulConditions.is_open());
  EXPECT_TRUE(fs::exists("plain/plain_1.simparam"));
}

TEST(Folders, MakeDirAndCheckDirExist) {
  char pattern[] = "/tmp/vlm_dirs_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path base = pattern;
  const std::string sub = (base / "out").string();
  EXPECT_FALSE(checkDirExist(sub.c_str()));
  EXPECT_EQ(makeDir(sub.c_str()), 0);
  EXPECT_TRUE(checkDirExist(sub.c_str()));
  EXPECT_EQ(makeDir(sub.c_str()), 0);  // an existing folder stays
  const std::string file = (base / "file").string();
  writeFile(file, "x");
  // A return of 0 means only that something with this name exists, so a caller that needs a folder
  // must also ask checkDirExist(), as the next check shows for a plain file.
  EXPECT_EQ(makeDir(file.c_str()), 0);  // something exists there
  EXPECT_FALSE(checkDirExist(file.c_str()));
  // Parent folders are not created: "no" is missing, so "no/such" cannot be made.
  EXPECT_NE(makeDir((base / "no/such").string().c_str()), 0);
  fs::remove_all(base);
}

// ---------------------------------------------------------------------------
// Console echo

const char* const kFreqModel = R"(//tiny
2
//sizes
100
200
//samples
4
2
//growth
0
0
//matrices
1
//m0
0 0.5
0.25 0
//events
1
50 0 1 1 1 0 0
//chromosomes
1000
//blocks
1
//block
FREQ 1 0 1e-3 OUTEXP
)";

class ConsoleEcho : public ReaderTest {
protected:
  void SetUp() override {
    // The base comes first: it moves to the temporary folder and turns the console output off. The
    // format of std::cout is then saved before the reader can change it.
    ReaderTest::SetUp();
    savedOut = std::cout.rdbuf(out.rdbuf());
    outFlags = std::cout.flags();
    outPrecision = std::cout.precision();
  }
  void TearDown() override {
    std::cout.rdbuf(savedOut);
    // The matrix echo leaves std::cout in fixed notation, and the test program writes to the same
    // stream, so flags and precision are put back along with the buffer. This is done before the
    // base clean-up, the reverse of the order in SetUp.
    std::cout.flags(outFlags);
    std::cout.precision(outPrecision);
    ReaderTest::TearDown();
  }
  std::stringstream out;
  std::streambuf* savedOut = nullptr;
  std::ios::fmtflags outFlags{};
  std::streamsize outPrecision = 6;
};

TEST_F(ConsoleEcho, FollowsTheConsoleWordingAndStaysQuietWhenOff) {
  // The model has a FREQ block, which is refused unless a spectrum option is set.
  TSimSettings::compDAF = true;
  consoleOutput = true;
  writeFile("tiny.par", kFreqModel);
  ASSERT_TRUE(set.readInputFile(my_string("tiny.par"), true, 0, true)) << err.str();
  // The number format changes on the way: sizes and ages come before the matrix and are printed
  // plainly, the event after it has seven decimals, and the block rates have ten. The rate 0.5
  // appears as 0.5 * 1e6 = 500000. Moving a section or resetting the stream would change this
  // text.
  EXPECT_EQ(out.str(),
            "\nDeme sizes\nDeme 0\t100\nDeme 1\t200\n\n"
            "\nSample sizes\nDeme 0\t4\nDeme 1\t2\n\nSample ages\nDeme 0\t0\nDeme 1\t0\n\n"
            "Growth rates\nDeme 0\t0\nDeme 1\t0\n\n"
            "\nMigration matrix 0\t(note that migration rates have been pre-multiplied by 1e+06)\n"
            " 0.0000000 500000.0000000 \n250000.0000000  0.0000000 \n\n"
            "\nHistorical events\nEvent 0\n"
            "\n#Time              : 50\n#Source            : 0\n#Sink              : 1\n#Migrants          : 1.0000000"
            "\n#New relative size : 1.0000000\n#New growth rate   : 0.0000000\n#New migr. matrix  : 0\n\n"
            "\nNumber of independent loci to simulate : 1000\nwith the same chromosomal structure\n"
            "\nNumber of linkage blocks to simulate in structure 1: 1\n"
            "Data type: FREQ   :  recombination and mutation rates\n0.0000000000   0.0010000000   "
            "\n   Do not output expected MAF spectrum\n   Output expected DAF spectrum\n");
  // The .simparam wording of the same FREQ block (two spaces before "Output").
  const std::string simparam = fileText("tiny/tiny_1.simparam");
  EXPECT_NE(
      simparam.find("\nNumber of independent loci to simulate : 1000\nWith the same chromosomal structure\n"
                    "\nNumber of linkage blocks to simulate in structure 1: 1\n"
                    "\n   1 partially linked FREQ data:\n      recombination and mutation rates                  : "
                    "0.0000000000   0.0010000000\n   Do not output expected MAF spectrum\n  Output expected DAF "
                    "spectrum\n\n"),
      std::string::npos)
      << simparam;

  out.str("");
  consoleOutput = false;
  // A new object reads the same file, so silence comes from the switch and not from settings kept
  // by the first object. The output folder already exists by now, which must not make the read
  // fail.
  TSimSettings quiet;
  ASSERT_TRUE(quiet.readInputFile(my_string("tiny.par"), true, 0, false)) << err.str();
  EXPECT_EQ(out.str(), "");
}

}  // namespace
