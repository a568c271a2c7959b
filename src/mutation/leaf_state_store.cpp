#include "mutation/leaf_state_store.h"

#include <cstring>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

constexpr size_t kChunkBytes = size_t{256} << 10;  // target size of a wide block
constexpr size_t kMinChunkSites = 64;
constexpr size_t kMaxChunkSites = 1024;
// Rows of 256 sites or more (512 bytes) start one cache line later than a
// power of two apart: otherwise the states of one site in consecutive rows
// would share a few cache sets and evict one another.
constexpr size_t kPaddedFrom = 256;
constexpr size_t kPad = 64 / sizeof(TSiteState);

}  // namespace

void TLeafStateStore::reset(int width) {
  clear();
  const size_t rows = width > 0 ? static_cast<size_t>(width) : 0;
  if (rows == width_ && stride_ > 0) return;  // every chromosome of a batch: same rows, same blocks
  dropBlocks();
  width_ = rows;
  size_t sites = kMaxChunkSites;
  while (sites > kMinChunkSites && width_ * sites * sizeof(TSiteState) > kChunkBytes) sites /= 2;
  shift_ = 0;
  while ((size_t{1} << shift_) < sites) ++shift_;
  mask_ = sites - 1;
  stride_ = sites + (sites >= kPaddedFrom ? kPad : 0);
}

void TLeafStateStore::clear() {
  for (TChunk const& chunk : chunks_) {
    if (chunk.wide) spareWide_.push_back(chunk.wide);
    if (chunk.packed) sparePacked_.push_back(chunk.packed);
  }
  chunks_.clear();
  numSites_ = reservedEnd_ = 0;
  zeroedEnd_ = 0;
}

void TLeafStateStore::dropBlocks() {
  chunks_.clear();
  spareWide_.clear();
  sparePacked_.clear();
  wideBlocks_.clear();
  packedBlocks_.clear();
}

void TLeafStateStore::release(size_t keptBytes) {
  const size_t wideBytes = sizeof(TSiteState) * width_ * stride_;
  const size_t packedBytes = width_ * (mask_ + 1) / 4;
  if (wideBlocks_.size() * wideBytes + packedBlocks_.size() * packedBytes <= keptBytes) return;
  clear();
  auto keep = [keptBytes](auto& blocks, auto& spare, size_t blockBytes) {
    const size_t kept = std::max<size_t>(1, blockBytes > 0 ? keptBytes / blockBytes : 1);
    if (blocks.size() <= kept) return false;
    blocks.resize(kept);
    spare.clear();
    for (auto const& block : blocks) spare.push_back(block.get());
    return true;
  };
  const bool wideGiven = keep(wideBlocks_, spareWide_, wideBytes);
  const bool packedGiven = keep(packedBlocks_, sparePacked_, packedBytes);
#if defined(__GLIBC__)
  // Blocks that came from the heap rather than from their own mappings go
  // back to the system too.
  if (wideGiven || packedGiven) (void)malloc_trim(0);
#else
  (void)wideGiven;
  (void)packedGiven;
#endif
}

void TLeafStateStore::zero(TSiteState* wide, size_t from, size_t to) const {
  if (from >= to) return;
  if (from == 0 && to == mask_ + 1) {  // the padding too: one contiguous fill
    std::memset(wide, 0, sizeof(TSiteState) * width_ * stride_);
    return;
  }
  for (size_t r = 0; r < width_; ++r) std::fill(wide + r * stride_ + from, wide + r * stride_ + to, TSiteState{0});
}

// Room is zeroed a cache line of each row at a time: a recombining
// chromosome reserves a tree's few sites at a time, and one pass over the
// rows then serves several trees.
size_t TLeafStateStore::zeroTarget(size_t chunkStart) const {
  constexpr size_t kLine = 64 / sizeof(TSiteState);
  const size_t room = static_cast<size_t>(reservedEnd_) - chunkStart;
  return std::min((room + kLine - 1) / kLine * kLine, mask_ + 1);
}

void TLeafStateStore::reserve(int sites) {
  if (sites <= 0 || width_ == 0) return;
  const size_t begin = static_cast<size_t>(numSites_);
  reservedEnd_ = numSites_ + sites;
  // Room in the newest chunk is zeroed now; chunks not entered yet are
  // zeroed (as far as the room goes) when their first site is added.
  if ((begin & mask_) != 0) {
    const size_t chunkStart = begin & ~mask_;
    const size_t target = zeroTarget(chunkStart);
    const size_t from = std::max(begin, zeroedEnd_) - chunkStart;
    if (from < target) {
      zero(chunks_.back().wide, from, target);
      zeroedEnd_ = chunkStart + target;
    }
  }
}

TSiteState* TLeafStateStore::takeWide() {
  if (spareWide_.empty()) {
    // Not zeroed when allocated: only the room handed out is.
    auto* block = static_cast<TSiteState*>(allocateLargeBlock(sizeof(TSiteState) * width_ * stride_));
    if (!block) throw std::bad_alloc();
    wideBlocks_.emplace_back(block);
    return wideBlocks_.back().get();
  }
  TSiteState* block = spareWide_.back();
  spareWide_.pop_back();
  return block;
}

void TLeafStateStore::enterChunk() {
  const size_t c = static_cast<size_t>(numSites_) >> shift_;
  VLM_CHECK_MSG(chunks_.size() == c, "leaf-state store: a chunk entered out of order");
  if (c > 0 && chunks_[c - 1].wide) pack(chunks_[c - 1]);
  TSiteState* wide = takeWide();
  chunks_.push_back(TChunk{wide, nullptr});
  const size_t chunkStart = c << shift_;
  const size_t target = zeroTarget(chunkStart);
  zero(wide, 0, target);
  zeroedEnd_ = chunkStart + target;
}

void TLeafStateStore::pack(TChunk& chunk) {
  const size_t chunkSize = mask_ + 1;
  const size_t rowBytes = chunkSize / 4;
  std::uint8_t* packed = nullptr;
  if (sparePacked_.empty()) {
    packedBlocks_.emplace_back(new std::uint8_t[width_ * rowBytes]);
    packed = packedBlocks_.back().get();
  } else {
    packed = sparePacked_.back();
    sparePacked_.pop_back();
  }
  constexpr std::uint64_t kBeyondTwoBits = 0xFFFCFFFCFFFCFFFCull;
  std::uint64_t beyond = 0;
  for (size_t r = 0; r < width_; ++r) {
    TSiteState const* from = chunk.wide + r * stride_;
    std::uint8_t* to = packed + r * rowBytes;
    for (size_t b = 0; b < rowBytes; ++b) {
      const std::uint64_t four = fourStates(from + 4 * b);
      beyond |= four & kBeyondTwoBits;
      to[b] = twoBitByte(four);
    }
  }
  if (beyond != 0) {  // a state beyond two bits (a microsatellite, a standard locus): stays wide
    sparePacked_.push_back(packed);
    return;
  }
  spareWide_.push_back(chunk.wide);
  chunk.wide = nullptr;
  chunk.packed = packed;
}
