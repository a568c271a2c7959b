// A deme collection with the recombining-chromosome engine beside it, and
// chromosome structures written as the model reader fills them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/messages.h"
#include "mutation/mutation_fixtures.h"
#include "recombination/rec_chromosome.h"
#include "recombination/rec_tree_engine.h"
#include "support/coalescent_model.h"

namespace vlmtest {

// Settings statics at their defaults for every test; nothing on the console.
using WithRecDefaults = WithMutationDefaults;

// One block of a chromosome structure.
struct BlockLine {
  int dataType = DNA;
  int64_t numLoci = 1;
  double recRate = 0;
  double mutRate = 0;
  double recRateToPrevious = 0;
};

// Replaces the model's chromosome structures by one made of the given blocks.
inline void setChromosome(TSimSettings& s, std::vector<BlockLine> const& lines) {
  TChromStructure cs;
  int64_t pos = 0;
  for (BlockLine const& l : lines) {
    TBlock b;
    b.dataType = l.dataType;
    b.numLoci = l.numLoci;
    b.recRate = l.recRate;
    b.recRateToPrevious = l.recRateToPrevious;
    b.mutRate = l.mutRate;
    b.firstPos = pos;
    b.lastPos = pos + l.numLoci - 1;
    pos += l.numLoci;
    cs.blocks.Add(b);
    cs.lociPerBlock.Add(static_cast<int>(l.numLoci));
    cs.totalRecRate += l.recRate * static_cast<double>(l.numLoci - 1) + l.recRateToPrevious;
    cs.totalMutRate += l.mutRate * static_cast<double>(l.numLoci);
  }
  cs.numBlocks = static_cast<int>(lines.size());
  cs.totalLoci = pos;
  s.chromStructures.Flush();
  s.chromStructures.Add(cs);
  s.numChromStructures = 1;
  s.isRecombining = true;
}

// A collection set up from a model, marked recombining, with its engine.
struct RecSim {
  Simulation sim;
  TRecTreeEngine engine;
  std::ostringstream messages;            // what the engines report as errors
  TMessageSink sink{std::cout, messages};

  RecSim(ModelBuilder const& m, long seed) : sim(m, seed), engine(*sim.coll) {
    sim.coll->isRecombining = true;
    sim.coll->messages = &sink;
  }
  TDemeCollection& coll() { return *sim.coll; }
  TTree& tree() { return sim.coll->tree; }
  TSimSettings const& settings() const { return sim.model.settings; }

  // The first tree from the start state; the builder's status.
  int first() {
    coll().reset(settings().demeSizes, settings().growthRates);
    return engine.buildFirstTreeForRecCT();
  }
  // k breakpoints on the current tree, then the tree from `position` on.
  bool next(int k, int64_t position = 1) {
    engine.locateRecombinationsOnTreeC(k, tree().root->calcTreeSizeC());
    return engine.replayBuildTreeWithRecs(settings(), position);
  }
};

// Newick text of the current tree with branch lengths in generations.
inline std::string newick(TTree const& tree) {
  std::ostringstream os;
  tree.root->print_tree_structure(os, BRANCH_LENGTH_GENERATIONS, 0);
  return os.str();
}

inline std::vector<TTinyEvent> logOf(TDemeCollection const& c) {
  std::vector<TTinyEvent> out;
  if (c.eventLog)
    for (int i = 0; i < c.eventLog->count; ++i) out.push_back(c.eventLog->items[i]);
  return out;
}

// Sum over i = 1 .. n - 1 of 1 / i^power.
inline double harmonic(int n, int power = 1) {
  double h = 0;
  for (int i = 1; i < n; ++i) h += power == 1 ? 1.0 / i : 1.0 / (static_cast<double>(i) * i);
  return h;
}

}  // namespace vlmtest

namespace vlmtest {

// One tree along a walked chromosome: where it starts and what it looks like.
struct TreeRecord {
  int64_t start = 0;
  double tmrca = 0;   // generations
  double length = 0;  // generations, all branches
  std::vector<double> pairTimes;  // generations: MRCA time of each pair asked for
};

// Generations back to the most recent common ancestor of two leaves.
inline double pairCoalescenceTime(TNode const* a, TNode const* b) {
  for (TNode const* x = a; x; x = x->ancestor)
    for (TNode const* y = b; y; y = y->ancestor)
      if (x == y) return x->time * kCTTimeUnit;
  return -1;
}

// Whole recombining chromosomes: first tree, then the walk with mutations.
struct ChromosomeRig {
  RecSim rec;
  TPolymSiteLists lists{1};
  TMutationContext ctx;
  TRecombiningChromosome walk;
  std::vector<TreeRecord> trees;                  // of the last chromosome
  std::vector<std::pair<int, int>> pairs;         // leaf pairs whose MRCA times are recorded
  std::string mrcaRows;
  long mutations = 0;                             // placed on the last chromosome

  ChromosomeRig(ModelBuilder const& m, long seed) : rec(m, seed), ctx(rec.coll()), walk(rec.engine, ctx) {
    ctx.polSitesInfo = &lists;
  }

  // Simulates one chromosome of structure 0. False when it failed.
  bool chromosome(bool recordRows = false) {
    TSimSettings const& s = rec.settings();
    trees.clear();
    mrcaRows.clear();
    rec.engine.clearRecPositions();
    rec.coll().reset(s.demeSizes, s.growthRates);
    ctx.beginChromosome(0, s.chromStructures[0].totalLoci, true);
    if (rec.engine.buildFirstTreeForRecCT() != 1) return false;
    TRecWalkOutput out;
    if (recordRows) out.mrcaRows = &mrcaRows;
    out.writeTree = [this](int64_t position, int) {
      TTree const& t = rec.tree();
      TreeRecord r;
      r.start = position;
      r.tmrca = t.root->time * kCTTimeUnit;
      r.length = t.root->calcTreeSizeC() * kCTTimeUnit;
      for (auto [i, j] : pairs) r.pairTimes.push_back(pairCoalescenceTime(&t.nodes[i], &t.nodes[j]));
      trees.push_back(r);
    };
    mutations = walk.sprinkleMutationsRec(s, 0, out);
    return mutations != kSprinkleFailed;
  }

  // The tree covering a position of the last chromosome.
  TreeRecord const& at(int64_t position) const {
    size_t k = 0;
    while (k + 1 < trees.size() && trees[k + 1].start <= position) ++k;
    return trees[k];
  }
};

}  // namespace vlmtest
