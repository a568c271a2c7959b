/*
 * Estimates model parameters by maximizing a likelihood one parameter at a time, with the others
 * held, over repeated cycles. run() enters the output folder, opens the log, reads the observed
 * data and hands over to estimate(), which calls searchParameter() for the parameters of each
 * cycle and ends in writeResults(). The model object holds the current and the best values, while
 * bestLhood, numSimulations and numEvaluations carry the progress between these methods. Scope
 * guards put back the folder and the class-wide switches on early returns too. Result files appear
 * under their final names only after all their texts have been written to temporaries.
 */
#include "estimation/brent_minimization.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>

#include "core/errors.h"
#include "input/folders.h"
#include "input/sim_settings.h"
#include "sfs/afs.h"

int TBrentMinimization::curEstimationNumber = 0;

namespace {

// Added after each cycle and capped at maxNumSimulations: from 100000 with a cap of 108000, the
// cycles use 100000, 105000, 108000, 108000.
constexpr int kSimulationsAddedPerCycle = 5000;
constexpr int kSeparatorLength = 77;

// The class-wide switches the estimation changes come back on every return.
struct TSwitchesGuard {
  // The initializers read the switches when the guard is constructed, so it must exist before
  // estimate() changes them.
  bool console = consoleOutput;
  bool monoSites = AFS::includeMonoSites;
  ~TSwitchesGuard() {
    consoleOutput = console;
    AFS::includeMonoSites = monoSites;
  }
};

// The estimation works inside the output folder; the folder at entry comes back
// on every return.
class TWorkingFolderGuard {
public:
  // An empty saved_ marks a failed getcwd; enter() then refuses, since there would be no way back.
  TWorkingFolderGuard() {
    if (getcwd(saved_, sizeof saved_) == nullptr) saved_[0] = '\0';
  }
  // Goes back only if enter() succeeded; otherwise the folder was never changed.
  ~TWorkingFolderGuard() {
    if (entered_ && saved_[0] != '\0' && chdir(saved_) != 0) {
      // Nothing sensible is left to do: the run reports its results by name
      // inside the folder it was given.
    }
  }
  [[nodiscard]] bool enter(std::string const& folder, std::ostream& err) {
    if (saved_[0] == '\0') {
      err << "Unable to read the current folder (" << std::strerror(errno) << ")\n";
      return false;
    }
    if (makeDir(folder.c_str()) != 0 || !checkDirExist(folder.c_str()) || chdir(folder.c_str()) != 0) {
      err << "Unable to enter the output folder \"" << folder << "\" (" << std::strerror(errno) << ")\n";
      return false;
    }
    entered_ = true;
    return true;
  }

private:
  char saved_[PATH_MAX];
  bool entered_ = false;
};

// The buffer holds the longest finite double: 309 digits before the point plus sign, point and the
// at most 10 decimals asked for here.
std::string fixedText(double v, int decimals) {
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// A parameter value on the console, in the layout of the parameter tables.
std::string valueText(double v, bool isInt) {
  char text[400];
  // The negated test sends zero, negative values and NaN to the exponent form as well: 0.0005
  // prints as 5.00000e-04, 10000 as 10000.0000000.
  if (isInt)
    std::snprintf(text, sizeof text, "%.0f", v);
  else if (v > 10000.0 || !(v >= 0.001))
    std::snprintf(text, sizeof text, "%.5e", v);
  else
    std::snprintf(text, sizeof text, "%.7f", v);
  return text;
}

// Turns log10 search coordinates back into parameter values, both for each evaluation and for the
// final estimate, so the two conversions round alike.
double powerOfTen(double t) { return std::exp(t * std::log(10.0)); }

void reportError(std::ostream& out, char const* message, char const* file, int line) {
  char text[600];
  std::snprintf(text, sizeof text, "ERROR: %s\n     in file %s at line %d\n", message, file, line);
  out << text << std::flush;
}

}  // namespace

// Works in two passes: every text goes to name.part, and only when all are written and closed are
// they renamed. A failure in the first pass leaves the files under their final names untouched.
bool writeFilesWhenComplete(std::vector<std::pair<std::string, std::string>> const& files, std::ostream& err) {
  auto removeTemporaries = [&files](size_t upTo) {
    for (size_t k = 0; k < upTo; ++k) std::remove((files[k].first + ".part").c_str());
  };
  for (size_t k = 0; k < files.size(); ++k) {
    std::string const& name = files[k].first;
    std::string const& text = files[k].second;
    const std::string part = name + ".part";
    std::FILE* f = std::fopen(part.c_str(), "wb");
    bool ok = f != nullptr;
    // errno is saved at once because the fclose below may overwrite it.
    int error = ok ? 0 : errno;
    if (ok && !text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
      ok = false;
      error = errno;
    }
    // Buffered data may reach the disk only at fclose, so its result counts as a write error. It
    // is called before ok is tested, so an opened file gets closed even after a failed write,
    // whose error is kept.
    if (f != nullptr && std::fclose(f) != 0 && ok) {
      ok = false;
      error = errno;
    }
    if (!ok) {
      err << "Unable to write file \"" << name << "\" (" << std::strerror(error) << ")\n";
      // k + 1 includes the temporary that has just failed.
      removeTemporaries(k + 1);
      return false;
    }
  }
  for (size_t k = 0; k < files.size(); ++k) {
    const std::string part = files[k].first + ".part";
    if (std::rename(part.c_str(), files[k].first.c_str()) != 0) {
      err << "Unable to write file \"" << files[k].first << "\" (" << std::strerror(errno) << ")\n";
      // Files before k already carry their final names and stay; only the temporaries from k on
      // are removed.
      for (size_t j = k; j < files.size(); ++j) std::remove((files[j].first + ".part").c_str());
      return false;
    }
  }
  return true;
}

// The caller keeps the log in lhoodFile: it is opened and truncated only when the pointer is null,
// so later runs given the same pointer append to it.
EstimationStatus TBrentMinimization::run(int minNumLoops, int numLoops, std::string const& genericName,
                                         std::unique_ptr<std::ofstream>& lhoodFile) {
  TWorkingFolderGuard folder;
  if (!folder.enter(genericName, err_)) return EstimationStatus::Fatal;
  if (!lhoodFile) {
    // A relative name, so the log lands in the folder just entered.
    const std::string logName = genericName + ".brent_lhoods";
    auto log = std::make_unique<std::ofstream>(logName, std::ios::trunc);
    if (!log->is_open()) {
      err_ << "Unable to write file \"" << logName << "\" (" << std::strerror(errno) << ")\n";
      return EstimationStatus::Fatal;
    }
    lhoodFile = std::move(log);
  }
  // Borrowed pointer: lhoodFile must stay open while logSearch() and writeResults() use it.
  lhoodStream = lhoodFile.get();
  if (!model_.readObservedSFS(lhoodFile)) {
    err_ << "TSimSettings::performBrenMinimization: Unable to read observed SFS and to estimate parameters ...\n";
    return EstimationStatus::Fatal;
  }
  TSwitchesGuard switches;
  return estimate(minNumLoops, numLoops, genericName);
}

// Runs numLoops cycles over the parameters. From cycle minNumLoops on, counted from 0, reference
// parameters are skipped; if minNumLoops is at least numLoops that phase never begins.
EstimationStatus TBrentMinimization::estimate(int minNumLoops, int numLoops, std::string const& genericName) {
  logLhoods = false;
  // Read before the switch is turned off, as this copy decides what the estimation itself prints.
  const bool console = consoleOutput;
  const bool monoSitesAtEntry = AFS::includeMonoSites;
  consoleOutput = false;  // the evaluations stay silent

  model_.setNumSimulations(numSimulations);
  // The starting values are the first best set, so a search that finds nothing better still ends
  // with a valid result.
  const double initialLhood = model_.lhoodOfCurrent();
  ++numEvaluations;
  model_.keepCurrentAsBest();
  bestLhood = initialLhood;
  out_ << "\nEstimation of parameters by conditional maximization via Brent algorithm (initial lhood = "
       << initialLhood << ")\n";
  if (console) {
    out_ << "\nInitial parameters:\n";
    model_.writeValues(out_, false);
    out_ << "\tlhood=" << fixedText(initialLhood, 10) << "\n\n";
  }

  const int numParams = model_.numSimpleParams();
  for (int i = 0; i < numParams; ++i) {
    const TSearchParameter p = model_.parameter(i);
    if (p.isParamInRange)
      model_.updateInBetweenParamBoundaries(i);
    else
      model_.setSearchInterval(i, p.minValue, p.maxValue, p.maxValue - p.minValue);
  }

  double lastLhood = initialLhood;
  for (int c = 0; c < numLoops; ++c) {
    numSimulations = std::min(numSimulations, maxNumSimulations);
    model_.setNumSimulations(numSimulations);
    if (console) {
      if (c == 0) {
        out_ << "\nCurrent parameters:\n";
        model_.writeValues(out_, false);
        out_ << "\n";
      }
      out_ << "\n" << numSimulations << " simulations per lhood estimation\n\n";
    }
    for (int i = 0; i < numParams; ++i) {
      if (c == minNumLoops && i == 0 && model_.hasReferenceParameters()) {
        // From here on the reference parameters keep their best values and the
        // likelihood ignores monomorphic sites; the other parameters are
        // searched again from the best set.
        model_.restoreBest();
        AFS::includeMonoSites = false;
      }
      if (c >= minNumLoops && model_.parameter(i).isReference) continue;
      const EstimationStatus status = searchParameter(i, lastLhood, console);
      if (status != EstimationStatus::Complete) return status;
    }
    out_ << "\nIter " << (c + 1) << "\tCurr best params:\t";
    model_.writeValues(out_, true);
    out_ << "\tlhood=" << fixedText(bestLhood, 5) << "\n" << std::flush;
    numSimulations += kSimulationsAddedPerCycle;
  }
  return writeResults(genericName, console, monoSitesAtEntry);
}

// Searches parameter i over its current interval, makes the result current, sets the interval for
// the next cycle and passes the likelihood on through lastLhood. Anything but Complete ends the
// estimation.
EstimationStatus TBrentMinimization::searchParameter(int i, double& lastLhood, bool console) {
  curParamIndex = i;
  // The interval is renewed before p is copied; everything below, including the next interval,
  // relies on that copy.
  if (model_.parameter(i).isParamInRange) model_.updateInBetweenParamBoundaries(i);
  const TSearchParameter p = model_.parameter(i);

  double x = p.value;
  double lhood = lastLhood;  // a fixed parameter repeats the likelihood of the last search
  if (p.searchMin != p.searchMax) {
    // Log-uniform parameters are searched in log10 units: a range of 0.001 to 1000 becomes -3 to
    // 3. lo, hi, x0 and search.xmin are all on that scale, p's fields never are.
    const bool logScale = p.logUniform;
    const double lo = logScale ? std::log10(p.searchMin) : p.searchMin;
    const double hi = logScale ? std::log10(p.searchMax) : p.searchMax;
    const double x0 = logScale ? std::log10(p.value) : p.value;
    auto minusLhood = [this, i, logScale](double t) {
      ++numEvaluations;
      // The routine minimizes, so the likelihood is negated here and again when fmin is read back.
      return -model_.lhoodForParameter(i, logScale ? powerOfTen(t) : t);
    };
    TBrentSearchResult search;
    if (brentMinimize(minusLhood, lo, hi, x0, TSimSettings::brentTOL, search) == BrentStatus::TooManyIterations) {
      reportError(out_, "Too many iterations in brent", __FILE_NAME__, __LINE__);
      return EstimationStatus::Fatal;
    }
    // Compared on the search scale; the later test against searchMin and minValue is on the
    // parameter's own scale.
    if (lo > search.xmin) {
      err_ << "\nError 1: estimate (" << search.xmin << ") is smaller than minimum value (" << lo
           << ") (a,b,d, xm): " << "\t" << search.a << "\t" << search.b << "\t" << search.d << "\t" << search.xm
           << "\n" << std::flush;
      reportError(out_, "Estimated parameters not within min-max values", __FILE_NAME__, __LINE__);
      return EstimationStatus::Fatal;
    }
    x = logScale ? powerOfTen(search.xmin) : search.xmin;
    // 10^log10(m) can round just below m (0.001 gives 0.0009999999999999994):
    // an estimate at the lower end of a log-uniform range is that end.
    if (logScale) x = std::max(x, p.searchMin);
    if (x < p.searchMin || x < p.minValue) {
      out_ << "\n (new best, min, inf,ax, bx, cx)" << x << "\t" << p.minValue << "\t" << p.searchMin << "\t" << lo
           << "\t" << x0 << "\t" << hi << "\n";
      err_ << "Error: Estimated value is smaller than predefined minimum" << std::endl;
      return EstimationStatus::Stopped;
    }
    lhood = -search.fmin;
  }

  model_.acceptParameter(i, x);
  // An unbounded parameter's upper end moves up when the estimate passes 80% of maxValue. With
  // maxValue 100 and searchWidth 90, an estimate of 85 gives 85 + 30 = 115, while 70 gives 100
  // again. maxValue and the width do not grow themselves.
  double searchMax = p.maxValue;
  if (!p.isBounded && ((p.maxValue > x && x / p.maxValue > 0.8) || p.maxValue < x))
    searchMax = x + p.searchWidth / 3.0;
  model_.setSearchInterval(i, p.searchMin, searchMax, p.searchWidth);

  if (console)
    out_ << "Brent minimization result: " << p.name << " = " << valueText(x, p.isInt)
         << " (lhood = " << fixedText(lhood, 5) << ")\n";
  // Must follow acceptParameter(), since it is the current set that is kept as best.
  if (lhood >= bestLhood) {  // ties go to the later parameter
    model_.keepCurrentAsBest();
    bestLhood = lhood;
  }
  logSearch(i, lhood);
  if (console) {
    out_ << "\nCurrent parameters:\n";
    model_.writeValues(out_, false);
    out_ << "\t(lhood=" << fixedText(lhood, 5) << ")\n\n";
  }
  lastLhood = lhood;
  return EstimationStatus::Complete;
}

// Writes one row per parameter visited, fixed ones included; std::endl flushes it, so the log can
// be followed during a long run.
void TBrentMinimization::logSearch(int i, double lhood) {
  std::ostream& log = *lhoodStream;
  log << i << "\t";
  model_.writeValues(log, false);
  log << "\t" << fixedText(lhood, 5) << std::endl;
}

EstimationStatus TBrentMinimization::writeResults(std::string const& genericName, bool console,
                                                  bool monoSitesAtEntry) {
  // The last cycle has already added its step, so the cap is applied again; the final evaluation
  // may use more simulations than the last cycle did.
  numSimulations = std::min(numSimulations, maxNumSimulations);
  model_.setNumSimulations(numSimulations);
  model_.restoreBest();
  std::vector<std::pair<std::string, std::string>> files;
  files.emplace_back(genericName + "_maxL.par", model_.modelText());

  // A last evaluation at the best values leaves their expected SFS behind,
  // which the rescaling factor is computed from; its likelihood is not used.
  (void)model_.lhoodOfCurrent();
  ++numEvaluations;
  // True only if the estimation turned monomorphic sites off itself; otherwise there is no .rsf
  // file.
  if (AFS::includeMonoSites != monoSitesAtEntry) {
    const double factor = model_.rescalingFactor();
    model_.setBestRescalingFactor(factor);
    std::ostringstream rsf;
    // Default stream precision gives six significant digits: 1.23456789 is written as 1.23457.
    rsf << "Rescale_Factor\n" << factor << "\n";
    files.emplace_back(genericName + "_maxL.rsf", rsf.str());
  }
  if (console) {
    out_ << "Best lhood parameters:\n";
    model_.writeValues(out_, true);
    out_ << "\tlhood=" << fixedText(-bestLhood, 5) << "\n";
    out_ << "\n" << numEvaluations << " likelihood evaluations of " << numSimulations << " simulations\n";
  }

  std::ostringstream best;
  model_.writeHeader(best);
  best << "\n";
  model_.writeValues(best, true);
  best << "\t" << fixedText(bestLhood, 3) << "\t" << fixedText(model_.maxObsLhood(), 3) << "\n";
  files.emplace_back(genericName + ".bestlhoods", best.str());

  std::ostringstream pv;
  model_.writeSimpleParameters(pv, true);
  pv << "\n";
  model_.writeSimpleParameters(pv, false);  // no end of line: the reader takes the last line as it is
  files.emplace_back(genericName + ".pv", pv.str());

  // Put back only after the rescaling test above, which needs the changed value.
  AFS::includeMonoSites = monoSitesAtEntry;
  // The separator that closes this run in the log is written only once the result files are in
  // place.
  if (!writeFilesWhenComplete(files, err_)) return EstimationStatus::Fatal;
  *lhoodStream << "\n" << std::string(kSeparatorLength, '-') << "\n" << std::endl;
  return EstimationStatus::Complete;
}
