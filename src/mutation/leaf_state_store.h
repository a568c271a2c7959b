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
// Sites are only ever written while they are the newest, so a chunk is final
// once a site of the next one is added. A final chunk whose states all lie in
// 0 .. 3 (every DNA chunk) is then packed to two bits a state and its
// sixteen-bit block serves again: a long chromosome holds an eighth of its
// states' full size (n = 1000 and 7500 sites: 1.9 MB instead of 15 MB).
//
// One store belongs to each TMutationContext and serves every chromosome of
// the batch: its blocks are kept, so a batch faults its pages in once. Room
// for sites is reserved ahead, every state of it set to the ancestral 0 (and
// nothing beyond it), so that placing a DNA site writes only the genes below
// its mutations. The state tables of the demes are made from the rows at the
// end of the chromosome, run by run (or they go to the temporary files at a
// spill).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "coalescent/tree.h"
#include "core/errors.h"
#include "core/large_blocks.h"

// Four consecutive states side by side, sixteen bits apart.
[[gnu::always_inline]] inline std::uint64_t fourStates(TSiteState const* q) {
  return static_cast<std::uint64_t>(static_cast<std::uint16_t>(q[0])) |
         static_cast<std::uint64_t>(static_cast<std::uint16_t>(q[1])) << 16 |
         static_cast<std::uint64_t>(static_cast<std::uint16_t>(q[2])) << 32 |
         static_cast<std::uint64_t>(static_cast<std::uint16_t>(q[3])) << 48;
}

// Four states of 0 .. 3, as fourStates lays them out, as one byte of two-bit
// states with one product: state k lands at bit 56 + 2k, and no two terms
// overlap.
[[gnu::always_inline]] inline std::uint8_t twoBitByte(std::uint64_t four) {
  constexpr std::uint64_t kGather = (std::uint64_t{1} << 56) | (std::uint64_t{1} << 42) |
                                    (std::uint64_t{1} << 28) | (std::uint64_t{1} << 14);
  return static_cast<std::uint8_t>((four * kGather) >> 56);
}

class TLeafStateStore {
public:
  // No site; `width` rows.
  void reset(int width);
  // Drops the sites (after they went to the temporary files) and the room
  // reserved; the width stays.
  void clear();
  // When the store holds more than `keptBytes`: drops the sites and gives
  // back the blocks beyond the first ones that hold `keptBytes` (at least one
  // of each kind is kept), so that a long chromosome's states are not held
  // while the replicate is written. Nothing happens otherwise.
  void release(size_t keptBytes);

  // Room for `sites` more sites, whose states are 0 in every row until written.
  void reserve(int sites);
  // Sites that can still be added without reserve.
  int reservedSites() const { return reservedEnd_ - numSites_; }
  // The index of a new site, in reserved room. Earlier sites must not be
  // written any more.
  int addSite() {
    VLM_CHECK_MSG(numSites_ < reservedEnd_, "a site added to the leaf-state store without reserved room");
    if ((static_cast<size_t>(numSites_) & mask_) == 0) enterChunk();
    return numSites_++;
  }

  int width() const { return static_cast<int>(width_); }
  int numSites() const { return numSites_; }
  // Row 0's state of the newest site; row i's is at column(site)[i * stride()].
  TSiteState* column(int site) { return chunks_[static_cast<size_t>(site) >> shift_].wide + (static_cast<size_t>(site) & mask_); }
  TSiteState state(int node, int site) const {
    TChunk const& chunk = chunks_[static_cast<size_t>(site) >> shift_];
    const size_t j = static_cast<size_t>(site) & mask_;
    if (chunk.wide) return chunk.wide[static_cast<size_t>(node) * stride_ + j];
    return static_cast<TSiteState>((chunk.packed[static_cast<size_t>(node) * (mask_ + 1) / 4 + j / 4] >> (2 * (j % 4))) & 3);
  }
  // States between a row's state of a site and the next row's.
  size_t stride() const { return stride_; }
  // Sites per chunk: a power of two, and a multiple of 4.
  int chunkSites() const { return static_cast<int>(mask_ + 1); }

  // A run of consecutive sites of one row, within one chunk: sixteen-bit
  // states (wide), or two-bit states four to a byte, the first site in the
  // low bits (packed; then count is a multiple of 4).
  struct TRun {
    TSiteState const* wide;
    std::uint8_t const* packed;
    int first;
    int count;
  };
  // Calls f(run) for the runs of row `node` that cover sites [0, numSites()), in site order.
  template <class F>
  void forEachRun(int node, F&& f) const {
    const size_t chunkSize = mask_ + 1;
    if (static_cast<size_t>(numSites_) <= chunkSize) {  // most chromosomes: one chunk, never packed
      if (numSites_ > 0) f(TRun{chunks_[0].wide + static_cast<size_t>(node) * stride_, nullptr, 0, numSites_});
      return;
    }
    for (size_t first = 0, c = 0; first < static_cast<size_t>(numSites_); first += chunkSize, ++c) {
      TChunk const& chunk = chunks_[c];
      const int count = static_cast<int>(std::min(chunkSize, static_cast<size_t>(numSites_) - first));
      if (chunk.wide)
        f(TRun{chunk.wide + static_cast<size_t>(node) * stride_, nullptr, static_cast<int>(first), count});
      else
        f(TRun{nullptr, chunk.packed + static_cast<size_t>(node) * chunkSize / 4, static_cast<int>(first), count});
    }
  }

private:
  struct TChunk {
    TSiteState* wide = nullptr;       // width_ rows of stride_ states; null once packed
    std::uint8_t* packed = nullptr;   // width_ rows of chunkSites / 4 bytes, when wide is null
  };
  std::vector<TChunk> chunks_;  // chunk c holds sites [c * chunkSites, (c + 1) * chunkSites)
  // Blocks of either kind, owned here; the free ones wait in the spare lists.
  std::vector<std::unique_ptr<TSiteState[], TLargeBlockDeleter>> wideBlocks_;  // 1.3 MB each at n = 10000
  std::vector<std::unique_ptr<std::uint8_t[]>> packedBlocks_;
  std::vector<TSiteState*> spareWide_;
  std::vector<std::uint8_t*> sparePacked_;
  size_t width_ = 0;        // rows
  size_t stride_ = 0;       // states between consecutive rows in a wide block
  size_t shift_ = 0;        // log2 of the sites per chunk
  size_t mask_ = 0;         // sites per chunk - 1
  int numSites_ = 0;
  int reservedEnd_ = 0;     // sites of each row with room, zeroed beyond numSites_
  size_t zeroedEnd_ = 0;    // sites of the newest chunk zeroed so far (at least up to its room)

  // The site numSites_ opens a chunk: the one before is packed when it can
  // be, and the new one gets its block with its reserved room zeroed.
  void enterChunk();
  TSiteState* takeWide();
  void pack(TChunk& chunk);
  // Zeroes sites [from, to) of every row of a wide block (offsets in the chunk).
  void zero(TSiteState* wide, size_t from, size_t to) const;
  // Offset in the chunk starting at site chunkStart up to which its room is zeroed.
  size_t zeroTarget(size_t chunkStart) const;
  void dropBlocks();
};
