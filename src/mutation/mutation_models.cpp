// The three mutation models (DNA, MICROSAT, STANDARD) acting on one tree.
#include <algorithm>
#include <bit>
#include <cmath>
#include <iostream>

#include "core/errors.h"
#include "core/messages.h"
#include "core/random.h"
#include "input/sim_settings.h"
#include "mutation/mutation_context.h"

TMutationContext::TMutationContext(TDemeCollection& coll)
    : collection(coll),
      ascertainedSites(10, 1000),
      walk_(TScratchAllocator<TWalkStep>(walkPool_)),
      cumLength_(TScratchAllocator<double>(walkPool_)),
      subtreeEnd_(TScratchAllocator<int>(walkPool_)),
      leafBegin_(TScratchAllocator<int>(walkPool_)),
      leafSlots_(TScratchAllocator<int>(walkPool_)),
      column_(TScratchAllocator<TSiteState>(walkPool_)),
      guide_(TScratchAllocator<int>(walkPool_)),
      lastWalk_(TScratchAllocator<TWalkStep>(walkPool_)),
      lastSubtreeEnd_(TScratchAllocator<int>(walkPool_)),
      walkPos_(TScratchAllocator<int>(walkPool_)),
      walkSize_(TScratchAllocator<int>(walkPool_)),
      subtreeLength_(TScratchAllocator<double>(walkPool_)) {}

void TMutationContext::beginChromosome(int chromosome, int64_t length, bool recombining) {
  VLM_CHECK_MSG(polSitesInfo && chromosome >= 0 && chromosome < polSitesInfo->numLists,
                "beginChromosome: no site list for this chromosome");
  polSites = &(*polSitesInfo)[chromosome];
  polSites->Flush();
  numFlushes = 0;
  segMutCount = 0;
  collection.curChromosome = chromosome;
  internalStatesKept_ = keepInternalStates && !recombining;
  onlyDnaStates_ = true;
  followingTrees_ = false;
  reusableNodes_ = 0;

  states_.reset(internalStatesKept_ ? collection.tree.numNodes() : collection.tree.numLeaves);

  // The site list grows by fixed steps, kept between a floor (so that it
  // never grows one entry at a time) and a cap (an uncapped step of
  // length / 5 would reserve gigabytes on a long chromosome with few sites).
  constexpr int64_t kMinStep = 1000;
  constexpr int64_t kMinShare = 64;
  constexpr int64_t kMaxShare = 100000;
  constexpr int64_t kMaxListStep = 1 << 20;   // 8 MB of site entries
  const int64_t keep = TSimSettings::numPolSitesToKeepInMemory;
  const int64_t share = length / (recombining ? 10 : 5);
  const int64_t step = std::clamp<int64_t>(keep > 0 ? std::min(keep, share) : share, kMinShare, kMaxShare);
  polSites->delta = static_cast<int>(std::clamp<int64_t>(std::max(step, length / 5), kMinStep, kMaxListStep));
}

// ---- the tree walk ----

void TMutationContext::followTreeChanges() {
  followingTrees_ = true;
  reusableNodes_ = 0;  // the last walk may be of another chromosome's tree
}

double TMutationContext::treeLength() {
  const size_t numNodes = static_cast<size_t>(std::max(collection.tree.nodes.count, 1));
  reserveWalk(numNodes);
  subtreeLength_.resize(numNodes);
  return collection.tree.lengthChildrenFirst(subtreeLength_.data());
}

