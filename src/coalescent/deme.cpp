/*
 * Keeps the books of one deme while genealogies are built backward in time: which tree nodes are
 * its lineages, where they may migrate and how they join. copy_node_pointers claims the deme's
 * leaves from the tree, reset restores the starting lineages, and the migration, inbreeding and
 * bottleneck methods then change them. Those changes also go through shared state in
 * TDemeCollection, namely the active and growing deme lists, the total migration rate and the
 * count of remaining lineages. numLineages therefore has to move in step with the lineage list and
 * with these totals.
 */
#include "coalescent/deme.h"

#include <cassert>
#include <cmath>
#include <iostream>

#include "coalescent/deme_collection.h"
#include "core/messages.h"
#include "core/random.h"
#include "input/model_records.h"

// ---- TSinkList ----

TSinkList::TSinkList(TSinkList const& other)
    : items(other.capacity > 0 ? new TMigr2Sink[other.capacity] : nullptr), count(other.count),
      capacity(other.capacity) {
  for (int i = 0; i < count; ++i) items[i] = other.items[i];
}

TSinkList& TSinkList::operator=(TSinkList const& other) {
  if (this == &other) return *this;
  // The copy keeps the full room of the original, not just its current
  // entries: a list empty under the first matrix still has to take the
  // destinations of a later one.
  if (capacity < other.capacity) {
    delete[] items;
    items = new TMigr2Sink[other.capacity];
    capacity = other.capacity;
  }
  count = other.count;
  for (int i = 0; i < count; ++i) items[i] = other.items[i];
  return *this;
}

// Growing throws away the current entries and sets count to 0, so room has to be reserved before
// inserting. A request within the present capacity changes nothing and keeps the entries.
void TSinkList::reserve(int n) {
  if (n <= capacity) return;
  delete[] items;
  items = new TMigr2Sink[n];
  capacity = n;
  count = 0;
}

// Keeps the entries in ascending order of rate by shifting larger ones up: inserting 0.2 into 0.1,
// 0.4 moves 0.4 to slot 2 and puts 0.2 in slot 1. Equal rates stay in insertion order. A full list
// is left unchanged and gives false. The deme id has to fit in a short.
bool TSinkList::insert(float rate, int deme) {
  if (count == capacity) return false;
  int i = count;
  while (i > 0 && items[i - 1].rate > rate) {
    items[i] = items[i - 1];
    --i;
  }
  items[i].rate = rate;
  items[i].deme = static_cast<short>(deme);
  ++count;
  return true;
}

// Shifts the later entries down rather than swapping in the last one, because the order by rate
// must survive. An absent deme leaves the list as it was.
void TSinkList::remove(int deme) {
  for (int i = 0; i < count; ++i) {
    if (items[i].deme == deme) {
      for (int j = i + 1; j < count; ++j) items[j - 1] = items[j];
      --count;
      return;
    }
  }
}

// ---- TDeme ----

TDeme::TDeme() : loci(9, 10) { loci.ownsItems = true; }

TDeme::~TDeme() {
  delete inbredPairs;
  delete freedPositions;
}

TDeme::TDeme(TDeme const& other) : TDeme() { *this = other; }

// The two working buffers, inbredPairs and freedPositions, are not copied: each deme creates its
// own on first use and deletes it. The lineage lists hold node pointers, so the copy refers to the
// same tree nodes as the original.
TDeme& TDeme::operator=(TDeme const& other) {
  if (this == &other) return *this;
  growthRate = other.growthRate;
  size = other.size;
  sampleSize = other.sampleSize;
  numLineages = other.numLineages;
  id = other.id;
  sfsPool = other.sfsPool;
  noGrowth = other.noGrowth;
  activePos = other.activePos;
  sampleAge = other.sampleAge;
  // The loci are dropped rather than taken from the other deme, since this list is set to own its
  // items and shared pointers would have two owners.
  loci.Flush();
  isDelayed = other.isDelayed;
  inbreedingCoef = other.inbreedingCoef;
  lineages = other.lineages;
  recLineages = other.recLineages;
  sampledNodes = other.sampledNodes;
  recombinantPool = other.recombinantPool;
  numRecombinants = other.numRecombinants;
  growthRateCT = other.growthRateCT;
  emigRate = other.emigRate;
  initEmigRate = other.initEmigRate;
  sizeCT = other.sizeCT;
  initSizeCT = other.initSizeCT;
  initSinks = other.initSinks;
  sinks = other.sinks;
  alive = other.alive;
  return *this;
}

