/*
 * Keeps the state that all demes of a genealogy share: the demes, the migration matrix in force,
 * the tree and the total migration rate. Set-up fills demes, events and leaves from the settings,
 * then prepareForReplicate derives scaled sizes, sorted destinations and emigration rates, in that
 * order since each step reads the one before. reset returns demes and counters to the starting
 * state for another genealogy. While one is built, rates are recomputed after events or when a
 * deme dies, always as lineages times the rate per lineage. The lookup tables are static, so
 * collections share them.
 */
#include "coalescent/deme_collection.h"

#include <cassert>
#include <cmath>
#include <iostream>

#include "core/messages.h"
#include "core/random.h"
#include "input/sim_settings.h"

// These statics belong to the program, not to one collection: copying a collection does not
// duplicate them, and recomputing them for one collection changes what every other one reads.
double* TDemeCollection::invNChoose2 = nullptr;
int TDemeCollection::invNChoose2Size = 0;
// Indexed [matrix][deme]: the total rate at which one lineage leaves that deme under that matrix.
// The two counts below hold the allocated dimensions and must change together with the pointer.
double** TDemeCollection::emigrProbCT = nullptr;
int TDemeCollection::emigrProbRows = 0;
int TDemeCollection::emigrProbCols = 0;
double TDemeCollection::initTotMigrProbaCT = 0;
bool TDemeCollection::initIsMigration = false;
int TDemeCollection::iniNumLineages = 0;
bool TDemeCollection::isFreqDataType = false;
bool TDemeCollection::isInbreeding = false;
int TDemeCollection::numValidDemes = 0;
int* TDemeCollection::validDemes = nullptr;
int TDemeCollection::lastNumValidDemesIndex = 0;

namespace {

void freeEmigrProb() {
  if (TDemeCollection::emigrProbCT) {
    // The row count stored at allocation drives this loop, so it must not be changed before the
    // rows are freed.
    for (int m = 0; m < TDemeCollection::emigrProbRows; ++m) delete[] TDemeCollection::emigrProbCT[m];
    delete[] TDemeCollection::emigrProbCT;
  }
  TDemeCollection::emigrProbCT = nullptr;
  TDemeCollection::emigrProbRows = 0;
  TDemeCollection::emigrProbCols = 0;
}

int* copyInts(int const* source, int n) {
  // Null or an empty source gives null, so copying a collection without demes allocates nothing.
  // The caller owns the result.
  if (!source || n <= 0) return nullptr;
  int* out = new int[n];
  for (int i = 0; i < n; ++i) out[i] = source[i];
  return out;
}

// Re-points the pointers in use of a deme's array to the nodes with the same
// index in tree.
void repointArray(TNodeArray& array, TTree& tree) {
  for (int i = 0; i <= array.last; ++i) {
    TNode* p = array.items[i];
    // Relies on index being the node's position in its tree's array, and on both trees having the
    // same layout. Null entries stay null.
    if (p) array.items[i] = &tree.nodes.nodes[p->index];
  }
}

}  // namespace

// Frees the tables for all collections at once. Pointers and dimensions are zeroed as well, so a
// second call does nothing harmful and a later set-up allocates again.
void TDemeCollection::freeStaticArrays() {
  delete[] invNChoose2;
  invNChoose2 = nullptr;
  invNChoose2Size = 0;
  freeEmigrProb();
  delete[] validDemes;
  validDemes = nullptr;
  numValidDemes = 0;
  lastNumValidDemesIndex = 0;
}

TDemeCollection::TDemeCollection() : messages(&standardMessages()) {}

TDemeCollection::~TDemeCollection() {
  releaseDemes();
  delete eventLog;
}

// Leaves null pointers and zero counts behind, so it can run again, as it does when an assignment
// or create_demes precedes the destructor.
void TDemeCollection::releaseDemes() {
  delete[] demes;
  demes = nullptr;
  delete[] activeDemes;
  activeDemes = nullptr;
  delete[] growingDemes;
  growingDemes = nullptr;
  delete[] growingDemePos;
  growingDemePos = nullptr;
  numDemes = 0;
  numActiveDemes = 0;
  numGrowingDemes = 0;
}

TDemeCollection::TDemeCollection(TDemeCollection const& other) { *this = other; }