void TMutationContext::reserveWalk(size_t steps) {
  const bool last = followingTrees_ && lastWalkRoom_ < steps;
  if (steps <= walkRoom_ && !last) return;
  const auto room = [](size_t count, size_t size) { return TScratchPool::roomFor(count * size); };
  const size_t lastBytes = room(steps, sizeof(TWalkStep)) + room(steps, sizeof(int));
  if (steps <= walkRoom_) {
    walkPool_.reserve(lastBytes);
    lastWalk_.reserve(steps);
    lastSubtreeEnd_.reserve(steps);
    lastWalkRoom_ = steps;
    return;
  }
  // The guide has a power of two buckets, and one more entry.
  const size_t guideSize = std::bit_ceil(steps) + 1;
  walkPool_.reserve(room(steps, sizeof(TWalkStep)) + 5 * room(steps, sizeof(int)) + room(steps + 1, sizeof(int)) +
                    2 * room(steps, sizeof(double)) + room(steps, sizeof(TSiteState)) + room(guideSize, sizeof(int)) +
                    (followingTrees_ ? lastBytes : 0));
  walk_.reserve(steps);
  subtreeEnd_.reserve(steps);
  walkPos_.reserve(steps);
  walkSize_.reserve(steps);
  leafSlots_.reserve(steps);
  leafBegin_.reserve(steps + 1);
  cumLength_.reserve(steps);
  subtreeLength_.reserve(steps);
  column_.reserve(steps);
  guide_.reserve(guideSize);
  walkRoom_ = steps;
  if (followingTrees_) {
    lastWalk_.reserve(steps);
    lastSubtreeEnd_.reserve(steps);
    lastWalkRoom_ = steps;
  }
}

bool TMutationContext::buildWalkInCreationOrder(int reusable) {
  TTree& tree = collection.tree;
  const int numNodes = tree.nodes.count;
  TNode* base = tree.nodes.nodes;
  if (numNodes < 1 || tree.root != base + numNodes - 1) return false;
  const size_t size = static_cast<size_t>(numNodes);
  const bool lastWalkHere = std::exchange(walkInCreationOrder_, false) && walk_.size() == size;
  const int kept = followingTrees_ && lastWalkHere ? std::clamp(reusable, 0, numNodes) : 0;
  if (kept == numNodes) {
    walkInCreationOrder_ = true;  // the tree of the last walk
    return true;
  }
  walkPos_.resize(size);
  walkSize_.resize(size);
  int* pos = walkPos_.data();
  int* count = walkSize_.data();
  // Children first: the size of every subtree (those of the kept nodes are known).
  for (int i = kept; i < numNodes; ++i) {
    TNode const& node = base[i];
    int nodes = 1;
    if (node.desc1) {
      const auto a = node.desc1 - base;
      if (a < 0 || a >= i) return false;
      nodes += count[a];
    }
    if (node.desc2) {
      const auto b = node.desc2 - base;
      if (b < 0 || b >= i) return false;
      nodes += count[b];
    }
    count[i] = nodes;
  }
  if (count[numNodes - 1] != numNodes) return false;
  // Parents first: a subtree is a range of the walk, the node, then desc1's
  // range, then desc2's. Below a kept node the range is the one of the last
  // walk, moved: only the positions of the parents change.
  // Only a chromosome whose trees follow one another reads the last walk:
  // other ones keep no second walk (at n = 10000, half a megabyte of fresh
  // memory for every thread of the run).
  if (followingTrees_) {
    std::swap(walk_, lastWalk_);
    std::swap(subtreeEnd_, lastSubtreeEnd_);
  }
  walk_.resize(size);
  subtreeEnd_.resize(size);
  TWalkStep* walk = walk_.data();
  int* end = subtreeEnd_.data();
  TWalkStep const* last = lastWalk_.data();
  int const* lastEnd = lastSubtreeEnd_.data();
  const auto layChild = [&](TNode const* node, TNode* child, int here, int next) {
    const int c = static_cast<int>(child - base);
    if (c < kept) {
      const int from = pos[c];
      const int shift = next - from;
      for (int k = 1; k < count[c]; ++k) {
        TWalkStep step = last[from + k];
        step.parent += shift;
        walk[next + k] = step;
        end[next + k] = lastEnd[from + k] + shift;
        pos[step.index] = next + k;
      }
      end[next] = next + count[c];
    }
    pos[c] = next;
    walk[next] = {child, c, here, node->time - child->time};
    return next + count[c];
  };
  TNode* root = base + numNodes - 1;
  pos[numNodes - 1] = 0;
  walk[0] = {root, numNodes - 1, -1, 0.0};
  for (int i = numNodes - 1; i >= kept; --i) {
    TNode const* node = base + i;
    const int here = pos[i];
    end[here] = here + count[i];
    int next = here + 1;
    if (node->desc1) next = layChild(node, node->desc1, here, next);
    if (node->desc2) (void)layChild(node, node->desc2, here, next);
  }
  walkInCreationOrder_ = true;
  return true;
}

