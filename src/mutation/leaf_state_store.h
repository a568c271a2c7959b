// The states of the sites of the chromosome being mutated that one batch
// holds in memory, site after site: every site is a column of width()
// states, that of node index i at position i. The width is the number of
// sampled genes (nodes 0 .. n - 1), or every node of the tree for the tests
// that check each branch against its parent; internal nodes keep no states
// otherwise (the walk works them out site by site in a scratch column).
//
// One store belongs to each TMutationContext and serves every chromosome of
// the batch: it never shrinks and grows by doubling without zeroing (each
// site writes its whole column), so that a batch faults its pages in once and
// makes no heap block per node. A site's column is written in one go, and
// the state tables of the demes are packed from the columns at the end of
// the chromosome (or the columns go to the temporary files at a spill).
#pragma once

#include <cstddef>
#include <memory>

#include "coalescent/tree.h"

class TLeafStateStore {
public:
  // No site; every site to come holds `width` states.
  void reset(int width) {
    width_ = width > 0 ? static_cast<size_t>(width) : 0;
    numSites_ = 0;
  }
  // Drops the sites (after they went to the temporary files); the width stays.
  void clear() { numSites_ = 0; }

  int width() const { return static_cast<int>(width_); }
  int numSites() const { return numSites_; }

  // The column of a new site, to be written whole (its contents are undefined).
  TSiteState* addSite() {
    const size_t end = (static_cast<size_t>(numSites_) + 1) * width_;
    if (end > capacity_) [[unlikely]]
      grow(end);
    return states_.get() + static_cast<size_t>(numSites_++) * width_;
  }

  TSiteState const* column(int site) const { return states_.get() + static_cast<size_t>(site) * width_; }
  TSiteState state(int node, int site) const { return column(site)[node]; }

private:
  std::unique_ptr<TSiteState[]> states_;  // capacity_ states, numSites_ columns in use
  size_t capacity_ = 0;                   // states
  size_t width_ = 0;                      // states per site
  int numSites_ = 0;

  void grow(size_t states);
};
