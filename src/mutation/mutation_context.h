// Mutations on a finished gene tree, and where the resulting allele states go.
//
// One TMutationContext works beside each TDemeCollection (one per batch): it
// places mutations on the collection's current tree with the collection's
// generator, writes the states of every sampled gene (and of every node, for
// the tests, with keepInternalStates) at each mutated site as one column of
// its leaf-state store and one entry per site to the chromosome's site list,
// and moves the states of the sampled genes either into per-deme state tables
// (TDeme::loci) or, beyond the in-memory limit, into per-gene temporary files.
//
// Units: node times are engine units (kCTTimeUnit generations); rates are per
// generation (per site for DNA, per locus for MICROSAT and STANDARD). The
// expected number of mutations on a branch is length x rate x kCTTimeUnit.
//
// Random numbers are consumed in a fixed order, which is part of the
// behaviour (a seed reproduces a run):
//   DNA stretch: one Poisson count for the stretch, one uniform per mutation
//     for its position; then per mutated site: one uniform per mutation for
//     its point on the tree, one uniform for the site's nucleotide row, then,
//     walking the tree in preorder (node, desc1 subtree, desc2 subtree), per
//     mutation one uniform (transition or transversion) and, for a
//     transversion, one generator step (fair bit).
//   MICROSAT and STANDARD locus: walking the tree in preorder, per node one
//     Poisson count for its branch, drawn just before the node is visited;
//     MICROSAT then draws per mutation a uniform for the step size (geometric
//     steps only) and a generator step for the direction (when needed).
//
// Failures: a spill to the temporary files that cannot be written stops the
// placement: the sprinkle operations then return kSprinkleFailed after a
// message naming the file, and the caller ends the run (exit code 1).
#pragma once

#include <algorithm>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "coalescent/deme_collection.h"
#include "core/arrays.h"
#include "core/large_blocks.h"
#include "mutation/leaf_state_store.h"
#include "mutation/polym_sites.h"
#include "mutation/state_arena.h"

class TSimSettings;

// Returned by the sprinkle operations when the states could not be spilled to
// the temporary files (or the tree has no root); a message has been written.
inline constexpr long kSprinkleFailed = -1;

class TMutationContext {
public:
  TDemeCollection& collection;                // NOT OWNED: demes, tree and generator of the batch
  TPolymSiteLists* polSitesInfo = nullptr;    // NOT OWNED: the site lists of the replicate's chromosomes
  TPolymSiteList* polSites = nullptr;         // NOT OWNED: the list of the chromosome being simulated
  int microsatMin = 0;                        // allowed MICROSAT states of the current block (with a bound)
  int microsatMax = 0;
  int64_t segMutCount = 0;                    // mutations of the current locus or stretch (MRCA records)
  int numFlushes = 0;                         // spills of the current chromosome to the temporary files
  bool tempFilesExist = false;                // this batch has written temporary files in this replicate
  int64_t totNumPolSites = 0;                 // site entries of all chromosomes of the replicate
  MY_TArrayAsVector<int> ascertainedSites;    // running indices of the sites polymorphic in the panel
  double wholeTreeLength = 0;                 // engine units: all branches of the current tree
  double ascTreeLength = 0;                   // engine units: branches of the ascertained part
  TStateArena* arena = nullptr;               // NOT OWNED: when set, lends the memory of the state tables made
                                              // here (the owner resets it only once those tables are gone)
  bool keepInternalStates = false;            // internal nodes of non-recombining trees keep their states too
                                              // (the tests check each branch against its parent; nothing else reads them)

  explicit TMutationContext(TDemeCollection& coll);
  TMutationContext(TMutationContext const&) = delete;
  TMutationContext& operator=(TMutationContext const&) = delete;

  // ---- chromosome life cycle ----

  // Before chromosome c: polSites points at its (emptied) list, numFlushes and
  // segMutCount are 0, the leaf-state store holds no site. Only the sampled
  // genes keep their states: nothing reads those of internal nodes, which
  // would double the memory and the stores of the chromosome (and on a
  // recombining chromosome an internal node stands for other ancestors from
  // one tree to the next, so its states mean nothing even to the tests,
  // which keep them otherwise with keepInternalStates). The site list grows
  // by min(K, length / 5), or / 10 when recombining, or by length / 5 when
  // that is larger, within 1000 .. 2^20 entries (it holds every site of the
  // chromosome whatever K is).
  void beginChromosome(int chromosome, int64_t length, bool recombining);

  // ---- successive trees of a recombining chromosome ----

