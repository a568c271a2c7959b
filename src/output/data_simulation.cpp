#include "output/data_simulation.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>
#include <ostream>
#include <utility>

#include "core/errors.h"
#include "core/interrupt.h"
#include "core/messages.h"
#include "input/folders.h"
#include "output/output_file.h"
#include "output/tavrin_writer.h"

// ---- one batch ----

// What one thread simulates its batches with, one batch after the other:
// a working copy of the run's collection (at n = 10000, 20000 nodes, which
// cost more to make and free than a short chromosome takes to simulate)
// and the engines beside it. Before each batch it takes the batch's
// generator, number (temporary folder) and storage; what a chromosome
// leaves in it is reset at the start of the next one.
struct TDataSimulation::TWorker {
  TDemeCollection collection;                // working copy of the run's collection
  // The state tables and site lists of every batch this thread runs, kept
  // until the replicate is written. One arena per thread rather than per
  // batch: each arena's first chunk keeps 4 KiB pages (a small run stays
  // small), and twelve of them, mostly filled, cost 32 faults each (n = 1000,
  // 100 chromosomes) where a thread's batches together reach the huge pages.
  TStateArena arena;
  std::unique_ptr<TMutationContext> context; // mutations and state storage, beside collection
  std::unique_ptr<TRecTreeEngine> recEngine; // trees of recombining chromosomes, beside collection
  std::unique_ptr<TRecombiningChromosome> recWalk;
  int replicate = 0;                         // the replicate (replicateCounter) whose batches the arena holds
};

// What a batch keeps of its chromosomes until the replicate is merged.
// Nothing here is touched by another batch.
struct TDataSimulation::TBatch {
  int index = 0;
  TBatchRange range;
  std::vector<MY_TIArrayAsVector<TLocusAsShortIntArray>> loci;  // per deme: a state table per chromosome (OWNED)
  std::vector<TRecPosInfo> recPositions;     // recombination events, in chromosome order
  bool tempFilesExist = false;               // the batch wrote its chromosomes to its temporary folder
  TBatchRecords records;                     // tree lines and MRCA rows, in chromosome order
  TTextFile positionLines;                   // the project's position lines of its chromosomes, when its worker wrote them
  bool columnsFit = false;                   // its chromosomes' characters can fill the sample lines' gaps
};

