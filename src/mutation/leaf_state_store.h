// The states of the sites of the chromosome being mutated that one batch
// holds in memory: one row per node index below width() (the sampled genes,
// nodes 0 .. n - 1, or every node of the tree for the tests that check each
// branch against its parent), one state per site in each row. Internal nodes
// keep no states otherwise: the walk works them out site by site in a
// scratch column.
//
// The sites lie in chunks of chunkSites() consecutive sites, each chunk
// holding that stretch of every row (row after row, stride() states apart).
// A chromosome that needs more sites takes one more chunk: the rows already
// written never move, so a long recombining chromosome whose trees reserve
// room stretch after stretch touches each page once (a store of whole rows
// copied every row into fresh memory each time it doubled). Chunks hold about
// a quarter of a megabyte, so that the states one site writes (one per gene
// below its mutations) stay in the cache together.
//
// One store belongs to each TMutationContext and serves every chromosome of
// the batch: its chunks are kept, so a batch faults its pages in once. Room
// for sites is reserved ahead, every state of it set to the ancestral 0 (and
// nothing beyond it), so that placing a DNA site writes only the genes below
// its mutations. The state tables of the demes are packed from the rows at
// the end of the chromosome, run by run (or they go to the temporary files at
// a spill).
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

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
  // Row 0's state of a site in use or reserved; row i's is at column(site)[i * stride()].
  TSiteState* column(int site) {
    return chunks_[static_cast<size_t>(site) >> shift_].get() + (static_cast<size_t>(site) & mask_);
  }
  TSiteState const* column(int site) const {
    return chunks_[static_cast<size_t>(site) >> shift_].get() + (static_cast<size_t>(site) & mask_);
  }
  TSiteState state(int node, int site) const { return column(site)[static_cast<size_t>(node) * stride_]; }
  // States between a row's state of a site and the next row's.
  size_t stride() const { return stride_; }
  // Sites per chunk: a power of two, and a multiple of 4.
  int chunkSites() const { return static_cast<int>(mask_ + 1); }

  // Calls f(states, firstSite, count) for each run of consecutive sites of
  // row `node` among sites [0, numSites()), in site order: the run's states
  // are contiguous.
  template <class F>
  void forEachRun(int node, F&& f) const {
    const size_t chunkSize = mask_ + 1;
    const size_t offset = static_cast<size_t>(node) * stride_;
    if (static_cast<size_t>(numSites_) <= chunkSize) {  // most chromosomes: one run
      if (numSites_ > 0) f(static_cast<TSiteState const*>(chunks_[0].get() + offset), 0, numSites_);
      return;
    }
    for (size_t first = 0, c = 0; first < static_cast<size_t>(numSites_); first += chunkSize, ++c) {
      const size_t count = std::min(chunkSize, static_cast<size_t>(numSites_) - first);
      f(static_cast<TSiteState const*>(chunks_[c].get() + offset), static_cast<int>(first), static_cast<int>(count));
    }
  }

private:
  std::vector<std::unique_ptr<TSiteState[]>> chunks_;  // OWNED: chunkStates_ states each
  size_t chunkStates_ = 0;  // states allocated per chunk
  size_t width_ = 0;        // rows
  size_t stride_ = 0;       // states between consecutive rows in a chunk
  size_t shift_ = 0;        // log2 of the sites per chunk
  size_t mask_ = 0;         // sites per chunk - 1
  int numSites_ = 0;
  int reservedEnd_ = 0;     // sites of each row with room, zeroed beyond numSites_
};
