/*
 * Turns branch lengths of gene trees into frequency spectra, one branch at a time. create builds
 * the containers and relink derives raw cell pointers and fast-path flags from them, so relink has
 * to follow any change of container or layout. Branches then arrive by one of two routes: addJoin
 * while a genealogy grows, or addTree and addAscertainedTree on a finished one. Both need the leaf
 * counts from prepareLeaves, and both collect length in treeLength_, which reaches the containers'
 * totals when endTree closes the tree.
 */
#include "coalescent/expected_sfs.h"

#include <iostream>

#include "coalescent/deme_collection.h"
#include "core/errors.h"
#include "input/sim_settings.h"

namespace {

std::unique_ptr<AFS> copyOf(std::unique_ptr<AFS> const& p) { return p ? std::make_unique<AFS>(*p) : nullptr; }
std::unique_ptr<multiSFS> copyOf(std::unique_ptr<multiSFS> const& p) {
  return p ? std::make_unique<multiSFS>(*p) : nullptr;
}

// Adds len at the cell of joint spectrum (i, j), k_i copies in pool i, k_j in pool j.
inline void addJoint(double* cell, int ki, int kj, int nj, double len) { cell[ki * (nj + 1) + kj] += len; }

}  // namespace

TExpectedSpectra::TExpectedSpectra(TExpectedSpectra const& other) { *this = other; }

TExpectedSpectra& TExpectedSpectra::operator=(TExpectedSpectra const& other) {
  if (this == &other) return *this;
  expDAF = copyOf(other.expDAF);
  expMAF = copyOf(other.expMAF);
  expMultiDAF = copyOf(other.expMultiDAF);
  expMultiMAF = copyOf(other.expMultiMAF);
  wholeTreeLength = other.wholeTreeLength;
  ascTreeLength = other.ascTreeLength;
  numPools_ = other.numPools_;
  numLeaves_ = other.numLeaves_;
  poolSizes_ = other.poolSizes_;
  treeLength_ = other.treeLength_;
  pooled_ = other.pooled_;
  countSingletons_ = other.countSingletons_;
  singletonLength_ = other.singletonLength_;
  // The cell pointers are not copied from other, since they would point into its containers.
  // relink takes them from the new copies, and runs last because it also reads the pool sizes,
  // leaf count and flags set above.
  relink();
  return *this;
}

bool TExpectedSpectra::create(TSFSDemes const& demes) {
  expDAF.reset();
  expMAF.reset();
  expMultiDAF.reset();
  expMultiMAF.reset();
  if (!TSimSettings::compDAF && !TSimSettings::compMAF) {
    std::cerr << "No expected SFS to compute: use -d (derived allele) and / or -m (minor allele)" << std::endl;
    return VLM_FAILED(false);
  }
  numLeaves_ = demes.totalSampleSize();
  if (TSimSettings::isMultiSFS) {
    for (bool maf : {false, true}) {
      if (!(maf ? TSimSettings::compMAF : TSimSettings::compDAF)) continue;
      auto sfs = std::make_unique<multiSFS>(maf);
      if (!sfs->createSFSdadiLike(demes)) return VLM_FAILED(false);
      (maf ? expMultiMAF : expMultiDAF) = std::move(sfs);
    }
    // At least one container exists after the test at the top, and both are built from the same
    // demes, so either can supply the pool sizes.
    multiSFS const& any = expMultiDAF ? *expMultiDAF : *expMultiMAF;
    poolSizes_ = any.sampleSizes;
  } else {
    for (bool maf : {false, true}) {
      if (!(maf ? TSimSettings::compMAF : TSimSettings::compDAF)) continue;
      auto afs = std::make_unique<AFS>(maf);
      if (TSimSettings::computePooledSFS) {
        afs->createPooledArray(demes);
      } else if (!afs->createArrays(demes)) {
        return VLM_FAILED(false);
      }
      (maf ? expMAF : expDAF) = std::move(afs);
    }
    AFS const& any = expDAF ? *expDAF : *expMAF;
    poolSizes_ = any.sampleSizes;
  }
  numPools_ = static_cast<int>(poolSizes_.size());
  // The multidimensional choice wins over pooling, as in the branch above, so this flag must be
  // false there or addTree would look for a pooled cell that was not built.
  pooled_ = TSimSettings::computePooledSFS && !TSimSettings::isMultiSFS;
  countSingletons_ = TSimSettings::noSingleton;
  relink();
  reset();
  return true;
}