namespace {

// Exchanges the tables of two arrays (their storage and ownership) without
// copying a table.
void swapTables(MY_TIArrayAsVector<TLocusAsShortIntArray>& a, MY_TIArrayAsVector<TLocusAsShortIntArray>& b) {
  std::swap(a.items, b.items);
  std::swap(a.capacity, b.capacity);
  std::swap(a.count, b.count);
  std::swap(a.delta, b.delta);
  std::swap(a.ownsItems, b.ownsItems);
}

// What every batch of a replicate reads (and, for the per-chromosome arrays,
// writes in its own range only).
struct TBatchJob {
  TSimSettings const* settings = nullptr;
  std::vector<int64_t>* chromLengths = nullptr;  // null when no spectrum reads them
  int replicate = 0;       // replicate number for the tree names (from 1)
  bool writeTrees = false;
  bool recordMRCAs = false;
};

bool recombines(TChromStructure const& cs) {
  for (int b = 0; b < cs.numBlocks; ++b)
    if (cs.blocks[b].recRate > 0 || (b > 0 && cs.blocks[b].recRateToPrevious > 0)) return true;
  return false;
}

// The data type of the project header. Its readers take one locus separator
// for the whole file: STANDARD (white space) as soon as a chromosome
// structure mixes types or two structures differ in type, otherwise the type
// every block shares.
int projectDataType(TSimSettings const& settings) {
  const int numStructures = settings.chromStructuresDiffer ? settings.numChromStructures : 1;
  int type = -1;
  for (int s = 0; s < numStructures && s < settings.chromStructures.count; ++s) {
    TChromStructure const& cs = settings.chromStructures[s];
    if (cs.mixedDataTypes) return STANDARD;
    if (cs.numBlocks < 1) continue;
    if (type >= 0 && cs.blocks[0].dataType != type) return STANDARD;
    type = cs.blocks[0].dataType;
  }
  return type >= 0 ? type : settings.modelDataType;
}

int chromosomeDataType(TChromStructure const& cs) {
  if (cs.mixedDataTypes) return STANDARD;
  return cs.numBlocks > 0 ? cs.blocks[0].dataType : STANDARD;
}

// Through the batch's sink, which writes each message whole: batches on
// other threads may report at the same time.
void reportChromosomeFailure(TDemeCollection& collection, int chromosome) {
  collection.messages->error() << "Unable to build coalescent tree for chromosome " << chromosome << "\n";
}

// Chromosomes of one batch, in order. Returns false after a message.
bool simulateIndependentChroms(TDemeCollection& collection, TMutationContext& context, TRecombiningChromosome& recWalk,
                               TRecTreeEngine& recEngine, TBatchRecords& records, TBatchRange range,
                               TBatchJob const& job) {
  TSimSettings const& settings = *job.settings;
  int64_t batchSites = 0;   // sites found by this batch so far
  int64_t batchLength = 0;  // and the length of the chromosomes it simulated
  for (int c = range.first; c < range.last; ++c) {
    if (interruptSignal() != 0) return false;  // the replicate is abandoned without a message
    const int structure = settings.chromStructuresDiffer ? c : 0;
    TChromStructure const& cs = settings.chromStructures[structure];
    const int64_t length = cs.totalLoci;
    collection.curChromosome = c;
    collection.numSites = static_cast<int>(length);
    const bool recombining = recombines(cs);
    collection.isRecombining = recombining;
    collection.reset(settings.demeSizes, settings.growthRates);
    context.beginChromosome(c, length, recombining);
    // The site list of every chromosome is kept until the replicate is
    // written. Once the batch has seen some sites, the list is given room for
    // the expected number and grows by steps of that size, instead of the
    // large first step meant for a lone long chromosome, which on many short
    // chromosomes made most of the replicate's memory and time. The room is
    // lent by the batch's arena and cut to the sites found once the tree is
    // mutated, so the lists of a batch lie side by side with its state tables.
    int room = context.polSites->delta;
    if (batchLength > 0) {
      const double expected = static_cast<double>(batchSites) / static_cast<double>(batchLength) *
                              static_cast<double>(length);
      context.polSites->delta =
          static_cast<int>(std::clamp(expected + 16, 16.0, static_cast<double>(context.polSites->delta)));
      room = static_cast<int>(std::min(1.5 * expected + 16, static_cast<double>(1 << 20)));
    }
    auto* lentRoom = static_cast<TPolymSiteInfo*>(context.arena->allocate(sizeof(TPolymSiteInfo) * static_cast<size_t>(room)));
    context.polSites->lend(lentRoom, room, context.arena);

    int status = 0;
    if (recombining) {
      status = recEngine.buildFirstTreeForRecCT();
    } else if (TSimSettings::SNPascertainment && chromosomeDataType(cs) == DNA) {
      status = context.buildTreeUnderAscertainment(settings.demeSizes, settings.growthRates);
    } else {
      if (TSimSettings::SNPascertainment)
        collection.messages->error() << "\nImpossible to simulate ascertainment on non-SNP or non-DNA data\n";
      status = collection.buildTreeNoRecContinousTime();
    }
    if (status != 1) {
      reportChromosomeFailure(collection, c);
      return false;
    }

    // The DNA model adds to the per-branch counts: start this tree's from 0 so
    // that the mutation trees show the mutations of this chromosome only.
    TTree& tree = collection.tree;
    for (int i = 0; i < tree.numNodes(); ++i) tree.nodes[i].numMutations = 0;

    long placed = 0;
    if (recombining) {
      // Rows and trees per segment, into the batch's records in chromosome order.
      TRecWalkOutput output;
      if (job.recordMRCAs) output.mrcaRows = &records.mrcaRows;
      if (job.writeTrees)
        output.writeTree = [&records, &job, &collection](int64_t position, int treeNumber) {
          writePAUPTrees(records, job.replicate, treeNumber, static_cast<int>(position), collection);
        };
      placed = recWalk.sprinkleMutationsRec(settings, structure, output);
      if (placed == kSprinkleFailed) {
        reportChromosomeFailure(collection, c);
        return false;
      }
    } else {
      placed = context.sprinkleMutationsNoRec(settings, structure, c);
      if (placed == kSprinkleFailed) return false;
    }
    // The unused end of the list's room goes back (of the larger room the
    // arena lent when the list outgrew the first one).
    const bool lent = context.polSites->isLent();
    context.arena->shrinkLast(lent ? context.polSites->items : lentRoom,
                              lent ? sizeof(TPolymSiteInfo) * static_cast<size_t>(context.polSites->count) : 0);
    if (job.recordMRCAs && !recombining) appendMrcaRow(records.mrcaRows, c, length, collection, placed);
    if (job.writeTrees && !recombining) writePAUPTrees(records, job.replicate, 1, 0, collection);

    if (job.chromLengths) (*job.chromLengths)[static_cast<size_t>(c)] = length;
    if (!context.storeChromosomeStates()) return false;
    context.totNumPolSites += context.polSites->count;
    batchSites += context.polSites->count;
    batchLength += length;
    // What the whole batch will hold, told once its first chromosome is kept:
    // a batch that outgrows the arena's first chunk then skips it.
    if (c == range.first) context.arena->expect(context.arena->used() * static_cast<size_t>(range.size()));
  }
  return true;
}

// Moves the calling thread, worker number `thread` (from 1) of a parallel
// region, to a processor of its own among those the process may use, and
// lets it move freely again. This machine's two processors share no cache
// the system knows of, so the workers woken at the start of a region were
// often both put on the processor of the thread that woke them, and stayed
// there together for 10 to 40 ms while the other one idled. Only where it
// starts is chosen: the system may move it afterwards.
void moveToOwnProcessor(int thread) {
#if defined(__linux__)
  cpu_set_t allowed;
  if (thread < 1 || sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  const int count = CPU_COUNT(&allowed);
  if (count < 2) return;
  int wanted = (thread - 1) % count;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed) || wanted-- > 0) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) (void)sched_setaffinity(0, sizeof allowed, &allowed);
    return;
  }
