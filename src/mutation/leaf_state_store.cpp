#include "mutation/leaf_state_store.h"

#include <algorithm>
#include <cstring>
#include <utility>

void TLeafStateStore::reset(int width) {
  width_ = width > 0 ? static_cast<size_t>(width) : 0;
  stride_ = width_ > 0 ? allocated_ / width_ : 0;
  numSites_ = reservedEnd_ = 0;
}

void TLeafStateStore::reserve(int sites) {
  if (sites <= 0 || width_ == 0) return;
  const size_t end = static_cast<size_t>(numSites_) + static_cast<size_t>(sites);
  if (end > stride_) widen(std::max({end, 2 * stride_, size_t{64}}));
  for (size_t r = 0; r < width_; ++r) {
    TSiteState* states = row(static_cast<int>(r));
    std::fill(states + numSites_, states + end, TSiteState{0});
  }
  reservedEnd_ = static_cast<int>(end);
}

void TLeafStateStore::widen(size_t stride) {
  // The rows take the whole block at reset, so a wider row needs a larger
  // block. Not zeroed: only the sites in use are copied, and reserve zeroes
  // the room it gives.
  std::unique_ptr<TSiteState[]> larger(new TSiteState[width_ * stride]);
  const size_t kept = static_cast<size_t>(numSites_);
  for (size_t r = 0; r < width_ && kept > 0; ++r)
    std::memcpy(larger.get() + r * stride, states_.get() + r * stride_, sizeof(TSiteState) * kept);
  states_ = std::move(larger);
  allocated_ = width_ * stride;
  stride_ = stride;
}
