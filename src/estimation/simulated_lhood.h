// The composite likelihood of a template model's parameters, each evaluation
// estimating the expected SFS by simulation.
//
// One evaluation: the candidate values become value texts ("%.0f" for integer
// parameters, "%.15e" otherwise), the complex parameters are recomputed, the
// template is filled in memory and the model read from that text, the deme
// collection is set up from it, numSimulations genealogies are simulated in
// batches (batch b on ranGenArray[b], the batches' spectra summed in batch
// order on the calling thread) and the expected spectra are compared with the
// observed ones. The per-batch working state is made once per estimation and
// reset at every evaluation.
//
// An evaluation that fails (a candidate whose equations give no finite value,
// a model that cannot be read, a genealogy that cannot be completed) returns
// -infinity after its message: it can never be the best.
#pragma once

#include <fstream>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "coalescent/deme_collection.h"
#include "coalescent/expected_sfs.h"
#include "estimation/brent_minimization.h"
#include "estimation/expected_sfs.h"
#include "parameters/parameters.h"
#include "sfs/obs_afs.h"

class GlobalRandom;
class TSimSettings;

// Fills the template with one value text per parameter (in parameter order)
// into the settings' model text and reads the model from it; false after a
// message.
using TModelMaker = std::function<bool(std::vector<my_string> const& valueTexts)>;

class TSimulatedLikelihood final : public TEstimationModel {
public:
  // settings: the iteration's settings, model read; params: its parameter set
  // (the current set, updated in place); demes: its deme collection;
  // mainRandom: the main flow's generator (the collection's own; the batches
  // draw from ranGenArray).
  TSimulatedLikelihood(TSimSettings& settings, TSampleParameters& params, TDemeCollection& demes,
                       GlobalRandom* mainRandom, TModelMaker makeModel, std::ostream& err);

  int curParamIndex = -1;
  int numSimulations = 0;              // genealogies per evaluation
  TSampleParameters& curParams;        // NOT OWNED: the settings' set
  TSampleParameters bestParams;
  std::vector<my_string> paramValues;  // value text of every parameter, in parameter order
  std::unique_ptr<TObsAFS> obsSFS;     // OWNED: read at the start of the estimation
  TExpectedSpectra expected;           // spectra of the last evaluation, summed over its batches
  TExpectedSFSSimulation simulation;   // the batches' working state, kept for the whole estimation

  // Composite log10 likelihood of the current model (the DAF likelihood when
  // both -d and -m are given); -infinity when the simulation failed.
  double computeLhoodBySimulationNoRec(bool printTime);
  // The expected spectra of the current model over numSims genealogies, into
  // expected. Returns false after a message.
  [[nodiscard]] bool generateSFSPerSimulationNoRec(int numSims);
  // inRangeFraction of parameter index (-1: none) from its value, then every
  // complex parameter and its value text. False after a message when an
  // equation gives no finite value.
  [[nodiscard]] bool updateComplexParameterValues(int index);
  // Value texts of set's simple parameters, complex parameters, model.
  [[nodiscard]] bool updateAllParValuesAndParFile(TSampleParameters const& set);

  // ---- TEstimationModel ----
  int numSimpleParams() const override;
  TSearchParameter parameter(int i) const override;
  void setSearchInterval(int i, double searchMin, double searchMax, double searchWidth) override;
  void updateInBetweenParamBoundaries(int i) override;
  bool hasReferenceParameters() const override;
  [[nodiscard]] bool readObservedSFS(std::unique_ptr<std::ofstream>& lhoodLog) override;
  void setNumSimulations(int numSims) override { numSimulations = numSims; }
  double lhoodOfCurrent() override;
  double lhoodForParameter(int i, double x) override;
  void acceptParameter(int i, double x) override;
  void keepCurrentAsBest() override { bestParams = curParams; }
  void restoreBest() override;
  double rescalingFactor() override;
  void setBestRescalingFactor(double factor) override { bestParams.rescalingFactor = factor; }
  double maxObsLhood() override;
  void writeValues(std::ostream& os, bool best) const override;
  void writeHeader(std::ostream& os) const override;
  void writeSimpleParameters(std::ostream& os, bool header) const override;
  std::string modelText() const override;

private:
  // The value of parameter i as its text and as the set holds it (integer
  // parameters rounded, so that complex parameters see what the model gets).
  void setValue(int i, double x);
  // Model text, model read and deme collection from paramValues. False after a message.
  [[nodiscard]] bool regenerateModel();
  double lhoodOfModel();
  // The expected containers for the model's samples, once. False after a message.
  [[nodiscard]] bool createSpectra();

  TSimSettings& settings_;
  TDemeCollection& demes_;
  GlobalRandom* mainRandom_;
  TModelMaker makeModel_;
  std::ostream& err_;
  bool modelReady_ = true;  // the last regeneration succeeded
  bool spectraCreated_ = false;
};

// What one estimation (-M) is asked for.
struct TBrentRequest {
  int numSims = 0;      // genealogies per evaluation (-n)
  int maxNumSims = 0;   // their upper limit
  int minNumLoops = 0;  // cycles with monomorphic sites and reference parameters (-l)
  int numLoops = 0;     // cycles (-L)
};

// The estimation of one iteration of a template run with an estimation file:
// the iteration's settings (model read from the template, parameters of the
// estimation file) and deme collection, results in the output folder named
// after the model. lhoodFile is the run's likelihood log, opened by the first
// estimation of the run.
[[nodiscard]] EstimationStatus performBrenMinimization(TSimSettings& settings, TDemeCollection& demes,
                                                       GlobalRandom* mainRandom, TBrentRequest const& request,
                                                       std::unique_ptr<std::ofstream>& lhoodFile, std::ostream& out,
                                                       std::ostream& err);
