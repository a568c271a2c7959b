// The replicate driver of the data-simulation mode: n replicate data sets of
// one model, each made of the model's independent chromosomes.
//
// A replicate's chromosomes are split into batches (planBatches: at most
// numBatches; batch b covers [b k, (b + 1) k) with k = n / B, the last batch
// takes the rest) and run by the shared batch runner (core/batch_runner.h).
// Each thread simulates its batches with one worker: a working copy of the
// run's deme collection and a mutation context. Each batch owns its storage
// (state tables and site lists), its records for the tree and MRCA files,
// and draws only from ranGenArray[b], whichever thread runs it; batches
// share nothing but the per-chromosome arrays, of which each touches only
// its own range. After the
// batches have run (in order on one thread, or taken in order by the OpenMP
// workers as they come free), their results are merged into the run's collection in
// chromosome order and the replicate's files are written by the calling
// thread: the Tavrin project (listed in the .tvb batch file), the genotype
// table, and the batches' trees and MRCA rows. With several threads each
// batch also formats the project's position lines of its own chromosomes. The same seed and number of
// batches therefore give the same files whatever the number of threads.
//
// Files are written under temporary names and take their final names only
// when complete; a replicate that fails leaves none of its files behind, and
// the temporary state files of every batch are removed in every case.
//
// A recombining chromosome is a succession of trees along its positions
// (TRecombiningChromosome); its MRCA rows and trees are written per segment,
// and the recombination positions are reported in the project file.
//
// With -d or -m (DNA data written as SNPs, -s), the spectra of each data set
// and of its bootstraps are written after its project (see TReplicateSpectra).
#pragma once

#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "coalescent/deme_collection.h"
#include "core/batch_runner.h"
#include "core/random.h"
#include "input/sim_settings.h"
#include "mutation/mutation_context.h"
#include "mutation/polym_sites.h"
#include "output/output_file.h"
#include "output/replicate_spectra.h"
#include "output/tree_files.h"
#include "recombination/rec_chromosome.h"
#include "recombination/rec_tree_engine.h"

// What a data-simulation run is asked for beyond the run-wide settings.
struct TDataSimulationRequest {
  int numSims = 1;                      // replicates
  int genotypic = 0;                    // -g: genes two by two form individuals
  int phased = 0;                       // -p: gametic phase known
  char const* startTime = "";           // the run's start, for the MRCA file header
  std::ofstream* tvbList = nullptr;     // NOT OWNED: the open .tvb batch file, null without project files
  std::string tvbFileName;              // its name, to remove it when the run fails
  int numBoot = 0;                      // -b: bootstraps of every data set's spectra
  bool jobFolders = false;              // -j: one folder per spectrum
  std::vector<double>* mafLhoods = nullptr;  // NOT OWNED: numSims x (numBoot + 1) likelihoods, or null
  std::vector<double>* dafLhoods = nullptr;  // NOT OWNED: likewise for the derived-allele spectra
};

class TDataSimulation {
public:
  // settings: the iteration's model; run: its deme collection, set up from
  // the model; mainRandom: the generator of the main flow (DNA placeholders).
  TDataSimulation(TSimSettings const& settings, TDemeCollection& run, GlobalRandom& mainRandom, std::ostream& out,
                  std::ostream& err);
  ~TDataSimulation();
  TDataSimulation(TDataSimulation const&) = delete;
  TDataSimulation& operator=(TDataSimulation const&) = delete;

  // Runs request.numSims replicates. Returns 1, or 0 as soon as a replicate
  // fails (after a message naming what failed; the run must end with exit
  // code 1). On failure the .tvb file is closed and removed.
  [[nodiscard]] int generateDataPerSimulation(TDataSimulationRequest const& request);

  // ---- the steps, public for the tests ----

  // Builds replicate `sim` (0-based): opens its files, runs the batches,
  // merges them. Returns 1 or 0.
  [[nodiscard]] int generateTreeAndMutationsMultiThreaded(int sim);
  // Writes the replicate's files and gives them their final names, freeing
  // the replicate's state tables on the way (flushLoci) and, after the last
  // replicate, the workers and the site lists. Returns 1 or 0.
  [[nodiscard]] int writeDataToOutputFiles(int sim);
  // Deletes the state tables held by the run's demes.
  void flushLoci();
  // The spectra of at least one data set were written (and the likelihoods filled).
  bool sfsWritten() const { return spectra_ && spectra_->sfsWritten; }

  TPolymSiteLists polSitesInfo;         // site lists of the replicate's chromosomes
  std::vector<int64_t> chromLengths;    // sites of each chromosome of the replicate (kept for its spectra only)
  int replicateCounter = 0;             // replicates begun in this iteration (tree names)

private:
  struct TBatch;
  struct TWorker;

  [[nodiscard]] bool checkModel();
  [[nodiscard]] bool openReplicateFiles(int sim);
  [[nodiscard]] bool simulateBatches(int sim);
  // The calling thread's worker, made from the run's collection on first use.
  TWorker& workerOfThisThread();
  // The worker takes the batch's generator, number, storage and state tables
  // (enter), and gives the tables back (leave).
  void enterBatch(TWorker& worker, TBatch& batch);
  void leaveBatch(TWorker& worker, TBatch& batch);
  [[nodiscard]] bool collectSimulatedDataInBatch(TBatch& batch);
  // The run's demes take the state tables of every batch (not with temporary files).
  [[nodiscard]] bool gatherStateTables();
  [[nodiscard]] bool mergeTempFiles();
  // Fills the gaps the project's writer left in the sample lines (one per
  // sampled gene) with the characters of every batch, side by side.
  void fillColumnGaps(TTextFile& os, std::vector<size_t> const& gaps);
  void failReplicate();
  // Frees the site lists and the workers with their arenas (not the
  // batches' texts and records).
  void releaseStorage();
  [[nodiscard]] bool appendToBatchList(std::string const& projectName);

  TSimSettings const& settings_;
  TDemeCollection& run_;
  GlobalRandom& mainRandom_;
  std::ostream& out_;
  std::ostream& err_;
  TDataSimulationRequest request_;
  std::vector<TBatchRange> plan_;
  std::vector<std::unique_ptr<TBatch>> batches_;
  std::vector<std::unique_ptr<TWorker>> workers_;  // slot t: made by thread t of the batches' team
  std::unique_ptr<TMutationContext> runContext_;  // ascertainment on the merged data
  std::unique_ptr<TTextFile> project_;
  std::unique_ptr<TTextFile> genotypes_;
  std::unique_ptr<TReplicateSpectra> spectra_;  // with -d / -m: the spectra of the data sets
  bool fromTempFiles_ = false;          // the merged replicate is in the files of batch 0's folder
  std::vector<TRecPosInfo> recPositions_;  // recombination events of the replicate, in chromosome order
  bool anyRecombining_ = false;         // some chromosome of the replicate recombines
  bool positionLinesByBatch_ = false;   // each batch holds the project's position lines of its chromosomes
  bool columnsInGaps_ = false;          // the sample lines' characters are filled in by the batches' threads
  int dataType_ = STANDARD;             // type written in the project header
};

// Writes the model text currently simulated (parFileText) to the model file
// name without its extension + "_bad.par", announcing it on err. Returns 1,
// or 0 after a message when the file cannot be written.
[[nodiscard]] int write_bad_param_file(TSimSettings const& settings, std::ostream& err);