#else
  (void)thread;
#endif
}

// Appends the whole content of one temporary file to another.
bool appendFile(std::string const& from, std::string const& to, std::string& scratch, std::ostream& err) {
  if (!readTempFileWhole(from, scratch)) {
    err << "Unable to read temporary file " << from << "\n";
    return false;
  }
  std::ofstream os(to, std::ios::binary | std::ios::app);
  if (os) {
    os.write(scratch.data(), static_cast<std::streamsize>(scratch.size()));
    os.close();
  }
  if (!os) {
    err << "Unable to write to file " << to << "\n";
    return false;
  }
  return true;
}

}  // namespace

// ---- TDataSimulation ----

TDataSimulation::TDataSimulation(TSimSettings const& settings, TDemeCollection& run, GlobalRandom& mainRandom,
                                 std::ostream& out, std::ostream& err)
    : settings_(settings), run_(run), mainRandom_(mainRandom), out_(out), err_(err) {}

TDataSimulation::~TDataSimulation() { flushLoci(); }

bool TDataSimulation::checkModel() {
  if (settings_.modelDataType == FREQ) {
    err_ << "TSimSettings::generateTreeAndMutationsMultiThreaded should not be accessible for FREQ data type" << "\n";
    return false;
  }
  if (settings_.numChromosomes < 1 || settings_.chromStructures.count < 1) {
    err_ << "Model file \"" << settings_.parFileName << "\" defines no chromosome to simulate\n";
    return false;
  }
  if (!checkAscertainmentPanel(run_, err_)) return false;
  // Genotypic projects pair genes two by two: an odd sample would leave a
  // gene without its pair, and the project's sample size would disagree
  // with its lines.
  if (request_.genotypic)
    for (int d = 0; d < run_.numDemes; ++d)
      if (run_.demes[d].sampleSize % 2 != 0) {
        err_ << "Genotypic data (-g option) need an even sample size in every deme: deme " << d
             << " (numbered from 0, \"Sample " << d + 1 << "\" in the projects) of model file \""
             << settings_.parFileName << "\" samples " << run_.demes[d].sampleSize << " genes\n";
        return false;
      }
  VLM_CHECK_MSG(ranGenArray != nullptr, "data simulation without batch generators");
  return true;
}

int TDataSimulation::generateDataPerSimulation(TDataSimulationRequest const& request) {
  request_ = request;
  if (!checkModel()) {
    failReplicate();
    return VLM_FAILED(0);
  }
  if (request_.tvbList && !request_.tvbList->is_open()) {
    err_ << "Unable to write file \"" << request_.tvbFileName << "\"\n";
    return VLM_FAILED(0);
  }
  const int n = settings_.numChromosomes;
  polSitesInfo.renew(n, TSimSettings::numThreads);
  dataType_ = projectDataType(settings_);

  // Sizes in engine units and emigration rates, once for every replicate.
  run_.prepareForReplicate();
  plan_ = planBatches(n, TSimSettings::numBatches);
  adviseBatchGenerators(static_cast<int>(plan_.size()));
  batches_.clear();
  for (size_t b = 0; b < plan_.size(); ++b) {
    auto batch = std::make_unique<TBatch>();
    batch->index = static_cast<int>(b);
    batch->range = plan_[b];
    batch->loci = std::vector<MY_TIArrayAsVector<TLocusAsShortIntArray>>(static_cast<size_t>(run_.numDemes));
    for (auto& tables : batch->loci) tables.ownsItems = true;
    batches_.push_back(std::move(batch));
  }
  // A worker is made by its thread when it first runs a batch.
  workers_.clear();
  workers_.resize(static_cast<size_t>(std::max(1, batchThreadCount(TSimSettings::numThreads)) + 1));
  runContext_ = std::make_unique<TMutationContext>(run_);
  runContext_->polSitesInfo = &polSitesInfo;

  if (TSimSettings::recordMRCAs &&
      !openMrcaFile(settings_, request_.startTime, recombines(settings_.chromStructures[0]), err_)) {
    failReplicate();
    return VLM_FAILED(0);
  }
  // A run starts from empty temporary folders, whatever an earlier run left.
  for (size_t b = 0; b < batches_.size(); ++b)
    if (!removeTempFolder(tempFolderName(TSimSettings::workingDirectory, static_cast<int>(b)), err_)) {
      failReplicate();
      return VLM_FAILED(0);
    }
  spectra_.reset();
  if (TReplicateSpectra::requested(settings_, err_)) {
    spectra_ = std::make_unique<TReplicateSpectra>(settings_, run_, mainRandom_, out_, err_);
    spectra_->begin(request_.numSims, request_.numBoot, request_.jobFolders, request_.mafLhoods, request_.dafLhoods);
  }
  // Only the spectra read the lengths. Each batch writes those of its own
  // chromosomes: 10^5 of them zero-filled here took the calling thread
  // several milliseconds of fresh pages while the workers waited.
  chromLengths.clear();
  if (spectra_) chromLengths.assign(static_cast<size_t>(n), 0);

  const int numSims = request_.numSims;
  const int step = numSims <= 10 ? 1 : numSims <= 100 ? 10 : numSims <= 1000 ? 100 : numSims <= 10000 ? 1000 : 10000;
  for (int r = 0; r < numSims; ++r) {
    // Removes the temporary state files of every batch when the replicate ends, however it ends.
    TTempFilesGuard tempFiles(TSimSettings::workingDirectory, static_cast<int>(batches_.size()));
    // Fresh site lists for every replicate after the first (renewed here
    // rather than after each replicate: the last one needs none).
    if (r > 0) polSitesInfo.renew(n, TSimSettings::numThreads);
    ++replicateCounter;
    if (interruptSignal() != 0 || generateTreeAndMutationsMultiThreaded(r) != 1) {
      failReplicate();
      return VLM_FAILED(0);
    }
    if (consoleOutput && (r + 1) % step == 0) out_ << "\tGenealogy # " << r + 1 << "/" << numSims << "\n";
    if (writeDataToOutputFiles(r) != 1) {
      failReplicate();
      return VLM_FAILED(0);
    }
  }
  if (spectra_ && !spectra_->commit()) {
    failReplicate();
    return VLM_FAILED(0);
  }
  releaseStorage();
  // The rest of the batches (their texts and records) side by side.
  (void)runBatchesOnWorkers(static_cast<int>(batches_.size()), TSimSettings::numThreads, [this](int b) {
    batches_[static_cast<size_t>(b)].reset();
    return true;
  });
  batches_.clear();
  return 1;
}