void TExpectedSpectra::relink() {
  dafCells_.clear();
  mafCells_.clear();
  for (auto [afs, cells] : {std::pair{expDAF.get(), &dafCells_}, std::pair{expMAF.get(), &mafCells_}}) {
    if (!afs || !afs->hasSpectra()) continue;
    // Row by row with j up to i, the order in which addPerPool advances its counter c: (0,0) is 0,
    // (1,0) is 1, (1,1) is 2, (2,0) is 3. Changing one order without the other sends lengths to
    // the wrong pair.
    for (int i = 0; i < afs->numPools; ++i)
      for (int j = 0; j <= i; ++j) cells->push_back(afs->cell(i, j));
  }
  // The fast path handles neither singleton sums nor pairs, so any of those settings turns it off
  // and branches go through addBranch.
  onePool_ = !pooled_ && !countSingletons_ && !expMultiDAF && !expMultiMAF && numPools_ == 1 &&
             (expDAF || expMAF) && (!expDAF || dafCells_.size() == 1) && (!expMAF || mafCells_.size() == 1);
  allGenesInOnePool_ = onePool_ && poolSizes_[0] == numLeaves_;
  dafMarginal_ = onePool_ && expDAF ? dafCells_[0] : nullptr;
  mafMarginal_ = onePool_ && expMAF ? mafCells_[0] : nullptr;
}

void TExpectedSpectra::reset() {
  if (expDAF) expDAF->resetArrays();
  if (expMAF) expMAF->resetArrays();
  if (expMultiDAF) expMultiDAF->resetSFS();
  if (expMultiMAF) expMultiMAF->resetSFS();
  treeLength_ = 0;
  singletonLength_ = 0;
}

// A container absent on either side is skipped. The running treeLength_ is not merged, so both
// sides should have ended their last tree first.
void TExpectedSpectra::add(TExpectedSpectra const& other) {
  if (expDAF && other.expDAF) *expDAF += *other.expDAF;
  if (expMAF && other.expMAF) *expMAF += *other.expMAF;
  if (expMultiDAF && other.expMultiDAF) *expMultiDAF += *other.expMultiDAF;
  if (expMultiMAF && other.expMultiMAF) *expMultiMAF += *other.expMultiMAF;
}

std::array<AFS*, 4> TExpectedSpectra::containers() const {
  return {expDAF.get(), expMAF.get(), expMultiDAF.get(), expMultiMAF.get()};
}

void TExpectedSpectra::setNumSims(int numSims) {
  for (AFS* a : containers())
    if (a) a->numSims = numSims;
}

void TExpectedSpectra::endTree() {
  for (AFS* a : containers()) {
    if (!a) continue;
    a->totBranchLength += treeLength_;
    // The AFS kinds add singleton lengths to their own per-cell sums as branches arrive; the
    // multidimensional ones get theirs here, once per tree.
    if (a == expMultiDAF.get() || a == expMultiMAF.get()) a->totSingletonBranchLength += singletonLength_;
  }
  treeLength_ = 0;
  singletonLength_ = 0;
}

// ---- one branch ----

