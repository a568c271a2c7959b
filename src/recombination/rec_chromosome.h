// The walk along a recombining chromosome: from the first tree at position 0
// to the last position, drawing breakpoints between adjacent loci (or, inside
// a DNA block, the distance to the next breakpoint), deriving each new tree
// from the one before (TRecTreeEngine) and placing on each tree the mutations
// of the positions it covers (TMutationContext).
//
// Every block is walked, whatever its type: RFLP and FREQ loci receive no
// mutation, but recombination between them still changes the tree.
//
// Random numbers, in this order per boundary: the breakpoint count or
// distance, the breakpoint points, the replay's draws; then the mutations of
// the segment. A run is reproducible from its seed.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "mutation/mutation_context.h"
#include "recombination/rec_tree_engine.h"

class TSimSettings;

// What the walk hands out besides the genetic data.
struct TRecWalkOutput {
  // Rows of the MRCA record file, one per non-recombining segment (null: none):
  //   DNA stretch: first position, one past the last, "DNA", root time in
  //   generations, root deme, mutations of the stretch;
  //   MICROSAT or STANDARD locus: index of the locus in its block, "1", the
  //   type name, time, deme, mutations.
  std::string* mrcaRows = nullptr;  // NOT OWNED
  // Called once per tree of the chromosome, after the mutations it carries
  // have been placed: the first position it covers and its number (from 1).
  std::function<void(int64_t position, int treeNumber)> writeTree;
};

class TRecombiningChromosome {
public:
  TRecombiningChromosome(TRecTreeEngine& engine, TMutationContext& context);

  // Walks chromosome structure `structure` once the first tree exists.
  // Returns the number of mutations placed, or kSprinkleFailed after a
  // message when a tree cannot be derived or mutated (the chromosome must be
  // given up, and with it the replicate).
  [[nodiscard]] long sprinkleMutationsRec(TSimSettings const& settings, int structure, TRecWalkOutput const& output);

  int numTrees = 0;         // trees of the last chromosome walked
  int numTreesWritten = 0;  // of which handed to writeTree
  // Each tree's mutation walk copies from the last walk the subtrees the
  // replays since then kept (same walk); cleared by tests to compare with
  // walks laid out over whole trees.
  bool derivesWalks = true;

private:
  TRecTreeEngine& engine_;
  TMutationContext& context_;
  TRecWalkOutput const* output_ = nullptr;
  TSimSettings const* settings_ = nullptr;
  double treeLength_ = 0;    // engine units: all branches of the current tree
  int64_t treeStart_ = 0;    // first position of the current tree
  bool treePending_ = false; // the current tree is still to be handed to writeTree
  bool treeMutated_ = false; // some node of the current tree counts mutations

  [[nodiscard]] long sprinkleDNAMutationsRec(TBlock const& block);
  [[nodiscard]] long mutateLocus(TBlock const& block, int64_t locusIndex, int64_t position);
  [[nodiscard]] long mutateStretch(TBlock const& block, int64_t begin, int64_t end);
  // k breakpoints on the current tree, then the next tree from position on.
  [[nodiscard]] bool nextTree(int k, int64_t position);
  void treeBecomesCurrent(int64_t position);
  void flushTree();
  void appendMrcaRow(int64_t first, int64_t second, char const* type, int64_t mutations);
};
