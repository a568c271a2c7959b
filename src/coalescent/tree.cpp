/*
 * Builds, measures, prints and copies gene trees whose nodes sit in one block, followed by their
 * per-pool counts. A tree first gets its store from allocate_tree; nodes are then linked by
 * pointers into that store, and the printing and length methods walk those links. Because the
 * links are addresses, copying a store means re-pointing every link by node index. Replacing a
 * store invalidates every pointer into it, which is why the tree's roots are cleared along with
 * it.
 */
#include "coalescent/tree.h"

#include <cstring>
#include <iostream>
#include <new>
#include <type_traits>

#include "core/large_blocks.h"
#include "input/model_records.h"

int TNode::numPop = 0;

namespace {

// At least one slot per node, so the count block is never empty even while numPop is still 0.
int poolCountsSize() { return TNode::numPop > 0 ? TNode::numPop : 1; }

}  // namespace

void TNode::print_tree_structure(std::ostream& os, tree_output_type const& outputType,
                                 double const& mutationRate) const {
  if (desc1 && desc2) {
    os << "(";
    desc1->print_tree_structure(os, outputType, mutationRate);
    os << ", ";
    desc2->print_tree_structure(os, outputType, mutationRate);
    os << ")";
  } else {
    // Both numbers are written from 1: the node with index 0 sampled in deme 0 appears as "1.1".
    os << index + 1 << "." << sampleDeme + 1;
  }
  // Only a node without an ancestor ends the tree with ";", so a call on an inner node writes its
  // subtree and branch label but no terminator.
  if (!ancestor) {
    os << ";\n";
    return;
  }
  auto fixed5 = [&os]() {
    os.setf(std::ios::fixed, std::ios::floatfield);
    os.setf(std::ios::showpoint);
    os.setf(std::ios::right, std::ios::adjustfield);
    os.precision(5);
  };
  // Engine units to generations: a branch of 0.002 units gives 2000, and with a mutation rate of
  // 0.001 the mutation label is 2.00000.
  const double length = (ancestor->time - time) * kCTTimeUnit;
  os << ":";
  switch (outputType) {
    case BRANCH_LENGTH_GENERATIONS:
      fixed5();
      os << length;
      break;
    case BRANCH_LENGTH_MUTATIONS:
      fixed5();
      os << length * mutationRate;
      break;
    case NUM_MUTATIONS:
      os << numMutations;
      break;
    case ASC_SCORE:
      if (ascScore == 0) {
        os << "0";
      } else {
        fixed5();
        os << ascScore;
      }
      break;
  }
}

double TNode::calcTreeSizeC() const {
  double total = 0;
  // Tested before descending, since a node that is its own child would recurse without end. As no
  // parent is younger than its child, real lengths are never negative and -1 can stand for
  // failure.
  if (desc1 == this || desc2 == this) {
    std::cerr << "TNode::calcTreeSizeC(): descendent node is equal to parental node" << std::endl;
    return -1;
  }
  if (desc1) {
    const double s = desc1->calcTreeSizeC();
    if (s < 0) return -1;
    total += s;
  }
  if (desc2) {
    const double s = desc2->calcTreeSizeC();
    if (s < 0) return -1;
    total += s;
  }
  if (ancestor) total += ancestor->time - time;
  return total;
}