bool TMutationContext::buildWalk() {
  TNode* root = collection.tree.root;
  const int reusable = std::exchange(reusableNodes_, 0);
  if (!root) {
    walk_.clear();
    walkInCreationOrder_ = false;
    return false;
  }
  // A walk has a step per node of the store at most.
  reserveWalk(static_cast<size_t>(std::max(collection.tree.nodes.count, 1)));
  if (buildWalkInCreationOrder(reusable)) {
#ifndef NDEBUG
    if (followingTrees_ && reusable > 0) {
      // The same walk laid out over the whole tree.
      const std::vector<TWalkStep> copied(walk_.begin(), walk_.end());
      const std::vector<int> copiedEnds(subtreeEnd_.begin(), subtreeEnd_.end());
      VLM_CHECK(buildWalkInCreationOrder(0));
      VLM_CHECK_MSG(std::equal(copiedEnds.begin(), copiedEnds.end(), subtreeEnd_.begin(), subtreeEnd_.end()) &&
                        std::equal(copied.begin(), copied.end(), walk_.begin(), walk_.end(),
                                                             [](TWalkStep const& a, TWalkStep const& b) {
                                                               return a.node == b.node && a.index == b.index &&
                                                                      a.parent == b.parent &&
                                                                      a.branch == b.branch;
                                                             }),
                    "walk copied from the last tree's differs from the whole tree's");
    }
#endif
    reusableNodes_ = collection.tree.nodes.count;
    finishWalk();
    return true;
  }
  walkInCreationOrder_ = false;
  walk_.clear();
  walkStack_.clear();
  walkStack_.push_back({root, root->index, -1, 0.0});
  while (!walkStack_.empty()) {
    const TWalkStep step = walkStack_.back();
    walkStack_.pop_back();
    const int here = static_cast<int>(walk_.size());
    walk_.push_back(step);
    TNode* node = step.node;
    // desc2 is pushed first so that the whole desc1 subtree comes before it.
    for (TNode* child : {node->desc2, node->desc1})
      if (child) walkStack_.push_back({child, child->index, here, node->time - child->time});
  }
  // A subtree is a contiguous range of the walk: the node, then its descendants.
  const size_t numSteps = walk_.size();
  subtreeEnd_.resize(numSteps);
  for (size_t w = 0; w < numSteps; ++w) subtreeEnd_[w] = 1;
  for (size_t w = numSteps; w-- > 1;) subtreeEnd_[static_cast<size_t>(walk_[w].parent)] += subtreeEnd_[w];
  for (size_t w = 0; w < numSteps; ++w) subtreeEnd_[w] += static_cast<int>(w);
  finishWalk();
  return true;
}

void TMutationContext::finishWalk() {
  // The same sums, in the same order, as a walk that adds branch after branch:
  // every site of the tree compares its mutation points with them.
  const size_t numSteps = walk_.size();
  cumLength_.resize(numSteps);
  leafBegin_.resize(numSteps + 1);
  leafSlots_.resize(numSteps);
  column_.resize(numSteps);
  TWalkStep const* walk = walk_.data();
  int const* end = subtreeEnd_.data();
  double* cum = cumLength_.data();
  int* leafBegin = leafBegin_.data();
  int* leafSlots = leafSlots_.data();
  // The leaves of a subtree lie side by side in walk order. A leaf is a step
  // whose subtree is itself: its node need not be read. Every kept node's
  // row must lie in the store.
  const bool allKept = internalStatesKept_;
  const unsigned width = static_cast<unsigned>(states_.width());
  double cumLength = 0;
  bool increasing = true;
  bool outside = false;
  int leaves = 0;
  const auto kept = [&](size_t w) {
    const bool leaf = end[w] == static_cast<int>(w) + 1;
    outside |= (leaf || allKept) && static_cast<unsigned>(walk[w].index) >= width;
    leafBegin[w] = leaves;
    leafSlots[leaves] = walk[w].index;
    leaves += leaf ? 1 : 0;
  };
  cum[0] = 0;
  kept(0);
  for (size_t w = 1; w < numSteps; ++w) {
    const double next = cumLength + walk[w].branch;
    if (!(next >= cumLength)) increasing = false;
    cumLength = next;
    cum[w] = cumLength;
    kept(w);
  }
  VLM_CHECK_MSG(!outside, "a kept node outside the leaf-state store");
  cumIncreasing_ = increasing;
  leafBegin[numSteps] = leaves;
}