void TExpectedSpectra::addPerPool(AFS& afs, std::vector<double*> const& cells, TNode const& v, double len,
                                  bool minorAllele) {
  int const* k = v.descPerPool;
  int const* n = poolSizes_.data();
  const int P = numPools_;
  const bool noSingleton = countSingletons_;
  if (!minorAllele) {
    // c runs over the cells in step with i and j: after the inner loop it stands on the diagonal
    // cell (i, i), the marginal spectrum of pool i, and is then moved on to the next row.
    for (int i = 0, c = 0; i < P; ++i) {
      for (int j = 0; j < i; ++j, ++c) {
        // The joint cell is a flat table with n_j + 1 entries per row. With n_j = 4, counts 2 and
        // 3 land at 2 * 5 + 3 = 13.
        addJoint(cells[static_cast<size_t>(c)], k[i], k[j], n[j], len);
        if (noSingleton && k[i] + k[j] == 1) afs.singletonBranchLength[i][j] += len;
      }
      cells[static_cast<size_t>(c++)][k[i]] += len;
      if (noSingleton && k[i] == 1) afs.singletonBranchLength[i][i] += len;
    }
    return;
  }
  // The side is decided once from the total count, the half split first.
  const int d = v.numDescendants;
  // With 2 d = n neither allele is the minor one, so each branch adds half its length at the
  // counts and half at their complements, keeping the sum per cell equal to len.
  if (2 * d == numLeaves_) {
    const double half = 0.5 * len;
    for (int i = 0, c = 0; i < P; ++i) {
      for (int j = 0; j < i; ++j, ++c) {
        addJoint(cells[static_cast<size_t>(c)], k[i], k[j], n[j], half);
        addJoint(cells[static_cast<size_t>(c)], n[i] - k[i], n[j] - k[j], n[j], half);
      }
      cells[static_cast<size_t>(c)][k[i]] += half;
      cells[static_cast<size_t>(c++)][n[i] - k[i]] += half;
    }
    return;
  }
  // The total over all pools decides, so a single pool may show a majority count. With pools of 2
  // and 8 genes, counts (2, 1) give d = 3 of 10 and stay (2, 1), while (0, 7) gives d = 7 and
  // becomes (2, 1).
  const bool minor = 2 * d < numLeaves_;
  for (int i = 0, c = 0; i < P; ++i) {
    const int fi = minor ? k[i] : n[i] - k[i];
    for (int j = 0; j < i; ++j, ++c) {
      const int fj = minor ? k[j] : n[j] - k[j];
      addJoint(cells[static_cast<size_t>(c)], fi, fj, n[j], len);
      if (noSingleton && fi + fj == 1) afs.singletonBranchLength[i][j] += len;
    }
    cells[static_cast<size_t>(c++)][fi] += len;
    if (noSingleton && fi == 1) afs.singletonBranchLength[i][i] += len;
  }
}

void TExpectedSpectra::addMulti(multiSFS& sfs, TNode const& v, double len, bool minorAllele) {
  int const* k = v.descPerPool;
  int const* stride = sfs.stride.data();
  const int P = numPools_;
  // Flat index of the count vector. With pools of 2 and 3 genes, 12 entries and strides 4 and 1,
  // counts (1, 2) give 6; the complement (1, 1) is 11 - 6 = 5.
  int direct = 0;
  for (int i = 0; i < P; ++i) direct += k[i] * stride[i];
  if (!minorAllele) {
    sfs.values[static_cast<size_t>(direct)] += len;
    return;
  }
  // The complement of every count: the last entry's index minus this one.
  const int complement = sfs.totSFSEntries - 1 - direct;
  const int d = v.numDescendants;
  if (2 * d == numLeaves_) {
    sfs.values[static_cast<size_t>(direct)] += 0.5 * len;
    sfs.values[static_cast<size_t>(complement)] += 0.5 * len;
  } else {
    sfs.values[static_cast<size_t>(2 * d < numLeaves_ ? direct : complement)] += len;
  }
}

void TExpectedSpectra::addPooled(AFS& afs, double* e, TNode const& v, double len) {
  const int d = v.numDescendants;
  const int n = numLeaves_;
  if (!afs.isMAF) {
    e[d] += len;
    if (countSingletons_ && d == 1) afs.singletonBranchLength[0][0] += len;
  } else {
    // No half split is needed with one pool of all genes, because both sides of an even split are
    // the same class. For n = 6, d = 3 adds the whole length to entry 3, and d = 4 adds it to
    // entry 2.
    e[2 * d <= n ? d : n - d] += len;
    if (countSingletons_ && (d == 1 || d == n - 1)) afs.singletonBranchLength[0][0] += len;
  }
}

void TExpectedSpectra::addPooledBranch(TNode const& v, double len) {
  // Leaves treeLength_ alone, unlike addBranch, so callers add the length themselves.
  if (expDAF) addPooled(*expDAF, dafCells_[0], v, len);
  if (expMAF) addPooled(*expMAF, mafCells_[0], v, len);
}

// One pool that lacks some genes (demes outside every pool): the pool's
// count k and the total d differ.
inline void TExpectedSpectra::addOnePoolBranchWithPoolCount(TNode const& v, double len) {
  treeLength_ += len;
  const int k = v.descPerPool[0];
  if (double* e = dafMarginal_) e[k] += len;
  if (double* e = mafMarginal_) {
    const int d = v.numDescendants;
    const int n0 = poolSizes_[0];
    // The total d picks the side and the pool count k picks the entry. With 10 leaves and a pool
    // of 6, a branch with d = 7 and k = 4 is complemented and goes to entry 6 - 4 = 2, though k
    // alone would not tell this from the total.
    if (2 * d == numLeaves_) {
      const double half = 0.5 * len;
      e[k] += half;
      e[n0 - k] += half;
    } else {
      e[2 * d < numLeaves_ ? k : n0 - k] += len;
    }
  }
}