bool TDataSimulation::openReplicateFiles(int sim) {
  if (TSimSettings::OUTPUT_TAVRIN) {
    char number[32];
    std::snprintf(number, sizeof number, "_%i.tvp", sim + 1);
    project_ = std::make_unique<TTextFile>();
    if (!project_->open(std::string(settings_.outputPrefix.c_str()) + number, err_)) return false;
    // The project is written once every batch is done; with several threads
    // its blocks go to the file while the next ones are formatted.
    project_->setWriteBehind(batchThreadCount(TSimSettings::numThreads) > 1);
    TTextFile& os = *project_;
    os << "#Tavrin input file written by the simulation program velmora ver. " << "2" << "\n";
    int numSamples = 0;
    for (int d = 0; d < run_.numDemes; ++d)
      if (run_.demes[d].sampleSize > 0) ++numSamples;
    write_Tavrin_header(numSamples, static_cast<DataType>(dataType_), os, request_.genotypic, request_.phased);
  }
  if (TSimSettings::generateIndividualGenotypeTable && TSimSettings::isDNA) {
    char number[32];
    std::snprintf(number, sizeof number, "_%i.gen", sim + 1);
    genotypes_ = std::make_unique<TTextFile>();
    if (!genotypes_->open(std::string(settings_.outputPrefix.c_str()) + number, err_)) return false;
    writeGenotypeTableHeader(run_, *genotypes_, request_.genotypic);
  }
  return true;
}

int TDataSimulation::generateTreeAndMutationsMultiThreaded(int sim) {
  if (settings_.modelDataType == FREQ) {
    err_ << "TSimSettings::generateTreeAndMutationsMultiThreaded should not be accessible for FREQ data type" << "\n";
    return VLM_FAILED(0);
  }
  if (!openReplicateFiles(sim)) return VLM_FAILED(0);
  if (!simulateBatches(sim)) {
    if (interruptSignal() != 0) return VLM_FAILED(0);
    err_ << "Replicate " << sim + 1 << " of model file \"" << settings_.parFileName
         << "\" abandoned: none of its files is written\n";
    return VLM_FAILED(0);
  }
  fromTempFiles_ = false;
  for (auto const& batch : batches_)
    if (batch->tempFilesExist) fromTempFiles_ = true;
  if (fromTempFiles_ && !mergeTempFiles()) return VLM_FAILED(0);
  for (auto& batch : batches_)
    if (!collectSimulatedDataInBatch(*batch)) return VLM_FAILED(0);
  if (!gatherStateTables()) return VLM_FAILED(0);
  return 1;
}