void TMutationContext::scatterWalkColumn(int site) {
  // A kept node missing from the walk (never on a whole tree) keeps the ancestral state of the reserved room.
  const size_t numSteps = walk_.size();
  TSiteState* states = states_.column(site);
  const size_t stride = states_.stride();
  for (size_t w = 0; w < numSteps; ++w)
    if (keepsStates(w)) states[static_cast<size_t>(walk_[w].index) * stride] = column_[w];
}

bool TMutationContext::keepWithinMemoryLimit(long& siteIndex) {
  const int64_t keep = TSimSettings::numPolSitesToKeepInMemory;
  if (keep > 0 && statesInMemory() >= keep) {
    if (!writePolymLociToTempFiles()) return false;
    states_.clear();
    siteIndex = 0;
  }
  return true;
}

// One generator step compared with 2^63 - 2: 1 when the output is greater.
int TMutationContext::fairBit() {
  return collection.ranGen->nextRaw() > 0x7FFFFFFFFFFFFFFEull ? 1 : 0;
}

// ---- DNA ----

namespace {

// States 0/1 and 2/3 are the two transition pairs of every nucleotide row.
TSiteState mutateNucleotide(TSiteState s, bool transition, int bit) {
  switch (s) {
    case 0: return transition ? 1 : static_cast<TSiteState>(2 + bit);
    case 1: return transition ? 0 : static_cast<TSiteState>(2 + bit);
    case 2: return transition ? 3 : static_cast<TSiteState>(bit);
    case 3: return transition ? 2 : static_cast<TSiteState>(bit);
    default: return s;  // not a nucleotide: the mutation is counted, the state kept
  }
}

}  // namespace

void TMutationContext::sortPositions(long begin, long numSites) {
  const size_t n = positions_.size();
  // A few positions, or so many that the bucket table would outgrow them: a comparison sort.
  constexpr size_t kMinBucketed = 16;
  constexpr size_t kMaxBucketed = size_t{1} << 20;
  if (n < kMinBucketed || n > kMaxBucketed) {
    std::sort(positions_.begin(), positions_.end());
    return;
  }
  // The positions are uniform over the stretch: spread them by their
  // offset's high bits over one to two buckets each, lay them out bucket
  // after bucket, and let an insertion sort order the few that share a
  // bucket. A comparison sort of random positions mispredicts about every
  // other comparison. Equal positions cannot be told apart, so the order is
  // the comparison sort's.
  const auto perBucket = static_cast<unsigned long>(numSites) / n;
  const int shift = perBucket > 1 ? std::bit_width(perBucket) - 1 : 0;
  const size_t buckets = (static_cast<size_t>(numSites - 1) >> shift) + 1;
  const auto bucketOf = [begin, shift](long pos) { return static_cast<size_t>(pos - begin) >> shift; };
  positionBuckets_.assign(buckets + 1, 0);
  positionsByBucket_.resize(n);
  int* first = positionBuckets_.data();
  long* sorted = positionsByBucket_.data();
  long const* drawn = positions_.data();
  for (size_t i = 0; i < n; ++i) ++first[bucketOf(drawn[i]) + 1];
  for (size_t b = 1; b <= buckets; ++b) first[b] += first[b - 1];
  for (size_t i = 0; i < n; ++i) sorted[first[bucketOf(drawn[i])]++] = drawn[i];
  for (size_t i = 1; i < n; ++i) {
    const long pos = sorted[i];
    size_t j = i;
    for (; j > 0 && sorted[j - 1] > pos; --j) sorted[j] = sorted[j - 1];
    sorted[j] = pos;
  }
  positions_.swap(positionsByBucket_);
}