void TExpectedSpectra::addJoinBranches(TNode const& node) {
  TNode const& a = *node.desc1;
  TNode const& b = *node.desc2;
  if (onePool_) {
    addOnePoolBranchWithPoolCount(a, node.time - a.time);
    addOnePoolBranchWithPoolCount(b, node.time - b.time);
    return;
  }
  addBranch(a, node.time - a.time);
  addBranch(b, node.time - b.time);
}

void TExpectedSpectra::addBranch(TNode const& v, double len) {
  treeLength_ += len;
  if (expMultiDAF || expMultiMAF) {
    // A branch above a leaf, or (minor allele) above all genes but one, makes singletons.
    if (countSingletons_ && (v.isLeaf() || v.numDescendants == numLeaves_ - 1)) {
      if (v.isLeaf() || expMultiMAF) singletonLength_ += len;
    }
    if (expMultiDAF) addMulti(*expMultiDAF, v, len, false);
    if (expMultiMAF) addMulti(*expMultiMAF, v, len, true);
    // create builds either multidimensional or per-pool containers, not both, so nothing is left
    // to add.
    return;
  }
  if (expDAF) addPerPool(*expDAF, dafCells_, v, len, false);
  if (expMAF) addPerPool(*expMAF, mafCells_, v, len, true);
}

// ---- whole trees ----

void calcDescendantCounts(TNode* node, int numPools) {
  // A leaf's descPerPool is left as it is: prepareLeaves must have filled it, since all counts
  // above are sums of the leaves' entries.
  if (node->isLeaf()) {
    node->numDescendants = 1;
    return;
  }
  TNode* a = node->desc1;
  TNode* b = node->desc2;
  calcDescendantCounts(a, numPools);
  calcDescendantCounts(b, numPools);
  node->numDescendants = a->numDescendants + b->numDescendants;
  for (int i = 0; i < numPools; ++i) node->descPerPool[i] = a->descPerPool[i] + b->descPerPool[i];
}

namespace {

// Post-order over every branch but the root's: both children's subtrees, then the branch above node.
template <class Visit>
void forEachBranch(TNode* node, Visit const& visit) {
  // The recursion is as deep as the tree. The visiting order also fixes the order of the
  // floating-point additions, so changing it can alter the last digits of the sums.
  if (node->desc1) forEachBranch(node->desc1, visit);
  if (node->desc2) forEachBranch(node->desc2, visit);
  if (node->ancestor) visit(*node, node->ancestor->time - node->time);
}

}  // namespace

void TExpectedSpectra::addTree(TNode* root, int numLeaves) {
  // The minor-allele tests compare against this count, so it is set before any branch is added.
  numLeaves_ = numLeaves;
  calcDescendantCounts(root, numPools_);
  forEachBranch(root, [this](TNode const& v, double len) {
    if (pooled_) {
      treeLength_ += len;
      addPooledBranch(v, len);
    } else {
      addBranch(v, len);
    }
  });
}

void TExpectedSpectra::addAscertainedSubtree(TNode* node, bool skipOwnBranch) {
  // An unscored child has no panel gene below it, so its whole subtree can be passed over.
  for (TNode* child : {node->desc1, node->desc2})
    if (child && child->ascScore > 0) addAscertainedSubtree(child, false);
  if (skipOwnBranch || !node->ancestor) return;
  const double len = node->ancestor->time - node->time;
  // addBranch adds to these totals as a side effect; they are saved here and put back afterwards.
  const double whole = treeLength_;
  const double singletons = singletonLength_;
  if (pooled_) {
    addPooledBranch(*node, len);
  } else {
    addBranch(*node, len);
  }
  // The totals hold the whole tree (added by the counting walk), and the
  // ascertained spectra no singleton sums.
  treeLength_ = whole;
  singletonLength_ = singletons;
}

