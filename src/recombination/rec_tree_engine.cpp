#include "recombination/rec_tree_engine.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <type_traits>
#include <utility>

#include "coalescent/genealogy_check.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/random.h"
#include "input/sim_settings.h"

namespace {

constexpr double kNever = HUGE_VAL;

// The two moves shared by both lineage arrays of a deme (see the header).
// Pos names the node field that holds the position in that array.
template <int TNode::*Pos>
void joinAt(TNodeArray& array, int a, int b, TNode* continuing) {
  TNode** items = array.items;
  const int last = array.last;
  items[a] = continuing;
  continuing->*Pos = a;
  if (b != last) {
    items[b] = items[last];
    items[b]->*Pos = b;
  }
  items[last] = nullptr;
  array.last = last - 1;
}

template <int TNode::*Pos>
void removeAt(TNodeArray& array, int h) {
  TNode** items = array.items;
  const int last = array.last;
  if (h != last) {
    items[h] = items[last];
    items[h]->*Pos = h;
  }
  items[last] = nullptr;
  array.last = last - 1;
}

template <int TNode::*Pos>
void append(TNodeArray& array, TNode* node) {
  array.Add(node);
  node->*Pos = array.last;
}

// The recombinant pool has no position field: its order only decides which
// recombinant a draw picks.
void removeFromPool(TNodeArray& pool, int h) {
  const int last = pool.last;
  pool.items[h] = pool.items[last];
  pool.items[last] = nullptr;
  pool.last = last - 1;
}

}  // namespace

// ---- TExtraNodes ----

TNode* TExtraNodes::getNextNode() {
  if (handedOut_ == capacity()) chunks_.push_back(std::make_unique<TNode[]>(kChunk));
  TNode* node = &chunks_[static_cast<size_t>(handedOut_ / kChunk)][handedOut_ % kChunk];
  ++handedOut_;
  return node;
}

// ---- TRecTreeEngine ----

TRecTreeEngine::TRecTreeEngine(TDemeCollection& c) : collection(c) {}

int TRecTreeEngine::buildFirstTreeForRecCT() {
  TDemeCollection& c = collection;
  VLM_CHECK_MSG(c.isRecombining, "first tree of a recombining chromosome built without isRecombining");
  if (!c.eventLog) c.eventLog = new MY_TArrayAsVector<TTinyEvent>(999, 5000);
  c.eventLog->Flush();
  c.rescaleEventsCT();
  c.eventsRescaled = true;
  c.tree.numRecs = 0;
  totRecombinants = 0;
  measured_ = false;
  keptNodes_ = -1;
  return c.buildTreeContinuousTime<true>();
}

double TRecTreeEngine::measureTree() {
  TTree& tree = collection.tree;
  measured_ = false;
  TNode* root = tree.root;
  if (!root) return 0;
  const size_t numNodes = static_cast<size_t>(tree.nodes.count);
  if (branchSlots.size() < numNodes) branchSlots.resize(numNodes);
  if (subtreeLength_.size() < numNodes) subtreeLength_.resize(numNodes);
  if (measureInCreationOrder()) {
    measured_ = true;
    return subtreeLength_[numNodes - 1];
  }
  postorder_.clear();
  postBranch_.clear();
  double* sub = subtreeLength_.data();
  // Postorder without recursion or stack: down to the first leaf, then from
  // each node to its parent's second subtree or to the parent itself.
  const auto firstLeafBelow = [](TNode* node) {
    while (node->desc1 || node->desc2) node = node->desc1 ? node->desc1 : node->desc2;
    return node;
  };
  TNode* node = firstLeafBelow(root);
  while (true) {
    const int index = node->index;
    double total = 0;
    if (node->desc1) total += sub[node->desc1->index];
    if (node->desc2) total += sub[node->desc2->index];
    TBranchSlot& slot = branchSlots[static_cast<size_t>(index)];
    node->branchSlot = index;
    slot.slotIndex = index;
    slot.node = node;
    slot.startTime = node->time;
    TNode* parent = node->ancestor;
    if (!parent || node == root) {
      sub[index] = total;
      break;
    }
    const double branch = parent->time - node->time;
    sub[index] = total + branch;
    postorder_.push_back(index);
    postBranch_.push_back(branch);
    node = node == parent->desc1 && parent->desc2 ? firstLeafBelow(parent->desc2) : parent;
  }
  measured_ = true;
  return sub[root->index];
}

