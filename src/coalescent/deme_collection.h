// The demes of a model and all state of the genealogy being built.
//
// Lifecycle: set up once per iteration from the model (create_demes, the
// initialize_* calls, create_lineagesNoRec, calcInvNChoose2; or all of them at
// once with setupDemeCollectionFromSettings); each batch works on its own copy.
// Per genealogy: reset(...), then buildTreeNoRecContinousTime(), then use of
// the tree, then reset again. A genealogy allocates nothing: every array is
// sized at set-up and flushed between genealogies.
//
// Static members are shared by all copies and threads; they are written only
// while no simulation runs (outside parallel regions).
#pragma once

#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "coalescent/deme.h"
#include "coalescent/expected_sfs.h"
#include "coalescent/tree.h"
#include "core/arrays.h"
#include "core/random.h"
#include "input/model_records.h"

class TSimSettings;
class TMessageSink;

// One recorded event of a genealogy (the recombination engine replays them).
// Records are made only by the named constructors below, one per kind.
struct TTinyEvent {
  static constexpr int kCoalescence = 0;
  static constexpr int kMigration = 1;
  static constexpr int kHistorical = 2;
  static constexpr int kNone = 6;

  int type = kNone;
  double time = -1;    // engine time units
  int lineage1 = -1;   // coalescence: first position; migration: position of the migrant
  int lineage2 = -1;   // coalescence: second position
  int deme = -1;       // deme of the coalescence, source of the migration
  int sinkDeme = -1;   // destination of a migration
  int eventIndex = -1; // historical event: index in events

  // Lineages at positions a and b of `deme` joined.
  static TTinyEvent coalescence(double time, int a, int b, int deme) {
    TTinyEvent e;
    e.type = kCoalescence;
    e.time = time;
    e.lineage1 = a;
    e.lineage2 = b;
    e.deme = deme;
    return e;
  }
  // The lineage at position `lineage` of deme `source` moved to deme `sink`.
  static TTinyEvent migration(double time, int lineage, int source, int sink) {
    TTinyEvent e;
    e.type = kMigration;
    e.time = time;
    e.lineage1 = lineage;
    e.deme = source;
    e.sinkDeme = sink;
    return e;
  }
  // Historical event number `index` (in the collection's events) took place.
  static TTinyEvent historical(double time, int index) {
    TTinyEvent e;
    e.type = kHistorical;
    e.time = time;
    e.eventIndex = index;
    return e;
  }
};

// Results of the genealogy builders other than success (1) and the plain
// failures (0 or minus the steps done, after which the chromosome is given up).
// A deme went extinct while holding lineages: the run cannot go on (exit 1).
inline constexpr int kTreeDemeExtinct = -2000000;
// Steps after which a genealogy is abandoned.
inline constexpr int kMaxCoalescentSteps = 1000000;

class TDemeCollection {
public:
  // ---- run-wide values (shared by every copy) ----
  static constexpr double CTTimeUnit = kCTTimeUnit;  // generations per engine time unit
  static double* invNChoose2;         // OWNED: [k] = 2 / (k (k - 1)) for k >= 2, 0 for k < 2
  static int invNChoose2Size;         // entries in invNChoose2 (3n + 1)
  static double** emigrProbCT;        // OWNED: [matrix][deme] total emigration rate of one lineage
  static int emigrProbRows;           // matrices in emigrProbCT
  static int emigrProbCols;           // demes in emigrProbCT
  static double initTotMigrProbaCT;   // total migration rate of the initial lineages under matrix 0
  static bool initIsMigration;        // initTotMigrProbaCT > 0
  static int iniNumLineages;          // sampled genes, ancient samples included
  static bool isFreqDataType;         // the model's data type is FREQ
  static bool isInbreeding;           // apply inbreeding to present samples at time 0 (off)
  static int numValidDemes;           // demes with samples, used for SFS
  static int* validDemes;             // OWNED: their numbers
  static int lastNumValidDemesIndex;

  // Frees the run-wide arrays above (between iterations, outside parallel regions).
  static void freeStaticArrays();

