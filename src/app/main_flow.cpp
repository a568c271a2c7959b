#include "app/main_flow.h"

#include "app/expected_sfs_mode.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <ostream>
#include <string>

#include "coalescent/deme_collection.h"
#include "core/errors.h"
#include "core/interrupt.h"
#include "core/messages.h"
#include "core/random.h"
#include "estimation/simulated_lhood.h"
#include "input/sim_settings.h"
#include "output/data_simulation.h"
#include "output/output_file.h"
#include "output/tree_files.h"
#include "sfs/afs.h"

char strTime[80] = "";

namespace {

constexpr char const* kSeedFileName = "seed.txt";
constexpr char const* kProgramGeneration = "2";

// The batch generators exist from seeding to the end of the run, whatever way
// the run ends; an in-process caller can start another run afterwards.
struct TBatchGeneratorsGuard {
  ~TBatchGeneratorsGuard() { destroyBatchGenerators(); }
};

// The static arrays and the model echo of one iteration are released however
// the iteration ends.
struct TIterationGuard {
  ~TIterationGuard() {
    cleanStaticArrays();
    if (TavSimulConditions.is_open()) TavSimulConditions.close();
  }
};

void noteStartTimeAndFolder(char* currentFolder, size_t size) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  if (std::strftime(strTime, sizeof strTime, "%d/%m/20%y at %H:%M:%S", &local) == 0) strTime[0] = '\0';
  if (getcwd(currentFolder, size) == nullptr) currentFolder[0] = '\0';
}

// The absolute value of the given seed, or one taken from the clock and the
// process id.
long chooseSeed(RunOptions const& run) {
  timeval now{};
  gettimeofday(&now, nullptr);
  const long pid = static_cast<long>(getpid());
  if (run.seedGiven) return normalizeSeed(run.seed);
  return (pid ^ static_cast<long>(now.tv_sec) ^ static_cast<long>(now.tv_usec)) % 1000000;
}

// SNP ascertainment needs SNP, FREQ or DNA data without recombination; anything
// else switches it off and the run goes on.
void checkAscertainment(TSimSettings const& settings, std::ostream& err) {
  if (!TSimSettings::SNPascertainment) return;
  if (settings.numChromStructures < 1 || settings.chromStructures[0].numBlocks < 1) return;
  TChromStructure const& structure = settings.chromStructures[0];
  const int dataType = structure.blocks[0].dataType;
  if (dataType == SNP && structure.totalRecRate != 0) {
    err << "\nImpossible to generate ascertained SNPs with recombination\n";
    TSimSettings::SNPascertainment = false;
  } else if (dataType != SNP && dataType != FREQ && dataType != DNA) {
    err << "\nImpossible to generate ascertained data for non-SNP or non-DNA data types\n";
    TSimSettings::SNPascertainment = false;
  }
}

enum class RunMode { SimulateData, ExpectedSFS, EstimateParameters };

RunMode chooseMode(TSimSettings const& settings, RunOptions const& run) {
  if (settings.modelDataType != FREQ) return RunMode::SimulateData;
  return run.maxLhood ? RunMode::EstimateParameters : RunMode::ExpectedSFS;
}

// An empty handler is a mode this build lacks: say so instead of pretending.
bool modeAvailable(RunMode mode, TRunModes const& modes, std::ostream& err) {
  switch (mode) {
    case RunMode::SimulateData:
      if (modes.simulateData) return true;
      err << "Data simulation is not available in this build yet\n";
      return false;
    case RunMode::ExpectedSFS:
      if (modes.expectedSFS && modes.readObservedSFS) return true;
      err << "Expected SFS computation is not available in this build yet\n";
      return false;
    case RunMode::EstimateParameters:
      if (modes.estimateParameters) return true;
      err << "Parameter estimation is not available in this build yet\n";
      return false;
  }
  return false;
}

char const* threadWord(int threads) { return threads < 2 ? " thread" : " threads"; }

void announceGenealogies(TIteration const& it, std::ostream& out) {
  const long long genealogies =
      static_cast<long long>(it.options->numSims) * static_cast<long long>(it.settings->numChromosomes);
  out << "\nvelmora" << kProgramGeneration << " is building " << genealogies << " genealogies ...\n";
  TavSimulConditions << "\n" << "\nRandom generator initialized with : " << it.seed << "\n";
}

