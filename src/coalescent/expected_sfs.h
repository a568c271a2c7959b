// Expected site frequency spectra from gene trees.
//
// A mutation on the branch above node v is carried by the sampled genes below
// v. Adding every branch's length to the class it would produce, summed over
// many trees and divided by the summed tree length, gives the expected
// spectrum without placing any mutation. Branch lengths are in engine units
// (no mutation rate applied).
//
// For the branch above v: d = v.numDescendants, k_i = v.descPerPool[i],
// n = the tree's leaves, n_i = the genes of SFS pool i. A minor-allele
// contribution is "half" when 2 d = n (it goes half to each side, the split
// tested before the minor side), "minor" when 2 d < n, otherwise
// "complemented" (the counts n_i - k_i are used).
//
// When the contributions are made:
//   - during the genealogy (the frequency-data builders), at each join, for the
//     two branches just closed: per-pool and pairwise, or multidimensional;
//   - after the genealogy, by a walk from the root: the pooled spectrum, and
//     every kind of spectrum under SNP ascertainment (only the branches the
//     ascertainment panel can see).
//
// Tree lengths are summed per tree in double precision and added once per tree
// to each container's extended-precision total, which keeps the hot loop free
// of long-double arithmetic.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "coalescent/tree.h"
#include "sfs/afs.h"

class TDemeCollection;

// The expected spectra one deme collection's genealogies add to. A batch owns
// one; the driver sums the batches' spectra in batch order.
class TExpectedSpectra {
public:
  std::unique_ptr<AFS> expDAF;            // OWNED: per pool and pair, or pooled; null without -d
  std::unique_ptr<AFS> expMAF;            // OWNED: the same for -m
  std::unique_ptr<multiSFS> expMultiDAF;  // OWNED: multidimensional (-u) with -d
  std::unique_ptr<multiSFS> expMultiMAF;  // OWNED: multidimensional (-u) with -m
  double wholeTreeLength = 0;  // engine units: every branch of the current tree
  double ascTreeLength = 0;    // engine units: the branches the ascertainment panel sees

  TExpectedSpectra() = default;
  TExpectedSpectra(TExpectedSpectra const& other);
  TExpectedSpectra& operator=(TExpectedSpectra const& other);

  // Creates the containers the run asks for: -d and / or -m, each per pool
  // (AFS), pooled (-P) or multidimensional (-u), for the samples of demes.
  // Returns false after a message (pools not numbered 0..P-1, a
  // multidimensional spectrum too large, no spectrum asked for).
  [[nodiscard]] bool create(TSFSDemes const& demes);
  // Zeroes every container (sums and totals); the layout stays.
  void reset();
  // Adds other's sums into these, container by container.
  void add(TExpectedSpectra const& other);
  // Sets numSims of every container.
  void setNumSims(int numSims);

  // ---- contributions ----
  // The branch above v, of length len, during the genealogy (counts of v set).
  void addBranch(TNode const& v, double len);
  // A finished tree, from its root: counts of every node, then every branch
  // but the root's (pooled spectrum, or per pool / multidimensional).
  void addTree(TNode* root, int numLeaves);
  // A finished tree under SNP ascertainment (panel: the first panelSize genes
  // of panelDeme's sample), from its root.
  void addAscertainedTree(TDemeCollection& collection, int panelDeme, int panelSize);
  // Ends a tree: its length (summed by the contributions) joins every
  // container's total branch length.
  void endTree();

  // The four containers (null where absent): DAF, MAF, multidimensional DAF and MAF.
  std::array<AFS*, 4> containers() const;
  int numLeaves() const { return numLeaves_; }
  int numPools() const { return numPools_; }
  bool isPooled() const { return pooled_; }
  // Gives every leaf of tree its counts (1 gene, in its deme's pool), once
  // per tree allocation: the joins never change them.
  void prepareLeaves(TTree& tree) const;

  // The two branches a join just closed (counts of node set): both added as
  // addBranch adds them, first desc1's, then desc2's.
  void addJoinBranches(TNode const& node);