// Deep copy of demes, index lists, event log and nodes; the matrices, the random generator and the
// message sink are shared with the source. Loci are not carried over, as TDeme's assignment drops
// them.
TDemeCollection& TDemeCollection::operator=(TDemeCollection const& other) {
  if (this == &other) return *this;
  releaseDemes();
  numDemes = other.numDemes;
  if (numDemes > 0) {
    demes = new TDeme[numDemes];
    for (int i = 0; i < numDemes; ++i) demes[i] = other.demes[i];
  }
  // Copies numDemes entries rather than the active count, because the arrays are allocated at full
  // size and later additions need that room.
  activeDemes = copyInts(other.activeDemes, numDemes);
  growingDemes = copyInts(other.growingDemes, numDemes);
  growingDemePos = copyInts(other.growingDemePos, numDemes);
  numActiveDemes = other.numActiveDemes;
  numGrowingDemes = other.numGrowingDemes;

  events = other.events;
  migrMatrices = other.migrMatrices;
  migrationActive = other.migrationActive;
  curMatrix = other.curMatrix;
  numSites = other.numSites;
  ranGen = other.ranGen;
  messages = other.messages;
  eventsRescaled = other.eventsRescaled;
  numEvents = other.numEvents;
  numChromosomes = other.numChromosomes;
  numLoci = other.numLoci;
  numBlocks = other.numBlocks;
  batchNumber = other.batchNumber;
  curChromosome = other.curChromosome;
  remainingLineages = other.remainingLineages;
  totMigrRate = other.totMigrRate;
  isRecombining = other.isRecombining;
  curMatrixRows = other.curMatrixRows;
  lastSizeUpdateTime = other.lastSizeUpdateTime;
  migrationStopped = other.migrationStopped;
  someDemeDied = other.someDemeDied;
  extinctionFailure = other.extinctionFailure;

  if (other.eventLog) {
    if (eventLog)
      *eventLog = *other.eventLog;
    else
      eventLog = new MY_TArrayAsVector<TTinyEvent>(*other.eventLog);
  } else if (eventLog) {
    eventLog->Flush();
  }

  // The tree: same nodes, pointers re-pointed into this copy.
  if (other.tree.nodes.count > 0) {
    // The nodes must exist in this copy before anything is re-pointed into them.
    tree.nodes.copyVecTreeForRecs(other.tree.nodes, tree);
  } else {
    tree.deleteNodes();
  }
  tree = other.tree;
  // Must follow the assignment of the tree, which would otherwise overwrite the root. The node is
  // found again by its index: a root at index 8 in the source becomes node 8 here.
  tree.root = other.tree.root ? &tree.nodes.nodes[other.tree.root->index] : nullptr;
  tree.ascRoot = other.tree.ascRoot ? &tree.nodes.nodes[other.tree.ascRoot->index] : nullptr;
  for (int i = 0; i < numDemes; ++i) {
    // Until this loop runs, the demes hold pointers into the source's tree, so a coalescence in
    // the copy would alter the source's nodes.
    repointArray(demes[i].lineages, tree);
    repointArray(demes[i].recLineages, tree);
    repointArray(demes[i].sampledNodes, tree);
    repointArray(demes[i].recombinantPool, tree);
  }
  return *this;
}

// ---- set-up ----

int TDemeCollection::create_demes(MY_TArrayAsVector<TMigrationMatrix> const* matrices) {
  if (!matrices || matrices->count < 1 || (*matrices)[0].size < 1 || !(*matrices)[0].rates) {
    messages->error() << "TDemeCollection::create_demes(): the model has no migration matrix" << std::endl;
    return 0;
  }
  const int n = (*matrices)[0].size;
  for (int m = 1; m < matrices->count; ++m) {
    if ((*matrices)[m].size != n || !(*matrices)[m].rates) {
      messages->error() << "TDemeCollection::create_demes(): migration matrix " << m << " has " << (*matrices)[m].size
                        << " rows instead of " << n << std::endl;
      return 0;
    }
  }
  migrMatrices = matrices;
  // With an unchanged number of demes the arrays are reused, and the demes keep fields that the
  // later initialize calls overwrite.
  if (n != numDemes || !demes) {
    releaseDemes();
    numDemes = n;
    demes = new TDeme[n];
    activeDemes = new int[n];
    growingDemes = new int[n];
    growingDemePos = new int[n];
  }
  for (int i = 0; i < n; ++i) {
    demes[i].id = i;
    // Room for n entries covers the worst case of n - 1 destinations, so insert cannot find the
    // list full.
    demes[i].initSinks.reserve(n);
    demes[i].sinks.reserve(n);
    activeDemes[i] = -1;
    growingDemes[i] = -1;
    growingDemePos[i] = -1;
  }
  numActiveDemes = 0;
  numGrowingDemes = 0;
  curMatrix = 0;
  // A first version of the lists: deme sizes may not be known yet, so prepareForReplicate builds
  // them again once alive is settled.
  buildEmigrProbaListForAllDemes(true);
  return n;
}