void TMutationContext::buildBranchGuide() {
  guideScale_ = 0;
  const size_t numSteps = walk_.size();
  if (!cumIncreasing_ || numSteps < 2) return;
  const double span = cumLength_[numSteps - 1];
  const size_t buckets = std::bit_ceil(numSteps);
  const double scale = static_cast<double>(buckets) / span;
  if (!(span > 0) || !std::isfinite(span) || !std::isfinite(scale)) return;
  // Step w (from 1) lies below bucket b when floor(cum[w] * scale) < b:
  // count the steps by the first bucket they lie below, then add up. The
  // scaling keeps the order of lengths, so every step below a point's bucket
  // ends before the point, and the search from the guide finds the same
  // branch as a bisection.
  guide_.assign(buckets + 1, 0);
  int* guide = guide_.data();
  double const* cum = cumLength_.data();
  for (size_t w = 1; w < numSteps; ++w) {
    const double x = cum[w] * scale;
    ++guide[x < static_cast<double>(buckets) ? static_cast<size_t>(x) + 1 : buckets];
  }
  int below = 1;
  for (size_t b = 0; b < buckets; ++b) {
    below += guide[b];
    guide[b] = below;
  }
  guideScale_ = scale;
}

inline size_t TMutationContext::branchOfPoint(double point, size_t from) const {
  double const* cum = cumLength_.data();
  const size_t numSteps = cumLength_.size();
  if (guideScale_ == 0) return static_cast<size_t>(std::lower_bound(cum + from, cum + numSteps, point) - cum);
  const size_t buckets = guide_.size() - 1;
  const double x = point * guideScale_;
  const size_t b = x > 0 ? (x < static_cast<double>(buckets) ? static_cast<size_t>(x) : buckets - 1) : 0;
  size_t w = std::max(static_cast<size_t>(guide_[b]), from);
  while (w < numSteps && cum[w] < point) ++w;
  return w;
}

inline void TMutationContext::placeDNASite(long position, int numMut, double transitionRate, int stateSite) {
  GlobalRandom& ran = *collection.ranGen;
  TPolymSiteInfo site;
  site.position = position;
  site.dataType = DNA;
  site.nucleotideRow = static_cast<std::uint8_t>(ran.nextIndex(8));
  polSites->Add(site);

  // Mutation m falls on the first branch, in walk order, whose cumulated
  // length reaches its point (the points are sorted). Parents come before
  // their children in the walk.
  const double* points = points_.data();
  double const* cum = cumLength_.data();
  TWalkStep const* steps = walk_.data();
  const size_t numSteps = walk_.size();
  int placed = 0;
  if (!cumIncreasing_ || internalStatesKept_) {
    // Every node's state, in walk order, then those of the kept nodes.
    TSiteState* walkColumn = column_.data();
    walkColumn[0] = 0;
    for (size_t w = 1; w < numSteps; ++w) {
      TSiteState s = walkColumn[steps[w].parent];
      while (placed < numMut && points[placed] <= cum[w]) {
        ++placed;
        ++steps[w].node->numMutations;
        const bool transition = ran.nextUniform() <= transitionRate;
        s = mutateNucleotide(s, transition, transition ? 0 : fairBit());
      }
      walkColumn[w] = s;
    }
    scatterWalkColumn(stateSite);
    return;
  }
  // With lengths that never decrease, the mutated branches are found by
  // bisection, and a mutated node hands its new state to the leaves of its
  // subtree (a range of the walk's leaves); mutations below it come later in
  // the walk and start from that state, which its first leaf holds by then.
  // Same branches, same draws, same order as the walk above. The site's room
  // holds the ancestral 0 until then.
  TSiteState* column = states_.column(stateSite);  // gene i's state at column[i * stride]
  const size_t stride = states_.stride();
  int const* leafBegin = leafBegin_.data();
  int const* leafSlots = leafSlots_.data();
  int const* subtreeEnd = subtreeEnd_.data();
  size_t from = 1;
  while (placed < numMut) {
    const size_t w = branchOfPoint(points[placed], from);
    if (w >= numSteps) break;
    const int first = leafBegin[w];
    const int last = leafBegin[subtreeEnd[w]];
    TSiteState s = column[static_cast<size_t>(leafSlots[first]) * stride];
    while (placed < numMut && points[placed] <= cum[w]) {
      ++placed;
      ++steps[w].node->numMutations;
      const bool transition = ran.nextUniform() <= transitionRate;
      s = mutateNucleotide(s, transition, transition ? 0 : fairBit());
    }
    for (int l = first; l < last; ++l) column[static_cast<size_t>(leafSlots[l]) * stride] = s;
    from = w + 1;
  }
}