// Template mode: the template's names, the estimation or definition file, the
// iteration count and the scan for a FREQ block. False after a message.
bool prepareTemplateRun(TSimSettings& master, RunOptions const& run, std::ostream& err) {
  master.tplFileName = run.tplFileName;
  master.resolveTemplatePath();  // before anything changes the working folder
  master.parFileName = master.genParFileName;
  if (run.hasEstFile) {
    master.numIterations = run.numEstimations;
    if (!master.readEstimationFile(run.estFileName)) {
      err << "Problems in reading estimation file \"" << run.estFileName << "\", aborting computations\n"
          << "\n";
      return false;
    }
  }
  if (run.hasDefFile && !master.readDefinitionFile(run.defFileName, run.tplFileName, run.defSimpleParamsOnly)) {
    err << "Problems in reading definition file \"" << run.defFileName << "\", aborting computations\n"
        << "\n";
    return false;
  }
  TDemeCollection::isFreqDataType = TSimSettings::scanTplFile(master.tplFilePath.c_str());
  return true;
}

// What an iteration's settings receive from the master in the template mode.
void copyTemplateState(TSimSettings const& master, TSimSettings& settings) {
  settings.tplFilePath = master.tplFilePath;
  settings.genParFileName = master.genParFileName;
  settings.sampleParameters = master.sampleParameters;
  settings.paramNames = master.paramNames;
  settings.numParamNames = master.numParamNames;
  settings.paramValueSets = master.paramValueSets;
  settings.paramValueSets.ownsItems = true;
  settings.tplText = master.tplText;
  settings.parFileText = master.parFileText;
}

// The model written from the template goes into the output folder as
// generic_<i+1>.par.
bool moveGeneratedModel(TSimSettings const& settings, int i, std::ostream& err) {
  char target[4200];
  std::snprintf(target, sizeof target, "./%s%s_%i.par", TSimSettings::workingDirectory, settings.genericName.c_str(),
                i + 1);
  if (std::rename(settings.genParFileName.c_str(), target) != 0) {
    err << "Unable to move the model file \"" << settings.genParFileName << "\" to \"" << target << "\"\n";
    return false;
  }
  return true;
}

// One line of the ".params" table; the header comes with the first line.
bool appendParameterTableLine(std::ofstream& table, RunOptions const& run, TSimSettings const& settings, int i,
                              std::ostream& err) {
  if (!table.is_open()) {
    table.open(run.paramTableFileName.c_str(), std::ios::out | std::ios::trunc);
    if (!table) {
      err << "Unable to write file \"" << run.paramTableFileName << "\"\n";
      return false;
    }
    settings.sampleParameters.writeParameters(i + 1, table, true, false);
    table << "\n";
  }
  settings.sampleParameters.writeParameters(i + 1, table, false, false);
  table << "\n";
  table.flush();
  if (!table) {
    err << "Unable to write file \"" << run.paramTableFileName << "\"\n";
    return false;
  }
  return true;
}

}  // namespace

std::string formatElapsed(timeval const& start) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", timeProgramGCC(start));
  return text;
}

bool writeLhoodObsTable(char const* path, size_t numValuesPerArray, std::vector<double> const& mafLhoods,
                        std::vector<double> const& dafLhoods, std::ostream& err) {
  TTextFile table;
  if (!table.open(path, err)) return false;
  table << "NumCoalSims\tNumObs";
  if (!mafLhoods.empty())
    for (size_t k = 1; k <= numValuesPerArray; ++k) table << "\tMAFLHood_" << static_cast<long long>(k);
  if (!dafLhoods.empty())
    for (size_t k = 1; k <= numValuesPerArray; ++k) table << "\tDAFLHood_" << static_cast<long long>(k);
  table << "\n" << "1\t" << static_cast<long long>(numValuesPerArray);
  char value[64];
  for (std::vector<double> const* values : {&mafLhoods, &dafLhoods}) {
    for (double v : *values) {
      std::snprintf(value, sizeof value, "\t%.5f", v);
      table << value;
    }
  }
  table << "\n";
  return table.commit(err);
}

void cleanStaticArrays() {
  TDemeCollection::freeStaticArrays();
  delete[] TSimSettings::sfsPools;
  TSimSettings::sfsPools = nullptr;
  TSimSettings::numSfsPoolEntries = 0;
  // The site lists of a replicate belong to the data driver and go with it.
}

// Data simulation: the replicate driver writes the data sets of the iteration.
// A failure (a genealogy that cannot be built, a file that cannot be written)
// ends the run with exit code 1; the driver has removed the unfinished files.
static ModeStatus simulateDataSets(TIteration& it, std::ostream& out, std::ostream& err) {
  TDataSimulation simulation(*it.settings, *it.demes, *it.mainRandom, out, err);
  TDataSimulationRequest request;
  request.numSims = it.options->numSims;
  request.genotypic = it.options->genotypic ? 1 : 0;
  request.phased = it.options->phased ? 1 : 0;
  request.startTime = strTime;
  request.tvbList = it.tavBatchFile;
  request.tvbFileName = it.settings->tavBatchFileName.c_str();
  request.numBoot = it.options->numBoot;
  request.jobFolders = it.options->jobs;
  request.mafLhoods = it.mafLhoods.empty() ? nullptr : &it.mafLhoods;
  request.dafLhoods = it.dafLhoods.empty() ? nullptr : &it.dafLhoods;
  // The driver stops at the next chromosome when asked to by a signal.
  TInterruptGuard interrupts;
  if (simulation.generateDataPerSimulation(request) == 1) {
    it.lhoodsReported = simulation.sfsWritten();
    return ModeStatus::Done;
  }
  return interruptSignal() != 0 ? ModeStatus::Interrupted : ModeStatus::Failed;
}