// Returns false, changing nothing, unless there is one size per deme. A size of 0 is accepted and
// marks the deme as not alive.
bool TDemeCollection::initialize_deme_size(MY_TArrayAsVector<int64_t> const& sizes) {
  if (sizes.count != numDemes) return false;
  for (int i = 0; i < numDemes; ++i) {
    TDeme& d = demes[i];
    d.size = static_cast<double>(sizes[i]);
    // Demes beyond the end of the pool table, or all demes when there is no table, get -1.
    d.sfsPool = (TSimSettings::sfsPools && i < TSimSettings::numSfsPoolEntries) ? TSimSettings::sfsPools[i] : -1;
    d.alive = d.size > 0;
  }
  return true;
}

bool TDemeCollection::initialize_growth_rates(MY_TArrayAsVector<double> const& rates) {
  if (rates.count != numDemes) return false;
  for (int i = 0; i < numDemes; ++i) demes[i].set_growth_rate(*this, rates[i]);
  return true;
}

// Needs numDemes and migrMatrices, so create_demes must come first. Messages number events from 1,
// while demes and matrices are numbered from 0.
bool TDemeCollection::checkEventIndices(MY_TSArrayAsVector<THistoricalEvent> const& modelEvents) const {
  const int numMatrices = migrMatrices ? migrMatrices->count : 0;
  for (int i = 0; i < modelEvents.count; ++i) {
    THistoricalEvent const& e = modelEvents[i];
    if (e.source < 0 || e.source >= numDemes || e.sink < 0 || e.sink >= numDemes) {
      messages->error() << "Historical event " << i + 1 << " refers to deme " << (e.source < 0 || e.source >= numDemes ? e.source : e.sink)
                        << ", but the model has demes 0 to " << numDemes - 1 << " only" << std::endl;
      return false;
    }
    // The matrix number is checked only where it will be used: a sample age event, or one that
    // keeps the current matrix, may carry any value.
    if (!e.isSampleAge && !e.keepMigMatrix && (e.migMatrix < 0 || e.migMatrix >= numMatrices)) {
      messages->error() << "Historical event " << i + 1 << " refers to migration matrix " << e.migMatrix
                        << ", but the model has matrices 0 to " << numMatrices - 1 << " only" << std::endl;
      return false;
    }
  }
  return true;
}

bool TDemeCollection::initialize_events(MY_TSArrayAsVector<THistoricalEvent> const& modelEvents) {
  // Checked before the flush, so a rejected list leaves the previous events in place.
  if (!checkEventIndices(modelEvents)) return false;
  events.Flush();
  for (int i = 0; i < modelEvents.count; ++i) events.Add(modelEvents[i]);
  numEvents = events.count;
  eventsRescaled = false;
  return true;
}

bool TDemeCollection::initialize_samp_size(MY_TArrayAsVector<int> const& sampleSizes) {
  if (sampleSizes.count != numDemes) return false;
  for (int i = 0; i < numDemes; ++i) {
    demes[i].sampleSize = sampleSizes[i];
    // Delayed demes are counted in full here too; the sums of migration rates skip them through
    // isDelayed, and resetIniNumLineagesAndNumGrowingDemes sets their count to 0.
    demes[i].numLineages = sampleSizes[i];
  }
  return true;
}

bool TDemeCollection::initialize_sample_ages(MY_TArrayAsVector<double> const& ages) {
  if (ages.count != numDemes) return false;
  for (int i = 0; i < numDemes; ++i) {
    demes[i].sampleAge = ages[i];
    demes[i].isDelayed = ages[i] > 0;
  }
  return true;
}

bool TDemeCollection::initialize_inbreeding_coefficients(MY_TArrayAsVector<double> const& coefs) {
  if (coefs.count != numDemes) return false;
  for (int i = 0; i < numDemes; ++i) demes[i].inbreedingCoef = coefs[i];
  return true;
}

