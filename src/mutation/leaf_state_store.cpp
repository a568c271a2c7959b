#include "mutation/leaf_state_store.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kChunkBytes = size_t{256} << 10;  // target size of a chunk
constexpr size_t kMinChunkSites = 64;
constexpr size_t kMaxChunkSites = 1024;
// Rows of 256 sites or more (512 bytes) start one cache line later than a
// power of two apart: otherwise the states of one site in consecutive rows
// would share a few cache sets and evict one another.
constexpr size_t kPaddedFrom = 256;
constexpr size_t kPad = 64 / sizeof(TSiteState);

}  // namespace

void TLeafStateStore::reset(int width) {
  numSites_ = reservedEnd_ = 0;
  const size_t rows = width > 0 ? static_cast<size_t>(width) : 0;
  if (rows == width_ && stride_ > 0) return;  // every chromosome of a batch: same rows, same chunks
  width_ = rows;
  size_t sites = kMaxChunkSites;
  while (sites > kMinChunkSites && width_ * sites * sizeof(TSiteState) > kChunkBytes) sites /= 2;
  shift_ = 0;
  while ((size_t{1} << shift_) < sites) ++shift_;
  mask_ = sites - 1;
  stride_ = sites + (sites >= kPaddedFrom ? kPad : 0);
  // Chunks too small for the new rows are dropped; larger ones serve as they are.
  if (width_ * stride_ > chunkStates_) {
    chunks_.clear();
    chunkStates_ = width_ * stride_;
  }
}

void TLeafStateStore::reserve(int sites) {
  if (sites <= 0 || width_ == 0) return;
  const size_t begin = static_cast<size_t>(numSites_);
  const size_t end = begin + static_cast<size_t>(sites);
  // Not zeroed when allocated: only the room handed out is.
  while ((chunks_.size() << shift_) < end) chunks_.emplace_back(new TSiteState[chunkStates_]);
  const size_t chunkSize = mask_ + 1;
  for (size_t first = begin & ~mask_; first < end; first += chunkSize) {
    TSiteState* chunk = chunks_[first >> shift_].get();
    const size_t from = std::max(first, begin) - first;
    const size_t to = std::min(first + chunkSize, end) - first;
    if (from == 0 && to == chunkSize) {  // the padding too: one contiguous fill
      std::memset(chunk, 0, sizeof(TSiteState) * width_ * stride_);
      continue;
    }
    for (size_t r = 0; r < width_; ++r) std::fill(chunk + r * stride_ + from, chunk + r * stride_ + to, TSiteState{0});
  }
  reservedEnd_ = static_cast<int>(end);
}
