// Genealogies along a recombining chromosome: the first tree, built with the
// continuous-time coalescent while every event is written to a log, and each
// following tree, derived from the one before by replaying that log.
//
// A new tree starts where breakpoints fall on the current tree (uniformly on
// its branches). Replaying the previous tree's log, the lineages of the
// previous genealogy follow their recorded history exactly; a lineage cut at a
// breakpoint (a recombinant) leaves a placeholder on its old branch, floats in
// its deme's recombinant pool, and undergoes new, randomly drawn coalescences
// and migrations until it joins a lineage of the previous genealogy (possibly
// the placeholder above its own breakpoint) or another recombinant. Each new
// tree depends only on the previous one: a sequentially Markov approximation
// of the ancestral recombination graph, whose marginal trees are those of the
// coalescent.
//
// Positions in the log are indices into the demes' lineage arrays at the time
// of the event. During a replay each deme keeps two of them: `lineages`, which
// mirrors the previous genealogy operation for operation (so that its
// positions are those of the log being read), and `recLineages`, which holds
// the new genealogy's lineages in the order the next replay will see them
// (so that the log being written uses its positions). Both are changed by the
// same two moves: a join puts the continuing lineage at the first position
// and fills the second with the last element; a departure fills the gap with
// the last element; arrivals go at the end.
//
// Units: engine time (kCTTimeUnit generations), as in the coalescent engine.
// One engine works beside one deme collection (one per batch) and draws from
// the collection's generator only, in a fixed order: a run is reproducible
// from its seed.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "coalescent/deme_collection.h"

class TSimSettings;

// The branch above one node of the current tree, and the lineage that carries
// it while the next tree is replayed (a placeholder once the branch is cut).
struct TBranchSlot {
  TNode* node = nullptr;   // NOT OWNED: the carrier; null while the branch does not exist yet in the replay
  double startTime = -1;   // engine time of the node below the branch
  int slotIndex = -1;
};

// One breakpoint placed on the current tree.
struct TRecLocation {
  double time = -1;            // engine time of the breakpoint on its branch
  double nodeTime = -1;        // time of the node below the branch
  TBranchSlot* slot = nullptr; // NOT OWNED: the branch's slot
};

// A recombination event reported with the data: the chromosome and the
// position where the new tree starts.
struct TRecPosInfo {
  int chromosome = -1;
  int64_t position = -1;
};

// Placeholders for old lineages above breakpoints. Grows by chunks whose
// addresses never move, so that pointers to handed-out nodes stay valid;
// reset() takes every node back for the next replay.
class TExtraNodes {
public:
  static constexpr int kChunk = 1024;
  TNode* getNextNode();
  void reset() { handedOut_ = 0; }
  int handedOut() const { return handedOut_; }
  int capacity() const { return static_cast<int>(chunks_.size()) * kChunk; }

private:
  std::vector<std::unique_ptr<TNode[]>> chunks_;
  int handedOut_ = 0;
};

class TRecTreeEngine {
public:
  TDemeCollection& collection;                 // NOT OWNED: demes, tree, generator, eventLog (being written)
  std::vector<TBranchSlot> branchSlots;        // one per node of the current tree (2n - 1)
  std::vector<TRecLocation> recLocations;      // breakpoints of the current tree, by time
  std::vector<double> recPoints;               // scratch: sorted points along the tree length
  std::vector<TRecPosInfo> recPositions;       // recombination events of the chromosomes simulated since clearRecPositions
  TExtraNodes extraNodes;
  int totRecombinants = 0;                     // lineages in all recombinant pools
  int64_t replays = 0;                         // trees derived since construction (for tests and benchmarks)
  int64_t replaysAbovePrefix = 0;              // of those, replays that kept the previous tree below their first breakpoint
  // Below its first breakpoint a replay only copies the previous tree. When
  // set, eligible replays keep that part as it stands instead of rebuilding
  // it (same trees, logs and draws); cleared by tests to compare both ways.
  bool keepsUnchangedPrefix = true;
  // Nodes of the current tree (by index) that the replay deriving it left as
  // they were in the tree before, with their subtrees: the samples, and the
  // kept part below the first breakpoint.
  int nodesKeptByLastReplay = 0;

  explicit TRecTreeEngine(TDemeCollection& c);
  TRecTreeEngine(TRecTreeEngine const&) = delete;
  TRecTreeEngine& operator=(TRecTreeEngine const&) = delete;

  // The first tree of a chromosome, from a collection reset with isRecombining
  // set. Returns 1, or the builder's failure status (0 or below, after its
  // message; kTreeDemeExtinct when the run must end).
  [[nodiscard]] int buildFirstTreeForRecCT();

  // Total branch length of the current tree (engine units), summed exactly as
  // TNode::calcTreeSizeC sums it. The same walk gives every node its own
  // branch slot and lays the branches out in the order breakpoints are placed
  // on them, for the next locateRecombinationsOnTreeC on this tree.
  [[nodiscard]] double measureTree();

  // Places n breakpoints uniformly on the current tree of total branch length
  // treeLength (engine units): one uniform each, then the branches in
  // postorder (desc1 subtree, desc2 subtree, node), each taking the points
  // below its cumulated length. Fills recLocations (by time), tree.numRecs
  // and the branch slots.
  void locateRecombinationsOnTreeC(int n, double treeLength);