bool TRecTreeEngine::measureInCreationOrder() {
  const int keptNodes = std::exchange(keptNodes_, -1);
  const bool figuresKept = std::exchange(creationOrderFigures_, false);
  TTree& tree = collection.tree;
  const int numNodes = tree.nodes.count;
  TNode* base = tree.nodes.nodes;
  if (numNodes < 1 || tree.root != base + numNodes - 1) return false;
  const size_t size = static_cast<size_t>(numNodes);
  if (firstChild_.size() < size) {
    firstChild_.resize(size);
    secondChild_.resize(size);
    subtreeNodes_.resize(size);
    rangeStart_.resize(size);
    branchLength_.resize(size);
  }
  int* kid1 = firstChild_.data();
  int* kid2 = secondChild_.data();
  int* count = subtreeNodes_.data();
  double* branchOf = branchLength_.data();
  double* sub = subtreeLength_.data();
  // Children first: every node is made after both its children, so index
  // order gives each subtree length with the additions of calcTreeSizeC.
  const auto measureNode = [&](int i) {
    TNode& node = base[i];
    const int a = node.desc1 ? static_cast<int>(node.desc1 - base) : -1;
    const int b = node.desc2 ? static_cast<int>(node.desc2 - base) : -1;
    if (a >= i || b >= i) return false;  // not in creation order: walk the tree instead
    kid1[i] = a;
    kid2[i] = b;
    double total = 0;
    int nodes = 1;
    if (a >= 0) {
      total += sub[a];
      nodes += count[a];
    }
    if (b >= 0) {
      total += sub[b];
      nodes += count[b];
    }
    count[i] = nodes;
    double branch = 0;
    if (i != numNodes - 1) {
      if (!node.ancestor) return false;
      branch = node.ancestor->time - node.time;
      total += branch;
    }
    sub[i] = total;
    branchOf[i] = branch;
    TBranchSlot& slot = branchSlots[static_cast<size_t>(i)];
    node.branchSlot = i;
    slot.slotIndex = i;
    slot.node = &node;
    slot.startTime = node.time;
    return true;
  };
  int from = 0;
  if (keptNodes >= 0 && keptNodes < numNodes && figuresKept) {
    // The kept nodes and everything below them are as they were measured.
    from = keptNodes;
    for (int i : keptTops_)
      if (!measureNode(i)) from = 0;
  }
  for (int i = from; i < numNodes; ++i)
    if (!measureNode(i)) return false;
  if (count[numNodes - 1] != numNodes) return false;
  layOutPostorder(from);
#ifndef NDEBUG
  if (from > 0) {
    // The same layout made over the whole tree.
    const std::vector<int> copied = postorder_;
    const std::vector<double> copiedBranches = postBranch_;
    layOutPostorder(0);
    VLM_CHECK_MSG(copied == postorder_ && copiedBranches == postBranch_,
                  "postorder copied from the last tree's differs from the whole tree's");
  }
#endif
  creationOrderFigures_ = true;
  return true;
}

void TRecTreeEngine::layOutPostorder(int kept) {
  const int numNodes = collection.tree.nodes.count;
  const size_t size = static_cast<size_t>(numNodes);
  int const* kid1 = firstChild_.data();
  int const* kid2 = secondChild_.data();
  int const* count = subtreeNodes_.data();
  int* start = rangeStart_.data();
  double const* branchOf = branchLength_.data();
  std::swap(postorder_, lastPostorder_);
  std::swap(postBranch_, lastPostBranch_);
  postorder_.resize(size - 1);
  postBranch_.resize(size - 1);
  int* order = postorder_.data();
  double* branches = postBranch_.data();
  int const* lastOrder = lastPostorder_.data();
  double const* lastBranches = lastPostBranch_.data();
  // Parents first: a subtree is a range of the postorder, desc1's range,
  // then desc2's, then the node itself (the root, last, has no branch).
  // Below a kept node the range is the one of the last layout, moved; only
  // the kept node's own branch, last in it, has changed.
  start[numNodes - 1] = 0;
  for (int i = numNodes - 1; i >= kept; --i) {
    const int first = start[i];
    if (i != numNodes - 1) {
      const int at = first + count[i] - 1;
      order[at] = i;
      branches[at] = branchOf[i];
    }
    int next = first;
    for (const int child : {kid1[i], kid2[i]}) {
      if (child < 0) continue;
      if (child < kept) {
        const int from = start[child];
        const int inner = count[child] - 1;
        // Most kept subtrees are small: one loop, no call per range.
        const int shift = next - from;
        for (int k = from; k < from + inner; ++k) {
          const int node = lastOrder[k];
          order[k + shift] = node;
          branches[k + shift] = lastBranches[k];
          start[node] += shift;
        }
        order[next + inner] = child;
        branches[next + inner] = branchOf[child];
      }
      start[child] = next;
      next += count[child];
    }
  }
}

void TRecTreeEngine::locateRecombinationsOnTreeC(int n, double treeLength) {
  TTree& tree = collection.tree;
  tree.numRecs = 0;
  recLocations.clear();
  recPoints.clear();
  if (n <= 0 || !tree.root) return;
  GlobalRandom& ran = *collection.ranGen;
  for (int i = 0; i < n; ++i) recPoints.push_back(treeLength * ran.nextUniform());
  std::sort(recPoints.begin(), recPoints.end());
  if (!measured_) (void)measureTree();
  measured_ = false;
  // A point falls on the first branch, in postorder, whose cumulated length
  // exceeds it; the lengths are added one after the other up to the last
  // branch needed.
  double const* branches = postBranch_.data();
  const size_t numBranches = postBranch_.size();
  size_t w = 0;
  double cumLength = numBranches > 0 ? branches[0] : 0;
  for (double point : recPoints) {
    while (w < numBranches && !(point < cumLength)) {
      if (++w < numBranches) cumLength += branches[w];
    }
    if (w >= numBranches) break;  // beyond the last branch by rounding: dropped
    TNode const* node = tree.nodes.nodes + postorder_[w];
    const double top = node->ancestor->time;
    const double branch = branches[w];
    // A uniform height within the branch; rounding never takes it outside.
    const double offset = point - (cumLength - branch);
    const double time = std::clamp(node->time + offset, node->time, top);
    recLocations.push_back({time, node->time, &branchSlots[static_cast<size_t>(node->index)]});
  }
  std::stable_sort(recLocations.begin(), recLocations.end(),
                   [](TRecLocation const& a, TRecLocation const& b) { return a.time < b.time; });
  tree.numRecs = static_cast<int>(recLocations.size());
}

bool TRecTreeEngine::isCurrentLineage(TNode const* node) const {
  if (node->posInVNL < 0 || node->curDeme < 0 || node->curDeme >= collection.numDemes) return false;
  TNodeArray const& vnl = collection.demes[node->curDeme].lineages;
  return node->posInVNL <= vnl.last && vnl.items[node->posInVNL] == node;
}