// Resets only the lineage state; sizes, growth and migration rates stay as they are. A delayed
// deme starts with no lineages, since its sample enters later through reactivateLineages. When
// nodes are kept under recombination, both lists are left empty even though numLineages becomes
// sampleSize for an undelayed deme.
void TDeme::reset(bool withRecombination, bool nodesKept) {
  const int n = sampledNodes.count();
  if (withRecombination && nodesKept) {
    numLineages = isDelayed ? 0 : sampleSize;
    lineages.last = -1;
    recLineages.last = -1;
    recombinantPool.clear();
  } else if (isDelayed) {
    // Nodes must be back in their sampling deme even though they are not lineages yet, because
    // reactivateLineages rejects a node whose curDeme differs from its sampleDeme.
    for (int i = 0; i < n; ++i) sampledNodes.items[i]->curDeme = sampledNodes.items[i]->sampleDeme;
    numLineages = 0;
    lineages.clear();
    if (withRecombination) {
      recLineages.clear();
      recombinantPool.clear();
    }
  } else {
    numLineages = sampleSize;
    // lineages = sampledNodes, in the same pass that sends every node home.
    lineages.reserve(n);
    TNode** const items = lineages.items;
    TNode* const* const sampled = sampledNodes.items;
    for (int i = 0; i < n; ++i) {
      TNode* node = sampled[i];
      items[i] = node;
      node->curDeme = node->sampleDeme;
      if (withRecombination) {
        node->posInVNL = i;
        node->posInVNLR = i;
        node->desc1 = nullptr;
        node->desc2 = nullptr;
      }
    }
    // The loop wrote straight into the array, so the last index has to be set by hand; n = 0 gives
    // -1, the empty list.
    lineages.last = n - 1;
    if (withRecombination) {
      recLineages = sampledNodes;
      recombinantPool.clear();
    }
  }
  numRecombinants = 0;
}

// nextLeaf is shared by reference between calls, so successive demes claim adjoining blocks of
// leaves: sample sizes 3 and 2 from 0 take leaves 0 to 2 and 3 to 4. The id, sampleSize, sfsPool
// and sample age must be set beforehand, as they are stamped on the nodes. Returns false if the
// tree has no node array.
bool TDeme::copy_node_pointers(TTree& tree, int& nextLeaf) {
  sampledNodes.reserve(sampleSize);
  sampledNodes.clear();
  if (tree.nodes.nodes == nullptr) {
    return false;
  }
  const double leafTime = isDelayed ? static_cast<double>(static_cast<int64_t>(sampleAge)) * (1.0 / kCTTimeUnit) : 0.0;
  for (int i = 0; i < sampleSize; ++i) {
    assert(nextLeaf < tree.numLeaves);
    TNode* node = &tree.nodes.nodes[nextLeaf++];
    node->sampleDeme = id;
    node->curDeme = id;
    node->sampleSfsPool = sfsPool;
    node->time = leafTime;
    node->sampleTime = leafTime;
    node->desc1 = node->desc2 = node->ancestor = nullptr;
    sampledNodes.Add(node);
  }
  // Room for every lineage the genealogy can bring here, so that no
  // genealogy reallocates (the tree's leaves bound the lineages of any deme).
  lineages.reserve(tree.numLeaves);
  if (isDelayed) {
    lineages.clear();
  } else {
    lineages = sampledNodes;
  }
  return true;
}

