#include "coalescent/tree.h"

#include <cstring>
#include <iostream>

#include "input/model_records.h"

int TNode::numPop = 0;

namespace {

int poolCountsSize() { return TNode::numPop > 0 ? TNode::numPop : 1; }

}  // namespace

TNode::~TNode() {
  delete[] descPerPool;
}

TNode::TNode(TNode const& other)
    : time(other.time), desc1(other.desc1), desc2(other.desc2), ancestor(other.ancestor),
      mutationTag(other.mutationTag), numDescendants(other.numDescendants),
      numMutations(other.numMutations), sampleDeme(other.sampleDeme), sampleSfsPool(other.sampleSfsPool),
      curDeme(other.curDeme), index(other.index), branchSlot(other.branchSlot), posInVNL(other.posInVNL),
      posInVNLR(other.posInVNLR), isDiscarded(other.isDiscarded), inRecombinantPool(other.inRecombinantPool),
      sampleTime(other.sampleTime), ascScore(other.ascScore), numLeftDesc(other.numLeftDesc),
      numRightDesc(other.numRightDesc), descPerPool(nullptr), descPerPoolSize(0) {
  copyPoolCounts(other);
}

void TNode::copyPoolCounts(TNode const& other) {
  if (!other.descPerPool) return;
  if (descPerPoolSize != other.descPerPoolSize) {
    delete[] descPerPool;
    descPerPool = new int[other.descPerPoolSize]();
    descPerPoolSize = other.descPerPoolSize;
  }
  std::memcpy(descPerPool, other.descPerPool, sizeof(int) * static_cast<size_t>(descPerPoolSize));
}

void TNode::allocatePoolCounts() {
  delete[] descPerPool;
  descPerPoolSize = poolCountsSize();
  descPerPool = new int[descPerPoolSize]();
}

TNode& TNode::operator=(TNode const& other) {
  if (this == &other) return *this;
  time = other.time;
  desc1 = other.desc1;
  desc2 = other.desc2;
  ancestor = other.ancestor;
  mutationTag = other.mutationTag;
  numDescendants = other.numDescendants;
  numMutations = other.numMutations;
  sampleDeme = other.sampleDeme;
  sampleSfsPool = other.sampleSfsPool;
  curDeme = other.curDeme;
  index = other.index;
  branchSlot = other.branchSlot;
  posInVNL = other.posInVNL;
  posInVNLR = other.posInVNLR;
  isDiscarded = other.isDiscarded;
  inRecombinantPool = other.inRecombinantPool;
  sampleTime = other.sampleTime;
  ascScore = other.ascScore;
  numLeftDesc = other.numLeftDesc;
  numRightDesc = other.numRightDesc;
  copyPoolCounts(other);
  return *this;
}

void TNode::print_tree_structure(std::ostream& os, tree_output_type const& outputType,
                                 double const& mutationRate) const {
  if (desc1 && desc2) {
    os << "(";
    desc1->print_tree_structure(os, outputType, mutationRate);
    os << ", ";
    desc2->print_tree_structure(os, outputType, mutationRate);
    os << ")";
  } else {
    os << index + 1 << "." << sampleDeme + 1;
  }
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

// ---- TVecNodes ----

TVecNodes::~TVecNodes() { deleteNodes(); }

void TVecNodes::allocate(int n) {
  deleteNodes();
  if (n <= 0) return;
  nodes = new TNode[n];
  for (int i = 0; i < n; ++i) {
    nodes[i].index = i;
    nodes[i].allocatePoolCounts();
  }
  capacity = n;
  count = n;
}

void TVecNodes::deleteNodes() {
  delete[] nodes;
  nodes = nullptr;
  count = 0;
  capacity = 0;
}

TNode* TVecNodes::getNextNode() {
  if (count >= capacity) {
    std::cerr << "Too many new nodes created (" << capacity << "). Cannot proceed with simulations." << std::endl;
    return nullptr;
  }
  return &nodes[count++];
}

void TVecNodes::copyVecTreeForRecs(TVecNodes const& source, TTree const& tree) {
  if (capacity != source.capacity) {
    deleteNodes();
    if (source.capacity > 0) nodes = new TNode[source.capacity];
    capacity = source.capacity;
  }
  count = source.count;
  TNode* const target = tree.nodes.nodes;
  const int targetCount = tree.nodes.count;
  auto repoint = [target, targetCount](TNode* p) -> TNode* {
    if (!p) return nullptr;
    return (p->index >= 0 && p->index < targetCount) ? &target[p->index] : nullptr;
  };
  for (int i = 0; i < count; ++i) {
    nodes[i] = source.nodes[i];
    nodes[i].desc1 = repoint(source.nodes[i].desc1);
    nodes[i].desc2 = repoint(source.nodes[i].desc2);
    nodes[i].ancestor = repoint(source.nodes[i].ancestor);
  }
}

// ---- TTree ----

TTree& TTree::operator=(TTree const& other) {
  if (this == &other) return *this;
  numLeaves = other.numLeaves;
  numSites = other.numSites;
  root = other.root;
  ascRoot = other.ascRoot;
  numInternal = other.numInternal;
  numRecs = other.numRecs;
  return *this;
}

bool TTree::allocate_tree(int const& n) {
  if (n < 1) return false;
  if (nodes.count == 2 * n - 1 && numLeaves == n) return true;
  nodes.allocate(2 * n - 1);
  numLeaves = n;
  numInternal = 0;
  root = nullptr;
  ascRoot = nullptr;
  return true;
}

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

void TNodeArray::grow(int n) {
  TNode** fresh = new TNode*[n]();
  for (int i = 0; i <= last && i < n; ++i) fresh[i] = items[i];
  delete[] items;
  items = fresh;
  capacity = n;
}
