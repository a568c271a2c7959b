// Estimation files, complex-parameter equations and the parameter tables.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "parameters/parameters.h"

namespace {

// Outcome of one read. The set is kept even when ok is false, so a test can look at whatever the
// reader left behind.
struct TRead {
  bool ok = false;
  std::string err;
  TSampleParameters set;
};

// Both captures start before the read and end after it, so the reader's messages stay out of the
// test log; standard output is dropped and the error stream kept. GoogleTest allows one capture
// per stream at a time, so a test must not call this while it is capturing either stream itself.
TRead readEst(std::string const& text) {
  TRead r;
  std::istringstream in(text);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // The name given here is the one that error messages quote, and a test further down looks for
  // it.
  r.ok = r.set.readEstimationFile(in, "test.est");
  (void)testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

// Returns the first match, or -1 when the name is absent. Callers use the result directly as an
// index, so they must ask for names that the estimation text defines.
int indexOf(TSampleParameters const& set, char const* name) {
  for (int i = 0; i < set.numParams(); ++i)
    if (set[i].name == name) return i;
  return -1;
}

// The flag is static and so outlives any one set: a read with the reference keyword turns it on
// for later tests too. Clearing it on both sides keeps tests independent of the order they run in.
class WithFreshFlags : public ::testing::Test {
protected:
  void SetUp() override { TSampleParameters::isReferenceParameters = false; }
  void TearDown() override { TSampleParameters::isReferenceParameters = false; }
};

// ---- equations: every form with known values ----

struct EquationCase {
  const char* equation;
  double a, b;  // values of the simple parameters A and B
  double expected;
  // Becomes the leading 0 or 1 of the equation's line; cases that leave it out get a real-valued
  // result.
  int isInt = 0;
};

class Equation : public ::testing::TestWithParam<EquationCase> {};

// A, B and R take indices 0, 1 and 2 in order of definition. Values are assigned by hand instead
// of drawn, so a case may use 1000 or -3 although the priors span 1 to 10.
TEST_P(Equation, GivesItsKnownValue) {
  EquationCase const& c = GetParam();
  const TRead r = readEst(std::string("[PARAMETERS]\n0 A unif 1 10\n0 B unif 1 10\n[COMPLEX PARAMETERS]\n") +
                          (c.isInt ? "1" : "0") + " R = " + c.equation + "\n");
  ASSERT_TRUE(r.ok) << r.err;
  TSampleParameters set = r.set;
  set[0].value = c.a;
  set[1].value = c.b;
  ASSERT_TRUE(set.computeComplexParameters());
  // The tolerance is relative for results above 1 in size and absolute below: 200000 may be off by
  // 2e-7, 0.75 by 1e-12.
  EXPECT_NEAR(set[2].value, c.expected, 1e-12 * std::max(1.0, std::fabs(c.expected))) << c.equation;
}

INSTANTIATE_TEST_SUITE_P(
    EveryForm, Equation,
    ::testing::Values(EquationCase{"A+B", 3, 4, 7}, EquationCase{"A*B", 3, 4, 12}, EquationCase{"A/B", 3, 4, 0.75},
                      EquationCase{"A-B", 3, 4, -1}, EquationCase{"log10(A)", 1000, 1, 3},
                      EquationCase{"log(A)", std::exp(2.0), 1, 2}, EquationCase{"pow10(A)", 2, 1, 100},
                      EquationCase{"exp(A)", 1, 1, std::exp(1.0)}, EquationCase{"abs(A)", -3, 1, 3},
                      EquationCase{"A%min%5", 7, 0, 5}, EquationCase{"A%min%5", 3, 0, 3},
                      EquationCase{"A%max%B", 3, 8, 8},
                      EquationCase{"A<1000?A:B", 500, 9, 500}, EquationCase{"A<1000?A:B", 2000, 9, 9},
                      EquationCase{"A>B?1:0", 5, 4, 1}, EquationCase{"A>B?1:0", 4, 4, 0},
                      EquationCase{"A!=B?1:0", 4, 4, 0}, EquationCase{"A!=B?1:0", 4, 5, 1},
                      // A sign after a digit and an e belongs to the number.
                      EquationCase{"A*1e+5", 2, 0, 200000}, EquationCase{"A+1e-3", 2, 0, 2.001},
                      EquationCase{"A-1.5e-3", 2, 0, 1.9985}, EquationCase{"1e+2+A", 2, 0, 102},
                      EquationCase{"-A", 2, 0, -2}, EquationCase{"A*-1", 2, 0, -2},
                      // Integer complex parameters get the value the model receives ("%.0f").
                      EquationCase{"A/B", 7, 2, 4, 1}, EquationCase{"A*B", 0.3, 10, 3, 1}),
    [](auto const& param) { return "case" + std::to_string(param.index); });

// A condition on a parameter that does not exist must not read at all.
TEST(EquationRefusal, UnknownConditionOperandIsNotReadAsZero) {
  // Were the missing T taken as 0, the condition 0<1000 would hold and R would quietly equal A,
  // which is why the read itself has to fail.
  const TRead r = readEst("[PARAMETERS]\n0 A unif 1 10\n0 B unif 1 10\n[COMPLEX PARAMETERS]\n0 R = T<1000?A:B\n");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.err.find("unknown parameter T"), std::string::npos) << r.err;
}

TEST(Equation, ChainsUseEarlierComplexParametersAndNamesAreNotOperators) {
  // Nexp holds "exp" and LOGT holds "log"; they are names, not functions.
  const TRead r = readEst(
      "[PARAMETERS]\n0 Nexp unif 1 10\n0 LOGT unif 1 10\n[COMPLEX PARAMETERS]\n"
      "0 TWICE = Nexp*2\n0 SUM = TWICE+LOGT\n0 DIFF = Nexp-LOGT hide\n");
  ASSERT_TRUE(r.ok) << r.err;
  TSampleParameters set = r.set;
  set[0].value = 3;
  set[1].value = 5;
  ASSERT_TRUE(set.computeComplexParameters());
  // TWICE = 3*2 = 6 must be computed before SUM = 6+5 = 11. Small whole numbers are exact in a
  // double, so plain equality is enough.
  EXPECT_EQ(set[indexOf(set, "SUM")].value, 11);
  EXPECT_EQ(set[indexOf(set, "DIFF")].value, -2);
  EXPECT_FALSE(set[indexOf(set, "DIFF")].isOutput);
}

// Each round breaks one equation and leaves the other finite: 1/0 is infinite while log10(1) = 0,
// then log10(0) is minus infinity while 0/1 = 0. The message must therefore name the right
// culprit.
TEST(Equation, NonFiniteResultMakesTheSetInvalidAndNamesTheEquation) {
  const TRead r = readEst("[PARAMETERS]\n0 A unif 0 10\n0 B unif 0 10\n[COMPLEX PARAMETERS]\n0 R = A/B\n0 L = log10(A)\n");
  ASSERT_TRUE(r.ok) << r.err;
  for (auto [a, b, culprit] : {std::tuple{1.0, 0.0, "R = A/B"}, std::tuple{0.0, 1.0, "L = log10(A)"}}) {
    TSampleParameters set = r.set;
    set[0].value = a;
    set[1].value = b;
    // A new capture in each round keeps the first round's message from satisfying the second
    // search.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(set.computeComplexParameters());
    EXPECT_NE(testing::internal::GetCapturedStderr().find(culprit), std::string::npos);
  }
}

// The bounds are given in the wrong order on purpose. Sorted, they are 2 and 10, and a fraction of
// 0.25 gives 2 + 0.25*8 = 4; unsorted, it would give 10 - 0.25*8 = 8.
TEST(Equation, CompBetweenTwinSortsItsBoundsAndSetsItsHiddenParameter) {
  const TRead r = readEst("[PARAMETERS]\n0 UP unif 10 10\n0 LOW unif 2 2\n0 MID unif UP LOW paraminrange\n");
  ASSERT_TRUE(r.ok) << r.err;
  TSampleParameters set = r.set;
  // One paraminrange line makes two entries: a hidden simple parameter at index 2 that holds the
  // fraction, and the complex MID at index 3 that it links to.
  ASSERT_EQ(set.numSimpleParams, 3);
  ASSERT_EQ(set.numParams(), 4);
  // A reference, so the fraction written below lands in the set that is then computed.
  TParameter& hidden = set[2];
  EXPECT_EQ(hidden.name, "isBetweenParam_2");
  EXPECT_FALSE(hidden.isOutput);
  ASSERT_EQ(hidden.linkedParamIndex, 3);
  EXPECT_EQ(set[3].name, "MID");
  set[0].value = 10;
  set[1].value = 2;
  hidden.inRangeFraction = 0.25;
  ASSERT_TRUE(set.computeComplexParameters());
  EXPECT_DOUBLE_EQ(set[3].value, 4.0);
  EXPECT_DOUBLE_EQ(set[2].value, 4.0);
  // The hidden parameter's own range follows the current values of UP and LOW, lower one first.
  EXPECT_EQ(set[2].minValue, 2.0);
  EXPECT_EQ(set[2].maxValue, 10.0);
}

// ---- the estimation-file reader ----

TEST_F(WithFreshFlags, ReadsSectionsKeywordsAndSkipsRules) {
  const TRead r = readEst(
      "// a comment line\n[PARAMETERS]\n1 NPOP unif 100 10000 output\n0 MU logunif 1e-9 1e-7 hide\n"
      "1 NANC unif NPOP 20000 reference bounded\n\n[RULES]\nNPOP < NANC\n[COMPLEX PARAMETERS]\n"
      "0 RATIO = NPOP/NANC  # last line without an end of line");
  ASSERT_TRUE(r.ok) << r.err;
  TSampleParameters const& s = r.set;
  ASSERT_EQ(s.numSimpleParams, 3);
  // Three simple parameters and RATIO make four; the line under [RULES] must add none.
  ASSERT_EQ(s.numParams(), 4);
  EXPECT_EQ(s[0].isInt, 1);
  EXPECT_EQ(s[0].minValue, 100);
  EXPECT_EQ(s[0].maxValue, 10000);
  EXPECT_EQ(s[0].rangeWidth, 9900);
  EXPECT_EQ(s[1].distribution, 1);
  EXPECT_FALSE(s[1].isOutput);
  // For a log-uniform prior the width is counted in powers of ten: from 1e-9 to 1e-7 is 2, whereas
  // NPOP above has the plain difference 10000 - 100 = 9900.
  EXPECT_NEAR(s[1].rangeWidth, 2.0, 1e-12);
  EXPECT_TRUE(s[2].minIsParam);
  EXPECT_EQ(s[2].minParamIndex, 0);
  EXPECT_TRUE(s[2].isReference && s[2].isBounded);
  EXPECT_TRUE(TSampleParameters::isReferenceParameters);
  // The stored text ends before the blanks and the trailing # remark.
  EXPECT_EQ(s[3].equation, "NPOP/NANC");
  EXPECT_TRUE(s[3].isComplex && s[3].isOutput);
}

TEST(EstimationFile, MinFieldHoldingANameIsThatParameter) {
  // The minimum here is an expression around a name, not the bare name; the checks cover the link
  // to N at index 0, not the factor.
  const TRead r = readEst("[PARAMETERS]\n1 N unif 10 100\n1 M unif 2*N 1000\n");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_TRUE(r.set[1].minIsParam);
  EXPECT_EQ(r.set[1].minParamIndex, 0);
}

TEST(EstimationFile, MissingFileIsReportedByName) {
  TSampleParameters set;
  testing::internal::CaptureStderr();
  // This overload opens the file by name, unlike the stream one used by readEst. The whole error
  // text is compared, so any additional message would fail the test.
  EXPECT_FALSE(set.readEstimationFile(my_string("/nonexistent/folder/x.est")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Parameter settings file \"/nonexistent/folder/x.est\" cannot be found. Aborting procedure.\n");
}

struct BadEst {
  const char* text;
  // Matched as a substring, so a fragment is enough and the wording around it may change.
  const char* message;  // must appear on the error stream
};

class EstimationFileRefuses : public ::testing::TestWithParam<BadEst> {};

TEST_P(EstimationFileRefuses, NamingTheFileTheLineAndTheProblem) {
  const TRead r = readEst(GetParam().text);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, EstimationFileRefuses,
    ::testing::Values(
        BadEst{"[PARAMETERS]\n1 N logunif 0 100\n", "log-uniform prior of parameter N needs a minimum above 0, not 0 on line 2"},
        BadEst{"[PARAMETERS]\n1 N logunif -5 100\n", "needs a minimum above 0, not -5 on line 2"},
        BadEst{"[PARAMETERS]\n1 N unif 1000 100 output\n", "minimum 1000 of parameter N is above its maximum 100 on line 2"},
        BadEst{"[PARAMETERS]\n2 N unif 1 100\n", "Incorrect value for isInt in est file on line 2"},
        BadEst{"[PARAMETERS]\n1 N normal 1 100\n", "Incorrect value for distribution type in est file on line 2"},
        BadEst{"[PARAMETERS]\n1 N unif 1 1e400\n", "Error message : Incorrect value for max in est file "},
        BadEst{"[PARAMETERS]\n1 N unif 1 abc\n", "maximum \"abc\" of parameter N is neither a number"},
        BadEst{"[PARAMETERS]\n1 N unif 1\n", "needs five fields"},
        BadEst{"[PARAMETERS]\n1 N unif 1 10 paraminrange\n", "Boundary parameter for simple parameter \"N\" not defined yet"},
        BadEst{"[PARAMETERS]\n1 N unif 1 10\n1 NANC unif 1 10\n", "ERROR: Parameters N and NANC are incompatible"},
        BadEst{"[PARAMETERS]\n0 T1 unif 1 10\n0 A unif 1 10\n0 B unif 1 10\n[COMPLEX PARAMETERS]\n0 R = T1<=1000?A:B\n",
               "\"=1000\" is neither a number nor the name of an earlier parameter"},
        BadEst{"[PARAMETERS]\n0 A unif 1 10\n[COMPLEX PARAMETERS]\n0 R = Q*2\n",
               "Equation Q*2 uses unknown parameter Q on line 4"},
        BadEst{"[PARAMETERS]\n0 A unif 1 10\n[COMPLEX PARAMETERS]\n0 R = S*A\n0 S = R+1\n",
               "uses parameter S before it is defined (a circular or out-of-order definition) on line 4"},
        BadEst{"[PARAMETERS]\n0 A unif 1 10\n[COMPLEX PARAMETERS]\n0 R = R*A\n", "uses parameter R before it is defined"},
        BadEst{"[PARAMETERS]\n0 A unif 1 10\n[COMPLEX PARAMETERS]\n0 R = A/2-1\n", "\"2-1\" is neither a number"},
        BadEst{"[PARAMETERS]\n0 A unif 1 10\n[COMPLEX PARAMETERS]\n0 R = 2A*2\n", "\"2A\" is neither a number"},
        BadEst{"[PARAMETERS]\n0 A unif 1 10\n[COMPLEX PARAMETERS]\n0 R = A\n", "holds no operator or function"},
        BadEst{"[PARAMETERS]\n0 A unif 1 10\n[COMPLEX PARAMETERS]\n0 R = pow10(2)\n",
               "Equation pow10(2) does not involve any previously defined parameter"},
        BadEst{"[PARAMETERS]\n0 A unif 1 10\n[COMPLEX PARAMETERS]\n0 R A*2\n", "Missing \"=\" assignement of complex parameter on line 4"},
        BadEst{"[PARAMETERS]\n0 A unif 1 10\n[COMPLEX PARAMETERS]\n0 R = A?1:0\n", "Unknown condition (A) in conditional assignment"},
        BadEst{"[PARAMETERS]\n0 A unif 1 10\n[COMPLEX PARAMETERS]\n0 R = A<2?1\n", "lacks the \":\""},
        BadEst{"[PARAMETERS]\n0 A unif 1 10\n[COMPLEX PARAMETERS]\n0 R = A*1e999\n",
               "Right term of Equation (1e999) cannot be computed"}),
    [](auto const& param) { return "case" + std::to_string(param.index); });

TEST(EstimationFile, EveryRefusalNamesTheFileAndTheOffendingLine) {
  const TRead r = readEst("[PARAMETERS]\n0 A unif 1 10\n[COMPLEX PARAMETERS]\n0 R = Q*2\n");
  EXPECT_NE(r.err.find("Problem reading the parameter settings file \"test.est\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Line 4: 0 R = Q*2"), std::string::npos) << r.err;
}

// Names contained in one another are refused, and numbered hidden names could fall foul of that:
// isBetweenParam_1 is the start of isBetweenParam_11. Twelve such parameters take the numbering
// far enough to meet this.
TEST(EstimationFile, ManyParamInRangeParametersDoNotClashThroughTheirHiddenNames) {
  std::string text = "[PARAMETERS]\n0 LO unif 1 2\n";
  const char* names[] = {"PA", "PB", "PC", "PD", "PE", "PF", "PG", "PH", "PI", "PJ", "PK", "PL"};
  for (const char* n : names) text += std::string("0 ") + n + " unif LO 100 paraminrange\n";
  const TRead r = readEst(text);
  EXPECT_TRUE(r.ok) << r.err;
  // LO counts once, and each of the twelve others brings its hidden partner: 1 + 24 = 25.
  EXPECT_EQ(r.set.numParams(), 1 + 2 * 12);
}

// ---- tables ----

TEST_F(WithFreshFlags, ParameterTableFormatsByMagnitudeAndHidesHiddenParameters) {
  TRead r = readEst("[PARAMETERS]\n1 N unif 1 100000\n0 M unif 0 100000\n0 H unif 0 1 hide\n0 S unif 0 1\n");
  ASSERT_TRUE(r.ok) << r.err;
  r.set[0].value = 12346;
  r.set[1].value = 12345.6;
  r.set[3].value = 0.5;
  std::ostringstream header, values, simple;
  // With both flags true the header gains the two likelihood columns; with both false the row ends
  // at the last parameter. The first argument appears as the leading 3 of the row.
  r.set.writeParameters(0, header, true, true);
  r.set.writeParameters(3, values, false, false);
  r.set.writeAllSimpleParameters(simple, false);
  EXPECT_EQ(header.str(), "Param#\tN\tM\tS\tMaxEstLhood\tMaxObsLhood");
  EXPECT_EQ(values.str(), "3\t12346\t1.23456e+04\t0.5000000");
  // Unlike writeParameters, this one includes H, whose unassigned value prints as zero, and it
  // gives 0.5 ten decimals instead of seven.
  EXPECT_EQ(simple.str(), "12346\t1.23456e+04\t0.00000e+00\t0.5000000000");
}

TEST(ValueText, IntegersAsWholeNumbersOthersWithFifteenDecimals) {
  EXPECT_EQ(formatParameterValue(12345.6, 1), "12346");
  // Scientific notation keeps the digits of small values, which a fixed number of decimals would
  // cut off.
  EXPECT_EQ(formatParameterValue(0.001, 0), "1.000000000000000e-03");
  EXPECT_EQ(formatParameterValue(1e-8, 0), "1.000000000000000e-08");
}

}  // namespace
