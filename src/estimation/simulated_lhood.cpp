/*
 * Turns a set of parameter values into a composite likelihood. A value change passes through the
 * parameter's number, its text in paramValues, the complex parameters, the model made from all
 * texts and the demes set up from it; only then are genealogies simulated and compared with the
 * observed spectra. modelReady_ records whether that chain succeeded, and a break in it gives
 * -infinity instead of a simulation. The observed spectra must be read before any likelihood,
 * rescaling factor or maximum is asked for.
 */
#include "estimation/simulated_lhood.h"

#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <sstream>

#include "coalescent/sfs_demes.h"
#include "core/errors.h"
#include "input/sim_settings.h"
#include "sfs/lhood.h"

namespace {

// Lower than every finite likelihood, so a failed set of values cannot win a comparison.
constexpr double kFailedLhood = -std::numeric_limits<double>::infinity();

}  // namespace

TSimulatedLikelihood::TSimulatedLikelihood(TSimSettings& settings, TSampleParameters& params, TDemeCollection& demes,
                                           GlobalRandom* mainRandom, TModelMaker makeModel,
                                           std::ostream& err)
    : curParams(params),
      bestParams(params),
      settings_(settings),
      demes_(demes),
      mainRandom_(mainRandom),
      makeModel_(std::move(makeModel)),
      err_(err) {
  // One text per parameter, at the parameter's own index: the simple ones first, the complex ones
  // from numSimpleParams on. The model is made from these texts, not from the numbers in
  // curParams.
  paramValues.reserve(static_cast<size_t>(curParams.numParams()));
  for (int i = 0; i < curParams.numParams(); ++i)
    paramValues.push_back(formatParameterValue(curParams[i].value, curParams[i].isInt));
}

// ---- parameters ----

int TSimulatedLikelihood::numSimpleParams() const { return curParams.numSimpleParams; }

// The result is a snapshot: changing it does not reach curParams, so a moved interval has to come
// back through setSearchInterval.
TSearchParameter TSimulatedLikelihood::parameter(int i) const {
  TParameter const& p = curParams[i];
  TSearchParameter s;
  s.name = p.name.c_str();
  s.logUniform = p.distribution == 1;
  s.isBounded = p.isBounded;
  s.isParamInRange = p.isParamInRange;
  s.isReference = p.isReference;
  s.isInt = p.isInt != 0;
  s.value = p.value;
  s.minValue = p.minValue;
  s.maxValue = p.maxValue;
  s.searchMin = p.searchMin;
  s.searchMax = p.searchMax;
  s.searchWidth = p.searchWidth;
  return s;
}

void TSimulatedLikelihood::setSearchInterval(int i, double searchMin, double searchMax, double searchWidth) {
  TParameter& p = curParams[i];
  p.searchMin = searchMin;
  p.searchMax = searchMax;
  p.searchWidth = searchWidth;
}

void TSimulatedLikelihood::updateInBetweenParamBoundaries(int i) {
  curParams[i].updateInBetweenParamBoundaries(curParams);
}

bool TSimulatedLikelihood::hasReferenceParameters() const { return TSampleParameters::isReferenceParameters; }

// Changes the number and its text only; the complex parameters and the model are stale until the
// caller updates them. For an integer parameter 12.6 is kept as 13.
void TSimulatedLikelihood::setValue(int i, double x) {
  TParameter& p = curParams[i];
  p.value = p.isInt ? std::nearbyint(x) : x;
  paramValues[static_cast<size_t>(i)] = formatParameterValue(x, p.isInt);
}

// Expects the simple values to be final, since the complex ones are computed here. An index of -1
// means that no single parameter changed, and the in-range fractions are then left as they are.
bool TSimulatedLikelihood::updateComplexParameterValues(int index) {
  if (index >= 0) {
    TParameter& p = curParams[index];
    // The fraction keeps the position between the current ends: 30 between 10 and 50 gives 0.5.
    // Equal ends give 0 rather than a division by zero.
    if (p.isParamInRange)
      p.inRangeFraction = p.maxValue == p.minValue ? 0.0 : (p.value - p.minValue) / (p.maxValue - p.minValue);
  }
  if (!curParams.computeComplexParameters()) return VLM_FAILED(false);
  // Only the complex texts are rewritten here; the callers have already written those of the
  // simple parameters.
  for (int i = curParams.numSimpleParams; i < curParams.numParams(); ++i)
    paramValues[static_cast<size_t>(i)] = formatParameterValue(curParams[i].value, curParams[i].isInt);
  return true;
}