void TRecTreeEngine::reportFailure(char const* what, int64_t position) const {
  collection.messages->error() << "TDemeCollection::replayBuildTreeWithRecs: " << what << " (tree starting at position " << position
                               << " of chromosome " << collection.curChromosome << ")" << std::endl;
}

bool TRecTreeEngine::startReplay(TSimSettings const& settings) {
  TDemeCollection& c = collection;
  c.reset(settings.demeSizes, settings.growthRates);
  measured_ = false;
  keptNodes_ = -1;
  extraNodes.reset();
  totRecombinants = 0;
  numSlotsTaken_ = 0;

  // The log just written becomes the one to replay.
  if (!prevLog_) prevLog_ = std::make_unique<MY_TArrayAsVector<TTinyEvent>>(999, 5000);
  MY_TArrayAsVector<TTinyEvent>* written = c.eventLog;
  c.eventLog = prevLog_.release();
  prevLog_.reset(written);
  if (!c.eventLog) c.eventLog = new MY_TArrayAsVector<TTinyEvent>(999, 5000);
  c.eventLog->Flush();

  c.tree.root = nullptr;
  for (int i = 0; i < c.numDemes; ++i) {
    TDeme& d = c.demes[i];
    // Ancient leaves are no lineage until their sample is activated.
    if (d.isDelayed)
      for (int k = 0; k <= d.sampledNodes.last; ++k) d.sampledNodes.items[k]->posInVNL = -1;
  }
  if (!resetDemography()) return false;

  // Branches of internal nodes exist in the replay only from the replayed
  // coalescence that makes them; until then a breakpoint on them has nothing to cut.
  const int n = c.tree.numLeaves;
  for (size_t i = static_cast<size_t>(n); i < branchSlots.size(); ++i) branchSlots[i].node = nullptr;
  return true;
}

bool TRecTreeEngine::resetDemography() {
  TDemeCollection& c = collection;
  c.findGrowingDemes();
  c.curMatrix = 0;
  if (c.migrMatrices && c.migrMatrices->count > 0) c.curMatrixRows = (*c.migrMatrices)[0].rates;
  c.tree.numSites = c.numSites;
  for (int i = 0; i < c.numActiveDemes; ++i) c.activeDemes[i] = -1;
  c.numActiveDemes = 0;
  c.rescaleEventsCT();
  c.eventsRescaled = true;
  c.migrationStopped = false;
  c.someDemeDied = false;
  c.extinctionFailure = false;
  c.lastSizeUpdateTime = 0;
  c.remainingLineages = TDemeCollection::iniNumLineages;
  for (int i = 0; i < c.numDemes; ++i) {
    TDeme& d = c.demes[i];
    d.sizeCT = d.initSizeCT;
    d.alive = d.initSizeCT > 0;
    d.activePos = -1;
  }
  for (int i = 0; i < c.numDemes; ++i) {
    if (!c.demes[i].alive && c.demes[i].numLineages > 0) {
      (void)c.updateMigrProbaPerActiveDemeToDeadDeme(c.demes[i]);
      return false;
    }
  }
  c.refreshMigrationAfterEvents();
  return true;
}

int TRecTreeEngine::keepableRecords() const {
  TDemeCollection const& c = collection;
  TTree const& tree = c.tree;
  const int n = tree.numLeaves;
  if (recLocations.empty() || !c.eventLog || n < 2) return -1;
  MY_TArrayAsVector<TTinyEvent> const& log = *c.eventLog;
  // Coalescences and migrations only, the nodes made in the order of their
  // records (the root last), and every sample present from time 0.
  if (c.events.count > 0 || log.count < n - 1 || tree.numInternal != n - 1 || tree.nodes.count != 2 * n - 1 ||
      tree.root != tree.nodes.nodes + 2 * n - 2)
    return -1;
  for (int i = 0; i < c.numDemes; ++i)
    if (c.demes[i].isDelayed) return -1;
  // Records below the first breakpoint; one at the same time comes after it.
  const double firstBreakpoint = recLocations.front().time;
  TTinyEvent const* end = std::partition_point(log.items, log.items + log.count,
                                               [firstBreakpoint](TTinyEvent const& e) { return e.time < firstBreakpoint; });
  return static_cast<int>(end - log.items);
}