bool TDataSimulation::simulateBatches(int sim) {
  (void)sim;
  TBatchJob job;
  job.settings = &settings_;
  job.chromLengths = chromLengths.empty() ? nullptr : &chromLengths;
  job.replicate = replicateCounter;
  job.writeTrees = TSimSettings::outputTree && settings_.numChromStructures == 1 && treeFilesOpen();
  job.recordMRCAs = TSimSettings::recordMRCAs;
  // The previous replicate's tables and site lists are gone (flushLoci,
  // polSitesInfo.renew): the arenas that held them can be refilled.
  for (int d = 0; d < run_.numDemes; ++d)
    VLM_CHECK_MSG(run_.demes[d].loci.count == 0, "state tables of a replicate kept past its end");

  // With several threads the workers format the position lines of each
  // batch's chromosomes for the project's site report while the batches run
  // (see below): they depend on nothing else, and the threads are kept busy
  // until the last batch is done instead of doing that work after it.
  const bool positionsByBatch = project_ && !TSimSettings::printAllSites && !TSimSettings::SNPascertainment &&
                                batchThreadCount(TSimSettings::numThreads) > 1 && batches_.size() > 1;
  positionLinesByBatch_ = false;
  columnsInGaps_ = false;
  // And the characters of the sample lines, when each gene's characters of
  // every batch (kLeastGapWidth sites at least) go to the file in large
  // writes: the project is then written with a gap in each line, which the
  // threads fill side by side, batch by batch, while the rest of it is being
  // written. Narrower lines are laid out by the writer, the threads filling
  // groups of lines. Not with lines cut at a number of sites.
  constexpr size_t kLeastGapWidth = 64 << 10;
  const bool columnsInGaps = positionsByBatch && TSimSettings::maxNumSNPs <= 0;
  // Batch b draws from its own generator (set in its collection), so the
  // division of batches among threads does not change the data. The largest
  // batches are handed out first: the last batch of a plan takes the rest of
  // the division (100 chromosomes in 12 batches: 12 in the last, 8 in the
  // others), and handed out last it kept one thread busy for a third of a
  // batch's time while the other had nothing left.
  std::vector<int> order(batches_.size());
  for (size_t b = 0; b < order.size(); ++b) order[b] = static_cast<int>(b);
  std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
    return batches_[static_cast<size_t>(a)]->range.size() > batches_[static_cast<size_t>(b)]->range.size();
  });
  // A batch's position lines. The room of the whole text is made at once (a
  // line's header takes under 64 characters, a position under 19 while it is
  // formatted): grown step by step, the texts of a replicate of 10^5
  // chromosomes faulted in thousands of fresh pages; a room this large comes
  // in huge pages.
  auto formatPositionLines = [&](TBatch& batch) {
    size_t room = 0;
    for (int c = batch.range.first; c < batch.range.last; ++c)
      room += 64 + 19 * static_cast<size_t>(polSitesInfo[c].count);
    batch.positionLines.reserve(room);
    for (int c = batch.range.first; c < batch.range.last; ++c) writePositionLines(batch.positionLines, polSitesInfo[c], c);
  };
  // A batch's position lines are formatted by the thread that simulated it,
  // right after, while its sites are still in the caches; but those of the
  // last six batches per thread handed out (all of them with the default
  // twelve batches on two threads) are left to tasks of their own, handed out
  // after every batch: a thread left without a batch to simulate while the
  // other one still simulates its last (a batch takes 30 ms on workload 1,
  // the two rarely end together) formats them instead of waiting. Task
  // numBatches + j formats those of the (numBatches - numDeferred + j)-th
  // batch handed out, once it is simulated.
  const int numBatches = static_cast<int>(batches_.size());
  const int numDeferred = positionsByBatch ? std::min(numBatches, 6 * batchThreadCount(TSimSettings::numThreads)) : 0;
  std::unique_ptr<std::atomic<bool>[]> simulated(new std::atomic<bool>[static_cast<size_t>(numBatches)]());
  std::vector<char> succeeded(static_cast<size_t>(numBatches), 0);
  // Each worker starts on a processor of its own (moveToOwnProcessor), once.
  const int threads = batchThreadCount(TSimSettings::numThreads);
  std::unique_ptr<std::atomic<bool>[]> placed(new std::atomic<bool>[static_cast<size_t>(threads) + 1]());
  const int failures = runBatchesOnWorkers(numBatches + numDeferred, TSimSettings::numThreads, [&](int i) {
    const int thread = batchThreadIndex();
    if (threads > 1 && thread >= 1 && thread <= threads &&
        !placed[static_cast<size_t>(thread)].exchange(true, std::memory_order_relaxed))
      moveToOwnProcessor(thread);
    if (i >= numBatches) {
      const int k = numBatches - numDeferred + (i - numBatches);
      TBatch& batch = *batches_[static_cast<size_t>(order[static_cast<size_t>(k)])];
      simulated[static_cast<size_t>(batch.index)].wait(false, std::memory_order_acquire);
      if (succeeded[static_cast<size_t>(batch.index)]) formatPositionLines(batch);
      return true;  // a failed batch is counted by its simulation
    }
    TBatch& batch = *batches_[static_cast<size_t>(order[static_cast<size_t>(i)])];
    TWorker& worker = workerOfThisThread();
    enterBatch(worker, batch);
    if (worker.replicate != replicateCounter) {
      // The previous replicate's tables and site lists are gone (checked above).
      worker.arena.reset();
      worker.replicate = replicateCounter;
    }
    batch.records.clear();
    worker.collection.ReserveLoci(batch.range.last - batch.range.first);
    worker.context->tempFilesExist = false;
    worker.context->totNumPolSites = 0;
    worker.recEngine->clearRecPositions();
    const bool ok = simulateIndependentChroms(worker.collection, *worker.context, *worker.recWalk, *worker.recEngine,
                                              batch.records, batch.range, job);
    batch.tempFilesExist = worker.context->tempFilesExist;
    batch.recPositions.swap(worker.recEngine->recPositions);
    worker.recEngine->clearRecPositions();
    leaveBatch(worker, batch);
    batch.positionLines.clearText();
    batch.columnsFit = ok && columnsInGaps && !batch.tempFilesExist &&
                       dnaColumnsFit(settings_, run_, batch.loci, polSitesInfo, batch.range, kLeastGapWidth);
    if (ok && positionsByBatch && i < numBatches - numDeferred) formatPositionLines(batch);
    succeeded[static_cast<size_t>(batch.index)] = ok ? 1 : 0;
    simulated[static_cast<size_t>(batch.index)].store(true, std::memory_order_release);
    simulated[static_cast<size_t>(batch.index)].notify_all();
    return ok;
  });
  positionLinesByBatch_ = positionsByBatch && failures == 0;
  columnsInGaps_ = columnsInGaps && failures == 0;
  for (auto const& batch : batches_)
    if (!batch->columnsFit) columnsInGaps_ = false;
  return failures == 0;
}