  // From now on (until the next beginChromosome) the caller reports every
  // change of the tree with treeDerived, and each walk copies from the last
  // one the parts of the tree those changes left alone. Until then every
  // walk is laid out over the whole tree.
  void followTreeChanges();
  // The current tree was derived from the one before it, and the nodes of
  // index below unchangedNodes kept their subtrees (children and times) as
  // they were.
  void treeDerived(int unchangedNodes) { reusableNodes_ = std::min(reusableNodes_, unchangedNodes); }

  // ---- mutation placement on the current tree ----

  // Every block of chromosome structure `structure` on the tree of the whole
  // chromosome. Writes the MRCA line (console output on) for `chromosome`.
  // Returns the number of mutations drawn, or kSprinkleFailed.
  [[nodiscard]] long sprinkleMutationsNoRec(TSimSettings const& settings, int structure, int chromosome);
  // DNA mutations for positions begin .. end - 1 on the current tree of total
  // branch length treeLength (engine units). Sets segMutCount to the count.
  [[nodiscard]] long sprinkleDNAMutationsNoRec(long const& begin, long const& end, double const& mutRate,
                                               double const& transitionRate, double const& treeLength);
  // Every locus of a MICROSAT block; the count is added to segMutCount.
  [[nodiscard]] long sprinkleMicrosatMutationsNoRec(TBlock const& block);
  // The one MICROSAT locus at `position` (recombining chromosomes).
  [[nodiscard]] long sprinkleMicrosatMutationsRec(long& position, TBlock const& block);
  // The one STANDARD locus at `position`; the count is added to segMutCount.
  [[nodiscard]] long sprinkleStandardLocus(long position, double mutRate);

  // Allowed MICROSAT range for a range constraint R (0: no bound). Returns
  // false after a message for a negative R.
  [[nodiscard]] bool setMicrosatRange(int rangeConstraint);

  // ---- where the states go ----

  // Appends the states held in memory by every sampled gene to its temporary
  // file (truncating at this batch's first write of the replicate). On that
  // first write, the state tables this batch already holds for earlier
  // chromosomes of the replicate are written first, so that the files carry
  // every chromosome of the batch in chromosome order. Returns false after
  // "Unable to write to file <path>" (or a message naming the folder).
  [[nodiscard]] bool writePolymLociToTempFiles();
  // Appends the state tables held by the demes (table t: chromosome
  // firstChromosome + t) to the temporary files of this collection's batch
  // folder, truncating them when this batch has not written any yet. For
  // merging batches when some kept their chromosomes in memory and others
  // went to files: every chromosome then reaches the files in order.
  [[nodiscard]] bool appendStateTablesToTempFiles(int firstChromosome);
  // For every deme with samples, appends the current chromosome's state table
  // to its loci. Returns false after a message when a table cannot be stored.
  [[nodiscard]] bool writeLocusDataToArrayNew();
  [[nodiscard]] bool printHaplotypesToDataArray(TDeme& deme);
  // End of a chromosome: to the temporary files when this chromosome or an
  // earlier one of the batch went there, else to the state tables.
  [[nodiscard]] bool storeChromosomeStates();
  bool inTempFileMode() const { return numFlushes > 0 || tempFilesExist; }
  // Sites whose states the sampled genes hold in memory.
  int statesInMemory() const { return states_.numSites(); }
  // Those states: gene (or node, with keepInternalStates) i at position i of each site's column.
  TLeafStateStore const& leafStates() const { return states_; }

  // Deletes this batch's temporary files and folder; tempFilesExist = false.
  // Returns false after a message when something could not be removed.
  [[nodiscard]] bool removeTempFiles();
  // This batch's temporary folder: working folder + "garbage" + batch number.
  std::string tempFolder() const;

  // ---- SNP ascertainment ----

  // Scores the panel (the first ascertainedSize genes of the ascertained
  // deme) on the current tree and returns its most recent common ancestor
  // (the root when none is found), whose score is set to 0.
  TNode* flagSNPAscertainedBranchesIndirectAccessToNodes();
  TNode* flagSNPAscertainedBranchesNoShuffling() { return flagSNPAscertainedBranchesIndirectAccessToNodes(); }
  static void resetBranchAscertainmentScores(TNode* node);
  // Adds every branch below node to wholeTreeLength.
  void computeWholeTreelength(TNode const* node);
  // Adds every branch leading to a child with ascScore > 0 to ascTreeLength,
  // through such children only.
  void computeAscertainedTreelength(TNode const* node);
  // Finds the ascertained branch on which the point at distance target along
  // the ascertained tree length falls, walking from node; the order of the
  // two descendants is swapped on about one internal node in two (one
  // generator step each). Returns true when found.
  bool locateRootNodeForAscertainedSNP(TNode* node, double const& target, double& sum, TNode*& found);
  // Acceptance of the current tree: true when ascTreeLength / wholeTreeLength
  // is greater than a uniform. Sets the tree's ascRoot to the panel ancestor.
  [[nodiscard]] bool acceptGenealogyUnderAscertainment();
  // Builds genealogies (resetting the collection between them) until one is
  // accepted. Returns 1, or the builder's failure status; 0 after a message
  // when the panel is unusable or no tree is accepted in kMaxAscertainmentTries.
  [[nodiscard]] int buildTreeUnderAscertainment(MY_TArrayAsVector<int64_t> const& sizes,
                                                MY_TArrayAsVector<double> const& growthRates);
  static constexpr int kMaxAscertainmentTries = 1000000;