  // ---- model ----
  TDeme* demes = nullptr;                         // OWNED: numDemes demes
  MY_TSArrayAsVector<THistoricalEvent> events;    // OWNED: time order, ties in insertion order
  MY_TArrayAsVector<TMigrationMatrix> const* migrMatrices = nullptr;  // NOT OWNED: the run's matrices
  bool migrationActive = true;   // migration events are drawn
  int numDemes = 0;
  int curMatrix = 0;             // matrix in force
  int numSites = 0;              // sites of the chromosome block being simulated
  GlobalRandom* ranGen = nullptr;  // NOT OWNED: the generator of this collection's batch
  TMessageSink* messages;          // NOT OWNED: where the engines working on this collection report
                                   // (the process's streams unless the owner passes another sink)
  bool eventsRescaled = false;   // events' timeCT filled
  int numEvents = 0;
  int numChromosomes = 0;        // chromosomes per replicate
  int64_t numLoci = 0;           // loci of chromosome structure 0
  int numBlocks = 0;             // blocks of chromosome structure 0
  int batchNumber = 0;
  int curChromosome = 0;

  // ---- genealogy state ----
  int remainingLineages = 0;     // lineages not yet joined, ancient samples not yet active included
  double totMigrRate = 0;        // sum over active demes of numLineages x emigRate
  int numActiveDemes = 0;
  int* activeDemes = nullptr;    // OWNED: numDemes slots; demes holding lineages, any order
  int numGrowingDemes = 0;
  int* growingDemes = nullptr;   // OWNED: numDemes slots; demes with growth
  int* growingDemePos = nullptr; // OWNED: numDemes; position in growingDemes, -1 when not growing
  TTree tree;                    // OWNED: the genealogy being built
  bool isRecombining = false;
  MY_TArrayAsVector<TTinyEvent>* eventLog = nullptr;  // OWNED: filled when events are recorded
  double** curMatrixRows = nullptr;  // NOT OWNED: rows of the matrix in force
  double lastSizeUpdateTime = 0; // engine time of the last update of growing demes' sizes
  bool migrationStopped = false; // a "nomig" event is in force
  bool someDemeDied = false;     // a deme went extinct in this genealogy (rates then come from sinks)
  bool extinctionFailure = false;  // a deme went extinct holding lineages: the genealogy must stop
  // NOT OWNED: the spectra every join adds its two branches to (the
  // frequency-data path); null when no spectrum is updated during genealogies.
  TExpectedSpectra* sfsAtJoins = nullptr;

  TDemeCollection();
  ~TDemeCollection();
  // Deep copy of the model and of the genealogy state; the tree is rebuilt
  // with the same nodes and every node pointer re-pointed into the copy's
  // tree. The matrices and the generator are shared.
  TDemeCollection(TDemeCollection const& other);
  TDemeCollection& operator=(TDemeCollection const& other);

  // ---- set-up from the model ----
  // Remembers the matrices and makes one deme per row of matrix 0. Returns the
  // number of demes; 0 after a message when the matrices are missing, empty or
  // of different sizes.
  [[nodiscard]] int create_demes(MY_TArrayAsVector<TMigrationMatrix> const* matrices);
  // Each takes one value per deme; false (nothing changed) for another count.
  [[nodiscard]] bool initialize_deme_size(MY_TArrayAsVector<int64_t> const& sizes);
  [[nodiscard]] bool initialize_growth_rates(MY_TArrayAsVector<double> const& rates);
  // Also false after a message when an event names a deme or matrix the model lacks.
  [[nodiscard]] bool initialize_events(MY_TSArrayAsVector<THistoricalEvent> const& modelEvents);
  [[nodiscard]] bool initialize_samp_size(MY_TArrayAsVector<int> const& sampleSizes);
  [[nodiscard]] bool initialize_sample_ages(MY_TArrayAsVector<double> const& ages);
  [[nodiscard]] bool initialize_inbreeding_coefficients(MY_TArrayAsVector<double> const& coefs);
  // Builds the leaves of the tree. False after a message when no gene is sampled.
  [[nodiscard]] bool create_lineagesNoRec(MY_TArrayAsVector<int> const& sampleSizes, int const& sites);
  static void calcInvNChoose2(int const& totalSampleSize);
  int count_all_lineages() const;
  void ReserveLoci(int numLoci);

  // Before a replicate: initSizeCT from size, demes of size 0 not alive, the
  // destinations of every deme rebuilt from matrix 0 for the live demes, and
  // the emigration rates of every matrix computed.
  void prepareForReplicate();