TDataSimulation::TWorker& TDataSimulation::workerOfThisThread() {
  std::unique_ptr<TWorker>& slot = workers_[static_cast<size_t>(batchThreadIndex())];
  if (!slot) {
    slot = std::make_unique<TWorker>();
    TWorker& worker = *slot;
    worker.collection = run_;
    worker.context = std::make_unique<TMutationContext>(worker.collection);
    worker.context->polSitesInfo = &polSitesInfo;
    worker.recEngine = std::make_unique<TRecTreeEngine>(worker.collection);
    worker.recWalk = std::make_unique<TRecombiningChromosome>(*worker.recEngine, *worker.context);
  }
  return *slot;
}

void TDataSimulation::enterBatch(TWorker& worker, TBatch& batch) {
  worker.collection.ranGen = ranGenArray[batch.index];
  worker.collection.batchNumber = batch.index;
  worker.context->arena = &worker.arena;
  worker.context->tempFilesExist = batch.tempFilesExist;
  for (int d = 0; d < worker.collection.numDemes; ++d)
    swapTables(worker.collection.demes[d].loci, batch.loci[static_cast<size_t>(d)]);
}

void TDataSimulation::leaveBatch(TWorker& worker, TBatch& batch) {
  for (int d = 0; d < worker.collection.numDemes; ++d)
    swapTables(worker.collection.demes[d].loci, batch.loci[static_cast<size_t>(d)]);
  worker.context->arena = nullptr;
}

bool TDataSimulation::mergeTempFiles() {
  // Batches that kept their chromosomes in memory write them out first, so
  // that every chromosome reaches the files in order. The batches are done:
  // any thread's worker serves (with several threads the calling thread ran
  // none and has none).
  TWorker* someWorker = nullptr;
  for (auto const& slot : workers_)
    if (slot && !someWorker) someWorker = slot.get();
  TWorker& worker = someWorker ? *someWorker : workerOfThisThread();
  for (auto& batch : batches_) {
    if (batch->tempFilesExist) continue;
    enterBatch(worker, *batch);
    const bool ok = worker.context->appendStateTablesToTempFiles(batch->range.first);
    batch->tempFilesExist = worker.context->tempFilesExist;
    leaveBatch(worker, *batch);
    if (!ok) return false;
  }
  const std::string target = tempFolderName(TSimSettings::workingDirectory, 0);
  std::string scratch;
  for (size_t b = 1; b < batches_.size(); ++b) {
    const std::string source = tempFolderName(TSimSettings::workingDirectory, static_cast<int>(b));
    for (int d = 0; d < run_.numDemes; ++d)
      for (int g = 1; g <= run_.demes[d].sampleSize; ++g)
        if (!appendFile(tempFileName(source, d + 1, g), tempFileName(target, d + 1, g), scratch, err_)) return false;
    enterBatch(worker, *batches_[b]);
    const bool removed = worker.context->removeTempFiles();
    batches_[b]->tempFilesExist = false;
    leaveBatch(worker, *batches_[b]);
    if (!removed) return false;
  }
  return true;
}

bool TDataSimulation::collectSimulatedDataInBatch(TBatch& batch) {
  if (batch.index == 0) {
    recPositions_.clear();
    anyRecombining_ = false;
  }
  // The first batch's events are taken over rather than copied: on a lone
  // long chromosome a copy would hold the list twice.
  if (recPositions_.empty())
    recPositions_.swap(batch.recPositions);
  else
    recPositions_.insert(recPositions_.end(), batch.recPositions.begin(), batch.recPositions.end());
  batch.recPositions.clear();
  for (int c = batch.range.first; c < batch.range.last; ++c)
    if (recombines(settings_.chromStructures[settings_.chromStructuresDiffer ? c : 0])) anyRecombining_ = true;
  return true;
}