void TExpectedSpectra::addAscertainedTree(TDemeCollection& collection, int panelDeme, int panelSize) {
  TNode* root = collection.tree.root;
  numLeaves_ = collection.tree.numLeaves;
  // Counts cover all sampled genes, not just the panel, so the class of a branch is its frequency
  // in the full sample even though the panel decides whether it is used.
  calcDescendantCounts(root, numPools_);
  wholeTreeLength = 0;
  computeWholeTreelength(root, wholeTreeLength);
  treeLength_ += wholeTreeLength;
  // Flagging increments scores, so marks left from an earlier tree would make it stop at the wrong
  // ancestor.
  resetBranchAscertainmentScores(root);
  TNode* panelAncestor = flagSNPAscertainedBranches(collection, panelDeme, panelSize);
  ascTreeLength = 0;
  computeAscertainedTreelength(panelAncestor, ascTreeLength);
  // Nothing is visible to the panel, for instance when it is empty. The whole tree's length has
  // already been counted, so such a tree still weighs in the totals.
  if (ascTreeLength == 0) return;
  const bool countSingletons = countSingletons_;
  // Switched off for the walk only and restored after it, since the same object goes on to other
  // trees.
  countSingletons_ = false;
  // The branch above the panel's ancestor is skipped: a mutation there is carried by every panel
  // gene, so the panel does not see it as variable.
  addAscertainedSubtree(panelAncestor, true);
  countSingletons_ = countSingletons;
}

// ---- the join of two lineages ----

void updateExpSFSFromAncestor(TNode& node, TExpectedSpectra& spectra) { spectra.addJoin(node); }

void TExpectedSpectra::addJoinWithPoolCounts(TNode& node) {
  TNode& a = *node.desc1;
  TNode& b = *node.desc2;
  node.numDescendants = a.numDescendants + b.numDescendants;
  int* k = node.descPerPool;
  int const* ka = a.descPerPool;
  int const* kb = b.descPerPool;
  // These counts are not used for the two branches added next, which read the children; they serve
  // the branch above node, once a later join closes it.
  for (int i = 0; i < numPools_; ++i) k[i] = ka[i] + kb[i];
  addJoinBranches(node);
}

// ---- ascertainment panel ----

void resetBranchAscertainmentScores(TNode* node) {
  if (!node) return;
  node->ascScore = 0;
  resetBranchAscertainmentScores(node->desc1);
  resetBranchAscertainmentScores(node->desc2);
}

TNode* flagSNPAscertainedBranches(TDemeCollection const& collection, int panelDeme, int panelSize) {
  int panel = 0;
  if (panelDeme >= 0 && panelDeme < collection.numDemes) {
    const int genes = collection.demes[panelDeme].sampledNodes.count();
    // When the deme has fewer genes than asked for, no ancestor can reach panelSize. The search
    // then ends at the root, and scored branches all the way up to it count as seen.
    panel = panelSize < genes ? panelSize : genes;
  }
  TNode* found = nullptr;
  for (int i = 0; i < panel; ++i) {
    TNode* gene = collection.demes[panelDeme].sampledNodes[i];
    ++gene->ascScore;
    if (found) continue;
    for (TNode* a = gene->ancestor; a; a = a->ancestor) {
      // With a panel of two, the first gene marks its ancestors up to the root with 1, and the
      // second stops at the first node it raises to 2. Nodes above keep their 1, which is harmless
      // to walks that start at the returned node and go down. A panel of one stops at the gene's
      // parent.
      if (++a->ascScore == panelSize) {
        found = a;
        break;
      }
    }
  }
  if (!found) found = collection.tree.root;
  if (found) found->ascScore = 0;
  return found;
}

void computeWholeTreelength(TNode const* node, double& sum) {
  // Adds to sum without clearing it, so the caller sets the start value.
  for (TNode const* child : {node->desc1, node->desc2}) {
    if (!child) continue;
    sum += node->time - child->time;
    computeWholeTreelength(child, sum);
  }
}

void computeAscertainedTreelength(TNode const* node, double& sum) {
  for (TNode const* child : {node->desc1, node->desc2}) {
    if (!child || child->ascScore <= 0) continue;
    sum += node->time - child->time;
    computeAscertainedTreelength(child, sum);
  }
}

void TExpectedSpectra::prepareLeaves(TTree& tree) const {
  // Relies on the leaves filling the first numLeaves slots of nodes, and on create having set
  // numPools_.
  for (int i = 0; i < tree.numLeaves; ++i) {
    TNode& leaf = tree.nodes[i];
    VLM_CHECK_MSG(leaf.descPerPool && leaf.descPerPoolSize >= numPools_, "leaf without room for its pool counts");
    for (int p = 0; p < numPools_; ++p) leaf.descPerPool[p] = 0;
    leaf.numDescendants = 1;
    // A gene outside every pool keeps zeros here but still counts 1 in numDescendants, which is
    // why a pool count and the total can differ.
    if (leaf.sampleSfsPool >= 0 && leaf.sampleSfsPool < numPools_) leaf.descPerPool[leaf.sampleSfsPool] = 1;
  }
}
