// The states of the sites of the chromosome being mutated that one batch
// holds in memory: one row per node index below width() (the sampled genes,
// nodes 0 .. n - 1, or every node of the tree for the tests that check each
// branch against its parent), one state per site in each row. Internal nodes
// keep no states otherwise: the walk works them out site by site in a
// scratch column.
//
// One store belongs to each TMutationContext and serves every chromosome of
// the batch: it never shrinks, so a batch faults its pages in once and makes
// no heap block per node. Room for sites is reserved ahead, every state of
// it set to the ancestral 0, so that placing a DNA site writes only the
// genes below its mutations. Rows are contiguous, so that the state tables of
// the demes are packed from them row by row at the end of the chromosome (or
// they go to the temporary files at a spill).
#pragma once

#include <cstddef>
#include <memory>

#include "coalescent/tree.h"
#include "core/errors.h"

class TLeafStateStore {
public:
  // No site; `width` rows.
  void reset(int width);
  // Drops the sites (after they went to the temporary files) and the room
  // reserved; the width stays.
  void clear() { numSites_ = reservedEnd_ = 0; }

  // Room for `sites` more sites, whose states are 0 in every row until written.
  void reserve(int sites);
  // Sites that can still be added without reserve.
  int reservedSites() const { return reservedEnd_ - numSites_; }
  // The index of a new site, in reserved room.
  int addSite() {
    VLM_CHECK_MSG(numSites_ < reservedEnd_, "a site added to the leaf-state store without reserved room");
    return numSites_++;
  }

  int width() const { return static_cast<int>(width_); }
  int numSites() const { return numSites_; }
  // Row of node index i: states of sites 0 .. numSites() - 1 (and the reserved ones).
  TSiteState* row(int node) { return states_.get() + static_cast<size_t>(node) * stride_; }
  TSiteState const* row(int node) const { return states_.get() + static_cast<size_t>(node) * stride_; }
  TSiteState state(int node, int site) const { return row(node)[site]; }
  // States between the starts of two consecutive rows.
  size_t stride() const { return stride_; }

private:
  std::unique_ptr<TSiteState[]> states_;  // allocated_ states: width_ rows of stride_
  size_t allocated_ = 0;
  size_t width_ = 0;    // rows
  size_t stride_ = 0;   // states per row
  int numSites_ = 0;
  int reservedEnd_ = 0; // sites of each row with room, zeroed beyond numSites_

  void widen(size_t stride);
};