// Used when the whole set may have changed, so every simple text is rewritten first. If the
// complex parameters fail, the model is not regenerated and modelReady_ becomes false.
bool TSimulatedLikelihood::updateAllParValuesAndParFile(TSampleParameters const& set) {
  for (int i = 0; i < set.numSimpleParams; ++i)
    paramValues[static_cast<size_t>(i)] = formatParameterValue(set[i].value, set[i].isInt);
  modelReady_ = updateComplexParameterValues(-1) && regenerateModel();
  return modelReady_;
}

// The order matters: makeModel_ refreshes the settings from the texts, and the demes are then set
// up from those settings.
bool TSimulatedLikelihood::regenerateModel() {
  if (!makeModel_(paramValues)) {
    err_ << "The model made from the current parameter values cannot be read\n";
    return VLM_FAILED(false);
  }
  if (!setupDemeCollectionFromSettings(demes_, settings_, mainRandom_)) {
    err_ << "The demes of the model made from the current parameter values cannot be set up\n";
    return VLM_FAILED(false);
  }
  return true;
}

// ---- likelihoods ----

bool TSimulatedLikelihood::createSpectra() {
  // The containers are made once and reused, as each simulation resets them before adding. A
  // failed creation leaves the flag false, so the next call tries again.
  if (spectraCreated_) return true;
  spectraCreated_ = expected.create(sfsDemesOf(demes_));
  return spectraCreated_;
}

bool TSimulatedLikelihood::readObservedSFS(std::unique_ptr<std::ofstream>& lhoodLog) {
  const TSFSDemes sfsDemes = sfsDemesOf(demes_);
  // Done before any file is read, so a failure here leaves lhoodLog untouched.
  if (!createSpectra()) return VLM_FAILED(false);
  std::ostringstream columns;
  curParams.writeParameters(0, columns, true, true);
  const std::string generic = settings_.genericName.c_str();
  return ::readObservedSFS(sfsDemes, generic, true, true, obsSFS, lhoodLog, columns.str(), generic + ".brent_lhoods");
}

double TSimulatedLikelihood::lhoodOfCurrent() {
  if (!updateAllParValuesAndParFile(curParams)) return kFailedLhood;
  return computeLhoodBySimulationNoRec(false);
}

// The parameter stays at x afterwards, even when the likelihood is poor. The caller has to follow
// a search with acceptParameter or restoreBest.
double TSimulatedLikelihood::lhoodForParameter(int i, double x) {
  curParamIndex = i;
  setValue(i, x);
  modelReady_ = updateComplexParameterValues(i) && regenerateModel();
  return lhoodOfModel();
}

// Needed even after a search that tried x, because the last point evaluated is not always the best
// one. It runs the same steps as lhoodForParameter without simulating, and a failure shows only in
// modelReady_.
void TSimulatedLikelihood::acceptParameter(int i, double x) {
  setValue(i, x);
  modelReady_ = updateComplexParameterValues(i) && regenerateModel();
}

// Copying the set does not change paramValues or the demes, so texts and model are rebuilt from
// the best values as well.
void TSimulatedLikelihood::restoreBest() {
  curParams = bestParams;
  (void)updateAllParValuesAndParFile(bestParams);
}

double TSimulatedLikelihood::lhoodOfModel() {
  if (!modelReady_) {
    err_ << "Likelihood of this set of parameter values taken as -inf\n";
    return kFailedLhood;
  }
  return computeLhoodBySimulationNoRec(false);
}

bool TSimulatedLikelihood::generateSFSPerSimulationNoRec(int numSims) {
  if (!createSpectra()) return VLM_FAILED(false);
  return simulation.generateSFSPerSimulationVer2(settings_, demes_, numSims, expected, err_) == 1;
}

