// Conditional maximisation of the composite likelihood by Brent cycles.
//
// In each cycle every simple parameter in turn is optimised by a Brent search
// while the others keep their current values. The cycles see the model only
// through TEstimationModel: the parameter sets, the regeneration of the model
// from the template and the likelihood by simulation live behind it, so the
// cycles can be driven by a deterministic likelihood in tests.
//
// Results go to the output folder (the caller's working folder): the
// likelihood log (one line per search, flushed, so it is complete up to any
// failure), and at the end ".bestlhoods", ".pv", "_maxL.par" and, when
// monomorphic sites were dropped, "_maxL.rsf". These are written under
// temporary names and renamed only when all of them are complete.
#pragma once

#include <fstream>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "estimation/brent_search.h"

// The fields of one simple parameter of the current set that a search reads.
struct TSearchParameter {
  std::string name;
  bool logUniform = false;      // searched on the log10 scale
  bool isBounded = false;       // the upper end never moves past maxValue
  bool isParamInRange = false;  // ends follow the current values of other parameters
  bool isReference = false;     // fixed once monomorphic sites are dropped
  bool isInt = false;
  double value = 0.0;
  double minValue = 0.0;
  double maxValue = 0.0;
  double searchMin = 0.0;  // current search interval (value scale)
  double searchMax = 0.0;
  double searchWidth = 0.0;  // width of the interval at the start of the estimation
};

// The model whose likelihood the cycles maximise. Likelihoods are composite
// log10 likelihoods; an evaluation that failed (a genealogy that could not be
// built) returns -infinity after its message, so that it is never the best.
class TEstimationModel {
public:
  virtual ~TEstimationModel() = default;

  // ---- parameters of the current set ----
  virtual int numSimpleParams() const = 0;
  virtual TSearchParameter parameter(int i) const = 0;
  virtual void setSearchInterval(int i, double searchMin, double searchMax, double searchWidth) = 0;
  // Ends of a paraminrange parameter from the current values of its bound
  // parameters; its search interval becomes those ends.
  virtual void updateInBetweenParamBoundaries(int i) = 0;
  virtual bool hasReferenceParameters() const = 0;

  // ---- likelihoods ----
  // Reads the observed spectra (from the folder above the output folder) and
  // writes the header line of the likelihood log (open). False after a message.
  [[nodiscard]] virtual bool readObservedSFS(std::unique_ptr<std::ofstream>& lhoodLog) = 0;
  virtual void setNumSimulations(int numSims) = 0;
  // Likelihood of the model of the current set.
  virtual double lhoodOfCurrent() = 0;
  // Parameter i of the current set becomes x (unrounded), the model is
  // regenerated and its likelihood returned.
  virtual double lhoodForParameter(int i, double x) = 0;
  // Parameter i of the current set becomes x for good: value text, complex
  // parameters and model text follow.
  virtual void acceptParameter(int i, double x) = 0;
  virtual void keepCurrentAsBest() = 0;
  // The current set becomes a copy of the best one, model text included.
  virtual void restoreBest() = 0;
  // Factor that makes the expected SFS of the last evaluation predict the
  // observed number of polymorphic sites.
  virtual double rescalingFactor() = 0;
  virtual void setBestRescalingFactor(double factor) = 0;
  // Largest likelihood the observed spectra allow.
  virtual double maxObsLhood() = 0;

  // ---- writers (no end of line) ----
  // Values of the output parameters, tab-separated, with the rescaling factor
  // when a reference parameter exists; of the best set or of the current one.
  virtual void writeValues(std::ostream& os, bool best) const = 0;
  // Names of the output parameters (and "Rescaling_Factor"), then
  // "\tMaxEstLhood\tMaxObsLhood".
  virtual void writeHeader(std::ostream& os) const = 0;
  // Every simple parameter of the best set: names or values, tab-separated.
  virtual void writeSimpleParameters(std::ostream& os, bool header) const = 0;
  // The model text of the current set.
  virtual std::string modelText() const = 0;
};

enum class EstimationStatus {
  Complete,  // result files written
  Stopped,   // an estimate fell below its minimum: no result file, the run may go on
  Fatal      // the run ends with exit code 1 (the message has been written)
};

class TBrentMinimization {
public:
  // Number of expected-SFS computations started so far in the run; the
  // expected containers are created while it is 0 and only zeroed afterwards.
  static int curEstimationNumber;

  int curParamIndex = -1;
  int numSimulations = 0;     // genealogies per likelihood evaluation
  int maxNumSimulations = 0;  // its upper limit
  std::ostream* lhoodStream = nullptr;  // NOT OWNED: the likelihood log, header already written
  bool logLhoods = true;  // every evaluation also logs its values; cleared by the estimation
  double bestLhood = 0.0;
  int numEvaluations = 0;  // likelihood evaluations of this estimation

  TBrentMinimization(TEstimationModel& model, std::ostream& out, std::ostream& err)
      : model_(model), out_(out), err_(err) {}

  // The estimation from the current values of the model, inside the output
  // folder genericName (created when missing): the observed spectra, the
  // initial likelihood, numLoops cycles (the last numLoops - minNumLoops
  // without monomorphic sites and with the reference parameters fixed, when
  // such parameters exist), then the result files genericName +
  // ".bestlhoods", ".pv", "_maxL.par" and "_maxL.rsf". The likelihood log
  // belongs to the caller: opened (genericName + ".brent_lhoods") when
  // lhoodFile is empty, appended to by later estimations of the run.
  // On every return the working folder, consoleOutput and
  // AFS::includeMonoSites have their values at entry.
  [[nodiscard]] EstimationStatus run(int minNumLoops, int numLoops, std::string const& genericName,
                                     std::unique_ptr<std::ofstream>& lhoodFile);

private:
  [[nodiscard]] EstimationStatus estimate(int minNumLoops, int numLoops, std::string const& genericName);
  [[nodiscard]] EstimationStatus searchParameter(int i, double& lastLhood, bool console);
  [[nodiscard]] EstimationStatus writeResults(std::string const& genericName, bool console, bool monoSitesAtEntry);
  void logSearch(int i, double lhood);

  TEstimationModel& model_;
  std::ostream& out_;
  std::ostream& err_;
};

// Writes every (name, text) pair under name + ".part", then renames them all.
// When one cannot be written, every temporary file is removed, no final name
// is touched, and "Unable to write file \"<name>\" (<reason>)" goes to err.
[[nodiscard]] bool writeFilesWhenComplete(std::vector<std::pair<std::string, std::string>> const& files,
                                          std::ostream& err);
