// The template modes of a run: draws from the priors (-e -E), definition files
// (-f, -F), initial values (--initValues), the generated models and the
// ".params" table, and the failures of their input files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_flow.h"
#include "app/options.h"
#include "app/temp_folder.h"
#include "parameters/parameters.h"

namespace {

namespace fs = std::filesystem;

// Two demes of NPOP1 and NPOP2 genes that merge at TDIV, DNA at MUTRATE.
constexpr char const* kTemplate = R"(//two demes
2
//sizes
NPOP1
NPOP2
//samples
4
4
//growth
0
0
//matrices
0
//events
1 historical event
TDIV 1 0 1 RESIZE 0 0
//chromosomes
2 0
//blocks
1
//block
DNA 50 0 MUTRATE 0.33
)";

// NANC and TSPLIT do not occur in kTemplate; they reach a model only through the complex
// parameters. With TSPLIT 100, NANC 9000 and NPOP1 1234, TDIV is 1100 and RESIZE about 7.29.
constexpr char const* kEstimation = R"([PARAMETERS]
1 NPOP1 unif 100 10000 output
1 NPOP2 unif 100 10000 output
1 NANC logunif 100 100000 output
0 MUTRATE logunif 1e-9 1e-7 output
1 TSPLIT unif 100 5000 output
[COMPLEX PARAMETERS]
1 TDIV = TSPLIT+1000 output
0 RESIZE = NANC/NPOP1 output
)";

// A final newline adds no empty element, so an index into the result is the zero-based line
// number. In a generated model, index 3 is the NPOP1 line of kTemplate, 15 the event and 21 the
// DNA block.
std::vector<std::string> lines(std::string const& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Splits on tabs alone; an empty field between two tabs is kept, but one after the last tab is
// dropped.
std::vector<std::string> fields(std::string const& line) {
  std::vector<std::string> result;
  std::istringstream in(line);
  for (std::string w; std::getline(in, w, '\t');) result.push_back(w);
  return result;
}

struct TRun {
  // Stays -1 until the program returns, so it cannot pass for the 0 or 1 that the tests expect.
  int code = -1;
  std::string out;
  std::string err;
};

class TemplateMode : public ::testing::Test {
protected:
  void SetUp() override {
    resetOptionStatics();
    // This flag is static and run() does not reset it, so a value left by an earlier test in the
    // same process would carry over.
    TSampleParameters::isReferenceParameters = false;
    // The relative name lands in the temporary folder, because the folder member is constructed,
    // and made the working folder, before SetUp runs.
    writeFile("model.tpl", kTemplate);
    writeFile("model.est", kEstimation);
  }
  void TearDown() override { resetOptionStatics(); }

  // Arguments are split at whitespace with no quoting, so a file name holding a space cannot be
  // passed.
  TRun run(std::string const& args) {
    // Repeated here because a test may call run twice, and SetUp resets only before the first
    // call.
    resetOptionStatics();
    std::vector<std::string> words{"velmora"};
    std::istringstream in(args);
    for (std::string w; in >> w;) words.push_back(w);
    // The pointers refer to the strings inside words, so they are taken only once words is
    // complete: a later push_back could move the strings and leave them dangling.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::ostringstream out, err;
    TRun r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.code = runVelmora(static_cast<int>(words.size()), argv.data(), out, err, availableRunModes());
    // Text sent to the stream comes first and text printed straight to stdout follows, so the
    // order between the two is lost.
    r.out = out.str() + testing::internal::GetCapturedStdout();
    r.err = err.str() + testing::internal::GetCapturedStderr();
    return r;
  }

  TTempFolder folder;
};

TEST_F(TemplateMode, FiveDrawsWriteFiveModelsAndAParameterTable) {
  const TRun r = run("-t model.tpl -e model.est -E 5 -n 2 -r 11 -q");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists("model.par"));  // moved into the output folder
  const std::vector<std::string> table = lines(readFile("model.params"));
  // The header plus one row for each of the five draws.
  ASSERT_EQ(table.size(), 6u);
  EXPECT_EQ(table[0], "Param#\tNPOP1\tNPOP2\tNANC\tMUTRATE\tTSPLIT\tTDIV\tRESIZE");
  for (int i = 1; i <= 5; ++i) {
    const fs::path model = fs::path("model") / ("model_" + std::to_string(i) + ".par");
    ASSERT_TRUE(fs::exists(model)) << model;
    const std::vector<std::string> values = fields(table[static_cast<size_t>(i)]);
    // The draw number, then the five simple and two complex parameters, in the order of the
    // header.
    ASSERT_EQ(values.size(), 8u);
    EXPECT_EQ(values[0], std::to_string(i));
    const std::vector<std::string> par = lines(readFile(model));
    // The table and the model carry the same draw: deme sizes and the split time.
    EXPECT_EQ(par[3], values[1]);
    EXPECT_EQ(par[4], values[2]);
    EXPECT_EQ(par[15].substr(0, par[15].find(' ')), values[6]);
    EXPECT_EQ(std::stoi(values[6]), std::stoi(values[5]) + 1000);
  }
  // The draws come from the seed.
  const std::string first = readFile("model.params");
  ASSERT_EQ(run("-t model.tpl -e model.est -E 5 -n 2 -r 11 -q").code, 0);
  EXPECT_EQ(readFile("model.params"), first);
}