// Allocates a tree for the total sample and hands its leaves out in deme order. Fails after a
// message on a negative sample size or an empty total.
bool TDemeCollection::create_lineagesNoRec(MY_TArrayAsVector<int> const& sampleSizes, int const& sites) {
  numSites = sites;
  if (sampleSizes.count != numDemes) return false;
  int n = 0;
  for (int i = 0; i < numDemes; ++i) {
    if (sampleSizes[i] < 0) {
      messages->error() << "TDemeCollection::create_lineagesNoRec() : negative sample size in deme " << i << std::endl;
      return false;
    }
    demes[i].sampleSize = sampleSizes[i];
    demes[i].numLineages = sampleSizes[i];
    n += sampleSizes[i];
  }
  if (n == 0) {
    messages->error() << "TDemeCollection::create_lineagesNoRec() : Tree is empty " << std::endl;
    return false;
  }
  if (!tree.allocate_tree(n)) return false;
  if (!activeDemes) activeDemes = new int[numDemes];
  for (int i = 0; i < numDemes; ++i) activeDemes[i] = -1;
  numActiveDemes = 0;
  // Advanced by each deme in turn, so leaves form consecutive blocks: samples of 3, 0 and 2 take
  // leaves 0 to 2, none, and 3 to 4.
  int nextLeaf = 0;
  for (int i = 0; i < numDemes; ++i)
    if (!demes[i].copy_node_pointers(tree, nextLeaf)) {
      messages->error() << "\n Error in function copy_node_pointers: GeneTree does not contain any node" << std::endl;
      return false;
    }
  tree.numInternal = 0;
  tree.numRecs = 0;
  tree.root = nullptr;
  return true;
}

// Tabulates 1 / (k choose 2), so that engines look it up instead of dividing. For k = 4 the entry
// is 2 / (4 x 3) = 1/6. Must be called again when the sample grows, since the table ends at three
// times the sample size given here.
void TDemeCollection::calcInvNChoose2(int const& totalSampleSize) {
  delete[] invNChoose2;
  const int size = 3 * (totalSampleSize > 0 ? totalSampleSize : 0) + 1;
  // At least 3 entries, because entries 0 to 2 are written unconditionally; a sample of 0 would
  // otherwise give room for one.
  invNChoose2 = new double[size > 3 ? size : 3];
  invNChoose2Size = size > 3 ? size : 3;
  // Fewer than two lineages have no pair to join; 0 stands in for the undefined quotient.
  invNChoose2[0] = 0;
  invNChoose2[1] = 0;
  invNChoose2[2] = 1;
  for (int k = 3; k < invNChoose2Size; ++k) invNChoose2[k] = 2.0 / (static_cast<double>(k) * (k - 1));
}

// Counts sampled genes, including delayed ones, not the lineages present now.
int TDemeCollection::count_all_lineages() const {
  int n = 0;
  for (int i = 0; i < numDemes; ++i) n += demes[i].sampleSize;
  return n;
}

void TDemeCollection::ReserveLoci(int numLociToHold) {
  for (int i = 0; i < numDemes; ++i) {
    if (demes[i].sampleSize <= 0) continue;
    demes[i].loci.Reallocate(numLociToHold > 0 ? numLociToHold : 0);
  }
}

// Call after sizes, samples, ages or matrices change. The order matters: alive filters the
// destinations, the resulting initSinks are copied into sinks by the reset, and the initial total
// rate uses the lineage counts.
void TDemeCollection::prepareForReplicate() {
  for (int i = 0; i < numDemes; ++i) {
    demes[i].initSizeCT = demes[i].size * (1.0 / CTTimeUnit);
    demes[i].alive = demes[i].initSizeCT > 0;
  }
  buildEmigrProbaListForAllDemes(true);
  resetInitSinkDemes();
  computeEmigrProbaForAllMigrMatrices(migrMatrices ? migrMatrices->count : 0);
}

// ---- per genealogy ----