double TTree::lengthChildrenFirst(double* scratch) const {
  const int n = nodes.count;
  TNode const* base = nodes.nodes;
  if (!root) return -1;
  if (n < 1 || root != base + n - 1) return root->calcTreeSizeC();
  for (int i = 0; i < n; ++i) {
    TNode const& node = base[i];
    double total = 0;
    bool failed = false;  // a subtree the recursion refuses: -1 up to the root
    // desc1 comes before desc2 as in the recursion, because another order of floating-point
    // additions could change the last bits.
    for (TNode const* child : {node.desc1, node.desc2}) {
      if (!child || failed) continue;
      const auto c = child - base;
      // A child at or after i has no length in scratch yet; the recursion then takes over and also
      // reports a node that is its own child.
      if (c < 0 || c >= i) return root->calcTreeSizeC();  // not children first (or its own child)
      if (scratch[c] < 0)
        failed = true;
      else
        total += scratch[c];
    }
    // Two leaves at time 0 joined at 0.3 each store 0.3; their root has no ancestor, adds nothing
    // of its own and stores 0.6.
    if (!failed && node.ancestor) total += node.ancestor->time - node.time;
    scratch[i] = failed ? -1 : total;
  }
  return scratch[n - 1];
}

// ---- TVecNodes ----

TVecNodes::~TVecNodes() { deleteNodes(); }

int* TVecNodes::poolCounts() const {
  // The offset uses capacity, not count, so the slots stay in place when fewer nodes are in use.
  return reinterpret_cast<int*>(static_cast<char*>(block_) + sizeof(TNode) * static_cast<size_t>(capacity));
}

void TVecNodes::allocate(int n) { allocate(n, poolCountsSize()); }

void TVecNodes::allocateUninitialised(int n, int stride) {
  deleteNodes();
  if (n <= 0) return;
  static_assert(sizeof(TNode) % alignof(int) == 0, "count slots follow the nodes");
  const size_t slots = static_cast<size_t>(n) * static_cast<size_t>(stride);
  block_ = allocateLargeBlock(sizeof(TNode) * static_cast<size_t>(n) + sizeof(int) * slots);
  if (!block_) throw std::bad_alloc();
  nodes = static_cast<TNode*>(block_);
  capacity = n;
  count = n;
  stride_ = stride;
}

void TVecNodes::allocate(int n, int stride) {
  allocateUninitialised(n, stride);
  if (n <= 0) return;
  const size_t slots = static_cast<size_t>(n) * static_cast<size_t>(stride);
  int* const counts = poolCounts();
  std::memset(counts, 0, sizeof(int) * slots);
  for (int i = 0; i < n; ++i) {
    TNode* node = new (&nodes[i]) TNode();
    node->index = i;
    // With a stride of 3, node 2 gets slots 6 to 8 of the block.
    node->descPerPool = counts + static_cast<size_t>(i) * static_cast<size_t>(stride);
    node->descPerPoolSize = stride;
  }
}

void TVecNodes::deleteNodes() {
  // Nodes own nothing: the block goes as a whole.
  static_assert(std::is_trivially_destructible_v<TNode>);
  releaseLargeBlock(block_);
  block_ = nullptr;
  nodes = nullptr;
  count = 0;
  capacity = 0;
  stride_ = 0;
}

TNode* TVecNodes::getNextNode() {
  // allocate leaves count equal to capacity, so a node is handed out only once count has been
  // lowered, for example by copying a source with a lower count.
  if (count >= capacity) {
    std::cerr << "Too many new nodes created (" << capacity << "). Cannot proceed with simulations." << std::endl;
    return nullptr;
  }
  return &nodes[count++];
}