void TDeme::set_growth_rate(TDemeCollection& collection, double const& rate) {
  growthRate = rate;
  // Time in engine units is generations divided by kCTTimeUnit, so a rate per generation is
  // multiplied by it.
  growthRateCT = rate * kCTTimeUnit;
  int& pos = collection.growingDemePos[id];
  if (std::fabs(rate) > 1e-11) {
    if (pos < 0) {
      pos = collection.numGrowingDemes;
      collection.growingDemes[collection.numGrowingDemes++] = id;
    }
    noGrowth = false;
  } else {
    if (pos >= 0) {
      // The last growing deme fills the hole. With demes 4, 7, 2 listed, removing 4 gives 2, 7 and
      // position 0 for deme 2. pos refers to this deme's own entry, so it is set to -1 last, which
      // also holds when this deme was itself the last.
      const int lastDeme = collection.growingDemes[--collection.numGrowingDemes];
      collection.growingDemes[pos] = lastDeme;
      collection.growingDemePos[lastDeme] = pos;
      collection.growingDemes[collection.numGrowingDemes] = -1;
      pos = -1;
    }
    noGrowth = true;
  }
}

void TDeme::addDemeToActiveList(TDemeCollection* collection) {
  activePos = collection->numActiveDemes;
  collection->activeDemes[collection->numActiveDemes++] = id;
}

// Removes in constant time by moving the last active deme into this slot and correcting its
// activePos. Clearing our own activePos has to come last, because the deme moved may be this one.
// A deme not in the list is left alone.
void TDeme::removeDemeFromActiveList(TDemeCollection* collection) {
  if (activePos < 0) return;
  const int lastIdx = --collection->numActiveDemes;
  const int lastDeme = collection->activeDemes[lastIdx];
  collection->activeDemes[activePos] = lastDeme;
  collection->demes[lastDeme].activePos = activePos;
  collection->activeDemes[lastIdx] = -1;
  activePos = -1;
}

void TDeme::reportNotAlive(TMessageSink& messages) const {
  messages.error() << "TDeme::implementCoalEventCT() : deme size of population " << id << " is zero !" << std::endl;
}

void TDeme::recordCoalescence(TDemeCollection& collection, int a, int b, double time) const {
  collection.recordEvent(TTinyEvent::coalescence(time, a, b, id));
}

// Moves one lineage, picked uniformly, and returns the position it had, or -1 if source and sink
// are the same. The deme must hold at least one lineage; with exactly one, no random number is
// drawn. The last lineage fills the gap, so positions are not stable across calls.
int TDeme::migrateNoRec(TDeme& sink, TDemeCollection* collection) {
  if (&sink == this) return -1;
  const int h = numLineages == 1 ? 0 : collection->ranGen->nextIndex(numLineages);
  TNode* node = lineages.items[h];
  const int lastPos = lineages.last;
  lineages.items[h] = lineages.items[lastPos];
  lineages.items[lastPos] = nullptr;
  lineages.last = lastPos - 1;
  --numLineages;
  if (numLineages == 0) removeDemeFromActiveList(collection);
  // Has to be tested before the sink's count goes up, or a newly occupied deme would never be
  // listed.
  if (sink.numLineages == 0) sink.addDemeToActiveList(collection);
  node->curDeme = sink.id;
  sink.lineages.Add(node);
  ++sink.numLineages;
  return h;
}