bool TRecTreeEngine::startReplayAbovePrefix(TSimSettings const& settings, int kept) {
  TDemeCollection& c = collection;
  TTree& tree = c.tree;
  const int n = tree.numLeaves;
  MY_TArrayAsVector<TTinyEvent>& log = *c.eventLog;
  const int rootDeme = log.items[log.count - 1].deme;
  if (log.items[log.count - 1].type != TTinyEvent::kCoalescence || rootDeme < 0 || rootDeme >= c.numDemes) return false;
  c.reset(settings.demeSizes, settings.growthRates, true);
  if (!resetDemography()) return false;

  // The lineages of every deme just above the kept records: from the root
  // alone, each later record undone, last first.
  // - A coalescence of positions (a, b) put its node at a (at b when a was
  //   the last position) and the last lineage at b; its node's descendants
  //   are the two lineages it joined.
  // - A migration from position h took the source's last lineage to h and
  //   put the migrant last in the sink.
  // Nothing is committed until every record has been undone.
  TNode* base = tree.nodes.nodes;
  const unsigned numDemes = static_cast<unsigned>(c.numDemes);
  lastKept_.assign(numDemes, -1);
  keptItems_.resize(numDemes);
  int* lastOf = lastKept_.data();
  TNode*** itemsOf = keptItems_.data();
  for (unsigned i = 0; i < numDemes; ++i) {
    c.demes[i].lineages.reserve(n);
    itemsOf[i] = c.demes[i].lineages.items;
  }
  itemsOf[rootDeme][0] = tree.root;
  lastOf[rootDeme] = 0;
  TNode* const firstInternal = base + n;
  TNode* s = tree.root;  // the node of the latest coalescence not undone yet
  // One loop for one deme, whose list stays in registers, one for several.
  const auto undo = [&](auto oneDeme) {
    for (int k = log.count - 1; k >= kept; --k) {
      TTinyEvent const& e = log.items[k];
      const unsigned d = oneDeme ? 0u : static_cast<unsigned>(e.deme);
      if (oneDeme ? e.deme != 0 : d >= numDemes) return false;
      TNode** items = itemsOf[d];
      const unsigned before = static_cast<unsigned>(lastOf[d] + 1);  // the last position before the record
      if (e.type == TTinyEvent::kCoalescence) {
        const unsigned a = static_cast<unsigned>(e.lineage1);
        const unsigned b = static_cast<unsigned>(e.lineage2);
        if (s < firstInternal || e.time != s->time || a == b || a > before || b > before || !s->desc1 || !s->desc2)
          return false;
        if (a == before) {
          if (items[b] != s) return false;
        } else {
          if (items[a] != s) return false;
          if (b != before) items[before] = items[b];
        }
        items[a] = s->desc1;
        items[b] = s->desc2;
        lastOf[d] = static_cast<int>(before);
        --s;
      } else if (!oneDeme && e.type == TTinyEvent::kMigration) {
        const unsigned sink = static_cast<unsigned>(e.sinkDeme);
        const unsigned h = static_cast<unsigned>(e.lineage1);
        if (sink >= numDemes || sink == d || lastOf[sink] < 0 || h > before) return false;
        TNode* migrant = itemsOf[sink][lastOf[sink]--];
        if (h != before) items[before] = items[h];
        items[h] = migrant;
        lastOf[d] = static_cast<int>(before);
      } else {
        return false;
      }
    }
    return true;
  };
  if (!(numDemes == 1 ? undo(std::true_type{}) : undo(std::false_type{}))) return false;
  const int keptCoalescences = static_cast<int>(s - firstInternal) + 1;
  int lineagesLeft = 0;
  for (int i = 0; i < c.numDemes; ++i) lineagesLeft += lastOf[i] + 1;
  if (lineagesLeft != n - keptCoalescences) return false;
#ifndef NDEBUG
  {
    // The same lists from the samples up, as a full replay finds them.
    std::vector<std::vector<TNode*>> up(static_cast<size_t>(c.numDemes));
    for (int i = 0; i < c.numDemes; ++i)
      up[static_cast<size_t>(i)].assign(c.demes[i].sampledNodes.items, c.demes[i].sampledNodes.items + c.demes[i].sampledNodes.count());
    int made = 0;
    for (int k = 0; k < kept; ++k) {
      TTinyEvent const& e = log.items[k];
      std::vector<TNode*>& from = up[static_cast<size_t>(e.deme)];
      TNode* moved = nullptr;
      if (e.type == TTinyEvent::kCoalescence) {
        from[static_cast<size_t>(e.lineage1)] = base + n + made++;
      } else {
        moved = from[static_cast<size_t>(e.lineage1)];
        from[static_cast<size_t>(e.lineage1)] = from.back();
      }
      if (e.type == TTinyEvent::kCoalescence) from[static_cast<size_t>(e.lineage2)] = from.back();
      from.pop_back();
      if (moved) up[static_cast<size_t>(e.sinkDeme)].push_back(moved);
    }
    VLM_CHECK_MSG(made == keptCoalescences, "kept coalescences differ from a full replay's");
    for (int i = 0; i < c.numDemes; ++i)
      VLM_CHECK_MSG(static_cast<int>(up[static_cast<size_t>(i)].size()) == lastOf[i] + 1 &&
                        std::equal(up[static_cast<size_t>(i)].begin(), up[static_cast<size_t>(i)].end(), c.demes[i].lineages.items),
                    "lineages above the kept part of a tree differ from a full replay's");
  }
#endif

  // Sizes that change with time: a full replay updates them before every
  // record it replays, so the same products, in the same order, give the
  // sizes above the kept part. A size leaving (0, FLT_MAX] on the way takes
  // the full replay, which deals with it.
  grownSizes_.clear();
  for (int i = 0; i < c.numGrowingDemes; ++i) {
    TDeme const& g = c.demes[c.growingDemes[i]];
    double size = g.sizeCT;
    double updated = c.lastSizeUpdateTime;
    for (int k = 0; k < kept; ++k) {
      const double time = log.items[k].time;
      size *= std::exp((time - updated) * g.growthRateCT);
      updated = time;
      if (!(size > 0) || size > FLT_MAX) return false;
    }
    grownSizes_.push_back(size);
  }

  // Committed from here on: the lineages carry on from their kept nodes.
  for (int i = 0; i < c.numGrowingDemes; ++i) c.demes[c.growingDemes[i]].sizeCT = grownSizes_[static_cast<size_t>(i)];
  if (c.numGrowingDemes > 0 && kept > 0) c.lastSizeUpdateTime = log.items[kept - 1].time;
  keptTops_.clear();
  for (int d = 0; d < c.numDemes; ++d) {
    TDeme& deme = c.demes[d];
    TNodeArray& lineages = deme.lineages;
    lineages.last = lastOf[d];
    for (int i = 0; i <= lineages.last; ++i) {
      TNode* top = lineages.items[i];
      keptTops_.push_back(top->index);
      top->ancestor = nullptr;
      top->curDeme = d;
      top->posInVNL = i;
      top->posInVNLR = i;
      top->branchSlot = top->index;
      top->isDiscarded = false;
      top->inRecombinantPool = false;
    }
    deme.recLineages = lineages;
    deme.numLineages = lineages.count();
  }
  c.remainingLineages = n - keptCoalescences;
  tree.numInternal = keptCoalescences;
  tree.root = keptCoalescences > 0 ? base + n + keptCoalescences - 1 : nullptr;
  numSlotsTaken_ = keptCoalescences;
  measured_ = false;
  extraNodes.reset();
  totRecombinants = 0;

  // The kept records start the new log; the later ones are replayed.
  if (!prevLog_) prevLog_ = std::make_unique<MY_TArrayAsVector<TTinyEvent>>(999, 5000);
  prevLog_->Flush();
  for (int k = kept; k < log.count; ++k) prevLog_->Add(log.items[k]);
  log.count = kept;

  for (size_t i = static_cast<size_t>(n + keptCoalescences); i < branchSlots.size(); ++i) branchSlots[i].node = nullptr;
  keptNodes_ = n + keptCoalescences;
  ++replaysAbovePrefix;
  return true;
}

