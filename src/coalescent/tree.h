// Gene trees: the nodes of a genealogy, the tree that owns them, and the small
// arrays of node pointers that hold the current lineages of each deme.
//
// Time is in engine units: one unit is kCTTimeUnit (1e6) generations. A leaf
// sampled at present has time 0, an ancient leaf its sample age in engine units,
// an internal node the time of its coalescence; a parent is never younger than
// its children.
//
// Storage: a tree allocates its 2n - 1 nodes once (leaves 0..n-1 grouped by
// deme in deme order, internal nodes n..2n-2 in order of creation, so the root
// of a complete tree is the last node made) and reuses them for every
// genealogy. Nodes refer to each other by pointer into that store; the store
// is never reallocated while a genealogy is being built. The nodes and their
// per-pool counts lie in one block of the store.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "core/arrays.h"

class TTree;

// Allele state of one site in one node: signed, around the ancestral state 0
// (microsatellite states go below 0; writers add an offset).
using TSiteState = std::int16_t;

// Kind of branch label written by TNode::print_tree_structure.
enum tree_output_type {
  BRANCH_LENGTH_GENERATIONS = 0,  // (ancestor time - time) in generations
  BRANCH_LENGTH_MUTATIONS = 1,    // that length times a mutation rate
  NUM_MUTATIONS = 2,              // numMutations of the node
  ASC_SCORE = 3                   // ascScore of the node
};

class TNode {
public:
  // Number of demes: the length of every node's descPerPool. Run-wide; set
  // before any tree is allocated, outside parallel regions.
  static int numPop;

  double time = 0;              // engine time units (see file comment)
  TNode* desc1 = nullptr;       // NOT OWNED: first descendant, null for a leaf
  TNode* desc2 = nullptr;       // NOT OWNED: second descendant, null for a leaf
  TNode* ancestor = nullptr;    // NOT OWNED: null for the root (and before the node is joined)
  int mutationTag = 0;          // scratch value of the mutation code
  int numDescendants = 0;       // sampled genes below the node (SFS and mutation code)
  std::uint64_t numMutations = 0;         // mutations on the branch above the node
  int sampleDeme = -1;          // deme the leaf was sampled in; -1 for an internal node
  int sampleSfsPool = -1;       // SFS pool of that deme
  int curDeme = -1;             // deme the lineage is in now
  int index = 0;                // position in the tree's node store
  int branchSlot = -1;          // recombination engine: index of the node's branch slot
  int posInVNL = -1;            // position in its deme's lineages, -1 when not a current lineage
  int posInVNLR = -1;           // position in its deme's recLineages (recombination engine)
  bool isDiscarded = false;     // recombination engine: placeholder of an old lineage
  bool inRecombinantPool = false;  // recombination engine: the node is in a recombinant pool
  double sampleTime = 0;        // ancient leaf: sample time in engine units
  int ascScore = 0;             // ascertainment-panel genes below the node
  int numLeftDesc = 0;          // leaves below desc1
  int numRightDesc = 0;         // leaves below desc2
  int* descPerPool = nullptr;   // NOT OWNED: numPop counts of sampled genes below the node per SFS pool,
                                // slots of the node's store; null for a node made outside a store
  int descPerPoolSize = 0;      // entries in descPerPool (numPop when the store was made)

  // Copies are plain copies, pointers included: a copy still refers to the
  // nodes and count slots of the node copied (TVecNodes::copyVecTreeForRecs
  // re-points them into its own store).

  bool isLeaf() const { return desc1 == nullptr && desc2 == nullptr; }

  // Writes the subtree in Newick form: "(" desc1 ", " desc2 ")" for an internal
  // node, "<index+1>.<sampleDeme+1>" for a leaf; then ":" and the branch label
  // of outputType when the node has an ancestor, or ";\n" at the root. Lengths
  // (types 0 and 1) and the type-3 count switch the stream to fixed notation
  // with precision 5, point shown, right-adjusted; the settings stay on.
  void print_tree_structure(std::ostream& os, tree_output_type const& outputType, double const& mutationRate) const;

  // Total length of the subtree below the node plus the node's own branch
  // (engine units). -1 after a message when a descendant is the node itself.
  double calcTreeSizeC() const;
};

// Store of node objects (not pointers), with a count and a capacity. The
// nodes and, after them, the per-pool counts of every node lie in one block:
// at n = 10000 a store of one small heap array per node took 29% of a run,
// its copy for a second thread more than the thread's share of the
// chromosomes (see core/large_blocks.h for the block itself).
class TVecNodes {
public:
  TNode* nodes = nullptr;  // OWNED (in the store's block): capacity node objects
  int count = 0;           // nodes in use (a tree uses all it allocated)
  int capacity = 0;

