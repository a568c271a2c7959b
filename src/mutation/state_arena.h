// Bump storage for the data of a replicate that live until it is written:
// the state tables of the sampled genes and the site lists of the
// chromosomes. One arena belongs to each batch and is used by that batch's
// thread only.
//
// A replicate of many short chromosomes made one heap block per gene row and
// per site list; allocating, first-touching and freeing those blocks cost
// more than simulating the data. Here the data of consecutive chromosomes lie
// side by side in a few large chunks, the writers walk them in order, and
// reset() makes the whole store reusable for the next replicate without
// giving the memory back (later replicates touch no fresh page). The first chunk
// holds 256 KiB; later ones grow from 2 MiB to 32 MiB, in huge pages.
//
// The first chunk keeps 4 KiB pages so that a small run stays small, but on
// the virtual machines the program runs on a fresh 4 KiB page costs about
// 10 us, a fresh huge page (2 MiB) about 60 us: a batch that fills the first
// chunk pays 64 faults where one would do. So a large block (a state table
// of thousands of genes) skips the first chunk, and once the batch says how
// much it expects to hold (expect), everything beyond the first chunk's
// share goes to huge pages.
//
// Nothing is freed piecewise: whatever points into the arena must be dropped
// before reset() or the arena's destruction.
#pragma once

#include <cstddef>
#include <vector>

class TStateArena {
public:
  TStateArena() = default;
  ~TStateArena();
  TStateArena(TStateArena const&) = delete;
  TStateArena& operator=(TStateArena const&) = delete;

  // Room for `bytes` bytes, aligned to kAlign, valid until reset(). Throws
  // std::bad_alloc when the system has no memory left.
  void* allocate(size_t bytes);
  // Gives back the end of the latest allocation: `block` (returned by the
  // latest allocate) keeps only its first `keptBytes` bytes. No effect when
  // another allocation came after it.
  void shrinkLast(void const* block, size_t keptBytes);
  // Every allocation becomes invalid; the chunks are kept for reuse.
  void reset();
  // The owner expects to hold about `bytes` in all before the next reset:
  // when that outgrows the first chunk, later blocks skip it.
  void expect(size_t bytes);

  // Bytes handed out since the last reset (alignment included).
  size_t used() const;

  static constexpr size_t kAlign = 16;

private:
  struct TChunk {
    char* base;   // OWNED
    size_t size;  // bytes
  };
  std::vector<TChunk> chunks_;
  size_t current_ = 0;     // chunk being filled (== chunks_.size() when none yet)
  size_t offset_ = 0;      // bytes used in the current chunk
  char* lastBlock_ = nullptr;  // start of the latest allocation
  size_t usedBefore_ = 0;  // bytes used in chunks before the current one
  bool skipFirst_ = false;  // expect() outgrew the first chunk: blocks go past it

  [[nodiscard]] bool nextChunk(size_t bytes);
};