// Parameter estimation (-M): the composite likelihood of the observed spectra
// maximised by Brent cycles. An estimation that ends early ends the run with
// exit code 1; its likelihood log is complete up to that point.
static ModeStatus estimateParameters(TIteration& it, std::ostream& out, std::ostream& err) {
  TBrentRequest request;
  request.numSims = it.options->numSims;
  request.maxNumSims = it.options->numSims;
  request.minNumLoops = it.options->minNumLoops;
  request.numLoops = it.options->numLoops;
  const EstimationStatus status =
      performBrenMinimization(*it.settings, *it.demes, it.mainRandom, request, *it.estimationLog, out, err);
  return status == EstimationStatus::Complete ? ModeStatus::Done : ModeStatus::Failed;
}

TRunModes availableRunModes() {
  TRunModes modes;
  modes.simulateData = simulateDataSets;
  addExpectedSFSMode(modes);
  modes.estimateParameters = estimateParameters;
  return modes;
}

int runVelmora(int argc, char** argv, std::ostream& out, std::ostream& err, TRunModes const& modes) {
  // ---- start-up ----
  char currentFolder[1000];
  noteStartTimeAndFolder(currentFolder, 999);
  timeval start{};
  gettimeofday(&start, nullptr);

  // The engines report to the run's streams, whatever thread they run on.
  TMessageSink messages(out, err);
  RunOptions run;
  TCommandLine replay;  // the replayed argument vector lives until the end of the run
  const OptionStatus status = parseCommandLine(argc, argv, currentFolder, run, replay, out, err);
  if (status != OptionStatus::Continue) return exitCodeOf(status);

  TSimSettings master;
  if (run.initValuesGiven) master.initValuesFileName = run.initValuesFileName;
  master.parFileName = run.parFileName;

  // ---- iteration count and template preparation ----
  if (run.isTemplate) {
    if (!prepareTemplateRun(master, run, err)) return 1;
  } else {
    master.numIterations = run.repetitions >= 2 ? run.repetitions : 1;
  }

  // ---- seeding ----
  const long seed = chooseSeed(run);
  GlobalRandom::initializeLookUpTables();
  auto mainRandom = std::make_unique<GlobalRandom>();
  mainRandom->InitializeGeneratorLazily(seed);  // a data run may never draw from it
  TBatchGeneratorsGuard batchGeneratorsGuard;
  TRunOutputFilesGuard runOutputFilesGuard;  // tree and MRCA files of a run that stops early
  createBatchGenerators(seed, TSimSettings::numBatches);
  if (!rewriteSmallFile(kSeedFileName, "Random generator seed :" + std::to_string(seed) + "\n")) {
    // The seed is what reproduces the run: a run without it must not look complete.
    err << "Unable to write file \"" << kSeedFileName << "\"\n";
    return 1;
  }
  out << "\nRandom generator seed : " << seed << "\n";

  // ---- iterations ----
  std::ofstream paramTable;  // the ".params" table of a template run with an estimation file
  std::unique_ptr<std::ofstream> estimationLog;  // the ".brent_lhoods" log shared by the estimations of the run
  for (int i = 0; i < master.numIterations; ++i) {
    TIterationGuard iterationGuard;
    TSimSettings settings;
    settings.parFileName = master.parFileName;
    settings.tplFileName = master.tplFileName;
    settings.initValuesFileName = master.initValuesFileName;
    settings.numIterations = master.numIterations;
    copyTemplateState(master, settings);
    settings.ranGen = mainRandom.get();

    if (!settings.readInputFiles(run.isTemplate, run.hasEstFile && !run.hasDefFile, master.parFileName,
                                 master.tplFileName, i)) {
      err << "Unable to read input files. Exit program.\n";
      return 1;
    }
    if (TSimSettings::isPopGrowthInParFile)
      out << "\nPopulation growth detected in input file\n";
    else
      out << "\nNo population growth detected in input file\n";

    TDemeCollection demes;
    demes.messages = &messages;
    if (!setupDemeCollectionFromSettings(demes, settings, mainRandom.get())) return 1;

    checkAscertainment(settings, err);

    const RunMode mode = chooseMode(settings, run);
    if (!modeAvailable(mode, modes, err)) return 1;
    // Run-wide: set for every iteration, so that nothing of an earlier run in the same process stays.
    TDemeCollection::isFreqDataType = mode != RunMode::SimulateData;

    TIteration iteration;
    iteration.index = i;
    iteration.numIterations = master.numIterations;
    iteration.settings = &settings;
    iteration.demes = &demes;
    iteration.options = &run;
    iteration.mainRandom = mainRandom.get();
    iteration.seed = seed;
    iteration.estimationLog = &estimationLog;

    // The tree files are checked before any other output of the iteration is begun.
    if (TSimSettings::outputTree && !writePAUPHeader(settings, err)) return 1;

    std::ofstream tavBatchFile;
    if (mode == RunMode::SimulateData && TSimSettings::OUTPUT_TAVRIN) {
      tavBatchFile.open(settings.tavBatchFileName.c_str(), std::ios::trunc);
      iteration.tavBatchFile = &tavBatchFile;
    }
    if (run.isTemplate && (run.hasEstFile || run.hasDefFile) && settings.modelDataType != FREQ &&
        !moveGeneratedModel(settings, i, err))
      return 1;

    AFS::numDemes = TSimSettings::computePooledSFS ? 1 : settings.numDemes;
    if (TSimSettings::computePooledSFS) AFS::numSFSPools = 1;
    // Otherwise the spectrum writers count the model's pools (getSFSPoolSizes),
    // and each mode makes its own spectra.

    if (mode == RunMode::EstimateParameters) {
      if (i == 0)
        out << "\nEstimating model parameters using " << TSimSettings::numBatches << " batches and "
            << TSimSettings::numThreads << threadWord(TSimSettings::numThreads) << "\n";
      if (modes.estimateParameters(iteration, out, err) == ModeStatus::Failed) return 1;
      continue;  // no timing line and no end-of-iteration steps for an estimation
    }

    if (mode == RunMode::ExpectedSFS) {
      if (modes.readObservedSFS(iteration, out, err) != ModeStatus::Done) {
        err << "Unable to read observed SFS, quitting program\n";
        return 1;
      }
      announceGenealogies(iteration, out);
      if (i == 0)
        out << "\nComputing expected SFS using " << TSimSettings::numBatches << " batches and "
            << TSimSettings::numThreads << " threads.\n\n";
      if (modes.expectedSFS(iteration, out, err) == ModeStatus::Failed) return 1;
    } else {
      announceGenealogies(iteration, out);
      const size_t values = (static_cast<size_t>(run.numBoot) + 1) * static_cast<size_t>(run.numSims);
      try {
        if (TSimSettings::compMAF) iteration.mafLhoods.assign(values, 0.0);
        if (TSimSettings::compDAF) iteration.dafLhoods.assign(values, 0.0);
      } catch (std::bad_alloc const&) {
        err << "Not enough memory for the likelihoods of " << values << " simulated data sets\n";
        return 1;
      }
      if (i == 0)
        out << "\nSimulating " << settings.numChromosomes << " independent chromosomes using "
            << TSimSettings::numBatches << " batches and " << TSimSettings::numThreads << " threads.\n\n";
      const ModeStatus result = modes.simulateData(iteration, out, err);
      if (result == ModeStatus::Failed) return 1;
      if (result == ModeStatus::Interrupted) {
        const int sig = interruptSignal();
        err << "\nRun interrupted by " << interruptSignalName(sig)
            << ": the complete projects are kept and listed in the batch file, the unfinished files removed\n";
        return interruptExitCode(sig);
      }
      if (result == ModeStatus::LastIteration) break;
      if (iteration.lhoodsReported && (!iteration.mafLhoods.empty() || !iteration.dafLhoods.empty())) {
        const my_string path = settings.genericName + "/" + settings.genericName + ".lhoodObs";
        if (!writeLhoodObsTable(path.c_str(), values, iteration.mafLhoods, iteration.dafLhoods, err)) return 1;
      }
      if (run.isTemplate && run.hasEstFile && !run.hasDefFile && !appendParameterTableLine(paramTable, run, settings, i, err)) return 1;
    }

    // ---- end of iteration ----
    if (TSimSettings::outputTree && !writePAUPTreeFooter(err)) return 1;
    const std::string seconds = formatElapsed(start);
    out << "\nIteration " << (i + 1) << "/" << master.numIterations << " done in " << seconds << " secs\n"
        << "\n";
    TavSimulConditions << "\n" << "\n\ndone in " << seconds << " secs\n" << "\n";
    TavSimulConditions.flush();
    if (TavSimulConditions.is_open() && !TavSimulConditions) {
      err << "Unable to write file \"" << settings.simParamFileName << "\"\n";
      return 1;
    }
  }

  // ---- end of run ----
  if (!closeRunOutputFiles(err)) return 1;
  destroyBatchGenerators();
  out << "\nProgram total execution time: " << formatElapsed(start) << " seconds\n" << "\n";
  return 0;
}