  // Fills ascertainedSites from the ascertained deme's state tables (one per
  // chromosome) and the site lists. Returns false after a message when the
  // ascertained deme does not exist.
  [[nodiscard]] bool flagSitesMeetingAscertainmentCondition();
  // The same when the replicate's states are in the per-gene temporary files
  // of `folder` (every chromosome, in order): the panel genes' files are read
  // site by site. Returns false after a message when a file cannot be read
  // or does not match the site lists.
  [[nodiscard]] bool flagSitesMeetingAscertainmentConditionInTempFiles(std::string const& folder);

private:
  // Preorder walk of the current tree: node, desc1 subtree, desc2 subtree.
  // Every site of a tree reads the walk, so a step is kept small: a copied
  // step finds its node's place in the node store from its pointer.
  struct TWalkStep {
    TNode* node;              // NOT OWNED
    int index;                // node->index: its place in the tree's node store, and its row in the
                              // leaf-state store when its states are kept (see keepsStates)
    int parent;               // position of the parent in walk_, -1 at the root
    double branch;            // parent's time - node's time (engine units)
  };
  TLeafStateStore states_;            // the states of the sites held in memory
  // The per-step arrays of the walk below share the blocks of this pool
  // (reserveWalk): at n = 10000 they take one huge page instead of hundreds
  // of 4 KiB pages, for every thread.
  TScratchPool walkPool_;
  TScratchVector<TWalkStep> walk_;    // rebuilt per placement call; storage kept
  std::vector<TWalkStep> walkStack_;  // scratch of buildWalk
  TScratchVector<double> cumLength_;     // per walk step: branches of walk_[1..step] added in walk order (engine units)
  TScratchVector<int> subtreeEnd_;       // per walk step: one past the last step of the node's subtree
  TScratchVector<int> leafBegin_;        // per walk step (and one past the last): leaves before it in walk order
  TScratchVector<int> leafSlots_;        // the leaves' slots in walk order (leafBegin_ of the last step counts them): a subtree's leaves are a range of it
  bool cumIncreasing_ = true;         // cumLength_ never decreases (no branch below 0)
  bool internalStatesKept_ = false;   // keepInternalStates, on a chromosome that does not recombine
  bool onlyDnaStates_ = false;        // the chromosome begun holds DNA sites only (states 0 .. 3)
  TScratchVector<TSiteState> column_;    // scratch: the states of one site in walk order
  std::vector<long> positions_;       // scratch: sorted mutation positions of a stretch
  std::vector<long> positionsByBucket_;  // scratch of sortPositions
  std::vector<int> positionBuckets_;     // scratch of sortPositions: per bucket, its first entry
  std::vector<double> points_;        // scratch: sorted tree points of one site
  // Where the search for a tree point starts: guide_[b] is the first walk
  // step (from 1) whose cumulated length, scaled by guideScale_, reaches b.
  // Built per tree when its stretch has enough mutations to repay it (a tree
  // receives tens of them where a bisection would mispredict several times each).
  TScratchVector<int> guide_;
  double guideScale_ = 0;             // guide buckets per engine unit of cumulated length; 0: no guide
  std::string text_;                  // scratch: one gene's text for the temporary files