  TVecNodes() = default;
  ~TVecNodes();
  TVecNodes(TVecNodes const&) = delete;
  TVecNodes& operator=(TVecNodes const&) = delete;

  // Exactly n fresh nodes, each with its index and a zeroed descPerPool of
  // TNode::numPop entries (at least 1); count = n. Old nodes are deleted.
  void allocate(int n);
  void deleteNodes();
  TNode& operator[](int i) { return nodes[i]; }
  TNode const& operator[](int i) const { return nodes[i]; }
  int size() const { return count; }

  // Next unused node of a fixed store, count incremented. When all capacity
  // nodes are handed out, writes "Too many new nodes created (<capacity>).
  // Cannot proceed with simulations." on the error stream and returns null;
  // the caller fails.
  [[nodiscard]] TNode* getNextNode();

  // This store becomes a copy of source (same size, same counts per node,
  // each node's descPerPool in this store), then every copied desc1, desc2
  // and ancestor is re-pointed to the node with the same index in tree's
  // node store.
  void copyVecTreeForRecs(TVecNodes const& source, TTree const& tree);

private:
  void allocate(int n, int stride);
  // The store of allocate(n, stride), its nodes and counts left unwritten.
  void allocateUninitialised(int n, int stride);
  int* poolCounts() const;  // the count slots, after the nodes in the block

  void* block_ = nullptr;   // OWNED: the nodes, then capacity x stride_ ints
  int stride_ = 0;          // count slots per node
};

class TTree {
public:
  int numLeaves = 0;        // n, sampled genes
  int numSites = 0;         // copy of the collection's numSites
  TNode* root = nullptr;    // NOT OWNED (points into nodes): null until the genealogy is complete
  TNode* ascRoot = nullptr; // NOT OWNED: root of the ascertained part, null when not used
  TVecNodes nodes;          // OWNED: 2n - 1 nodes (see file comment)
  int numInternal = 0;      // internal nodes made in this genealogy; the next is nodes[numLeaves + numInternal]
  int numRecs = 0;          // recombination engine: breakpoints on the current tree

  TTree() = default;
  TTree(TTree const&) = delete;
  // Copies the counters and root pointers only, not the nodes.
  TTree& operator=(TTree const& other);

  // Allocates the 2n - 1 nodes (each with its index and a zeroed descPerPool
  // of TNode::numPop entries). Nothing happens when the tree already holds
  // nodes for n leaves; a different n reallocates (the callers then re-attach
  // the leaves to the demes). Returns false when n < 1.
  [[nodiscard]] bool allocate_tree(int const& n);
  void deleteNodes();
  int numNodes() const { return nodes.count; }
  TNode* nextInternalNode() { return &nodes.nodes[numLeaves + numInternal]; }

  // root->calcTreeSizeC(), the same additions in the same order (so the same
  // bits), taken in one pass over the node store when the nodes were made
  // children first and the root last, as the engines make them; `scratch`
  // then holds a subtree's length per node (numNodes() entries). The
  // recursion chases pointers from node to node: at n = 10000 it took as long
  // as building the tree. Otherwise (or without a root) as the recursion does.
  double lengthChildrenFirst(double* scratch) const;

  void resetNodesStatus();                      // clears isDiscarded and inRecombinantPool of every node
};

// Array of node pointers holding the lineages of a deme: exactly last + 1
// pointers in items[0..last]. Growth doubles (2 x capacity + 1); a deme's
// arrays are sized once and reused, so genealogies do not reallocate them.
class TNodeArray {
public:
  int capacity = 0;
  TNode** items = nullptr;  // OWNED storage; the nodes are NOT OWNED
  int last = -1;            // index of the last element in use, -1 when empty

  TNodeArray() = default;
  explicit TNodeArray(int n);
  ~TNodeArray() { delete[] items; }
  TNodeArray(TNodeArray const& other);
  // Copies last and the pointers in use of other; reallocates only when this
  // array is smaller than other's capacity.
  TNodeArray& operator=(TNodeArray const& other);

  int count() const { return last + 1; }
  TNode*& operator[](int i) { return items[i]; }
  TNode* operator[](int i) const { return items[i]; }

  // Appends; a full array grows to 2 x capacity + 1 slots (1 from 0).
  void Add(TNode* node) {
    if (last + 1 == capacity) [[unlikely]]
      grow(2 * capacity + 1);
    items[++last] = node;
  }
  // Room for at least n pointers, contents kept.
  void reserve(int n) {
    if (n > capacity) grow(n);
  }
  // Empties the array; every slot is cleared.
  void clear();

private:
  void grow(int n);
};