bool TRecTreeEngine::replayBuildTreeWithRecs(TSimSettings const& settings, int64_t position) {
  TDemeCollection& c = collection;
  const int numRecs = c.tree.numRecs;
  if (numRecs == 0) {
    collection.messages->error() << "TDemeCollection::replayBuildTreeWithRecs: No recombination on  tree " << position + 1 << "/"
                                 << c.numLoci << std::endl;
    return true;
  }
  ++replays;
  const int kept = keepsUnchangedPrefix ? keepableRecords() : -1;
  nodesKeptByLastReplay = 0;
  if (kept >= 0 && startReplayAbovePrefix(settings, kept)) {
    nodesKeptByLastReplay = keptNodes_;
  } else if (startReplay(settings)) {
    nodesKeptByLastReplay = c.tree.numLeaves;
  } else {
    reportFailure("a deme of size 0 holds lineages at time 0", position);
    return false;
  }
  GlobalRandom& ran = *c.ranGen;
  MY_TArrayAsVector<TTinyEvent> const& prev = *prevLog_;
  const int numOld = prev.count;
  // Above the last coalescence or migration of the previous genealogy, its
  // root lineage has no recorded history left: from there on it migrates
  // like a recombinant (it stays where it is otherwise).
  int lastLineageRecord = -1;
  for (int i = numOld - 1; i >= 0; --i) {
    if (prev.items[i].type == TTinyEvent::kCoalescence || prev.items[i].type == TTinyEvent::kMigration) {
      lastLineageRecord = i;
      break;
    }
  }
  const int numLoc = static_cast<int>(recLocations.size());
  int nextOld = 0;
  int nextLoc = 0;
  double t = 0;
  const long maxSteps = static_cast<long>(kMaxCoalescentSteps) + numOld + numLoc;
  long steps = 0;
  bool ok = true;

  while (c.remainingLineages > 1 && (nextOld < numOld || nextLoc < numLoc || totRecombinants > 0)) {
    if (++steps > maxSteps) {
      reportFailure("Coalescent process did not converge: step limit reached", position);
      ok = false;
      break;
    }
    const double oldTime = nextOld < numOld ? prev.items[nextOld].time : kNever;
    const double recTime = nextLoc < numLoc ? recLocations[static_cast<size_t>(nextLoc)].time : kNever;

    // New events happen only to recombinants: migration first, then one
    // coalescence candidate per deme holding a recombinant and a partner.
    double newTime = kNever;
    int chosen = -1;  // -2: migration; >= 0: coalescence in that deme
    double migrationRate = 0;
    const bool rootFree = nextOld > lastLineageRecord;
    auto freeLineages = [rootFree](TDeme const& d) {
      return d.numRecombinants + (rootFree ? d.lineages.count() : 0);
    };
    if (totRecombinants > 0) {
      double w = FLT_MAX;
      if (!c.migrationStopped) {
        for (int i = 0; i < c.numDemes; ++i)
          if (c.demes[i].alive) migrationRate += freeLineages(c.demes[i]) * c.demes[i].emigRate;
        if (migrationRate > 0) {
          const double mw = nextUnitExponential(ran) / migrationRate;
          if (mw < w) {
            w = mw;
            chosen = -2;
          }
        }
      }
      for (int i = 0; i < c.numDemes; ++i) {
        TDeme& d = c.demes[i];
        const int C = d.numRecombinants;
        const int V = d.lineages.count();
        if (C == 0 || (V == 0 && C < 2) || !d.alive) continue;
        const double pairs = 0.5 * C * (C - 1) + static_cast<double>(V) * C;
        const double E = nextUnitExponential(ran);
        const double cw = d.noGrowth ? d.sizeCT * E / pairs : growingWaitingTime(d, 1.0 / pairs, t, c.lastSizeUpdateTime, E);
        if (cw < w) {
          w = cw;
          chosen = i;
        }
      }
      if (chosen != -1) newTime = t + w;
    }

    // Ties: a breakpoint, then an old event, before a new event.
    if (chosen != -1 && newTime < oldTime && newTime < recTime) {
      t = newTime;
      if (chosen == -2) {
        const double target = migrationRate * ran.nextUniform();
        double sum = 0;
        int source = -1;
        for (int i = 0; i < c.numDemes; ++i) {
          TDeme const& d = c.demes[i];
          const double rate = d.alive ? freeLineages(d) * d.emigRate : 0.0;
          if (!(rate > 0)) continue;
          sum += rate;
          source = i;
          if (sum > target) break;
        }
        if (source >= 0) {
          const int moved = implementMigrEventRecCT(c.demes[source], freeLineages(c.demes[source]), t);
          if (moved < 0) {
            reportFailure("a migrant could not be moved", position);
            ok = false;
            break;
          }
          if (moved > 0 && c.numGrowingDemes > 0) c.adjustDemeSizesCT(t);
        }
      } else {
        if (c.numGrowingDemes > 0) c.adjustDemeSizesCT(t);
        if (!c.extinctionFailure && !implementCoalEventRecCT(c.demes[chosen], t)) {
          reportFailure("a new coalescence could not be made", position);
          ok = false;
          break;
        }
      }
    } else if (nextLoc < numLoc && recTime <= oldTime) {
      t = recTime;
      TRecLocation& location = recLocations[static_cast<size_t>(nextLoc++)];
      TNode* node = location.slot->node;
      // A branch already cut higher up, or carried by a pooled lineage, is not cut again.
      if (node && !node->isDiscarded && !node->inRecombinantPool && isCurrentLineage(node))
        implementRecombEvent(node, t, location);
    } else if (nextOld < numOld) {
      t = oldTime;
      if (c.numGrowingDemes > 0) c.adjustDemeSizesCT(t);
      TTinyEvent const& e = prev.items[nextOld++];
      bool replayed = false;
      switch (e.type) {
        case TTinyEvent::kCoalescence: replayed = replayCoalEventCT(e); break;
        case TTinyEvent::kMigration: replayed = replayMigrEventCT(e); break;
        case TTinyEvent::kHistorical: replayed = replayHistEventCT(e, t); break;
        default:
          collection.messages->error() << "TDemeCollection::replayBuildTreeWithRecs: Unhandled tiny Event type (" << e.type << ")" << std::endl;
          break;
      }
      if (!replayed) {
        reportFailure("the previous tree's events do not match its lineages", position);
        ok = false;
        break;
      }
    } else {
      // Recombinants left with no partner, no migration and no event to come.
      reportFailure("Coalescent process did not converge: lineages can no longer meet", position);
      ok = false;
      break;
    }
    if (c.extinctionFailure) {
      ok = false;
      break;
    }
  }

  // Later trees still see the demographic events above this tree's root.
  for (int i = nextOld; i < numOld; ++i)
    if (prev.items[i].type == TTinyEvent::kHistorical) c.eventLog->Add(prev.items[i]);

  if (ok && (c.remainingLineages != 1 || !c.tree.root || c.tree.numInternal != c.tree.numLeaves - 1)) {
    collection.messages->error() << "TDemeCollection::replayBuildTreeWithRecs: Coalescent process did not converge: " << c.remainingLineages
                                 << " lineages remaining" << std::endl;
    ok = false;
  }
  if (!ok) {
    c.tree.root = nullptr;
    keptNodes_ = -1;
    return false;
  }
  VLM_ASSERT_GENEALOGY(c, TGenealogyCheck::treeOnly);
  for (int i = 0; i < numRecs; ++i) recPositions.push_back({c.curChromosome, position});
  return true;
}

