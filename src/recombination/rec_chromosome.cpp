#include "recombination/rec_chromosome.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "core/errors.h"
#include "core/messages.h"
#include "core/random.h"
#include "input/sim_settings.h"

TRecombiningChromosome::TRecombiningChromosome(TRecTreeEngine& engine, TMutationContext& context)
    : engine_(engine), context_(context) {}

void TRecombiningChromosome::appendMrcaRow(int64_t first, int64_t second, char const* type, int64_t mutations) {
  if (!output_->mrcaRows) return;
  TNode const* root = engine_.collection.tree.root;
  char row[160];
  const int n = std::snprintf(row, sizeof row, "%lld\t%lld\t%s\t%g\t%d\t%lld\n", static_cast<long long>(first),
                              static_cast<long long>(second), type, root->time * TDemeCollection::CTTimeUnit,
                              root->curDeme, static_cast<long long>(mutations));
  if (n > 0) output_->mrcaRows->append(row, static_cast<size_t>(n < static_cast<int>(sizeof row) ? n : sizeof row - 1));
}

void TRecombiningChromosome::treeBecomesCurrent(int64_t position) {
  TTree& tree = engine_.collection.tree;
  // The mutation trees show the mutations each tree carries, not those of
  // the trees before it on the same nodes (a replay leaves the counts as
  // they are: after a tree without mutations they are all 0 still).
  if (treeMutated_)
    for (int i = 0; i < tree.numNodes(); ++i) tree.nodes[i].numMutations = 0;
  treeMutated_ = false;
  treeLength_ = engine_.measureTree();
  treeStart_ = position;
  treePending_ = true;
  ++numTrees;
  if (consoleOutput) {
    context_.collection.messages->console()
        << "MRCA time on tree at locus " << position << ": "
        << static_cast<long>(tree.root->time * TDemeCollection::CTTimeUnit) << "\t(" << tree.numRecs << " recs)\n";
  }
}

void TRecombiningChromosome::flushTree() {
  if (!treePending_) return;
  treePending_ = false;
  if (output_->writeTree) output_->writeTree(treeStart_, ++numTreesWritten);
}

bool TRecombiningChromosome::nextTree(int k, int64_t position) {
  flushTree();
  engine_.locateRecombinationsOnTreeC(k, treeLength_);
  if (engine_.collection.tree.numRecs == 0) return true;  // every point fell beyond the tree by rounding
  if (!engine_.replayBuildTreeWithRecs(*settings_, position)) return false;
  context_.treeDerived(engine_.nodesKeptByLastReplay);
  treeBecomesCurrent(position);
  return true;
}

long TRecombiningChromosome::mutateStretch(TBlock const& block, int64_t begin, int64_t end) {
  context_.segMutCount = 0;
  const long placed = context_.sprinkleDNAMutationsNoRec(static_cast<long>(begin), static_cast<long>(end), block.mutRate,
                                                         block.transitionRate, treeLength_);
  if (placed == kSprinkleFailed) return kSprinkleFailed;
  treeMutated_ = treeMutated_ || placed > 0;
  appendMrcaRow(begin, end, "DNA", placed);
  return placed;
}

long TRecombiningChromosome::mutateLocus(TBlock const& block, int64_t locusIndex, int64_t position) {
  context_.segMutCount = 0;
  long placed = 0;
  char const* type = nullptr;
  if (block.dataType == MICROSAT) {
    long p = static_cast<long>(position);
    placed = context_.sprinkleMicrosatMutationsRec(p, block);
    type = "MICROSAT";
  } else if (block.dataType == STANDARD) {
    placed = context_.sprinkleStandardLocus(static_cast<long>(position), block.mutRate);
    type = "STANDARD";
  } else {
    return 0;  // RFLP and FREQ loci carry no mutation process
  }
  if (placed == kSprinkleFailed) return kSprinkleFailed;
  treeMutated_ = treeMutated_ || placed > 0;
  appendMrcaRow(locusIndex, 1, type, placed);
  return placed;
}

long TRecombiningChromosome::sprinkleDNAMutationsRec(TBlock const& block) {
  GlobalRandom& ran = *engine_.collection.ranGen;
  const int64_t last = block.lastPos;
  int64_t begin = block.firstPos;  // first site of the current tree in this block
  long total = 0;
  while (block.recRate > 0 && begin < last) {
    // Expected breakpoints between two adjacent sites on this tree. The tree
    // length is not truncated: a short tree still recombines.
    const double q = treeLength_ * TDemeCollection::CTTimeUnit * block.recRate;
    if (!(q > 0)) break;
    int64_t next = 0;  // first site of the next tree
    int k = 1;
    if (q < 1) {
      // Geometric number of sites until the next pair of sites with a breakpoint.
      const double logU = static_cast<double>(ran.nextLogUniform());
      const double distance = std::floor(logU / std::log1p(-q)) + 1;
      if (!(distance <= static_cast<double>(last - begin))) break;
      next = begin + static_cast<int64_t>(distance);
    } else {
      // Several breakpoints per pair of sites are likely: a Poisson count per
      // pair, and a pair without breakpoint leaves the tree in place.
      next = -1;
      for (int64_t site = begin; site < last; ++site) {
        k = static_cast<int>(ran.PoissonDistributionValue(q));
        if (k > 0) {
          next = site + 1;
          break;
        }
      }
      if (next < 0) break;
    }
    const long placed = mutateStretch(block, begin, next);
    if (placed == kSprinkleFailed) return kSprinkleFailed;
    total += placed;
    if (!nextTree(k, next)) return kSprinkleFailed;
    begin = next;
  }
  const long placed = mutateStretch(block, begin, last + 1);
  if (placed == kSprinkleFailed) return kSprinkleFailed;
  return total + placed;
}

long TRecombiningChromosome::sprinkleMutationsRec(TSimSettings const& settings, int structure,
                                                  TRecWalkOutput const& output) {
  TDemeCollection& c = engine_.collection;
  output_ = &output;
  settings_ = &settings;
  numTrees = 0;
  numTreesWritten = 0;
  if (!c.tree.root) return kSprinkleFailed;
  treeMutated_ = true;  // counts of whatever came before this chromosome
  VLM_CHECK_MSG(context_.polSites, "mutations placed before beginChromosome");
  treeBecomesCurrent(0);
  if (derivesWalks) context_.followTreeChanges();
  if (consoleOutput) {
    context_.collection.messages->console() << "Chrom struct. : " << c.curChromosome << "\n";
  }

  TChromStructure const& chrom = settings.chromStructures[structure];
  GlobalRandom& ran = *c.ranGen;
  long total = 0;
  for (int b = 0; b < chrom.numBlocks; ++b) {
    TBlock const& block = chrom.blocks[b];
    for (int64_t j = 0; j < block.numLoci; ++j) {
      const int64_t position = block.firstPos + j;
      // Between this locus and the one before it.
      if (position > 0) {
        const double rate = j == 0 ? block.recRateToPrevious : block.recRate;
        if (rate > 0) {
          const int k = static_cast<int>(ran.PoissonDistributionValue(rate * treeLength_ * TDemeCollection::CTTimeUnit));
          if (k > 0 && !nextTree(k, position)) return kSprinkleFailed;
        }
      }
      long placed = 0;
      if (block.dataType == DNA) {
        placed = sprinkleDNAMutationsRec(block);
        j = block.numLoci;  // the DNA walk covers the whole block
      } else {
        placed = mutateLocus(block, j, position);
      }
      if (placed == kSprinkleFailed) return kSprinkleFailed;
      total += placed;
    }
  }
  flushTree();
  return total;
}