  // ---- per genealogy ----
  // With nodesKept (recombining replays that keep the part of the previous
  // tree below their first breakpoint) no node is touched and the demes'
  // lineage lists are left empty for the caller to fill (TDeme::reset).
  void reset(MY_TArrayAsVector<int64_t> const& sizes, MY_TArrayAsVector<double> const& growthRates,
             bool nodesKept = false);
  void resetInitSinkDemes(bool nodesKept = false);
  int findGrowingDemes();
  void resetIniNumLineagesAndNumGrowingDemes();

  // Returns 1 when the genealogy is complete (tree.root set). Otherwise, after
  // a message on the error stream: 0 or minus the number of steps done (the
  // caller gives the chromosome up), or kTreeDemeExtinct (the run must end).
  [[nodiscard]] int buildTreeNoRecContinousTime();
  // The same event loop; with Record every event is appended to eventLog and,
  // once the root is found, every historical event not yet applied (the
  // first tree of a recombining chromosome, which later trees replay).
  template <bool Record, bool FreqData = false>
  [[nodiscard]] int buildTreeContinuousTime();

  // The genealogy builders of the frequency-data path (expected spectra): the
  // loop above without event recording, with the spectra updated at every
  // join (sfsAtJoins), and with the remaining coalescences given their
  // expected waiting times once all lineages sit in one deme of constant size
  // with no event and no migration left. A failed migration is a rejected
  // event (time stays where it went). Same results as
  // buildTreeNoRecContinousTime. The growth-free builder is chosen when the
  // model has no growth: both are the same loop, which finds growing demes
  // itself.
  [[nodiscard]] int buildTreeNoRecContinousTimeForFreqData();
  [[nodiscard]] int buildTreeNoRecContinousTimeForFreqDataMigrNoExpGrowth();

  // Applies event eventIndex at engine time `time`. Returns 1, or 0 when the
  // inbreeding of an activated ancient sample joined nothing or failed.
  [[nodiscard]] int implementEventCT(int const& eventIndex, double time, bool record);
  // The same on the frequency-data path: nothing recorded, inbreeding by
  // individuals, and a resize to a positive size makes a deme of size 0 alive.
  [[nodiscard]] int implementEventCTForFreqData(int const& eventIndex, double time, bool unused);
  [[nodiscard]] int implementEventCTForFreqDataNoGrowth(int const& eventIndex, double time, bool unused);
  void adjustDemeSizesCT(double const& time);
  // The parts of a historical event that act on sizes and rates rather than
  // on lineages: the sink's new size (false when a deme died holding
  // lineages: the genealogy must stop), then growth, matrix and "nomig".
  [[nodiscard]] bool applyEventSize(THistoricalEvent const& e);
  void applyEventGrowthAndMigration(THistoricalEvent const& e, double time);
  void rescaleEventsCT();

  // ---- migration-rate bookkeeping (each bool result: total rate above 0) ----
  void computeEmigrProbaForAllMigrMatrices(int numMatrices);
  void buildEmigrProbaListForAllDemes(bool fromFirstMatrix);
  [[nodiscard]] bool resetMigrProbaInAllDemes();
  [[nodiscard]] bool updateMigrProbaPerActiveDemeToDeadDeme(TDeme& dead);
  [[nodiscard]] bool setInitMigrProbaInAllDemes();
  void computeInitMigrProbaInAllDeme();
  // Brings every deme's emigRate and totMigrRate up to date after historical
  // events, and migrationActive = (no "nomig" in force) and totMigrRate > 0.
  void refreshMigrationAfterEvents();

  // Appends a record to eventLog (created on first use).
  void recordEvent(TTinyEvent const& event);
  void recordHistoricalEvent(int eventIndex, double time);

  // A join just made node: the spectra of the frequency-data path take its branches.
  void noteJoin(TNode& node) {
    if (sfsAtJoins) sfsAtJoins->addJoin(node);
  }

private:
  [[nodiscard]] int applyEvent(int const& eventIndex, double time, bool record, bool forFreqData);
  void releaseDemes();
  double currentEmigRate(TDeme const& deme) const;
  [[nodiscard]] bool checkEventIndices(MY_TSArrayAsVector<THistoricalEvent> const& modelEvents) const;
};

// The set-up of the main flow for one iteration: create_demes with the
// settings' matrices, the initialize_* calls, TNode::numPop, create_lineagesNoRec
// with the sample sizes and the length of structure 0, the chromosome counts,
// calcInvNChoose2 and iniNumLineages, then prepareForReplicate. Returns false
// after a message when the model cannot be simulated. It writes run-wide
// values (TNode::numPop, the statics above): call it outside parallel regions,
// then give each batch a copy of the collection and its own generator.
[[nodiscard]] bool setupDemeCollectionFromSettings(TDemeCollection& collection, TSimSettings const& settings,
                                                   GlobalRandom* ranGen);