void TRecTreeEngine::implementRecombEvent(TNode* node, double /*time*/, TRecLocation& location) {
  TDemeCollection& c = collection;
  TDeme& deme = c.demes[node->curDeme];
  TNode* holder = extraNodes.getNextNode();
  holder->desc1 = nullptr;
  holder->desc2 = nullptr;
  holder->ancestor = nullptr;
  holder->time = node->time;
  holder->curDeme = node->curDeme;
  holder->index = node->index;
  holder->posInVNL = node->posInVNL;
  holder->posInVNLR = -1;
  holder->isDiscarded = true;
  holder->inRecombinantPool = false;
  holder->branchSlot = location.slot->slotIndex;
  location.slot->node = holder;
  deme.lineages.items[node->posInVNL] = holder;

  node->ancestor = nullptr;
  node->posInVNL = -1;
  node->inRecombinantPool = true;
  deme.recombinantPool.Add(node);
  ++deme.numRecombinants;
  ++totRecombinants;
}

TNode* TRecTreeEngine::newInternalNode(TDeme& deme, TNode* first, TNode* second, double time) {
  TDemeCollection& c = collection;
  VLM_CHECK_MSG(c.tree.numInternal < c.tree.numLeaves - 1, "replay made more internal nodes than the tree holds");
  TNode* s = c.tree.nextInternalNode();
  ++c.tree.numInternal;
  s->time = time;
  s->desc1 = first;
  s->desc2 = second;
  s->ancestor = nullptr;
  s->curDeme = deme.id;
  s->posInVNL = -1;
  s->posInVNLR = -1;
  s->branchSlot = -1;
  s->isDiscarded = false;
  s->inRecombinantPool = false;
  first->ancestor = s;
  second->ancestor = s;
  --deme.numLineages;
  --c.remainingLineages;
  // The last node made is the root once the genealogy is complete.
  c.tree.root = s;
  return s;
}

void TRecTreeEngine::recordCoalescence(double time, int a, int b, int deme) {
  collection.eventLog->Add(TTinyEvent::coalescence(time, a, b, deme));
}

void TRecTreeEngine::recordMigration(double time, int from, int source, int sink) {
  collection.eventLog->Add(TTinyEvent::migration(time, from, source, sink));
}