bool TDataSimulation::gatherStateTables() {
  // The run's demes take every batch's tables, in chromosome order. Their
  // arrays are sized here, once the workers have copied the run's collection
  // (a copy allocates the whole room of the array), and left unfilled: the
  // workers then fill them batch by batch. 10^5 pointers per deme
  // zero-filled before the batches (and again in each worker's copy) and
  // then added one by one took the calling thread several milliseconds.
  const int numChromosomes = plan_.empty() ? 0 : plan_.back().last;
  const bool keep = !fromTempFiles_;
  for (int d = 0; d < run_.numDemes && keep; ++d) {
    MY_TIArrayAsVector<TLocusAsShortIntArray>& tables = run_.demes[d].loci;
    if (run_.demes[d].sampleSize <= 0) continue;
    VLM_CHECK_MSG(tables.count == 0, "state tables of a replicate kept past its end");
    if (tables.capacity >= numChromosomes) continue;
    auto** room = new (std::nothrow) TLocusAsShortIntArray*[static_cast<size_t>(numChromosomes)];
    if (!room) {
      err_ << "Not enough memory to keep the states of deme " << d + 1 << "\n";
      return false;
    }
    delete[] tables.items;
    tables.items = room;
    tables.capacity = numChromosomes;
  }
  const int failures = runBatchesOnWorkers(static_cast<int>(batches_.size()), TSimSettings::numThreads, [&](int b) {
    TBatch& batch = *batches_[static_cast<size_t>(b)];
    bool whole = true;
    for (int d = 0; d < run_.numDemes; ++d) {
      MY_TIArrayAsVector<TLocusAsShortIntArray>& source = batch.loci[static_cast<size_t>(d)];
      if (keep && run_.demes[d].sampleSize > 0) {
        if (source.count != batch.range.size()) {
          whole = false;
        } else {
          // Ownership of the tables passes to the run's deme.
          TLocusAsShortIntArray** target = run_.demes[d].loci.items + batch.range.first;
          for (int t = 0; t < source.count; ++t) {
            target[t] = source.items[t];
            source.items[t] = nullptr;
          }
          source.count = 0;
        }
      }
      source.Flush();
    }
    return whole;
  });
  VLM_CHECK_MSG(failures == 0, "a batch holds a state table per chromosome");
  for (int d = 0; d < run_.numDemes && keep; ++d)
    if (run_.demes[d].sampleSize > 0) run_.demes[d].loci.count = numChromosomes;
  return true;
}

void TDataSimulation::releaseStorage() {
  // The site lists first (each thread its share): their entries lie in the
  // workers' arenas. Then the workers, side by side.
  polSitesInfo.release(TSimSettings::numThreads);
  (void)runBatchesOnWorkers(static_cast<int>(workers_.size()), TSimSettings::numThreads, [this](int i) {
    workers_[static_cast<size_t>(i)].reset();
    return true;
  });
  workers_.clear();
}

bool TDataSimulation::appendToBatchList(std::string const& projectName) {
  if (!request_.tvbList) return true;
  *request_.tvbList << projectName << "\n";
  request_.tvbList->flush();
  if (*request_.tvbList) return true;
  err_ << "Unable to write file \"" << request_.tvbFileName << "\"\n";
  return false;
}

int TDataSimulation::writeDataToOutputFiles(int sim) {
  runContext_->totNumPolSites = polSitesInfo.totalSites();
  if (TSimSettings::SNPascertainment &&
      !(fromTempFiles_ ? runContext_->flagSitesMeetingAscertainmentConditionInTempFiles(
                             tempFolderName(TSimSettings::workingDirectory, 0))
                       : runContext_->flagSitesMeetingAscertainmentCondition()))
    return VLM_FAILED(0);

  TTavrinWriter writer(settings_, run_, polSitesInfo, mainRandom_);
  writer.ascertainedSites = TSimSettings::SNPascertainment ? &runContext_->ascertainedSites : nullptr;
  writer.fromTempFiles = fromTempFiles_;
  writer.recPositions = anyRecombining_ ? &recPositions_ : nullptr;
  writer.tempFolder = tempFolderName(TSimSettings::workingDirectory, 0);
  if (positionLinesByBatch_)
    for (auto const& batch : batches_) writer.positionLines.push_back(&batch->positionLines);
  std::vector<size_t> columnGaps;  // of each sampled gene's line, when the threads fill them
  if (columnsInGaps_) writer.columnGaps = &columnGaps;

  // The project's text is handed to the file first. With write-behind it is
  // written while the genotype table and the spectra are written and the
  // replicate's storage is freed (a serial copy of 90 MB into the page cache
  // on workload 1 that the other threads waited for); it takes its name
  // after them.
  if (project_) {
    TTextFile& os = *project_;
    os << "\n";
    if (!TSimSettings::printAllSites) writer.writePolSiteInfo(os, settings_.numChromosomes);
    if (!writer.writeDataToTavrinFile(os, request_.genotypic, err_)) return VLM_FAILED(0);
    writer.write_group_section_to_Tavrin_file(os);
    os.handOver();
    if (!columnGaps.empty()) fillColumnGaps(os, columnGaps);
  }

  std::string genotypesName;  // once the table is complete
  if (genotypes_) {
    if (fromTempFiles_) {
      // A table without its rows would look like a data set without sites.
      err_ << "Unable to output genotype table for very large data set. Try to increase the no. of sites "
           << "to keep in memory (-k option = " << TSimSettings::numPolSitesToKeepInMemory << ", now)\n";
      genotypes_->discard();
    } else {
      writer.writeGenotypeTable(*genotypes_, request_.genotypic, err_);
      if (!genotypes_->commit(err_)) return VLM_FAILED(0);  // the unfinished project is removed with it
      genotypesName = genotypes_->path();
    }
    genotypes_.reset();
  }

  if (spectra_ && !spectra_->writeReplicate(sim, polSitesInfo, chromLengths, fromTempFiles_)) return VLM_FAILED(0);

  // Nothing reads the replicate's tables any more; after the last replicate
  // nothing reads the site lists or needs the workers either.
  flushLoci();
  if (sim == request_.numSims - 1) releaseStorage();

  if (project_) {
    const bool committed = project_->commit(err_);
    if (!committed) {
      // A replicate is written whole or not at all.
      if (!genotypesName.empty()) std::remove(genotypesName.c_str());
      return VLM_FAILED(0);
    }
    const std::string projectName = project_->path();
    project_.reset();
    if (!appendToBatchList(projectName)) return VLM_FAILED(0);
  }

  for (auto const& batch : batches_) {
    if (!appendBatchTrees(batch->records, err_)) return VLM_FAILED(0);
    if (!appendMrcaRows(batch->records.mrcaRows, err_)) return VLM_FAILED(0);
  }
  return 1;
}