void TVecNodes::copyVecTreeForRecs(TVecNodes const& source, TTree const& tree) {
  // A store made for the copy is not initialised first: it takes every node
  // of the source, those beyond count too (at n = 10000 the nodes of a
  // thread's copy were written twice, 2.4 MB each time).
  const bool fresh = capacity != source.capacity || stride_ != source.stride_;
  if (fresh) allocateUninitialised(source.capacity, source.stride_);
  // Must follow the allocation, which sets count to the full capacity.
  count = source.count;
  const int copied = fresh ? capacity : count;
  if (copied == 0) return;
  // One copy of the block, then the pointers of every node fixed.
  static_assert(std::is_trivially_copyable_v<TNode>);
  std::memcpy(static_cast<void*>(nodes), source.nodes, sizeof(TNode) * static_cast<size_t>(copied));
  std::memcpy(poolCounts(), source.poolCounts(), sizeof(int) * static_cast<size_t>(copied) * static_cast<size_t>(stride_));
  TNode* const target = tree.nodes.nodes;
  const int targetCount = tree.nodes.count;
  // The copied pointers still lead to the old nodes, whose index is read here, so those nodes must
  // still exist. An index outside the target's nodes in use becomes null.
  auto repoint = [target, targetCount](TNode* p) -> TNode* {
    if (!p) return nullptr;
    return (p->index >= 0 && p->index < targetCount) ? &target[p->index] : nullptr;
  };
  int* const counts = poolCounts();
  for (int i = 0; i < copied; ++i) {
    TNode& node = nodes[i];
    node.desc1 = repoint(node.desc1);
    node.desc2 = repoint(node.desc2);
    node.ancestor = repoint(node.ancestor);
    node.descPerPool = counts + static_cast<size_t>(i) * static_cast<size_t>(stride_);
  }
}

// ---- TTree ----

TTree& TTree::operator=(TTree const& other) {
  if (this == &other) return *this;
  numLeaves = other.numLeaves;
  numSites = other.numSites;
  // Both roots still point into the other tree's store and are valid only as long as that store
  // is.
  root = other.root;
  ascRoot = other.ascRoot;
  numInternal = other.numInternal;
  numRecs = other.numRecs;
  return *this;
}

bool TTree::allocate_tree(int const& n) {
  if (n < 1) return false;
  // For n = 3 this tests for 5 nodes, 3 leaves and 2 internal. A tree kept this way also keeps its
  // links, root and numInternal from the previous genealogy.
  if (nodes.count == 2 * n - 1 && numLeaves == n) return true;
  nodes.allocate(2 * n - 1);
  numLeaves = n;
  numInternal = 0;
  root = nullptr;
  ascRoot = nullptr;
  return true;
}

// numLeaves stays, but with a count of 0 the next allocate_tree for the same n still allocates.
void TTree::deleteNodes() {
  nodes.deleteNodes();
  root = nullptr;
  ascRoot = nullptr;
  numInternal = 0;
}

void TTree::resetNodesStatus() {
  for (int i = 0; i < nodes.count; ++i) {
    nodes.nodes[i].isDiscarded = false;
    nodes.nodes[i].inRecombinantPool = false;
  }
}

// ---- TNodeArray ----

TNodeArray::TNodeArray(int n) : capacity(n > 0 ? n : 0), items(n > 0 ? new TNode*[n]() : nullptr), last(-1) {}

TNodeArray::TNodeArray(TNodeArray const& other)
    : capacity(other.capacity), items(other.capacity > 0 ? new TNode*[other.capacity] : nullptr), last(other.last) {
  for (int i = 0; i < capacity; ++i) items[i] = other.items[i];
}

TNodeArray& TNodeArray::operator=(TNodeArray const& other) {
  if (this == &other) return *this;
  // Compares capacities rather than elements in use, so the copy can afterwards take as many
  // lineages as the other array without growing.
  if (capacity < other.capacity) {
    delete[] items;
    items = new TNode*[other.capacity]();
    capacity = other.capacity;
  }
  // Only the pointers in use are copied: slots after last are never read.
  for (int i = 0; i <= other.last; ++i) items[i] = other.items[i];
  last = other.last;
  return *this;
}

void TNodeArray::clear() {
  for (int i = 0; i <= last; ++i) items[i] = nullptr;
  last = -1;
}

// Pointers move before the old array is freed, and last is unchanged, so n must exceed last.
// Starting empty, Add leads to capacities 1, 3, 7 and 15.
void TNodeArray::grow(int n) {
  TNode** fresh = new TNode*[n]();
  for (int i = 0; i <= last && i < n; ++i) fresh[i] = items[i];
  delete[] items;
  items = fresh;
  capacity = n;
}