bool TRecTreeEngine::replayCoalEventCT(TTinyEvent const& e) {
  TDemeCollection& c = collection;
  if (e.deme < 0 || e.deme >= c.numDemes) return false;
  TDeme& d = c.demes[e.deme];
  const int a = e.lineage1;
  const int b = e.lineage2;
  if (a < 0 || b < 0 || a == b || a > d.lineages.last || b > d.lineages.last) return false;
  TNode* x = d.lineages.items[a];
  TNode* y = d.lineages.items[b];
  if (x->posInVNL != a || y->posInVNL != b) {
    collection.messages->error() << "replayCoalEventCT: Conflict between desc1 and desc2 positions in VNL! (desc1->posInVNL!=pick1)" << std::endl;
    return false;
  }
  const int slotIndex = c.tree.numLeaves + numSlotsTaken_++;
  if (slotIndex >= static_cast<int>(branchSlots.size())) return false;
  TBranchSlot& slot = branchSlots[static_cast<size_t>(slotIndex)];
  TNode* continuing = nullptr;
  if (x->isDiscarded && y->isDiscarded) {
    continuing = x;  // the old lineage goes on, still carrying no sampled gene of the new tree
  } else if (x->isDiscarded || y->isDiscarded) {
    continuing = x->isDiscarded ? y : x;
  } else {
    const int ra = x->posInVNLR;
    const int rb = y->posInVNLR;
    if (ra < 0 || rb < 0 || ra == rb || ra > d.recLineages.last || rb > d.recLineages.last) {
      collection.messages->error() << "replayCoalEventCT: Conflict between desc1 and desc2 positions in VNLR! (desc1->posInVNLR==desc2->posInVNLR) at time "
                                   << e.time << std::endl;
      return false;
    }
    continuing = newInternalNode(d, x, y, e.time);
    recordCoalescence(e.time, ra, rb, d.id);
    joinAt<&TNode::posInVNLR>(d.recLineages, ra, rb, continuing);
  }
  joinAt<&TNode::posInVNL>(d.lineages, a, b, continuing);
  slot.node = continuing;
  continuing->branchSlot = slot.slotIndex;
  return true;
}

bool TRecTreeEngine::replayMigrEventCT(TTinyEvent const& e) {
  TDemeCollection& c = collection;
  if (e.deme < 0 || e.deme >= c.numDemes || e.sinkDeme < 0 || e.sinkDeme >= c.numDemes || e.deme == e.sinkDeme)
    return false;
  TDeme& source = c.demes[e.deme];
  TDeme& sink = c.demes[e.sinkDeme];
  const int h = e.lineage1;
  if (h < 0 || h > source.lineages.last) return false;
  TNode* x = source.lineages.items[h];
  if (x->posInVNL != h) return false;
  removeAt<&TNode::posInVNL>(source.lineages, h);
  append<&TNode::posInVNL>(sink.lineages, x);
  x->curDeme = sink.id;
  if (x->isDiscarded) return true;
  const int from = x->posInVNLR;
  if (from < 0 || from > source.recLineages.last || source.recLineages.items[from] != x) return false;
  recordMigration(e.time, from, source.id, sink.id);
  removeAt<&TNode::posInVNLR>(source.recLineages, from);
  append<&TNode::posInVNLR>(sink.recLineages, x);
  --source.numLineages;
  ++sink.numLineages;
  return true;
}

void TRecTreeEngine::moveAllLineages(TDeme& source, TDeme& sink) {
  for (int i = 0; i <= source.lineages.last; ++i) {
    TNode* node = source.lineages.items[i];
    node->curDeme = sink.id;
    append<&TNode::posInVNL>(sink.lineages, node);
  }
  for (int i = 0; i <= source.recLineages.last; ++i) {
    TNode* node = source.recLineages.items[i];
    node->curDeme = sink.id;
    append<&TNode::posInVNLR>(sink.recLineages, node);
  }
  for (int i = 0; i <= source.recombinantPool.last; ++i) sink.recombinantPool.Add(source.recombinantPool.items[i]);
  sink.numLineages += source.numLineages;
  sink.numRecombinants += source.numRecombinants;
  source.numLineages = 0;
  source.numRecombinants = 0;
  source.lineages.clear();
  source.recLineages.clear();
  source.recombinantPool.clear();
}

bool TRecTreeEngine::replayHistEventCT(TTinyEvent const& e, double time) {
  TDemeCollection& c = collection;
  if (e.eventIndex < 0 || e.eventIndex >= c.events.count) return false;
  c.eventLog->Add(e);
  THistoricalEvent const& v = c.events[e.eventIndex];
  TDeme& S = c.demes[v.source];
  TDeme& K = c.demes[v.sink];
  if (v.isSampleAge) {
    S.reactivateLineages(time, &c);
  } else {
    const bool hasLineages = S.lineages.count() > 0 || S.numRecombinants > 0;
    if (&S != &K && hasLineages && v.migrants > 0) {
      if (!K.alive) {
        if (K.numLineages == 0) {
          collection.messages->error() << "Migration to an inactive deme (" << K.id << ")" << std::endl;
        }
      } else if (v.migrants >= 1) {
        moveAllLineages(S, K);
      } else {
        // The lineages of the previous genealogy move by their own records;
        // each recombinant moves with probability `migrants`.
        GlobalRandom& ran = *c.ranGen;
        int j = 0;
        for (int i = 0; i < S.numRecombinants; ++i)
          if (v.migrants > ran.nextUniform()) ++j;
        for (int i = 0; i < j; ++i) {
          const int h = S.numRecombinants < 2 ? 0 : ran.nextIndex(S.numRecombinants);
          recordMigration(time, migrateRec(S, K, h), S.id, K.id);
        }
      }
    }
    // Instantaneous bottlenecks are refused with recombination by the model reader.
    if (!v.isInstantBottleneck && !c.applyEventSize(v)) return true;  // the caller sees extinctionFailure
    c.applyEventGrowthAndMigration(v, time);
  }
  c.refreshMigrationAfterEvents();
  return true;
}