void TDemeCollection::reset(MY_TArrayAsVector<int64_t> const& sizes, MY_TArrayAsVector<double> const& growthRates,
                            bool nodesKept) {
  // An array whose count differs from numDemes is skipped without a message, and the demes keep
  // their values.
  if (sizes.count == numDemes) {
    for (int i = 0; i < numDemes; ++i) {
      demes[i].size = static_cast<double>(sizes[i]);
      demes[i].sfsPool =
          (TSimSettings::sfsPools && i < TSimSettings::numSfsPoolEntries) ? TSimSettings::sfsPools[i] : -1;
      if (!(demes[i].size > 0)) demes[i].alive = false;
    }
  }
  if (growthRates.count == numDemes)
    for (int i = 0; i < numDemes; ++i) demes[i].set_growth_rate(*this, growthRates[i]);
  tree.numInternal = 0;
  // Starts from the full sample, delayed genes included, so the genealogy is not taken as finished
  // before they enter.
  remainingLineages = iniNumLineages;
  if (isRecombining) {
    tree.numRecs = 0;
    if (!nodesKept) tree.resetNodesStatus();
  }
  // Nodes can be kept only with recombination; otherwise each deme gets its sampled nodes back.
  resetInitSinkDemes(nodesKept && isRecombining);
  migrationActive = true;
  curMatrix = 0;
  // Clears through the list itself, so only demes that were listed are visited. This must precede
  // zeroing the count, or stale positions would remain in growingDemePos.
  for (int i = 0; i < numGrowingDemes; ++i) {
    growingDemePos[growingDemes[i]] = -1;
    growingDemes[i] = -1;
  }
  numGrowingDemes = 0;
  lastSizeUpdateTime = 0;
}

void TDemeCollection::resetInitSinkDemes(bool nodesKept) {
  for (int i = 0; i < numDemes; ++i) {
    demes[i].reset(isRecombining, nodesKept);
    // Undoes removals made when a deme died and any change of matrix, without sorting the rates
    // again.
    demes[i].sinks = demes[i].initSinks;
  }
}

// Rebuilds the list and its inverse: growingDemes[growingDemePos[i]] == i for a listed deme, -1
// for others. If only demes 1 and 3 grow, the list is 1, 3 and their positions are 0 and 1.
int TDemeCollection::findGrowingDemes() {
  for (int i = 0; i < numGrowingDemes; ++i) growingDemes[i] = -1;
  numGrowingDemes = 0;
  for (int i = 0; i < numDemes; ++i) {
    if (!demes[i].noGrowth) {
      growingDemePos[i] = numGrowingDemes;
      growingDemes[numGrowingDemes++] = i;
    } else {
      growingDemePos[i] = -1;
    }
  }
  return numGrowingDemes;
}

void TDemeCollection::resetIniNumLineagesAndNumGrowingDemes() {
  for (int i = 0; i < numDemes; ++i) {
    TDeme& d = demes[i];
    // Written as a negated comparison so that a rate that is not a number also counts as no
    // growth.
    d.noGrowth = !(std::fabs(d.growthRate) > 1e-11);
    // Samples taken in the past are absent at the start and must not add to the migration or
    // coalescence rates.
    d.numLineages = d.isDelayed ? 0 : d.sampleSize;
    growingDemePos[i] = -1;
  }
  for (int i = 0; i < numGrowingDemes; ++i) growingDemes[i] = -1;
  numGrowingDemes = 0;
}

// ---- migration rates ----

void TDemeCollection::computeEmigrProbaForAllMigrMatrices(int numMatrices) {
  if (migrMatrices && numMatrices > migrMatrices->count) numMatrices = migrMatrices->count;
  if (numMatrices <= 0 || !migrMatrices) {
    initTotMigrProbaCT = 0;
    initIsMigration = false;
    return;
  }
  // Reallocated only when the dimensions change; repeated replicates of one model reuse the table.
  if (!emigrProbCT || emigrProbRows != numMatrices || emigrProbCols != numDemes) {
    freeEmigrProb();
    emigrProbCT = new double*[numMatrices];
    for (int m = 0; m < numMatrices; ++m) emigrProbCT[m] = new double[numDemes > 0 ? numDemes : 1]();
    emigrProbRows = numMatrices;
    emigrProbCols = numDemes;
  }
  initTotMigrProbaCT = 0;
  for (int m = 0; m < numMatrices; ++m) {
    double** rows = (*migrMatrices)[m].rates;
    for (int j = 0; j < numDemes; ++j) {
      double sum = 0;
      // Rates towards demes of size 0 are left out, matching the destination lists; otherwise
      // migrations would be drawn with nowhere to go.
      for (int k = 0; k < numDemes; ++k)
        if (k != j && demes[k].alive) sum += rows[j][k];
      emigrProbCT[m][j] = sum;
      if (m == 0) {
        demes[j].initEmigRate = sum;
        // With 3 lineages leaving at 0.2 each and 5 at 0.1, the total is 0.6 + 0.5 = 1.1.
        if (!demes[j].isDelayed) initTotMigrProbaCT += demes[j].numLineages * sum;
      }
    }
  }
  // Falls back to matrix 0 when the current number lies outside the matrices covered.
  curMatrixRows = (*migrMatrices)[curMatrix < numMatrices ? curMatrix : 0].rates;
  initIsMigration = initTotMigrProbaCT > 0;
}