long TMutationContext::sprinkleDNAMutationsNoRec(long const& begin, long const& end, double const& mutRate,
                                                 double const& transitionRate, double const& treeLength) {
  const long numSites = end - begin;
  if (numSites <= 0) return 0;
  GlobalRandom& ran = *collection.ranGen;
  const long numMut = static_cast<long>(
      ran.PoissonDistributionValue((mutRate * TDemeCollection::CTTimeUnit) * (treeLength * static_cast<double>(numSites))));
  if (numMut <= 0) {
    segMutCount = 0;
    return 0;
  }
  if (!buildWalk()) {
    collection.messages->error() << "Simulations did not converge. No MRCA found!" << std::endl;
    return kSprinkleFailed;
  }

  positions_.resize(static_cast<size_t>(numMut));
  for (long i = 0; i < numMut; ++i) {
    long pos = static_cast<long>(static_cast<double>(numSites) * ran.nextUniform() + static_cast<double>(begin));
    // A uniform of exactly 1.0 would fall one past the stretch.
    positions_[static_cast<size_t>(i)] = pos < end ? pos : end - 1;
  }
  sortPositions(begin, numSites);
  // A guide costs about one pass over the walk: worth it once the tree gets
  // a mutation for every few of its branches.
  if (!internalStatesKept_ && 4 * numMut >= static_cast<long>(walk_.size()))
    buildBranchGuide();
  else
    guideScale_ = 0;

  const bool infiniteSites = TSimSettings::useInfiniteSiteModel != 0;
  const int64_t keep = TSimSettings::numPolSitesToKeepInMemory;
  // A site hit once, on a tree whose lengths never decrease and whose
  // internal nodes keep no states, takes the short way below: its room holds
  // the ancestral 0, so the one mutation gives the state of every leaf below
  // its branch. Same draws in the same order as placeDNASite.
  const bool loneSitesShort = cumIncreasing_ && !internalStatesKept_;
  long const* positions = positions_.data();
  TWalkStep const* steps = walk_.data();
  const size_t numSteps = walk_.size();
  int const* leafBegin = leafBegin_.data();
  int const* leafSlots = leafSlots_.data();
  int const* subtreeEnd = subtreeEnd_.data();
  long siteIndex = statesInMemory();
  for (long i = 0; i < numMut;) {
    // The spill to the temporary files comes between two sites.
    if (!keepWithinMemoryLimit(siteIndex)) return kSprinkleFailed;
    if (states_.reservedSites() == 0) {
      // Room for every site left (one per mutation at most), but never more
      // than the in-memory limit holds.
      long room = numMut - i;
      if (keep > 0) room = std::min<long>(room, std::max<long>(1, static_cast<long>(keep - statesInMemory())));
      states_.reserve(static_cast<int>(room));
    }
    long j = i + 1;
    if (!infiniteSites)
      while (j < numMut && positions[j] == positions[i]) ++j;
    const int group = static_cast<int>(j - i);
    ++siteIndex;
    if (group == 1 && loneSitesShort) {
      const double point = treeLength * ran.nextUniform();
      TPolymSiteInfo site;
      site.position = positions[i];
      site.dataType = DNA;
      site.nucleotideRow = static_cast<std::uint8_t>(ran.nextIndex(8));
      polSites->Add(site);
      const int stateSite = states_.addSite();
      i = j;
      const size_t w = branchOfPoint(point, 1);
      if (w >= numSteps) continue;
      ++steps[w].node->numMutations;
      const bool transition = ran.nextUniform() <= transitionRate;
      const TSiteState s = mutateNucleotide(0, transition, transition ? 0 : fairBit());
      TSiteState* column = states_.column(stateSite);  // gene g's state at column[g * stride]
      const size_t stride = states_.stride();
      const int last = leafBegin[subtreeEnd[w]];
      for (int l = leafBegin[w]; l < last; ++l) column[static_cast<size_t>(leafSlots[l]) * stride] = s;
      continue;
    }
    points_.resize(static_cast<size_t>(group));
    for (int m = 0; m < group; ++m) points_[static_cast<size_t>(m)] = treeLength * ran.nextUniform();
    if (group > 1) std::sort(points_.begin(), points_.end());
    placeDNASite(positions[i], group, transitionRate, states_.addSite());
    i = j;
  }
  segMutCount = numMut;
  return numMut;
}