  // A join just made node (updateExpSFSFromAncestor): its counts from its two
  // children, then the children's branches. Inline for the one-deme spectra,
  // where it is most of a genealogy's work: every gene in the one pool, so a
  // node's count in the pool is its numDescendants, read beside its time
  // instead of through descPerPool.
  void addJoin(TNode& node) {
    if (!allGenesInOnePool_) {
      addJoinWithPoolCounts(node);
      return;
    }
    TNode const& a = *node.desc1;
    TNode const& b = *node.desc2;
    const int da = a.numDescendants;
    const int db = b.numDescendants;
    node.numDescendants = da + db;
    node.descPerPool[0] = da + db;
    addOnePoolBranch(da, node.time - a.time);
    addOnePoolBranch(db, node.time - b.time);
  }

private:
  void relink();
  void addPerPool(AFS& afs, std::vector<double*> const& cells, TNode const& v, double len, bool minor);
  void addMulti(multiSFS& sfs, TNode const& v, double len, bool minor);
  void addPooled(AFS& afs, double* e, TNode const& v, double len);
  void addPooledBranch(TNode const& v, double len);
  void addAscertainedSubtree(TNode* node, bool skipOwnBranch);
  void addJoinWithPoolCounts(TNode& node);
  void addOnePoolBranchWithPoolCount(TNode const& v, double len);
  // addPerPool of one pool, without singleton sums, for a branch above k
  // genes of the pool (d = k: every gene is in the pool).
  void addOnePoolBranch(int k, double len) {
    treeLength_ += len;
    if (double* e = dafMarginal_) e[k] += len;
    if (double* e = mafMarginal_) {
      const int n = numLeaves_;
      if (2 * k == n) {
        const double half = 0.5 * len;
        e[k] += half;
        e[n - k] += half;
      } else {
        e[2 * k < n ? k : n - k] += len;
      }
    }
  }

  // One SFS pool, per-pool spectra, no singleton sums: each branch adds to
  // one or two entries of one marginal spectrum per container, which the
  // general loop over pools and pairs spent most of a genealogy's time on.
  bool onePool_ = false;
  double* dafMarginal_ = nullptr;  // the marginal spectrum of expDAF, null without it
  double* mafMarginal_ = nullptr;  // the same of expMAF
  bool allGenesInOnePool_ = false;  // onePool_ and the pool holds every sampled gene

  int numPools_ = 0;               // SFS pools (1 pooled)
  int numLeaves_ = 0;              // sampled genes
  std::vector<int> poolSizes_;     // n_i
  std::vector<double*> dafCells_;  // TTriangle::index(i, j) -> spectrum of expDAF
  std::vector<double*> mafCells_;  // the same for expMAF
  double treeLength_ = 0;          // branch length added since the last endTree
  double singletonLength_ = 0;     // of which on singleton branches (--nosingleton, multidimensional)
  bool pooled_ = false;            // one spectrum of all genes (-P)
  bool countSingletons_ = false;   // --nosingleton: singleton branch lengths are summed apart
};

// Counts of a node just made by a join from its two children, then the two
// children's branches added to the collection's spectra.
void updateExpSFSFromAncestor(TNode& node, TExpectedSpectra& spectra);

// Post-order walk filling numDescendants and descPerPool (numPools entries)
// of every node of the subtree.
void calcDescendantCounts(TNode* node, int numPools);

// ---- the ascertainment panel (also used when simulating data) ----
// ascScore = 0 in the whole subtree.
void resetBranchAscertainmentScores(TNode* node);
// Scores the panel, the first panelSize genes of panelDeme's sample: each
// gene and its ancestors up to the panel's most recent common ancestor count
// the panel genes below them. Returns that ancestor (the root when the panel
// is empty or smaller than panelSize) with its score set to 0.
TNode* flagSNPAscertainedBranches(TDemeCollection const& collection, int panelDeme, int panelSize);
// Adds every branch length below node to sum (desc1's subtree first).
void computeWholeTreelength(TNode const* node, double& sum);
// Adds to sum the branches leading to children with ascScore > 0, recursively
// through such children only.
void computeAscertainedTreelength(TNode const* node, double& sum);