  [[nodiscard]] bool buildWalk();
  // Room in one block of walkPool_ for every per-step array of a walk of up
  // to `steps` steps, and for the last walk's when trees follow one another.
  void reserveWalk(size_t steps);
  size_t walkRoom_ = 0;      // steps the per-step arrays hold without growing
  size_t lastWalkRoom_ = 0;  // and those of the last walk
  // The current tree's total branch length (engine units), as
  // TNode::calcTreeSizeC sums it.
  double treeLength();
  // buildWalk for a tree whose nodes were made children first (the root
  // last), as the engines make them: loops over the node store instead of a
  // pointer walk, same walk. False when the tree is not laid out that way.
  // The subtrees of the nodes of index below `reusable` are copied from the
  // last walk (where they are ranges laid out the same way) when that walk
  // was made here too.
  [[nodiscard]] bool buildWalkInCreationOrder(int reusable);
  bool followingTrees_ = false;     // treeDerived reports every change of the tree (followTreeChanges)
  bool walkInCreationOrder_ = false;  // walk_, subtreeEnd_, walkPos_ and walkSize_ hold the last walk, made by buildWalkInCreationOrder
  int reusableNodes_ = 0;           // nodes (by index) whose subtrees are as in the last walk
  TScratchVector<TWalkStep> lastWalk_; // the walk before the current one (storage swapped with walk_)
  TScratchVector<int> lastSubtreeEnd_;
  void finishWalk();  // cumLength_, cumIncreasing_, leafBegin_, leafSlots_ and column_ of the walk built
  // Whether walk step w's node keeps its states: every sampled gene (a leaf:
  // a step whose subtree is itself), and every node where internal states are kept.
  bool keepsStates(size_t w) const { return internalStatesKept_ || subtreeEnd_[w] == static_cast<int>(w) + 1; }
  int geneSlot(TDeme const& deme, int gene) const;  // the row of the deme's sampled gene in the store
  TScratchVector<int> walkPos_;        // per node index: its step in the walk made by buildWalkInCreationOrder
  TScratchVector<int> walkSize_;       // and the number of nodes of its subtree
  TScratchVector<double> subtreeLength_;  // per node index: its subtree's branch length (treeLength)
  // Empties ascertainedSites with room for every site; with ascertainment
  // on, checks the ascertained deme (demeIndex). False after a message.
  [[nodiscard]] bool startAscertainedSites(int& demeIndex);
  [[nodiscard]] bool keepWithinMemoryLimit(long& siteIndex);
  // One DNA site: its list entry, then the states of the kept nodes at site
  // stateSite of the store, whose room holds 0 (numMut sorted points in points_).
  void placeDNASite(long position, int numMut, double transitionRate, int stateSite);
  // Sorts positions_, drawn in begin .. begin + numSites - 1.
  void sortPositions(long begin, long numSites);
  // guide_ for the walk built, or none (guideScale_ = 0) when the cumulated
  // lengths decrease somewhere or do not span a finite positive length.
  void buildBranchGuide();
  // The first walk step w >= from (from >= 1) with cumLength_[w] >= point, or
  // the number of steps when there is none: the lower bound of the point.
  size_t branchOfPoint(double point, size_t from) const;
  // Copies the walk-order states of column_ to the kept nodes' rows at site `site` of the store.
  void scatterWalkColumn(int site);
  template <class Mutate>
  [[nodiscard]] long placeLocus(long position, double mutRate, int dataType, Mutate mutate);
  [[nodiscard]] long placeMicrosatLocus(long position, double mutRate, int rangeConstraint, double geomParam);
  [[nodiscard]] long placeStandardLocus(long position, double mutRate);
  int fairBit();
  int microsatStep(int state, int rangeConstraint, double geomParam);
  [[nodiscard]] bool makeTempFolder(std::string const& folder);
  [[nodiscard]] bool writeGeneText(std::string const& path, bool truncate);
  void appendTablesOfChromosomes(int demeIndex, int gene, int firstChromosome);
};

// With SNP ascertainment on: the ascertained deme exists and its sample holds
// the panel, of at least 2 genes (a smaller panel can never see a
// polymorphism, and no genealogy would ever be accepted). Returns false after
// a message naming the option; the run must then stop.
[[nodiscard]] bool checkAscertainmentPanel(TDemeCollection const& demes, std::ostream& err);

// Name of gene g of deme d (both from 1) in a temporary folder.
std::string tempFileName(std::string const& folder, int deme, int gene);
// Temporary folder of a batch under the working folder (which ends with "/").
std::string tempFolderName(char const* workingDirectory, int batch);

// Removes a temporary folder with everything in it (nothing when there is no
// folder of that name; a file of that name is left alone). Returns false
// after a message naming what could not be removed.
[[nodiscard]] bool removeTempFolder(std::string const& folder, std::ostream& err);

// Reads a whole temporary file with one read. Returns false when it cannot be
// opened or read (content is then empty).
[[nodiscard]] bool readTempFileWhole(std::string const& path, std::string& content);

// Removes the temporary folders of batches 0 .. numBatches - 1 when it goes
// out of scope, so that a replicate leaves no temporary file behind, whether
// it ends normally or by a failure.
class TTempFilesGuard {
public:
  TTempFilesGuard(char const* workingDirectory, int numBatches);
  ~TTempFilesGuard();
  TTempFilesGuard(TTempFilesGuard const&) = delete;
  TTempFilesGuard& operator=(TTempFilesGuard const&) = delete;

private:
  std::string workingDirectory_;
  int numBatches_;
};
