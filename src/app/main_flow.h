// The main flow of a velmora run: start-up, options, seeding, the iterations
// and the choice of run mode, the timing messages and the exit code.
//
// The flow is a function so that tests can run it in-process; main() only
// dispatches to it. The run modes are handed in as handlers: a mode whose
// handler is empty is not part of this build, and a run that needs it stops
// with a message and exit code 1.
#pragma once

#include <fstream>
#include <functional>
#include <memory>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <sys/time.h>
#include <vector>

#include "app/options.h"

class GlobalRandom;
class TDemeCollection;
class TSimSettings;

// Date and time the run started, "%d/%m/20%y at %H:%M:%S".
extern char strTime[80];

// What a run mode works on during one iteration.
struct TIteration {
  int index = 0;                       // 0-based; file names use index + 1
  int numIterations = 1;
  TSimSettings* settings = nullptr;    // NOT OWNED: the iteration's settings, model read
  TDemeCollection* demes = nullptr;    // NOT OWNED: the deme collection set up from that model
  RunOptions const* options = nullptr; // NOT OWNED: the command line of the run
  GlobalRandom* mainRandom = nullptr;  // NOT OWNED: the generator of the main flow
  long seed = 0;                       // the seed of the run
  std::ofstream* tavBatchFile = nullptr;  // NOT OWNED: open when Tavrin projects are written
  // Likelihoods of the simulated data sets, (bootstraps + 1) x simulations
  // values each, allocated for -m and -d before the data simulation.
  std::vector<double> mafLhoods;
  std::vector<double> dafLhoods;
  bool lhoodsReported = false;  // set by the data driver when it filled the arrays
  // NOT OWNED: the run's likelihood log of the estimations (-M), opened by the
  // first estimation, appended to by the later ones, closed at the end of the run.
  std::unique_ptr<std::ofstream>* estimationLog = nullptr;

  bool isFirst() const { return index == 0; }
};

// Result of a run mode for one iteration.
enum class ModeStatus {
  Done,           // the iteration goes on to its end
  LastIteration,  // the mode ends the run here: no further iteration, the run ends normally
  Failed,         // the run stops with exit code 1 (the message has been written)
  Interrupted     // SIGINT or SIGTERM: the run stops with exit code 128 + the signal number
};

using ModeHandler = std::function<ModeStatus(TIteration&, std::ostream& out, std::ostream& err)>;

// The run modes. Each handler runs the part of its mode that follows the main
// flow's own announcements.
struct TRunModes {
  ModeHandler simulateData;        // models of any data type but FREQ
  ModeHandler readObservedSFS;     // FREQ without -M: reads the observed spectra before simulating
  ModeHandler expectedSFS;         // FREQ without -M: simulates, sums, compares and writes the spectra
  ModeHandler estimateParameters;  // FREQ with -M: the maximisation of the composite likelihood
};

// The run modes this build provides.
TRunModes availableRunModes();

// A whole run: returns the exit code (0 completed or version shown, 1 after any
// reported error). out and err receive the run-level and error messages of the
// flow; the readers and engines write to the standard streams.
int runVelmora(int argc, char** argv, std::ostream& out, std::ostream& err, TRunModes const& modes);

// Wall-clock seconds since start, in fixed notation with 3 decimals.
std::string formatElapsed(timeval const& start);

// The table of likelihoods of simulated data sets ("NumCoalSims\tNumObs" header,
// one column per value, minor-allele values first), written to path under a
// temporary name and renamed when complete. Returns false after a message
// naming the file when it cannot be written (the run then ends with exit code 1).
[[nodiscard]] bool writeLhoodObsTable(char const* path, size_t numValuesPerArray, std::vector<double> const& mafLhoods,
                                      std::vector<double> const& dafLhoods, std::ostream& err);

// Frees the static arrays that all settings copies share and that each
// iteration rebuilds.
void cleanStaticArrays();