// Rebuilds each deme's sorted destinations from matrix 0, or from the matrix in force when
// fromFirstMatrix is false. In the second case initSinks is untouched, so a later reset still
// finds the starting lists.
void TDemeCollection::buildEmigrProbaListForAllDemes(bool fromFirstMatrix) {
  if (!migrMatrices || migrMatrices->count < 1) return;
  if (fromFirstMatrix) curMatrixRows = (*migrMatrices)[0].rates;
  for (int i = 0; i < numDemes; ++i) {
    TDeme& d = demes[i];
    d.sinks.clear();
    for (int j = 0; j < numDemes; ++j) {
      // The diagonal entry is no migration, and demes not alive cannot receive lineages.
      if (j == i || !demes[j].alive) continue;
      const float rate = static_cast<float>(curMatrixRows[i][j]);
      if (rate > 0) (void)d.sinks.insert(rate, j);
    }
    if (fromFirstMatrix) d.initSinks = d.sinks;
  }
}

// Rate at which one lineage leaves the deme under the matrix in force. While no deme has died the
// precomputed table answers at once; after a death its sums are too high, so the destinations are
// added up instead.
double TDemeCollection::currentEmigRate(TDeme const& deme) const {
  if (!deme.alive) return 0;
  if (someDemeDied) {
    // Rates towards demes that died in this genealogy are no longer drawn.
    double sum = 0;
    for (int i = 0; i < deme.sinks.count; ++i)
      if (demes[deme.sinks.items[i].deme].alive) sum += deme.sinks.items[i].rate;
    return sum;
  }
  // A matrix or deme outside the table gives 0, that is, no migration.
  if (!emigrProbCT || curMatrix >= emigrProbRows || deme.id >= emigrProbCols) return 0;
  return emigrProbCT[curMatrix][deme.id];
}

// Recomputes all rates and the total without touching migrationActive, unlike
// refreshMigrationAfterEvents. Returns whether any lineage can migrate.
bool TDemeCollection::resetMigrProbaInAllDemes() {
  totMigrRate = 0;
  if (!emigrProbCT) {
    for (int i = 0; i < numDemes; ++i) demes[i].emigRate = 0;
    return false;
  }
  for (int i = 0; i < numDemes; ++i) {
    TDeme& d = demes[i];
    d.emigRate = currentEmigRate(d);
    totMigrRate += d.numLineages * d.emigRate;
  }
  return totMigrRate > 0;
}

// Takes a deme out of the migration system. Lineages must have left it beforehand; if some remain,
// extinctionFailure is set, nothing else changes and false is returned. False can also mean that
// no migration is left, so callers must look at extinctionFailure to tell the two apart.
bool TDemeCollection::updateMigrProbaPerActiveDemeToDeadDeme(TDeme& dead) {
  if (dead.numLineages > 0) {
    messages->error() << "\nError: deme " << dead.id << " going extinct while still having remaining lineages" << std::endl;
    extinctionFailure = true;
    return false;
  }
  dead.alive = false;
  // Set before any later rate query, as it makes currentEmigRate stop using the table, which still
  // includes the dead deme.
  someDemeDied = true;
  totMigrRate = 0;
  for (int i = 0; i < numDemes; ++i) {
    TDeme& d = demes[i];
    if (!d.alive) {
      d.emigRate = 0;
      continue;
    }
    double sum = 0;
    for (int s = 0; s < d.sinks.count; ++s) {
      TDeme const& k = demes[d.sinks.items[s].deme];
      if (k.alive && k.sizeCT > 0) sum += d.sinks.items[s].rate;
    }
    // Removed from the list as well as from the sum: a destination is drawn from sinks, so list
    // and rate must agree. A deme with rates 0.1 to the dead deme and 0.3 to another keeps 0.3.
    d.sinks.remove(dead.id);
    d.emigRate = sum;
    totMigrRate += d.numLineages * sum;
  }
  return totMigrRate > 0;
}