int TRecTreeEngine::migrateRec(TDeme& source, TDeme& sink, int h) {
  TNode* node = source.recombinantPool.items[h];
  removeFromPool(source.recombinantPool, h);
  const int from = node->posInVNLR;
  removeAt<&TNode::posInVNLR>(source.recLineages, from);
  --source.numRecombinants;
  --source.numLineages;
  node->curDeme = sink.id;
  sink.recombinantPool.Add(node);
  append<&TNode::posInVNLR>(sink.recLineages, node);
  ++sink.numRecombinants;
  ++sink.numLineages;
  return from;
}

int TRecTreeEngine::implementMigrEventRecCT(TDeme& deme, int numFree, double time) {
  TDemeCollection& c = collection;
  GlobalRandom& ran = *c.ranGen;
  const double target = deme.emigRate * ran.nextUniform();
  double sum = 0;
  int destination = -1;
  for (int i = 0; i < deme.sinks.count; ++i) {
    const int k = deme.sinks.items[i].deme;
    if (!c.demes[k].alive) continue;
    sum += deme.sinks.items[i].rate;
    destination = k;
    // The rates are floats and emigRate their double sum: a draw that
    // rounding puts past the last destination goes to it.
    if (target < sum) break;
  }
  if (destination < 0) {
    collection.messages->error() << "TDeme::implementMigrEventRecCT(): sink deme not found for recombining migrant" << std::endl;
    return 0;
  }
  // Recombinants first, then the previous genealogy's root lineage when it is free.
  const int h = numFree < 2 ? 0 : ran.nextIndex(numFree);
  if (h < deme.numRecombinants) {
    recordMigration(time, migrateRec(deme, c.demes[destination], h), deme.id, destination);
    return 1;
  }
  return replayMigrEventCT(TTinyEvent::migration(time, h - deme.numRecombinants, deme.id, destination)) ? 1 : -1;
}

bool TRecTreeEngine::implementCoalEventRecCT(TDeme& d, double time) {
  TDemeCollection& c = collection;
  const int C = d.numRecombinants;
  const int V = d.lineages.count();
  if (C < 1 || C + V < 2) {
    collection.messages->error() << "implementCoalEventRecCT() : Less than 2 lineages in deme, coalescent event not possible..." << std::endl;
    return false;
  }
  if (!d.alive) {
    collection.messages->error() << "implementCoalEventRecCT() : deme size of population " << d.id << " is zero !" << std::endl;
    return false;
  }
  // Every pair is equally likely: C (C - 1) / 2 pairs of recombinants and
  // C V pairs of a recombinant with a lineage of the previous genealogy.
  GlobalRandom& ran = *c.ranGen;
  int pick1 = 0;
  int pick2 = 0;
  bool twoRecombinants = false;
  if (C == 1) {
    pick2 = V == 1 ? 0 : ran.nextIndex(V);
  } else if (V == 0) {
    twoRecombinants = true;
  } else {
    const double recRec = 0.5 * C * (C - 1);
    twoRecombinants = ran.nextUniform() * (recRec + static_cast<double>(C) * V) < recRec;
    if (!twoRecombinants) {
      pick1 = ran.nextIndex(C);
      pick2 = ran.nextIndex(V);
    }
  }
  if (twoRecombinants) {
    if (C == 2) {
      pick1 = 0;
      pick2 = 1;
    } else {
      pick1 = ran.nextIndex(C);
      pick2 = ran.nextIndex(C - 1);
      if (pick2 >= pick1) ++pick2;
    }
  }

  TNode* recombinant = d.recombinantPool.items[pick1];
  if (twoRecombinants) {
    // coalRecombRecomb: the new node floats in the pool in place of the second one.
    TNode* second = d.recombinantPool.items[pick2];
    const int ra = recombinant->posInVNLR;
    const int rb = second->posInVNLR;
    TNode* s = newInternalNode(d, recombinant, second, time);
    s->inRecombinantPool = true;
    recordCoalescence(time, ra, rb, d.id);
    joinAt<&TNode::posInVNLR>(d.recLineages, ra, rb, s);
    d.recombinantPool.items[pick2] = s;
    recombinant->inRecombinantPool = false;
    second->inRecombinantPool = false;
  } else {
    TNode* lineage = d.lineages.items[pick2];
    const int slotIndex = lineage->branchSlot;
    if (lineage->isDiscarded) {
      // coalRecombDiscarded: the recombinant takes over the old branch above
      // its breakpoint (or another cut one) and follows its history.
      recombinant->posInVNL = lineage->posInVNL;
      recombinant->ancestor = nullptr;
      d.lineages.items[recombinant->posInVNL] = recombinant;
      recombinant->branchSlot = slotIndex;
      if (slotIndex >= 0) branchSlots[static_cast<size_t>(slotIndex)].node = recombinant;
    } else {
      // coalNormalRecomb: a new node on the lineage's branch, which it carries on.
      const int ra = recombinant->posInVNLR;
      const int rb = lineage->posInVNLR;
      const int at = lineage->posInVNL;
      TNode* s = newInternalNode(d, recombinant, lineage, time);
      recordCoalescence(time, ra, rb, d.id);
      joinAt<&TNode::posInVNLR>(d.recLineages, ra, rb, s);
      d.lineages.items[at] = s;
      s->posInVNL = at;
      s->branchSlot = slotIndex;
      if (slotIndex >= 0) branchSlots[static_cast<size_t>(slotIndex)].node = s;
    }
    recombinant->inRecombinantPool = false;
  }
  removeFromPool(d.recombinantPool, pick1);
  --d.numRecombinants;
  --totRecombinants;
  return true;
}
