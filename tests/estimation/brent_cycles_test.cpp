// The Brent cycles driven by a deterministic likelihood in place of the
// simulation: where they go, what they log, which files they leave, and what
// they restore when they stop.
#include "estimation/brent_minimization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/temp_folder.h"
#include "core/errors.h"
#include "input/sim_settings.h"
#include "sfs/afs.h"

namespace {

namespace fs = std::filesystem;

std::string valueText(double v, bool isInt) {
  char text[64];
  if (isInt)
    std::snprintf(text, sizeof text, "%.0f", v);
  else
    std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// A likelihood peaked at known values: L = offset - scale x sum over the
// parameters of the squared distance to the optimum, on the scale each
// parameter is searched on, relative to its range.
class TDeterministicModel : public TEstimationModel {
public:
  std::vector<TSearchParameter> current;
  std::vector<TSearchParameter> best;
  std::vector<double> optimum;  // per parameter
  // When set, replaces the peaked likelihood (argument: the current values).
  std::function<double(std::vector<TSearchParameter> const&)> lhoodOverride;
  bool referenceParameters = false;
  double currentRescaling = 1.0;
  double bestRescaling = 1.0;
  double factorToReport = 1.25;

  // What the cycles did.
  int evaluations = 0;
  int numSimsSeen = 0;
  std::vector<int> searched;               // the parameter of each candidate evaluation
  std::vector<double> candidates;          // its value
  std::vector<bool> monoSitesAtEvaluation;  // AFS::includeMonoSites at each evaluation
  std::vector<bool> consoleAtEvaluation;
  std::vector<std::pair<double, double>> intervals;  // every interval set after a search
  std::vector<int> accepted;  // the parameter of each completed search

  TSearchParameter& add(char const* name, double min, double max, double value, double best_) {
    TSearchParameter p;
    p.name = name;
    p.minValue = min;
    p.maxValue = max;
    p.value = value;
    current.push_back(p);
    optimum.push_back(best_);
    return current.back();
  }

  double peak(std::vector<TSearchParameter> const& set) const {
    double sum = 0.0;
    for (size_t k = 0; k < set.size(); ++k) {
      TSearchParameter const& p = set[k];
      if (p.minValue == p.maxValue) continue;
      const double d = p.logUniform ? (std::log10(p.value) - std::log10(optimum[k])) /
                                          (std::log10(p.maxValue) - std::log10(p.minValue))
                                    : (p.value - optimum[k]) / (p.maxValue - p.minValue);
      sum += d * d;
    }
    return -5000.0 - 1000.0 * sum;
  }
  double evaluate() {
    ++evaluations;
    monoSitesAtEvaluation.push_back(AFS::includeMonoSites);
    consoleAtEvaluation.push_back(consoleOutput);
    return lhoodOverride ? lhoodOverride(current) : peak(current);
  }

  int numSimpleParams() const override { return static_cast<int>(current.size()); }
  TSearchParameter parameter(int i) const override { return current[i]; }
  void setSearchInterval(int i, double searchMin, double searchMax, double searchWidth) override {
    current[i].searchMin = searchMin;
    current[i].searchMax = searchMax;
    current[i].searchWidth = searchWidth;
    if (!accepted.empty()) intervals.emplace_back(searchMin, searchMax);
  }
  void updateInBetweenParamBoundaries(int i) override {
    // The bounds are fixed in this model; the interval follows them.
    setSearchInterval(i, current[i].minValue, current[i].maxValue, current[i].maxValue - current[i].minValue);
  }
  bool hasReferenceParameters() const override { return referenceParameters; }
  bool readObservedSFS(std::unique_ptr<std::ofstream>& logFile) override {
    std::ostream& log = *logFile;
    log << "Param#";
    for (auto const& p : current) log << "\t" << p.name;
    if (referenceParameters) log << "\tRescaling_Factor";
    log << "\tMaxEstLhood\tMaxObsLhood\tDAFLHood_1\n";
    return true;
  }
  void setNumSimulations(int numSims) override { numSimsSeen = numSims; }
  double lhoodOfCurrent() override { return evaluate(); }
  double lhoodForParameter(int i, double x) override {
    searched.push_back(i);
    candidates.push_back(x);
    current[i].value = x;
    return evaluate();
  }
  void acceptParameter(int i, double x) override {
    current[i].value = x;
    accepted.push_back(i);
  }
  void keepCurrentAsBest() override {
    best = current;
    bestRescaling = currentRescaling;
  }
  void restoreBest() override {
    current = best;
    currentRescaling = bestRescaling;
  }
  double rescalingFactor() override { return factorToReport; }
  void setBestRescalingFactor(double factor) override { bestRescaling = factor; }
  double maxObsLhood() override { return -4321.5; }
  void writeValues(std::ostream& os, bool ofBest) const override {
    auto const& set = ofBest ? best : current;
    for (size_t k = 0; k < set.size(); ++k) os << (k ? "\t" : "") << valueText(set[k].value, set[k].isInt);
    if (referenceParameters) os << "\t" << (ofBest ? bestRescaling : currentRescaling);
  }
  void writeHeader(std::ostream& os) const override {
    for (size_t k = 0; k < best.size(); ++k) os << (k ? "\t" : "") << best[k].name;
    if (referenceParameters) os << "\tRescaling_Factor";
    os << "\tMaxEstLhood\tMaxObsLhood";
  }
  void writeSimpleParameters(std::ostream& os, bool header) const override {
    for (size_t k = 0; k < best.size(); ++k)
      os << (k ? "\t" : "") << (header ? best[k].name : valueText(best[k].value, best[k].isInt));
  }
  std::string modelText() const override {
    std::ostringstream text;
    text << "//model\n";
    for (auto const& p : current) text << p.name << " " << valueText(p.value, p.isInt) << "\n";
    return text.str();
  }
};

std::vector<std::string> linesOf(std::string const& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Settings and switches of every case start from their defaults and are
// restored afterwards, in a fresh working folder.
class BrentCycles : public ::testing::Test {
protected:
  void SetUp() override {
    TSimSettings::resetStaticsToDefaults();
    AFS::resetStaticsToDefaults();
    consoleOutput = true;
  }
  void TearDown() override {
    TSimSettings::resetStaticsToDefaults();
    AFS::resetStaticsToDefaults();
    consoleOutput = true;
  }

  EstimationStatus estimate(int minNumLoops, int numLoops, int numSims = 1000) {
    TBrentMinimization brent(model, out, err);
    brent.numSimulations = numSims;
    brent.maxNumSimulations = numSims;
    const EstimationStatus status = brent.run(minNumLoops, numLoops, "model", log);
    bestLhood = brent.bestLhood;
    return status;
  }
  std::string result(char const* suffix) const { return readFile(folder.path / "model" / (std::string("model") + suffix)); }
  bool exists(char const* suffix) const { return fs::exists(folder.path / "model" / (std::string("model") + suffix)); }
  std::string logText() {
    log->flush();
    return result(".brent_lhoods");
  }
  bool partialFilesLeft() const {
    for (auto const& entry : fs::directory_iterator(folder.path / "model"))
      if (entry.path().extension() == ".part") return true;
    return false;
  }

  TTempFolder folder;
  TDeterministicModel model;
  std::ostringstream out, err;
  std::unique_ptr<std::ofstream> log;
  double bestLhood = 0.0;
};

TEST_F(BrentCycles, FindTheOptimumAndWriteEveryResultFile) {
  model.add("NPOP", 100.0, 10000.0, 9000.0, 2500.0).isInt = true;
  auto& rate = model.add("MIG", 10.0, 1000.0, 500.0, 40.0);
  rate.logUniform = true;
  model.add("TDIV", 0.0, 1.0, 0.9, 0.25);
  ASSERT_EQ(estimate(5, 5), EstimationStatus::Complete) << err.str();

  // Within the search tolerance of the optimum (1% relative, a little
  // more from the coupling of the cycles).
  EXPECT_NEAR(model.best[0].value, 2500.0, 0.03 * 2500.0);
  EXPECT_NEAR(std::log10(model.best[1].value), std::log10(40.0), 0.03 * std::log10(40.0));
  EXPECT_NEAR(model.best[2].value, 0.25, 0.03 * 0.25);
  // The log-uniform parameter is searched on [1, 3]: every candidate lies in its range.
  for (size_t k = 0; k < model.searched.size(); ++k)
    if (model.searched[k] == 1) {
      EXPECT_GE(model.candidates[k], 10.0 * (1 - 1e-12));
      EXPECT_LE(model.candidates[k], 1000.0 * (1 + 1e-12));
    }
  EXPECT_FALSE(model.consoleAtEvaluation.empty());
  for (bool on : model.consoleAtEvaluation) EXPECT_FALSE(on) << "evaluations must stay silent";
  EXPECT_TRUE(consoleOutput);

  // The likelihood log: header, one line per search starting with the
  // parameter index, the likelihood with 5 decimals, then the separator.
  const auto lines = linesOf(logText());
  ASSERT_EQ(lines.size(), 1u + 15u + 3u);
  EXPECT_EQ(lines[0], "Param#\tNPOP\tMIG\tTDIV\tMaxEstLhood\tMaxObsLhood\tDAFLHood_1");
  for (int k = 0; k < 15; ++k) {
    EXPECT_EQ(lines[1 + k].substr(0, 2), std::to_string(k % 3) + "\t");
    const std::string lhood = lines[1 + k].substr(lines[1 + k].rfind('\t') + 1);
    EXPECT_EQ(lhood.size() - lhood.find('.'), 6u) << lhood;
  }
  EXPECT_EQ(lines[16], "");
  EXPECT_EQ(lines[17], std::string(77, '-'));
  EXPECT_EQ(lines[18], "");

  // .bestlhoods: the header with the two likelihood columns, the best values,
  // the best likelihood and the largest observable one with 3 decimals.
  const auto best = linesOf(result(".bestlhoods"));
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[0], "NPOP\tMIG\tTDIV\tMaxEstLhood\tMaxObsLhood");
  std::ostringstream values;
  model.writeValues(values, true);
  char tail[64];
  std::snprintf(tail, sizeof tail, "\t%.3f\t-4321.500", bestLhood);
  EXPECT_EQ(best[1], values.str() + tail);
  EXPECT_EQ(result(".bestlhoods").back(), '\n');

  // .pv: names, values, no end of line after the values.
  std::ostringstream pv;
  model.writeSimpleParameters(pv, true);
  pv << "\n";
  model.writeSimpleParameters(pv, false);
  EXPECT_EQ(result(".pv"), pv.str());
  EXPECT_NE(result(".pv").back(), '\n');

  // The best model, and no rescaling factor without dropped monomorphic sites.
  model.restoreBest();
  EXPECT_EQ(result("_maxL.par"), model.modelText());
  EXPECT_FALSE(exists("_maxL.rsf"));
  EXPECT_FALSE(partialFilesLeft());
  EXPECT_EQ(fs::current_path(), folder.path);
}

TEST_F(BrentCycles, ConsoleShowsTheBlocksAndQuietKeepsOnlyTheAnnouncementAndIterLines) {
  model.add("NPOP", 100.0, 10000.0, 9000.0, 2500.0);
  ASSERT_EQ(estimate(2, 2), EstimationStatus::Complete);
  const std::string loud = out.str();
  for (char const* block : {"\nEstimation of parameters by conditional maximization via Brent algorithm (initial lhood = ",
                            "\nInitial parameters:\n", "\nCurrent parameters:\n", "\n1000 simulations per lhood estimation\n\n",
                            "Brent minimization result: NPOP = ", "\nIter 1\tCurr best params:\t", "\nIter 2\tCurr best params:\t",
                            "Best lhood parameters:\n"})
    EXPECT_NE(loud.find(block), std::string::npos) << block;

  out.str("");
  log.reset();
  consoleOutput = false;
  ASSERT_EQ(estimate(2, 2), EstimationStatus::Complete);
  const auto lines = linesOf(out.str());
  std::vector<std::string> shown;
  for (auto const& line : lines)
    if (!line.empty()) shown.push_back(line);
  ASSERT_EQ(shown.size(), 3u) << out.str();
  EXPECT_EQ(shown[0].rfind("Estimation of parameters by conditional maximization", 0), 0u);
  EXPECT_EQ(shown[1].rfind("Iter 1\tCurr best params:\t", 0), 0u);
  EXPECT_EQ(shown[2].rfind("Iter 2\tCurr best params:\t", 0), 0u);
  EXPECT_FALSE(consoleOutput);
}

// The worked example of the upper-end rule: estimates of 850, 1100 and 500
// for a parameter of range [100, 1000].
TEST_F(BrentCycles, UpperEndFollowsEstimatesNearOrAboveTheMaximumUnlessBounded) {
  for (bool bounded : {false, true}) {
    SCOPED_TRACE(bounded ? "bounded" : "not bounded");
    model = TDeterministicModel();
    log.reset();
    auto& p = model.add("NPOP", 100.0, 1000.0, 400.0, 850.0);
    p.isBounded = bounded;
    const std::vector<double> optima = {850.0, 1100.0, 500.0};
    model.lhoodOverride = [&](std::vector<TSearchParameter> const& set) {
      // The optimum moves after each search (the intervals set after a search count them).
      const double d = (set[0].value - optima[std::min<size_t>(model.intervals.size(), 2)]) / 900.0;
      return -5000.0 - 1000.0 * d * d;
    };
    ASSERT_EQ(estimate(3, 3), EstimationStatus::Complete) << err.str();
    ASSERT_EQ(model.intervals.size(), 3u);
    // Each upper end is computed from the accepted estimate x: x + 900 / 3
    // when x > 800 or x > 1000, else the maximum.
    std::vector<double> expected = {1150.0, 1400.0, 1000.0};
    if (bounded) expected = {1000.0, 1000.0, 1000.0};
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(model.intervals[k].first, 100.0);
      EXPECT_NEAR(model.intervals[k].second, expected[k], 0.02 * 1100.0) << "search " << k;
    }
    if (!bounded) {
      EXPECT_EQ(model.intervals[2].second, 1000.0);
    }
  }
}

TEST_F(BrentCycles, FixedParameterIsNeverSearchedAndRepeatsTheLastLikelihood) {
  model.add("NPOP", 100.0, 10000.0, 9000.0, 2500.0);
  model.add("FIXED", 7.0, 7.0, 7.0, 7.0);
  ASSERT_EQ(estimate(2, 2), EstimationStatus::Complete);
  for (int i : model.searched) EXPECT_EQ(i, 0);
  const auto lines = linesOf(logText());
  ASSERT_GE(lines.size(), 5u);
  for (int k : {1, 3}) {
    ASSERT_EQ(lines[static_cast<size_t>(k)].substr(0, 2), "0\t");
    ASSERT_EQ(lines[static_cast<size_t>(k) + 1].substr(0, 2), "1\t");
    const auto lhoodOf = [](std::string const& line) { return line.substr(line.rfind('\t')); };
    EXPECT_EQ(lhoodOf(lines[static_cast<size_t>(k)]), lhoodOf(lines[static_cast<size_t>(k) + 1]));
  }
  EXPECT_EQ(model.best[1].value, 7.0);
}

// With -l 2 -L 5 and a reference parameter: cycles 1-2 search everything with
// monomorphic sites; cycles 3-5 start from the best set, drop them and leave
// the reference parameter alone; the rescaling factor is written. With -0
// (no monomorphic sites from the start) it never is.
TEST_F(BrentCycles, ReferenceParameterIsFixedOnceMonomorphicSitesAreDropped) {
  for (bool monoSitesAtStart : {true, false}) {
    SCOPED_TRACE(monoSitesAtStart ? "with monomorphic sites" : "-0");
    model = TDeterministicModel();
    log.reset();
    fs::remove_all(folder.path / "model");
    AFS::includeMonoSites = monoSitesAtStart;
    model.referenceParameters = true;
    model.add("NPOP", 100.0, 10000.0, 9000.0, 2500.0).isReference = true;
    model.add("TDIV", 0.0, 1.0, 0.9, 0.25);
    ASSERT_EQ(estimate(2, 5), EstimationStatus::Complete) << err.str();

    // Searches: NPOP, TDIV in cycles 1 and 2, then TDIV alone.
    EXPECT_EQ(model.accepted, (std::vector<int>{0, 1, 0, 1, 1, 1, 1}));
    const auto lines = linesOf(logText());
    // One log line per search: 2 cycles x 2 parameters + 3 cycles x 1.
    ASSERT_EQ(lines.size(), 1u + 7u + 3u);
    for (size_t k = 5; k < 8; ++k) EXPECT_EQ(lines[k].substr(0, 2), "1\t") << lines[k];
    // Monomorphic sites: as at entry for the initial evaluation and cycles
    // 1-2, off from cycle 3 on and back at the end.
    EXPECT_EQ(model.monoSitesAtEvaluation.front(), monoSitesAtStart);
    EXPECT_FALSE(model.monoSitesAtEvaluation.back());
    EXPECT_EQ(AFS::includeMonoSites, monoSitesAtStart);
    if (monoSitesAtStart) {
      EXPECT_EQ(result("_maxL.rsf"), "Rescale_Factor\n1.25\n");
      EXPECT_EQ(model.bestRescaling, 1.25);
      // The factor is the last column of the best values.
      const auto best = linesOf(result(".bestlhoods"));
      ASSERT_EQ(best.size(), 2u);
      EXPECT_NE(best[1].find("\t1.25\t"), std::string::npos) << best[1];
    } else {
      EXPECT_FALSE(exists("_maxL.rsf"));
    }
  }
}

TEST_F(BrentCycles, TiesGoToTheLaterParameter) {
  model.add("A", 100.0, 10000.0, 9000.0, 1.0);
  model.add("B", 100.0, 10000.0, 8000.0, 1.0);
  model.lhoodOverride = [](std::vector<TSearchParameter> const&) { return -5000.0; };
  ASSERT_EQ(estimate(1, 1), EstimationStatus::Complete);
  // Every search ties with the best: the best set is the one after the last search.
  EXPECT_EQ(model.best[0].value, model.current[0].value);
  EXPECT_EQ(model.best[1].value, model.current[1].value);
  EXPECT_NE(model.best[1].value, 8000.0);
}

// A log-uniform rate whose best value is its minimum 0.001: 10^log10(0.001)
// rounds to 0.0009999999999999994, which must not count as below the minimum.
TEST_F(BrentCycles, LogUniformEstimateAtItsMinimumIsAccepted) {
  auto& p = model.add("MU", 0.001, 1.0, 0.001, 0.001);
  p.logUniform = true;
  model.lhoodOverride = [](std::vector<TSearchParameter> const& set) { return -5000.0 - 1000.0 * set[0].value; };
  ASSERT_EQ(estimate(1, 1), EstimationStatus::Complete) << err.str();
  EXPECT_GE(model.best[0].value, 0.001);
  EXPECT_NEAR(model.best[0].value, 0.001, 0.001 * 0.05);
  EXPECT_EQ(err.str(), "");
}

// The two errors that end the run: the likelihood log keeps every line
// written before, no result file appears (not even under a temporary name),
// and the working folder and both switches are back as they were.
TEST_F(BrentCycles, FatalErrorsLeaveTheLogCompleteAndNoResultFile) {
  struct Case {
    char const* label;
    char const* outMessage;
    char const* errMessage;
  };
  for (Case const& c : {Case{"too many iterations", "ERROR: Too many iterations in brent\n     in file brent_minimization.cpp at line ", ""},
                        Case{"estimate below the bracket",
                             "ERROR: Estimated parameters not within min-max values\n     in file brent_minimization.cpp at line ",
                             "\nError 1: estimate ("}}) {
    SCOPED_TRACE(c.label);
    model = TDeterministicModel();
    log.reset();
    out.str("");
    err.str("");
    fs::remove_all(folder.path / "model");
    AFS::includeMonoSites = true;
    consoleOutput = true;
    model.add("NPOP", 100.0, 10000.0, 9000.0, 2500.0);
    if (std::string(c.label) == "too many iterations") {
      // Starts at 0, the middle of its range, and every later evaluation is
      // worse (see the search's own test).
      model.add("GROWTH", -1000.0, 1000.0, 0.0, 0.0);
      model.lhoodOverride = [this, calls = 0](std::vector<TSearchParameter> const& set) mutable {
        return model.searched.empty() || model.searched.back() == 0 ? model.peak(set) : -static_cast<double>(++calls);
      };
    } else {
      // A paraminrange parameter whose bounds have crossed: the bracket is
      // [200, 300] but its lower end as given is 300.
      auto& p = model.add("T2", 300.0, 200.0, 250.0, 210.0);
      p.isParamInRange = true;
      model.optimum[1] = 210.0;
      model.lhoodOverride = [&](std::vector<TSearchParameter> const& set) {
        const double d = (set[0].value - 2500.0) / 9900.0;
        const double e = (set[1].value - 210.0) / 100.0;
        return -5000.0 - 1000.0 * (d * d + e * e);
      };
    }
    ASSERT_EQ(estimate(2, 2), EstimationStatus::Fatal);
    EXPECT_NE(out.str().find(c.outMessage), std::string::npos) << out.str();
    EXPECT_NE(err.str().find(c.errMessage), std::string::npos) << err.str();
    const auto lines = linesOf(logText());
    ASSERT_EQ(lines.size(), 2u);  // header and the completed search of NPOP
    EXPECT_EQ(lines[1].substr(0, 2), "0\t");
    for (char const* suffix : {".bestlhoods", ".pv", "_maxL.par", "_maxL.rsf"}) EXPECT_FALSE(exists(suffix)) << suffix;
    EXPECT_FALSE(partialFilesLeft());
    EXPECT_EQ(fs::current_path(), folder.path);
    EXPECT_TRUE(consoleOutput);
    EXPECT_TRUE(AFS::includeMonoSites);
  }
}

// Two estimations of one run share the likelihood log, each closed by the
// separator; the result files hold the last one only.
TEST_F(BrentCycles, LaterEstimationsAppendToTheLogAndReplaceTheResults) {
  model.add("NPOP", 100.0, 10000.0, 9000.0, 2500.0);
  ASSERT_EQ(estimate(1, 1), EstimationStatus::Complete);
  model.current[0].value = 500.0;
  model.optimum[0] = 700.0;
  ASSERT_EQ(estimate(1, 1), EstimationStatus::Complete);
  const auto lines = linesOf(logText());
  ASSERT_EQ(lines.size(), 2u * (1u + 1u + 3u));
  EXPECT_EQ(lines[3], std::string(77, '-'));
  EXPECT_EQ(lines[5].rfind("Param#", 0), 0u);
  EXPECT_EQ(lines[8], std::string(77, '-'));
  const auto pv = linesOf(result(".pv"));
  ASSERT_EQ(pv.size(), 2u);
  EXPECT_NEAR(std::stod(pv[1]), 700.0, 0.03 * 700.0);
}

TEST_F(BrentCycles, UnreadableObservationsEndTheRunBeforeAnyEvaluation) {
  struct TNoObservations : TDeterministicModel {
    bool readObservedSFS(std::unique_ptr<std::ofstream>&) override { return false; }
  } noObs;
  noObs.add("NPOP", 100.0, 10000.0, 9000.0, 2500.0);
  TBrentMinimization brent(noObs, out, err);
  brent.numSimulations = brent.maxNumSimulations = 10;
  EXPECT_EQ(brent.run(1, 1, "model", log), EstimationStatus::Fatal);
  EXPECT_EQ(err.str(), "TSimSettings::performBrenMinimization: Unable to read observed SFS and to estimate parameters ...\n");
  EXPECT_EQ(noObs.evaluations, 0);
  EXPECT_EQ(fs::current_path(), folder.path);
}

}  // namespace