// Works on the model as it stands and does not look at modelReady_; callers check that first. Each
// call simulates numSimulations new genealogies, so repeated calls with the same values can
// differ.
double TSimulatedLikelihood::computeLhoodBySimulationNoRec(bool printTime) {
  timeval start{};
  if (printTime) gettimeofday(&start, nullptr);
  if (!obsSFS) {
    err_ << "No observed SFS to compute a likelihood with\n";
    return VLM_FAILED(kFailedLhood);
  }
  if (!generateSFSPerSimulationNoRec(numSimulations)) {
    err_ << "Likelihood of this set of parameter values taken as -inf\n";
    return kFailedLhood;
  }
  if (printTime) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.7f", timeProgramGCC(start));
    std::cout << "\nExpected SFS computation time: " << seconds << " seconds\n" << "\n";
  }
  // Set on every evaluation, because the regenerated model may carry another mutation rate. It has
  // to precede the likelihood calls below.
  AFS::mutRate = settings_.chromStructures[0].blocks[0].mutRate;
  // The containers have just been refilled with new sums, so the flag is raised again on each one
  // that exists.
  for (AFS* container : expected.containers())
    if (container) container->needsRelativeValues = true;
  // A stream without a buffer is in a failed state and drops whatever is written to it.
  std::ostream silent(nullptr);  // the likelihood columns are not logged during the estimation
  if (TSimSettings::isMultiSFS)
    return computeLHoodsFromMultiSFS(silent, false, *obsSFS, expected.expMultiMAF.get(), expected.expMultiDAF.get());
  return computeLHoodsFromAFS(silent, false, *obsSFS, expected.expMAF.get(), expected.expDAF.get());
}

// Takes the derived-allele spectrum when it is computed and observed, otherwise the minor-allele
// one, using the first observed spectrum of that kind. With neither, 1.0 leaves the scale
// unchanged. It reads the expected spectra as the last simulation left them, so another evaluation
// in between would change the answer.
double TSimulatedLikelihood::rescalingFactor() {
  if (TSimSettings::isMultiSFS) {
    if (TSimSettings::compDAF && expected.expMultiDAF && !obsSFS->obsMultiDAF.empty())
      return expected.expMultiDAF->computeRescaleFactorFromMultiSFS(obsSFS->obsMultiDAF[0]);
    if (expected.expMultiMAF && !obsSFS->obsMultiMAF.empty())
      return expected.expMultiMAF->computeRescaleFactorFromMultiSFS(obsSFS->obsMultiMAF[0]);
    return 1.0;
  }
  if (TSimSettings::compDAF && expected.expDAF && !obsSFS->obsDAF.empty())
    return expected.expDAF->computeRescaleFactorFromAFS(obsSFS->obsDAF[0]);
  if (expected.expMAF && !obsSFS->obsMAF.empty()) return expected.expMAF->computeRescaleFactorFromAFS(obsSFS->obsMAF[0]);
  return 1.0;
}

double TSimulatedLikelihood::maxObsLhood() { return computeMaxObsLhood(*obsSFS); }

// ---- writers ----

void TSimulatedLikelihood::writeValues(std::ostream& os, bool best) const {
  (best ? bestParams : curParams).writeParameters(-1, os, false, false);
}

void TSimulatedLikelihood::writeHeader(std::ostream& os) const { bestParams.writeParameters(-1, os, true, true); }

void TSimulatedLikelihood::writeSimpleParameters(std::ostream& os, bool header) const {
  bestParams.writeAllSimpleParameters(os, header);
}

// The length is passed explicitly, so the copy does not depend on a terminating zero.
std::string TSimulatedLikelihood::modelText() const {
  return std::string(settings_.parFileText.c_str(), static_cast<size_t>(settings_.parFileText.len()));
}

EstimationStatus performBrenMinimization(TSimSettings& settings, TDemeCollection& demes, GlobalRandom* mainRandom,
                                         TBrentRequest const& request, std::unique_ptr<std::ofstream>& lhoodFile,
                                         std::ostream& out, std::ostream& err) {
  TParamValues values;
  // The lambda holds settings and values by reference, so both must outlive the model; values is
  // declared before it for that reason. Flushing first keeps texts of the previous call out, and
  // adding in index order keeps each text at its parameter's position.
  auto makeModel = [&settings, &values](std::vector<my_string> const& texts) {
    values.Flush();
    for (my_string const& text : texts) values.Add(text);
    return settings.createParFileFromTemplateFileNew(values, false);
  };
  TSimulatedLikelihood model(settings, settings.sampleParameters, demes, mainRandom, makeModel, err);
  TBrentMinimization brent(model, out, err);
  // Both counts start at 0 in TBrentMinimization and must be set before run, as the expected SFS
  // needs at least one simulation.
  brent.numSimulations = request.numSims;
  brent.maxNumSimulations = request.maxNumSims;
  return brent.run(request.minNumLoops, request.numLoops, settings.genericName.c_str(), lhoodFile);
}