  // Derives the next tree from the current one and its breakpoints; position
  // is the first position of the new tree (recorded once per breakpoint in
  // recPositions). Returns true, or false after a message when the replay
  // cannot complete a tree (the chromosome must be given up): the collection
  // then holds no usable tree.
  [[nodiscard]] bool replayBuildTreeWithRecs(TSimSettings const& settings, int64_t position);

  void clearRecPositions() { recPositions.clear(); }

private:
  // Where a replay stands in the previous log and the breakpoints.
  std::unique_ptr<MY_TArrayAsVector<TTinyEvent>> prevLog_;  // the log being replayed (swapped with collection.eventLog)
  int numSlotsTaken_ = 0;  // coalescences of the previous log replayed: slot numLeaves + k is next

  // The current tree's branches in postorder, from measureTree: the node
  // below each branch (its index) and its length. Valid until the tree changes
  // (measured_ is cleared by every tree built and by the placement that
  // uses it).
  std::vector<int> postorder_;
  std::vector<double> postBranch_;
  std::vector<double> subtreeLength_;  // per node index: calcTreeSizeC of the node
  std::vector<int> firstChild_;      // per node index: scratch of measureInCreationOrder
  std::vector<int> secondChild_;
  std::vector<int> subtreeNodes_;
  std::vector<int> rangeStart_;
  std::vector<double> branchLength_;
  // measureTree on a tree whose nodes were made children first (every tree
  // the engines build): loops over the node store instead of a pointer walk.
  // False when the tree is not laid out that way. After a replay that kept
  // the previous tree below its first breakpoint, the kept nodes keep their
  // figures: only the lineages the replay started from (their branches
  // changed) and the nodes made by the replay are measured again.
  [[nodiscard]] bool measureInCreationOrder();
  // The postorder of measureInCreationOrder's figures, parents first; the
  // subtrees of the nodes of index below `kept` are copied from the last
  // layout (which must be of the tree those nodes were measured in).
  void layOutPostorder(int kept);
  std::vector<int> lastPostorder_;  // the layout before the current one (storage swapped with postorder_)
  std::vector<double> lastPostBranch_;
  bool creationOrderFigures_ = false;  // the per-node figures above hold the tree the last replay started from
  int keptNodes_ = -1;                 // nodes the last replay kept as they were (indices below), -1 for none
  std::vector<int> keptTops_;          // indices of the lineages that replay started from
  bool measured_ = false;
  [[nodiscard]] bool startReplay(TSimSettings const& settings);
  // Records of the previous tree's log below the first breakpoint, when a
  // replay may keep the part of the tree they made as it stands: the log
  // holds coalescences and migrations only (no historical event, no ancient
  // sample), one coalescence per internal node, whose nodes are those the
  // log made, in its order. -1 otherwise.
  [[nodiscard]] int keepableRecords() const;
  // startReplay for a replay that keeps the previous log's first `kept`
  // records: the nodes of their coalescences and the records stay, and every
  // deme's lineage lists are those just above them, found by undoing the
  // later records from the root down. Below its first breakpoint a replay
  // draws nothing, so keeping that part changes no tree, log or draw. False,
  // with nothing done that startReplay does not redo, when that is not possible.
  [[nodiscard]] bool startReplayAbovePrefix(TSimSettings const& settings, int kept);
  std::vector<int> lastKept_;       // scratch of startReplayAbovePrefix: per deme, the last position in use
  std::vector<TNode**> keptItems_;  // and the deme's lineage list
  std::vector<double> grownSizes_;  // scratch of startReplayAbovePrefix: sizes of the growing demes above the kept part
  // What both starts do once the demes are reset: the demography at time 0.
  [[nodiscard]] bool resetDemography();
  void implementRecombEvent(TNode* node, double time, TRecLocation& location);
  [[nodiscard]] bool replayCoalEventCT(TTinyEvent const& e);
  [[nodiscard]] bool replayMigrEventCT(TTinyEvent const& e);
  [[nodiscard]] bool replayHistEventCT(TTinyEvent const& e, double time);
  [[nodiscard]] bool implementCoalEventRecCT(TDeme& deme, double time);
  // One of the deme's numFree migrating lineages (its recombinants, then the
  // free root lineage) moves to a destination drawn from its sinks. Returns
  // 1, 0 when no destination exists (after a message), -1 on an inconsistency.
  [[nodiscard]] int implementMigrEventRecCT(TDeme& deme, int numFree, double time);
  // Moves recombinant h of source's pool to sink; returns its former position in source's recLineages.
  int migrateRec(TDeme& source, TDeme& sink, int h);
  void moveAllLineages(TDeme& source, TDeme& sink);
  TNode* newInternalNode(TDeme& deme, TNode* first, TNode* second, double time);
  void recordCoalescence(double time, int a, int b, int deme);
  void recordMigration(double time, int from, int source, int sink);
  bool isCurrentLineage(TNode const* node) const;
  void reportFailure(char const* what, int64_t position) const;
};