// ---- the innermost steps of the engines, inline ----

// Waiting time until the next coalescence among pairs whose rate is
// invN / size in a deme whose size changes exponentially:
// size(s) = sizeCT * exp(growthRateCT * (s - lastUpdate)) for engine times
// s >= lastUpdate. With E the unit exponential, the integrated coalescence
// rate from t to t + w equals E when
//   1 - exp(-g w) = A,  A = exp(g (t - lastUpdate)) * invN * g * sizeCT * E,
// g = growthRateCT. When A >= 1 (the deme grows so fast into the past that the
// lineages may never meet) there is no candidate: FLT_MAX is returned.
inline double growingWaitingTime(TDeme const& d, double invN, double t, double lastUpdate, double E) {
  const double g = d.growthRateCT;
  // Sizes are usually brought up to date at the last event (dt = 0): skip exp(0).
  const double dt = t - lastUpdate;
  const double sinceUpdate = dt == 0 ? 1.0 : std::exp(g * dt);
  const double a = sinceUpdate * invN * g * d.sizeCT * E;
  if (!(a < 1.0)) return FLT_MAX;
  // The exact log1p is used throughout (2026-12-15). fastLog reads a 32 MiB table at a
  // random place, which costs a cache miss per call and measured slower than
  // log1p here (bench_coalescent, growth, n = 50); its absolute error of a few
  // 1e-6 would also distort the short waits, where ln(1 - A) is tiny.
  return -std::log1p(-a) / g;
}

// A unit exponential draw: minus the next logarithm of a uniform. A logarithm
// above 0 (possible only with a coarse log table) counts as 0, so that no
// waiting time is ever negative and time never runs backward.
inline double nextUnitExponential(GlobalRandom& ran) {
  const float logU = ran.nextLogUniform();
  return logU < 0.0f ? -static_cast<double>(logU) : 0.0;
}

// Makes `node` the parent of the lineages at positions a and b of `items`:
// the node takes position a, and the last lineage (at lastPos) fills the gap
// left at b.
inline void joinLineages(TNode** items, int a, int b, int lastPos, TNode* node, int deme, double time) {
  TNode* const first = items[a];
  TNode* const second = items[b];
  node->curDeme = deme;
  node->time = time;
  node->desc1 = first;
  node->desc2 = second;
  node->ancestor = nullptr;
  first->ancestor = node;
  second->ancestor = node;
  items[a] = node;
  if (b != lastPos) items[b] = items[lastPos];
  items[lastPos] = nullptr;
}

inline void TDeme::joinPair(TDemeCollection& collection, int a, int b, double time) {
  TTree& tree = collection.tree;
  assert(tree.numInternal < tree.numLeaves - 1);
  TNode* node = tree.nextInternalNode();
  ++tree.numInternal;
  const int lastPos = lineages.last;
  joinLineages(lineages.items, a, b, lastPos, node, id, time);
  lineages.last = lastPos - 1;
  --numLineages;
  if (collection.remainingLineages-- == 2) tree.root = node;
  if (emigRate > 0) collection.totMigrRate -= emigRate;
  collection.noteJoin(*node);
}

// Two positions are drawn (two uniforms) unless the deme holds exactly two
// lineages; a second position equal to the first is redrawn, at most 1000
// times, after which one more uniform is consumed and nothing is done.
inline int TDeme::implementCoalEventCT(TDemeCollection& collection, double const& time, bool record) {
  const int n = numLineages;
  if (n < 2) return 0;
  if (!alive) [[unlikely]] {
    reportNotAlive(*collection.messages);
    return 0;
  }
  int a = 0;
  int b = 1;
  if (n > 2) {
    GlobalRandom& ran = *collection.ranGen;
    a = ran.nextIndex(n);
    b = ran.nextIndex(n);
    int redraws = 0;
    while (b == a) {
      if (redraws == 1000) [[unlikely]] {
        (void)ran.nextUniform();
        return 0;
      }
      b = ran.nextIndex(n);
      ++redraws;
    }
  }
  joinPair(collection, a, b, time);
  if (record) [[unlikely]]
    recordCoalescence(collection, a, b, time);
  return 1;
}