int TDeme::implementMigrEventCT(TDemeCollection& collection, double const& time, bool record) {
  const double u = collection.ranGen->nextUniform();
  if (sinks.empty()) return -1;
  // The destination is drawn in proportion to its rate by walking the running sum. With rates 0.1
  // and 0.3, emigRate 0.4 and u = 0.5, the target is 0.2: 0.1 does not pass it, 0.4 does, so the
  // second sink is taken. Demes not alive add nothing, and if the sum never passes the target no
  // lineage moves.
  const double target = emigRate * u;
  double sum = 0;
  int destination = -1;
  TDeme* const all = collection.demes;
  for (int i = 0; i < sinks.count; ++i) {
    const int k = sinks.items[i].deme;
    if (!all[k].alive) continue;
    sum += sinks.items[i].rate;
    if (sum > target) {
      destination = k;
      break;
    }
  }
  if (destination < 0) return -1;
  TDeme& sink = all[destination];
  const int h = migrateNoRec(sink, &collection);
  // The total carries one emigRate per lineage, so a move swaps the source's rate for the sink's.
  collection.totMigrRate -= emigRate;
  collection.totMigrRate += sink.emigRate;
  if (record) collection.recordEvent(TTinyEvent::migration(time, h, id, destination));
  return destination;
}

// Appends the deme's sampled nodes behind lineages that arrived earlier: if the last index is 2,
// the first sampled node gets position 3. The inbreeding methods rely on the sample being at the
// end of the list.
void TDeme::reactivateLineages(double const& /*time*/, TDemeCollection* collection) {
  const int m = lineages.last;
  const int n = sampledNodes.count();
  int added = 0;
  for (int r = 0; r < n; ++r) {
    TNode* node = sampledNodes.items[r];
    node->posInVNL = m + r + 1;
    node->desc1 = nullptr;
    node->desc2 = nullptr;
    if (node->curDeme != node->sampleDeme) {
      collection->messages->error() << "Nodes from deme " << node->sampleDeme
                                    << " have been moved before they were sampled... which is forbidden." << std::endl;
      return;
    }
    lineages.Add(node);
    ++numLineages;
    ++added;
  }
  if (collection->isRecombining) {
    const int mr = recLineages.last;
    for (int r = 0; r < added; ++r) {
      TNode* node = sampledNodes.items[r];
      node->posInVNLR = mr + r + 1;
      recLineages.Add(node);
    }
  }
}

int TDeme::implementInbreeding(TDemeCollection& collection, double const& time) {
  if (inbreedingCoef <= 0) return 0;
  if (collection.isRecombining) {
    collection.messages->error() << " TDeme::implementInbreeding : Implementation of inbreeding not supported for data with recombination\n"
                                 << std::endl;
    return 0;
  }
  const int n = sampledNodes.count();
  if (n % 2 != 0) {
    collection.messages->error() << "Impossible to simulate inbreeding with odd number of genes in sample" << id << std::endl;
    return 0;
  }
  // Pairs are taken among the genes just activated, which follow any lineage
  // that entered the deme before its sample time.
  const int base = numLineages - n > 0 ? numLineages - n : 0;
  GlobalRandom& ran = *collection.ranGen;
  int s = 0;
  for (int trial = 0; trial < n / 2; ++trial) {
    const double u = ran.nextUniform();
    // A pair is inbred with probability inbreedingCoef. The count s advances only on such a draw,
    // and it also sets the positions to join: the first success takes base and base + 1, the
    // second base + 1 and base + 2.
    if (!(inbreedingCoef >= u)) continue;
    if (numLineages > 1 && base + s + 1 < numLineages) {
      if (!alive) {
        reportNotAlive(*collection.messages);
      } else {
        joinPair(collection, base + s, base + s + 1, time);
      }
    }
    ++s;
  }
  return s;
}

// Draws all pairs first and joins them afterwards. Pair p stands for sampled genes 2p and 2p + 1,
// so the stored indices are ascending and no gene occurs twice.
int TDeme::implementInbreedingAndUpdateSFS(TDemeCollection& collection, double const& time) {
  if (inbreedingCoef <= 0) return 0;
  const int n = sampledNodes.count();
  if (n % 2 != 0) {
    collection.messages->error() << "Impossible to simulate inbreeding with odd number of genes in sample" << id << std::endl;
    return 0;
  }
  if (!inbredPairs) inbredPairs = new MY_TArrayAsVector<int>(n / 2 + 1, 10);
  inbredPairs->Flush();
  GlobalRandom& ran = *collection.ranGen;
  for (int p = 0; p < n / 2; ++p)
    if (inbreedingCoef >= ran.nextUniform()) inbredPairs->Add(p);
  if (inbredPairs->count == 0) return 0;
  return implementMultipLeCoalEventsCTForInbreedingAndUpdateSFS(collection, time, *inbredPairs, false);
}

