// Templates: substitution, models read back from memory, definition files and
// initial values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "core/random.h"
#include "input/sim_settings.h"
#include "input/templates.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they were written, so comparisons are byte for byte. A file that
// cannot be opened gives an empty string.
std::string fileText(fs::path const& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces a file of the same name. The stream closes when the function returns, so the text is on
// disk before the code under test opens it.
void writeFile(fs::path const& path, std::string const& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Builds the two parallel lists that the substitution takes: the value at index k belongs to the
// name at index k. The pairs keep the order given by the caller, which matters to the cases on
// name order and on equal names.
std::string substitute(std::string const& tpl, std::initializer_list<std::pair<char const*, char const*>> pairs) {
  MY_TArrayAsVector<my_string> names;
  TParamValues values;
  for (auto const& [name, value] : pairs) {
    names.Add(name);
    values.Add(value);
  }
  std::string out;
  // EXPECT does not leave the function, so a refused substitution is recorded and the caller still
  // compares whatever text came out.
  EXPECT_TRUE(substituteParameterValues(tpl, names, names.count, values, out, "t.tpl"));
  return out;
}

TEST(Substitution, OnePassLongestNameFirstAndInsertedTextIsNeverRescanned) {
  // NANC is never split by N, whatever the order of the names.
  EXPECT_EQ(substitute("N NANC xNANCy", {{"N", "1"}, {"NANC", "2"}}), "1 2 x2y");
  EXPECT_EQ(substitute("N NANC", {{"NANC", "2"}, {"N", "1"}}), "1 2");
  // A name "e" must not hit the exponent inserted for another name.
  EXPECT_EQ(substitute("MU e", {{"MU", "1.000000000000000e-03"}, {"e", "7"}}), "1.000000000000000e-03 7");
  // Names are replaced anywhere, comment words included.
  EXPECT_EQ(substitute("//size NPOP\nNPOP\n", {{"NPOP", "100"}}), "//size 100\n100\n");
  // Equal names (a paraminrange parameter and its twin): the later value.
  EXPECT_EQ(substitute("T", {{"T", "hidden"}, {"T", "twin"}}), "twin");
  EXPECT_EQ(substitute("no names here", {{"X", "1"}}), "no names here");
}

// A two-deme template with ten parameters, five of them complex.
constexpr char const* kTemplate =
    "//two demes\n2\n//sizes\nNPOP1\nNPOP2\n//samples\n10\n10\n//growth\nGROWTH\n0\n//matrices\n1\n//matrix\n0 MIG\nMIG 0\n"
    "//events\n1 historical event\nTDIV 1 0 1 RESIZE 0 0\n//chromosomes\n1 0\n//blocks\n1\n//block\n"
    "DNA 100 0 MUTRATE 0.33\n";
// The order of the lines sets the indices used in the tests: 0 NPOP1, 1 NPOP2, 2 NANC, 3 MUTRATE,
// 4 TSPLIT, then the complex ones, 5 TDIV, 6 RESIZE, 7 BASEM, 8 MIG, 9 GROWTH. BASEM stands before
// MIG and GROWTH, whose formulas use it. A leading 1 marks an integer parameter, so TDIV is
// written without an exponent.
constexpr char const* kEstimation =
    "[PARAMETERS]\n1 NPOP1 unif 100 10000 output\n1 NPOP2 unif 100 10000 output\n1 NANC logunif 100 100000 output\n"
    "0 MUTRATE logunif 1e-9 1e-7 output\n1 TSPLIT unif 100 5000 output\n"
    "[COMPLEX PARAMETERS]\n1 TDIV = TSPLIT+1000 output\n0 RESIZE = NANC/NPOP1 output\n0 BASEM = NPOP2*1e-6 hide\n"
    "0 MIG = BASEM%min%0.01 output\n0 GROWTH = BASEM*0 output\n";

// Runs each test in a temporary folder of its own with std::cerr captured, so tests can use bare
// file names and search the messages. The settings statics outlive a test and are therefore reset
// both before and after it.
class TemplateTest : public ::testing::Test {
protected:
  void SetUp() override {
    TSimSettings::resetStaticsToDefaults();
    TSampleParameters::isReferenceParameters = false;
    GlobalRandom::initializeLookUpTables();
    consoleOutput = false;
    // Must be saved before the change of folder below, because TearDown returns to it.
    startDir = fs::current_path();
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/vlm_tpl_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    workDir = fs::canonical(pattern);
    fs::current_path(workDir);
    // From here on, text sent to std::cerr lands in err. The original buffer is kept so that
    // TearDown can put it back.
    savedErr = std::cerr.rdbuf(err.rdbuf());
  }
  void TearDown() override {
    // The original buffer goes back while err still exists; std::cerr would otherwise point into a
    // destroyed stream.
    std::cerr.rdbuf(savedErr);
    // A global stream, closed here if a test left it open, so that the next test does not inherit
    // it.
    if (TavSimulConditions.is_open()) TavSimulConditions.close();
    consoleOutput = true;
    // Leaves the temporary folder before deleting it, so the process does not keep a working
    // folder that is gone.
    fs::current_path(startDir);
    fs::remove_all(workDir);
    TSimSettings::resetStaticsToDefaults();
    TSampleParameters::isReferenceParameters = false;
  }

  // Master settings of a template run with an estimation file.
  void readTemplateAndEstimation(TSimSettings& set, std::string const& tplPath = "model.tpl") {
    // A bare file name has an empty parent path, and "." stands in for it. For
    // nested/deeper/model.tpl both folder levels are created.
    fs::create_directories(fs::path(tplPath).parent_path().empty() ? "." : fs::path(tplPath).parent_path());
    writeFile(tplPath, kTemplate);
    writeFile("model.est", kEstimation);
    set.tplFileName = tplPath.c_str();
    // Called while the working folder is still the one that a relative template path refers to.
    // The output folder test changes folder afterwards and relies on this.
    set.resolveTemplatePath();
    ASSERT_TRUE(set.readEstimationFile("model.est")) << err.str();
  }

  std::stringstream err;
  std::streambuf* savedErr = nullptr;
  fs::path startDir;
  fs::path workDir;
};

// Draws 20 parameter sets, builds a model from each, and compares the parsed fields with the
// numbers in the texts of the same set. Both sides come from the same text, so most comparisons
// are exact.
TEST_F(TemplateTest, ModelReadBackFromMemoryHoldsExactlyTheValueTexts) {
  TSimSettings set;
  readTemplateAndEstimation(set);
  ASSERT_EQ(set.numParamNames, 10);
  GlobalRandom ran;
  // A fixed seed gives the same 20 sets on every run.
  ran.InitializeGenerator(123);
  ASSERT_TRUE(set.createParFileFromTemplateFile(set.tplFilePath, "first.par", 0) == false);  // no set drawn yet
  for (int draw = 0; draw < 20; ++draw) {
    ASSERT_TRUE(set.drawParametersFromDistributions(ran)) << err.str();
    // The newest set is the last in the list, so the index follows the count and not the loop
    // variable.
    TParamValues& values = *set.paramValueSets[set.paramValueSets.count - 1];
    // The parsed model ends up in the fields of set itself, which the checks below read.
    ASSERT_TRUE(set.createParFileFromTemplateFileNew(values, false)) << err.str();
    // Finds a parameter by name and converts its text to a number. An unknown name records a
    // failure and gives 0, so the remaining checks still run.
    const auto valueOf = [&](char const* name) {
      for (int k = 0; k < set.numParamNames; ++k)
        if (set.paramNames[k] == name) return std::strtod(values[k].c_str(), nullptr);
      ADD_FAILURE() << name;
      return 0.0;
    };
    EXPECT_EQ(static_cast<double>(set.demeSizes[0]), valueOf("NPOP1"));
    EXPECT_EQ(static_cast<double>(set.demeSizes[1]), valueOf("NPOP2"));
    EXPECT_EQ(set.chromStructures[0].blocks[0].mutRate, valueOf("MUTRATE"));
    // The template gives the rate per generation, while the stored rate is multiplied by
    // kCTTimeUnit. The tolerant comparison allows for rounding in that product.
    EXPECT_DOUBLE_EQ(set.migrationMatrices[0].rates[0][1], valueOf("MIG") * kCTTimeUnit);  // engine units
    EXPECT_EQ(set.growthRates[0], valueOf("GROWTH"));
    ASSERT_EQ(set.numEvents, 1);
    EXPECT_EQ(static_cast<double>(set.events[0].time), valueOf("TDIV"));
    EXPECT_EQ(set.events[0].newSize, valueOf("RESIZE"));
    // The complex parameters follow the drawn (rounded) values.
    EXPECT_EQ(valueOf("TDIV"), valueOf("TSPLIT") + 1000);
    // The RESIZE text has 16 significant digits, which may not restore the last bit of the
    // quotient, hence the tolerant comparison.
    EXPECT_DOUBLE_EQ(valueOf("RESIZE"), valueOf("NANC") / valueOf("NPOP1"));
    // One digit, the point and 15 decimals come first, so the exponent letter sits at index 1 + 1
    // + 15 = 17.
    EXPECT_EQ(std::string(values[3].c_str()).find('e'), 17u) << values[3];  // "%.15e"
  }
}

// The template is named while in the work folder but read after moving into the output folder. A
// relative path must still lead to the same file, whether bare, nested or absolute.
TEST_F(TemplateTest, TemplatePathWorksFromInsideTheOutputFolder) {
  for (std::string tpl : {"model.tpl", "nested/deeper/model.tpl", "ABS"}) {
    // The absolute path depends on the temporary folder, which is known only at run time, so the
    // list holds a marker that is replaced here.
    if (tpl == "ABS") tpl = (workDir / "abs" / "model.tpl").string();
    TSimSettings set;
    readTemplateAndEstimation(set, tpl);
    GlobalRandom ran;
    ran.InitializeGenerator(5);
    ASSERT_TRUE(set.drawParametersFromDistributions(ran));
    fs::create_directories("model");
    fs::current_path(workDir / "model");
    const bool ok = set.createParFileFromTemplateFileNew(*set.paramValueSets[0], true);
    // The result is kept in ok and the folder restored before any check, so the next pass starts
    // from the work folder again.
    fs::current_path(workDir);
    EXPECT_TRUE(ok) << tpl << ": " << err.str();
    EXPECT_TRUE(fs::exists(workDir / "model" / "model_maxL.par")) << tpl;
    // Removes the written model; a leftover model_maxL.par would satisfy the check of the next
    // pass.
    fs::remove_all(workDir / "model");
  }
}

TEST_F(TemplateTest, DefinitionFileRowsGiveOneModelEachWithTheirTextsUnchanged) {
  writeFile("model.tpl", "a=NPOP1 b=MUTRATE c=TSPLIT\n");
  // The forms 2000.0, 2.5E-08 and 0600 would change if they were converted to numbers and printed
  // again. The blank line must not count as a row, and the surplus word "extra" must be ignored.
  writeFile("model.def", "NPOP1 MUTRATE TSPLIT\n1000 1.0e-8 500\n\n2000.0 2.5E-08 0600 extra\n3000 3e-8 700\n");
  TSimSettings set;
  ASSERT_TRUE(set.readDefinitionFile("model.def", "model.tpl", false)) << err.str();
  EXPECT_EQ(set.numIterations, 3);
  // Rows are indexed from 0 with the blank line left out, so 1 selects the row starting with
  // 2000.0.
  ASSERT_TRUE(set.createParFileFromTemplateFile("model.tpl", "out.par", 1));
  EXPECT_EQ(fileText("out.par"), "a=2000.0 b=2.5E-08 c=0600\n");
  std::ostringstream names, row;
  // Index -1 asks for the names, and an index from 0 up for the values of that row. Both come tab
  // separated with no line end.
  set.writeParametersFromDef(names, -1);
  set.writeParametersFromDef(row, 2);
  EXPECT_EQ(names.str(), "NPOP1\tMUTRATE\tTSPLIT");
  EXPECT_EQ(row.str(), "3000\t3e-8\t700");
}

TEST_F(TemplateTest, SimpleParametersOnlyDefinitionRecomputesComplexOnesInFullPrecision) {
  TSimSettings set;
  readTemplateAndEstimation(set);
  // Gives the five simple parameters only. The last argument of the read below asks for the
  // complex ones to be computed, which extends the row from 5 to 10 values.
  writeFile("model.def", "NPOP1 NPOP2 NANC MUTRATE TSPLIT\n1000 3000 5000 1e-8 200\n");
  ASSERT_TRUE(set.readDefinitionFile("model.def", "model.tpl", true)) << err.str();
  ASSERT_EQ(set.numParamNames, 10);
  TParamValues const& row = *set.paramValueSets[0];
  ASSERT_EQ(row.count, 10);
  // TSPLIT + 1000 = 200 + 1000.
  EXPECT_EQ(row[5], "1200");                    // TDIV, integer
  // NANC / NPOP1 = 5000 / 1000.
  EXPECT_EQ(row[6], "5.000000000000000e+00");   // RESIZE
  // NPOP2 * 1e-6 = 3000 * 1e-6.
  EXPECT_EQ(row[7], "3.000000000000000e-03");   // BASEM: would be 0.003000 with %f
  EXPECT_EQ(row[9], "0.000000000000000e+00");   // GROWTH
}

// One definition file that must be refused: def is its whole text, and message is a part of the
// error that must appear. simpleOnly is passed on to the reader and also decides whether an
// estimation file is loaded first.
struct BadDefinition {
  const char* name;
  const char* def;
  bool simpleOnly;
  const char* message;
};

// GoogleTest finds this by argument type and prints the case name in place of the raw bytes of the
// struct.
void PrintTo(BadDefinition const& c, std::ostream* os) { *os << c.name; }

class DefinitionRefused : public TemplateTest, public ::testing::WithParamInterface<BadDefinition> {};

TEST_P(DefinitionRefused, NamingFileAndLine) {
  TSimSettings set;
  // The simple-only cases are compared with the parameters of an estimation file. The others are
  // refused even though no model.tpl has been written.
  if (GetParam().simpleOnly) readTemplateAndEstimation(set);
  writeFile("model.def", GetParam().def);
  EXPECT_FALSE(set.readDefinitionFile("model.def", "model.tpl", GetParam().simpleOnly));
  EXPECT_NE(err.str().find(GetParam().message), std::string::npos) << err.str();
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, DefinitionRefused,
    ::testing::Values(
        BadDefinition{"ShortRow", "A B C\n1 2 3\n4 5\n", false,
                      "Error in definition file \"model.def\" on line 3: 2 values for 3 parameter names"},
        BadDefinition{"OverlappingNames", "N NANC\n1 2\n", false, "ERROR: Parameters N and NANC are incompatible"},
        BadDefinition{"NoRows", "A B\n\n", false, "holds no row of parameter values"},
        BadDefinition{"SimpleOnlyCountDiffers", "NPOP1 NPOP2 NANC MUTRATE\n1 2 3 4\n", true,
                      "on line 1: 4 names, but the estimation file has 5 simple parameters"},
        BadDefinition{"SimpleOnlyOtherOrder", "NPOP2 NPOP1 NANC MUTRATE TSPLIT\n1 2 3 4 5\n", true,
                      "parameter #1 is NPOP2, but in the estimation file it is NPOP1"},
        BadDefinition{"SimpleOnlyNotANumber", "NPOP1 NPOP2 NANC MUTRATE TSPLIT\n1000 x 3 4 5\n", true,
                      "on line 2: value \"x\" of parameter NPOP2 is not a number"},
        BadDefinition{"SimpleOnlyDivisionByZero", "NPOP1 NPOP2 NANC MUTRATE TSPLIT\n0 1 3 4 5\n", true,
                      "RESIZE = NANC/NPOP1 gives inf"}),
    [](auto const& param) { return std::string(param.param.name); });

TEST_F(TemplateTest, InitialValuesWrittenByTheProgramAreReadBackToTheSameValues) {
  TSimSettings set;
  writeFile("model.tpl", kTemplate);
  writeFile("model.est",
            "[PARAMETERS]\n1 NPOP1 unif 100 10000\n0 MUTRATE logunif 1e-9 1e-7\n0 SHARE unif 0 1\n"
            "1 NPOP2 unif NPOP1 20000 paraminrange\n[COMPLEX PARAMETERS]\n0 RATIO = NPOP2/NPOP1\n");
  ASSERT_TRUE(set.readEstimationFile("model.est")) << err.str();
  // Values are set by hand by index: 0 NPOP1, 1 MUTRATE, 2 SHARE, 3 the paraminrange NPOP2, 4 its
  // twin, 5 RATIO.
  set.sampleParameters[0].value = 1234;
  set.sampleParameters[1].value = 2.5e-8;
  set.sampleParameters[2].value = 0.125;
  set.sampleParameters[3].inRangeFraction = 0.5;
  // Turns the fraction of NPOP2 into the value of its twin, 1234 + 0.5 * 18766 = 10617, and then
  // gives RATIO.
  ASSERT_TRUE(set.sampleParameters.computeComplexParameters());
  const double npop2 = set.sampleParameters[4].value;  // the twin: 1234 + 0.5 (20000 - 1234), rounded
  EXPECT_EQ(npop2, std::nearbyint(1234 + 0.5 * (20000 - 1234)));
  {  // the .pv layout of the maximisation: names, end of line, values, no final end of line
    // The stream lives in this inner block so that it is flushed and closed before the file is
    // read back.
    std::ofstream pv("best.pv");
    set.sampleParameters.writeAllSimpleParameters(pv, true);
    pv << "\n";
    set.sampleParameters.writeAllSimpleParameters(pv, false);
  }
  // A fresh object, so the values checked below cannot be left over from the one that wrote them.
  TSimSettings back;
  ASSERT_TRUE(back.readEstimationFile("model.est"));
  back.initValuesFileName = "best.pv";
  // 1 means that the values were accepted; the refusals further down expect 0 or -1.
  ASSERT_EQ(back.readParametersFromFile(), 1) << err.str();
  EXPECT_EQ(back.sampleParameters[0].value, 1234);
  EXPECT_EQ(back.sampleParameters[1].value, 2.5e-8);
  EXPECT_EQ(back.sampleParameters[2].value, 0.125);
  EXPECT_EQ(back.sampleParameters[4].value, npop2);
  // RATIO is a complex parameter and is not among the simple ones written, so it has to be
  // recomputed after reading.
  EXPECT_EQ(back.sampleParameters[5].value, npop2 / 1234);
  ASSERT_EQ(back.paramValueSets.count, 1);
}

// One initial values file that cannot be used. A null pv means that no file is written. The
// expected result is 0 when the file is missing and random values take over, and -1 when its
// content is wrong.
struct BadPv {
  const char* name;
  const char* pv;
  int result;
  const char* message;
};

void PrintTo(BadPv const& c, std::ostream* os) { *os << c.name; }

class InitialValuesRefused : public TemplateTest, public ::testing::WithParamInterface<BadPv> {};

TEST_P(InitialValuesRefused, WithItsMessage) {
  TSimSettings set;
  writeFile("model.est", "[PARAMETERS]\n1 NPOP unif 100 10000\n0 MU logunif 1e-9 1e-7\n1 NB unif NPOP 20000 paraminrange\n");
  ASSERT_TRUE(set.readEstimationFile("model.est"));
  if (GetParam().pv) writeFile("init.pv", GetParam().pv);
  set.initValuesFileName = "init.pv";
  EXPECT_EQ(set.readParametersFromFile(), GetParam().result);
  EXPECT_NE(err.str().find(GetParam().message), std::string::npos) << err.str();
}

// In OutsideRange the lower limit of NB is the value of NPOP, so the range is 1000 to 20000 and
// 50000 lies above it.
INSTANTIATE_TEST_SUITE_P(
    Malformed, InitialValuesRefused,
    ::testing::Values(
        BadPv{"Missing", nullptr, 0,
              "Unable to read initial parameter values in file init.pv. Using random initial parameter values instead"},
        BadPv{"OtherOrder", "MU NPOP NB\n1e-8 1000 2000\n", -1,
              "Parameter #1 in est file is NPOP, but that in pv file is MU"},
        BadPv{"TooFewValues", "NPOP\tMU\tNB\n1000\t1e-8\n", -1,
              "Error in initial values file \"init.pv\" on line 2: 2 values for 3 parameters"},
        BadPv{"NotANumber", "NPOP MU NB\n1000 abc 2000\n", -1, "on line 2: value \"abc\" of parameter MU is not a number"},
        BadPv{"OutsideRange", "NPOP MU NB\n1000 1e-8 50000\n", -1,
              "Parameter NB has a value that is outside the range of values defined in est file"}),
    [](auto const& param) { return std::string(param.param.name); });

// The scan is static and reads the template text alone, so no settings object is needed. A missing
// file gives false, the same answer as a template without a FREQ block.
TEST_F(TemplateTest, FreqBlockIsFoundBeforeAnyModelIsWritten) {
  writeFile("freq.tpl", "//model\n1\n//block\nFREQ 1 0 MU\n");
  writeFile("dna.tpl", "//model\n1\n//block\nDNA 10 0 MU\n");
  EXPECT_TRUE(TSimSettings::scanTplFile("freq.tpl"));
  EXPECT_FALSE(TSimSettings::scanTplFile("dna.tpl"));
  EXPECT_FALSE(TSimSettings::scanTplFile("missing.tpl"));
}

}  // namespace