// Cheap start of a genealogy: copies the stored rates and total instead of summing again. Valid
// only while lineage counts are those used for initTotMigrProbaCT.
bool TDemeCollection::setInitMigrProbaInAllDemes() {
  if (!migrationActive) return false;
  for (int i = 0; i < numDemes; ++i) demes[i].emigRate = demes[i].initEmigRate;
  totMigrRate = initTotMigrProbaCT;
  return totMigrRate > 0;
}

// Sums whole rows of the matrix in force, whether or not the destinations are alive, and replaces
// both the initial and the current rates. It does not refresh totMigrRate.
void TDemeCollection::computeInitMigrProbaInAllDeme() {
  if (!curMatrixRows) return;
  initTotMigrProbaCT = 0;
  for (int i = 0; i < numDemes; ++i) {
    double sum = 0;
    for (int j = 0; j < numDemes; ++j)
      if (j != i) sum += curMatrixRows[i][j];
    demes[i].initEmigRate = sum;
    demes[i].emigRate = sum;
    initTotMigrProbaCT += demes[i].numLineages * sum;
  }
  initIsMigration = initTotMigrProbaCT > 0;
}

// To be called once events have changed sizes, lineages or the matrix.
void TDemeCollection::refreshMigrationAfterEvents() {
  totMigrRate = 0;
  for (int i = 0; i < numDemes; ++i) {
    TDeme& d = demes[i];
    d.emigRate = currentEmigRate(d);
    if (d.numLineages > 0) totMigrRate += d.numLineages * d.emigRate;
  }
  // An explicit stop prevails over positive rates; otherwise migration resumes by itself as soon
  // as the total is above 0.
  migrationActive = !migrationStopped && totMigrRate > 0;
}

void TDemeCollection::recordEvent(TTinyEvent const& event) {
  // Created at the first event, so a collection that records nothing holds no log.
  if (!eventLog) eventLog = new MY_TArrayAsVector<TTinyEvent>(999, 5000);
  eventLog->Add(event);
}

// ---- set-up from the settings ----

bool setupDemeCollectionFromSettings(TDemeCollection& collection, TSimSettings const& settings, GlobalRandom* ranGen) {
  collection.ranGen = ranGen;
  const int n = collection.create_demes(&settings.migrationMatrices);
  if (n <= 0) return false;
  // Reports a count that does not match the number of demes and returns false, so the checks below
  // can return its result directly.
  auto countError = [n, &collection](char const* what, int count) {
    collection.messages->error() << "TDemeCollection set-up: the model gives " << count << " " << what << " for " << n
                                 << " demes" << std::endl;
    return false;
  };
  if (!collection.initialize_deme_size(settings.demeSizes)) return countError("deme sizes", settings.demeSizes.count);
  if (!collection.initialize_growth_rates(settings.growthRates))
    return countError("growth rates", settings.growthRates.count);
  if (!collection.initialize_events(settings.events)) return false;
  if (!collection.initialize_samp_size(settings.sampleSizes))
    return countError("sample sizes", settings.sampleSizes.count);
  if (!collection.initialize_sample_ages(settings.sampleAges))
    return countError("sample ages", settings.sampleAges.count);
  if (!collection.initialize_inbreeding_coefficients(settings.inbreedingCoefs))
    return countError("inbreeding coefficients", settings.inbreedingCoefs.count);
  TNode::numPop = n;
  int sites = 0;
  // Site and block numbers come from the first chromosome structure; without one, sites stays 0
  // and the other counts are left alone.
  if (settings.numChromStructures > 0 && settings.chromStructures.count > 0) {
    sites = static_cast<int>(settings.chromStructures[0].totalLoci);
    collection.numLoci = settings.chromStructures[0].totalLoci;
    collection.numBlocks = settings.chromStructures[0].numBlocks;
  }
  if (!collection.create_lineagesNoRec(settings.sampleSizes, sites)) return false;
  collection.numChromosomes = settings.numChromosomes;
  collection.isRecombining = false;
  // Must precede the table of pair probabilities, which is sized from it.
  TDemeCollection::iniNumLineages = collection.count_all_lineages();
  TDemeCollection::calcInvNChoose2(TDemeCollection::iniNumLineages);
  // Last, since it needs the sizes, ages, samples and leaves set above.
  collection.prepareForReplicate();
  return true;
}
