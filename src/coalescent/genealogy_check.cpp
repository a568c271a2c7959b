/*
 * Tests a finished genealogy rule by rule and returns at the first one broken, with a sentence
 * saying what was wrong. Store size, links and times come first, because later steps index nodes
 * and follow pointers relying on them. Leaves are then matched to their demes, the tree is walked
 * from the root, its length is computed in two ways and, on request, the demes' lineage state is
 * compared with the root. The reporting function prints such a sentence and aborts.
 */
#include "coalescent/genealogy_check.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <vector>

#include "coalescent/deme_collection.h"

bool checkGenealogy(TDemeCollection const& c, TGenealogyCheck what, std::string* why) {
  // Scratch kept per thread, so that checking a tree allocates nothing once
  // the first tree of a size has been checked (the engines promise that).
  thread_local std::ostringstream err;
  thread_local std::vector<int> covered;
  thread_local std::vector<TNode const*> stack;
  // Text is present only after an earlier failure on this thread, so the buffer is replaced only
  // then.
  if (err.tellp() > 0) err.str(std::string());
  err.clear();
  TTree const& tree = c.tree;
  const int n = tree.numLeaves;
  TNode const* nodes = tree.nodes.nodes;
  auto fail = [why]() {
    if (why) *why = err.str();
    return false;
  };
  auto inTree = [&](TNode const* p) { return p >= nodes && p < nodes + tree.nodes.count; };

  if (n < 2) {
    err << "tree with " << n << " leaves";
    return fail();
  }
  // For 5 leaves the store must hold 9 nodes, 4 of them internal, with the root at nodes[8]. The
  // loop below indexes up to 2n - 2, so this has to hold first.
  if (tree.nodes.count != 2 * n - 1) {
    err << "node store holds " << tree.nodes.count << " nodes for " << n << " leaves";
    return fail();
  }
  if (tree.numInternal != n - 1) {
    err << "numInternal " << tree.numInternal << " != n - 1 = " << n - 1;
    return fail();
  }
  // A null root already fails the first comparison, so its ancestor is not read.
  if (tree.root != &nodes[2 * n - 2] || tree.root->ancestor != nullptr) {
    err << "root is not the last node made, or has an ancestor";
    return fail();
  }
  if (c.remainingLineages != 1) {
    err << "remainingLineages " << c.remainingLineages;
    return fail();
  }
  double branchSum = 0;
  for (int i = 0; i < 2 * n - 1; ++i) {
    TNode const& v = nodes[i];
    if (v.index != i) {
      err << "node " << i << " has index " << v.index;
      return fail();
    }
    if (i >= n) {
      // The null and range tests come before any descendant is dereferenced; the order of the
      // conditions matters.
      if (!v.desc1 || !v.desc2 || !inTree(v.desc1) || !inTree(v.desc2) || v.desc1 == v.desc2 ||
          v.desc1->ancestor != &v || v.desc2->ancestor != &v) {
        err << "internal node " << i << " has bad descendants";
        return fail();
      }
      if (v.sampleDeme != -1) {
        err << "internal node " << i << " has sampleDeme " << v.sampleDeme;
        return fail();
      }
    } else if (v.desc1 || v.desc2) {
      err << "leaf " << i << " has descendants";
      return fail();
    }
    if (&v == tree.root) continue;
    if (!v.ancestor || !inTree(v.ancestor) || (v.ancestor->desc1 != &v && v.ancestor->desc2 != &v)) {
      err << "node " << i << " has a bad ancestor";
      return fail();
    }
    // Written as a negated >= so that a NaN time fails too; equal times pass.
    if (!(v.ancestor->time >= v.time)) {
      err << "node " << i << " (time " << v.time << ") is older than its parent " << v.ancestor->index << " (time "
          << v.ancestor->time << ")";
      return fail();
    }
    branchSum += v.ancestor->time - v.time;
  }

  // Leaves: in deme order, at their deme's sample time.
  int leaf = 0;
  // The leaf counter runs on across demes: with samples of 3 and 2 genes, the first sampled node
  // of deme 1 must be leaf 3.
  for (int d = 0; d < c.numDemes; ++d) {
    TDeme const& deme = c.demes[d];
    if (deme.sampledNodes.count() != deme.sampleSize) {
      err << "deme " << d << " has " << deme.sampledNodes.count() << " sampled nodes for " << deme.sampleSize;
      return fail();
    }
    // The cast drops any fraction of the sample age before scaling: an age of 1500.7 counts as
    // 1500 generations.
    const double sampleTime =
        deme.isDelayed ? static_cast<double>(static_cast<long long>(deme.sampleAge)) / TDemeCollection::CTTimeUnit : 0.0;
    for (int k = 0; k < deme.sampleSize; ++k, ++leaf) {
      TNode const* v = deme.sampledNodes[k];
      if (v != &nodes[leaf] || v->sampleDeme != d) {
        err << "leaf " << leaf << " is not the " << k << "-th sampled node of deme " << d;
        return fail();
      }
      // The tolerance is absolute near time 0 and grows with the sample time, which allows for
      // rounding.
      if (std::fabs(v->time - sampleTime) > 1e-12 * (1 + sampleTime)) {
        err << "leaf " << leaf << " has time " << v->time << ", its sample time is " << sampleTime;
        return fail();
      }
    }
  }
  if (leaf != n) {
    err << "the demes' samples hold " << leaf << " leaves, the tree " << n;
    return fail();
  }

  // Every leaf reaches the root; the root covers each leaf once.
  covered.assign(static_cast<size_t>(n), 0);
  stack.clear();
  stack.reserve(static_cast<size_t>(2 * n));
  stack.push_back(tree.root);
  // An explicit stack replaces recursion, so a very unbalanced tree cannot exhaust the call stack.
  // The links checked above give each node a single parent, so the walk ends, and internal nodes
  // have both descendants to push.
  while (!stack.empty()) {
    TNode const* v = stack.back();
    stack.pop_back();
    if (v->index < n) {
      ++covered[static_cast<size_t>(v->index)];
    } else {
      stack.push_back(v->desc1);
      stack.push_back(v->desc2);
    }
  }
  for (int i = 0; i < n; ++i) {
    if (covered[static_cast<size_t>(i)] != 1) {
      err << "leaf " << i << " appears " << covered[static_cast<size_t>(i)] << " times below the root";
      return fail();
    }
  }
  // The root has no ancestor and adds no branch of its own, so both sums cover the same 2n - 2
  // branches.
  const double size = tree.root->calcTreeSizeC();
  if (std::fabs(size - branchSum) > 1e-9 * (1 + branchSum)) {
    err << "calcTreeSizeC " << size << " != sum of branches " << branchSum;
    return fail();
  }

  if (what == TGenealogyCheck::treeOnly) return true;

  // Lineages and active demes.
  int lineages = 0;
  int withLineages = 0;
  double rate = 0;
  for (int d = 0; d < c.numDemes; ++d) {
    TDeme const& deme = c.demes[d];
    if (deme.lineages.count() != deme.numLineages || deme.numLineages < 0) {
      err << "deme " << d << ": lineage array holds " << deme.lineages.count() << ", numLineages "
          << deme.numLineages;
      return fail();
    }
    lineages += deme.numLineages;
    rate += deme.numLineages * deme.emigRate;
    if (deme.numLineages > 0) {
      ++withLineages;
      if (deme.lineages[0] != tree.root || tree.root->curDeme != d) {
        err << "the remaining lineage of deme " << d << " is not the root";
        return fail();
      }
      // activePos is range-checked before it indexes activeDemes; the entry there must name this
      // deme in return.
      if (deme.activePos < 0 || deme.activePos >= c.numActiveDemes || c.activeDemes[deme.activePos] != d) {
        err << "deme " << d << " holds lineages but is not active";
        return fail();
      }
    } else if (deme.activePos != -1) {
      err << "deme " << d << " is active without lineages";
      return fail();
    }
  }
  // With a single lineage left, exactly one deme may hold it and exactly one may be active.
  if (lineages != 1 || withLineages != c.numActiveDemes) {
    err << lineages << " lineages left in " << withLineages << " demes, " << c.numActiveDemes << " active";
    return fail();
  }
  if (c.migrationActive && std::fabs(rate - c.totMigrRate) > 1e-9 * (1 + rate)) {
    err << "totMigrRate " << c.totMigrRate << " != sum over demes " << rate;
    return fail();
  }
  return true;
}


void reportInconsistentGenealogy(char const* file, int line, std::string const& why) {
#pragma omp critical
  {
    std::cerr << file << ":" << line << ": internal error: inconsistent genealogy: " << why << std::endl;
  }
  std::abort();
}