int TDeme::implementMultipLeCoalEventsCTForInbreedingAndUpdateSFS(TDemeCollection& collection, double const& time,
                                                                 MY_TArrayAsVector<int> const& pairs, bool) {
  if (numLineages < 2) return 0;
  TTree& tree = collection.tree;
  if (!freedPositions) freedPositions = new MY_TArrayAsVector<int>(tree.numLeaves + 1, 10);
  freedPositions->Flush();
  // The activated genes are the last of the deme's lineages: any lineage that
  // entered the deme before its sample time keeps out of the pairs.
  const int base = numLineages - sampledNodes.count() > 0 ? numLineages - sampledNodes.count() : 0;
  TNode** items = lineages.items;
  for (int i = 0; i < pairs.count; ++i) {
    const int a = base + 2 * pairs[i];
    const int b = a + 1;
    // Pairs come in ascending order, so once one runs past the end the later ones would too.
    if (b > lineages.last) break;
    assert(tree.numInternal < tree.numLeaves - 1);
    TNode* node = tree.nextInternalNode();
    ++tree.numInternal;
    node->curDeme = id;
    node->time = time;
    node->desc1 = items[a];
    node->desc2 = items[b];
    node->ancestor = nullptr;
    items[a]->ancestor = node;
    items[b]->ancestor = node;
    items[a] = node;
    freedPositions->Add(b);
    // The test sees the value before the decrement, so the join that takes two remaining lineages
    // to one makes the root.
    if (collection.remainingLineages-- == 2) tree.root = node;
    if (emigRate > 0) collection.totMigrRate -= emigRate;
    collection.noteJoin(*node);
  }
  // Close the gaps from the last one, so that each move takes a lineage in use.
  for (int i = freedPositions->count - 1; i >= 0; --i) {
    const int freed = (*freedPositions)[i];
    const int lastPos = lineages.last;
    // With six lineages and pairs 0 and 2 joined, positions 1 and 5 are free. Slot 5 is dropped
    // first, then slot 1 takes the lineage from 4, leaving four. Going upward would copy the
    // already joined gene from 5 into slot 1.
    if (freed != lastPos) items[freed] = items[lastPos];
    items[lastPos] = nullptr;
    lineages.last = lastPos - 1;
    --numLineages;
  }
  return pairs.count;
}

void TDeme::implementInstantaneousBottleneck(TDemeCollection& collection, THistoricalEvent const& event,
                                             bool /*forFreqData*/, bool, int) {
  // The joins happen at the event's engine time, the time the engine has
  // reached, so that they can never precede a lineage made at that same time.
  const double t = event.timeCT;
  const double oneGeneration = 1.0 / kCTTimeUnit;
  // Waiting times are scaled by newSize as the deme size, and joins go on until they add up to one
  // generation. A smaller newSize shortens the waits and so gives more joins.
  const double h = oneGeneration / event.newSize;
  double acc = 0;
  GlobalRandom& ran = *collection.ranGen;
  const double* inv = TDemeCollection::invNChoose2;
  while (numLineages >= 2) {
    acc += nextUnitExponential(ran) * h * inv[numLineages];
    if (acc > oneGeneration) break;
    // acc is only a local clock, so every join carries the same time t. The loop reads numLineages
    // afresh for each wait, and a join that reports 0 ends it.
    if (implementCoalEventCT(collection, t, false) == 0) break;
  }
}