// ---- MICROSAT ----

bool TMutationContext::setMicrosatRange(int rangeConstraint) {
  const int r = rangeConstraint;
  if (r < 0) {
    collection.messages->error() << "Invalid range constraint (" << r << ") for microsatellite data: it must be 0 (no bound) or positive"
                                 << std::endl;
    return false;
  }
  if (r == 0) {
    microsatMin = microsatMax = 0;
  } else if (r % 2 != 0) {
    microsatMin = (1 - r) / 2;
    microsatMax = (r - 1) / 2;
  } else {
    microsatMin = 1 - r / 2;
    microsatMax = r / 2;
  }
  return true;
}

int TMutationContext::microsatStep(int state, int rangeConstraint, double p) {
  const bool bounded = rangeConstraint != 0;
  if (p > 0) {
    int step = 1;
    if (p >= 1e-10 && p < 1) {
      const double u = collection.ranGen->nextUniform();
      // Steps far beyond any 16-bit state are capped so that the conversion stays defined.
      if (u > 0) step = 1 + static_cast<int>(std::min(std::floor(std::log(u) / std::log(p)), 1.0e6));
    }
    if (!bounded) return fairBit() == 1 ? state - step : state + step;
    if (state == microsatMin)
      state += step;
    else if (state == microsatMax)
      state -= step;
    else
      state = fairBit() == 1 ? state + step : state - step;
    return std::clamp(state, microsatMin, microsatMax);
  }
  if (bounded && state == microsatMin) return std::min(microsatMin + 1, microsatMax);
  if (bounded && state == microsatMax) return std::max(microsatMax - 1, microsatMin);
  return fairBit() == 1 ? state + 1 : state - 1;
}

// One locus of a multi-state model: a new site whose root state is the
// ancestral 0, then, in walk order (parents before children), a Poisson number
// of mutations on every branch, each changing the parent's state by `mutate`.
template <class Mutate>
long TMutationContext::placeLocus(long position, double mutRate, int dataType, Mutate mutate) {
  long siteIndex = 0;
  if (!keepWithinMemoryLimit(siteIndex)) return kSprinkleFailed;
  onlyDnaStates_ = false;
  if (states_.reservedSites() == 0) states_.reserve(1);
  GlobalRandom& ran = *collection.ranGen;
  TNode* root = walk_[0].node;
  root->numMutations = 0;
  TPolymSiteInfo site;
  site.position = position;
  site.dataType = dataType;
  polSites->Add(site);

  const double rate = mutRate * TDemeCollection::CTTimeUnit;
  long total = 0;
  TSiteState* column = column_.data();
  column[0] = 0;  // the ancestral state
  const size_t numSteps = walk_.size();
  for (size_t w = 1; w < numSteps; ++w) {
    TWalkStep const& step = walk_[w];
    const long k = static_cast<long>(ran.PoissonDistributionValue(step.branch * rate));
    const int parentState = column[step.parent];
    step.node->numMutations += static_cast<std::uint64_t>(k);  // the tree shows every locus of the chromosome
    column[w] = static_cast<TSiteState>(mutate(parentState, k));
    total += k;
  }
  scatterWalkColumn(states_.addSite());
  return total;
}