void TDataSimulation::fillColumnGaps(TTextFile& os, std::vector<size_t> const& gaps) {
  // Each batch fills its chromosomes' characters, from the sites of the
  // batches before it on, while the file's helper writes the rest of the
  // project. The writes of one file wait for each other; the laying out of
  // the characters does not.
  std::vector<size_t> before(batches_.size(), 0);
  size_t sites = 0;
  for (size_t b = 0; b < plan_.size(); ++b) {
    before[b] = sites;
    for (int c = plan_[b].first; c < plan_[b].last; ++c) sites += static_cast<size_t>(polSitesInfo[c].count);
  }
  const int threads = batchThreadCount(TSimSettings::numThreads);
  std::unique_ptr<TTextBuffer[]> scratch(new TTextBuffer[static_cast<size_t>(std::max(1, threads)) + 1]);
  (void)runBatchesOnWorkers(static_cast<int>(plan_.size()), TSimSettings::numThreads, [&](int b) {
    fillDnaColumnGaps(os, gaps, before[static_cast<size_t>(b)], run_, polSitesInfo, plan_[static_cast<size_t>(b)],
                      scratch[static_cast<size_t>(batchThreadIndex())]);
    return true;
  });
}

void TDataSimulation::flushLoci() {
  // A replicate of many chromosomes holds as many small tables per deme, made
  // by the threads that ran their batches: they are deleted side by side,
  // batch by batch, instead of one after the other on the calling thread
  // while the other threads wait.
  (void)runBatchesOnWorkers(static_cast<int>(plan_.size()), TSimSettings::numThreads, [this](int b) {
    TBatchRange const range = plan_[static_cast<size_t>(b)];
    for (int d = 0; d < run_.numDemes; ++d) {
      MY_TIArrayAsVector<TLocusAsShortIntArray>& tables = run_.demes[d].loci;
      if (!tables.ownsItems) continue;
      for (int c = range.first; c < range.last && c < tables.count; ++c) {
        delete tables.items[c];
        tables.items[c] = nullptr;
      }
    }
    return true;
  });
  for (int d = 0; d < run_.numDemes; ++d) run_.demes[d].loci.Flush();
  for (auto& batch : batches_)
    for (auto& tables : batch->loci) tables.Flush();
  for (auto& worker : workers_)
    if (worker)
      for (int d = 0; d < worker->collection.numDemes; ++d) worker->collection.demes[d].loci.Flush();
}

void TDataSimulation::failReplicate() {
  if (project_) project_->discard();
  project_.reset();
  if (genotypes_) genotypes_->discard();
  genotypes_.reset();
  flushLoci();
  if (spectra_) spectra_->discard();
  // The batch list names the projects of a whole run: a run that failed has
  // none. An interrupted run keeps the projects it completed, and their list.
  if (request_.tvbList && request_.tvbList->is_open()) {
    request_.tvbList->close();
    if (interruptSignal() == 0) std::remove(request_.tvbFileName.c_str());
  }
}

int write_bad_param_file(TSimSettings const& settings, std::ostream& err) {
  my_string base = settings.parFileName;
  base.remove_extension();
  const std::string name = std::string(base.c_str()) + "_bad.par";
  err << "Bad parameters leading to non-convergent coalescent are written in file " << name << "\n";
  TTextFile file;
  if (!file.open(name, err)) return VLM_FAILED(0);
  std::string_view text(settings.parFileText.c_str(), static_cast<size_t>(settings.parFileText.len()));
  while (!text.empty()) {
    const size_t end = text.find('\n');
    file << text.substr(0, end) << "\n";
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return file.commit(err) ? 1 : VLM_FAILED(0);
}