// Expected values are compared as text: 2.50 and 2E-8 must keep the spelling of the row, not be
// parsed and printed again. Row 2 goes to model_2.par.
TEST_F(TemplateMode, DefinitionFileRunsOneIterationPerRowWithItsTexts) {
  writeFile("model.def",
            "NPOP1 NPOP2 TDIV RESIZE MUTRATE\n100 200 300 1.5 1e-8\n1000 2000 3000 2.50 2E-8\n"
            "500 600 700 3 3e-8\n");
  const TRun r = run("-t model.tpl -f model.def -n 1 -r 2 -q");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Iteration 3/3 done"), std::string::npos);
  const std::vector<std::string> par = lines(readFile("model/model_2.par"));
  EXPECT_EQ(par[3], "1000");
  EXPECT_EQ(par[15], "3000 1 0 1 2.50 0 0");
  EXPECT_EQ(par[21], "DNA 50 0 2E-8 0.33");
  EXPECT_FALSE(fs::exists("model.params"));
}

// TDIV is 50 + 1000 = 1050 and RESIZE is 3000 / 1000 = 3, printed with 15 decimals. The TSPLIT of
// 50 lies below the 100 to 5000 range of model.est and is still used as given.
TEST_F(TemplateMode, SimpleParametersDefinitionRecomputesTheComplexOnes) {
  writeFile("simple.def", "NPOP1 NPOP2 NANC MUTRATE TSPLIT\n1000 2000 3000 1e-8 50\n");
  const TRun r = run("-t model.tpl -F simple.def -e model.est -n 1 -r 2 -q");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> par = lines(readFile("model/model_1.par"));
  EXPECT_EQ(par[15], "1050 1 0 1 3.000000000000000e+00 0 0");
}

// Here numbers are printed anew, unlike the copied texts of -f: 2.50000e-08 comes back with 15
// decimals. RESIZE is 9000 / 1234.
TEST_F(TemplateMode, InitialValuesFileStartsFromSavedValues) {
  writeFile("best.pv", "NPOP1\tNPOP2\tNANC\tMUTRATE\tTSPLIT\n1234\t5678\t9000\t2.50000e-08\t100");
  const TRun r = run("-t model.tpl -e model.est -E 1 --initValues best.pv -n 1 -r 2");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Initial parameter values successfully read from file best.pv"), std::string::npos);
  const std::vector<std::string> par = lines(readFile("model/model_1.par"));
  EXPECT_EQ(par[3], "1234");
  EXPECT_EQ(par[4], "5678");
  EXPECT_EQ(par[15], "1100 1 0 1 7.293354943273906e+00 0 0");
  EXPECT_EQ(par[21], "DNA 50 0 2.500000000000000e-08 0.33");
}

struct FailingRun {
  const char* name;
  // When null, nothing is written and contents is not read; otherwise contents must not be null.
  const char* file;      // written before the run
  const char* contents;
  const char* args;
  const char* message;   // on the error stream
};

// GoogleTest finds this overload by argument type and shows the case name instead of the raw bytes
// of the struct.
void PrintTo(FailingRun const& c, std::ostream* os) { *os << c.name; }

class TemplateModeFails : public TemplateMode, public ::testing::WithParamInterface<FailingRun> {};

// SetUp has already written model.tpl and model.est, so the missing-file cases must name files
// that nothing creates. The message only has to occur somewhere in the error text.
TEST_P(TemplateModeFails, WithItsMessageAndExitCodeOne) {
  if (GetParam().file) writeFile(GetParam().file, GetParam().contents);
  const TRun r = run(GetParam().args);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists("model.params"));
}

// InvalidDraw fixes both bounds of NPOP1 at 0, so every draw divides NANC by zero, whatever the
// seed. ShortDefinitionRow names two parameters but gives one value. The lambda turns each name
// into part of the test name, so names must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    InputFiles, TemplateModeFails,
    ::testing::Values(
        FailingRun{"BadEstimationFile", "bad.est", "[PARAMETERS]\n1 N logunif 0 100\n",
                   "-t model.tpl -e bad.est -E 2 -n 1 -q",
                   "Problems in reading estimation file \"bad.est\", aborting computations\n"},
        FailingRun{"ShortDefinitionRow", "bad.def", "NPOP1 NPOP2\n100\n", "-t model.tpl -f bad.def -n 1 -q",
                   "Problems in reading definition file \"bad.def\", aborting computations\n"},
        FailingRun{"EmptyEstimationFile", "empty.est", "", "-t model.tpl -e empty.est -E 2 -n 1 -q",
                   "Impossible to draw parameter values... exiting program\n"},
        FailingRun{"MissingTemplate", nullptr, nullptr, "-t absent.tpl -e model.est -E 2 -n 1 -q",
                   "Unable to open input file (absent.tpl). Exiting program.\n"},
        FailingRun{"MissingEstimationFile", nullptr, nullptr, "-t model.tpl -e absent.est -E 2 -n 1 -q",
                   "Unable to open input file (absent.est)\n"},
        FailingRun{"InvalidDraw", "zero.est",
                   "[PARAMETERS]\n1 NPOP1 unif 0 0\n1 NPOP2 unif 100 200\n1 NANC unif 100 200\n"
                   "0 MUTRATE unif 1e-8 1e-8\n1 TSPLIT unif 1 2\n[COMPLEX PARAMETERS]\n"
                   "1 TDIV = TSPLIT+1000\n0 RESIZE = NANC/NPOP1\n",
                   "-t model.tpl -e zero.est -E 2 -n 1 -q",
                   "Complex parameter RESIZE = NANC/NPOP1 gives inf for the current values"}),
    [](auto const& param) { return std::string(param.param.name); });

}  // namespace