long TMutationContext::placeMicrosatLocus(long position, double mutRate, int rangeConstraint, double geomParam) {
  return placeLocus(position, mutRate, MICROSAT, [&](int state, long k) {
    for (long m = 0; m < k; ++m) state = microsatStep(state, rangeConstraint, geomParam);
    return state;
  });
}

long TMutationContext::sprinkleMicrosatMutationsNoRec(TBlock const& block) {
  if (!setMicrosatRange(block.rangeConstraint)) return kSprinkleFailed;
  if (block.numLoci <= 0) return 0;
  if (!buildWalk()) {
    collection.messages->error() << "Simulations did not converge. No MRCA found!" << std::endl;
    return kSprinkleFailed;
  }
  long total = 0;
  for (int64_t locus = 0; locus < block.numLoci; ++locus) {
    const long placed = placeMicrosatLocus(static_cast<long>(block.firstPos + locus), block.mutRate,
                                           block.rangeConstraint, block.geomParam);
    if (placed < 0) return kSprinkleFailed;
    total += placed;
  }
  segMutCount += total;
  return total;
}

long TMutationContext::sprinkleMicrosatMutationsRec(long& position, TBlock const& block) {
  if (!setMicrosatRange(block.rangeConstraint)) return kSprinkleFailed;
  if (!buildWalk()) {
    collection.messages->error() << "Simulations did not converge. No MRCA found!" << std::endl;
    return kSprinkleFailed;
  }
  const long placed = placeMicrosatLocus(position, block.mutRate, block.rangeConstraint, block.geomParam);
  if (placed < 0) return kSprinkleFailed;
  segMutCount += placed;
  return placed;
}

// ---- STANDARD ----

long TMutationContext::placeStandardLocus(long position, double mutRate) {
  return placeLocus(position, mutRate, STANDARD, [](int state, long k) { return state + k; });
}

long TMutationContext::sprinkleStandardLocus(long position, double mutRate) {
  if (!buildWalk()) {
    collection.messages->error() << "Simulations did not converge. No MRCA found!" << std::endl;
    return kSprinkleFailed;
  }
  const long placed = placeStandardLocus(position, mutRate);
  if (placed < 0) return kSprinkleFailed;
  segMutCount += placed;
  return placed;
}

// ---- a whole chromosome ----

long TMutationContext::sprinkleMutationsNoRec(TSimSettings const& settings, int structure, int chromosome) {
  TNode const* root = collection.tree.root;
  if (consoleOutput || !root) {
    if (!root)
      collection.messages->error() << "Simulations did not converge. No MRCA found!" << std::endl;
    else
      collection.messages->console() << "MRCA time for non-recombining chromosome structure " << chromosome << ": "
                                     << static_cast<long>(root->time * TDemeCollection::CTTimeUnit) << "\n";
  }
  if (!root) return kSprinkleFailed;
  VLM_CHECK_MSG(polSites, "mutations placed before beginChromosome");

  TChromStructure const& chrom = settings.chromStructures[structure];
  long total = 0;
  for (int b = 0; b < chrom.numBlocks; ++b) {
    TBlock const& block = chrom.blocks[b];
    long placed = 0;
    switch (block.dataType) {
      case MICROSAT:
        placed = sprinkleMicrosatMutationsNoRec(block);
        break;
      case DNA:
        placed = sprinkleDNAMutationsNoRec(static_cast<long>(block.firstPos), static_cast<long>(block.lastPos + 1),
                                           block.mutRate, block.transitionRate, treeLength());
        break;
      case STANDARD:
        if (block.numLoci > 0 && !buildWalk()) return kSprinkleFailed;
        for (int64_t locus = 0; locus < block.numLoci; ++locus) {
          const long n = placeStandardLocus(static_cast<long>(block.firstPos + locus), block.mutRate);
          if (n < 0) return kSprinkleFailed;
          placed += n;
        }
        segMutCount += placed;
        break;
      default:  // RFLP and FREQ loci stay ancestral; SNP blocks are refused by the model reader
        break;
    }
    if (placed < 0) return kSprinkleFailed;
    total += placed;
  }
  return total;
}
