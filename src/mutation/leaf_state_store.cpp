#include "mutation/leaf_state_store.h"

#include <algorithm>
#include <cstring>
#include <utility>

void TLeafStateStore::grow(size_t states) {
  // Doubling, from room for a few thousand states: the store is reused by
  // every chromosome of the batch, so it reaches its size once.
  constexpr size_t kFirstRoom = size_t{1} << 14;
  const size_t capacity = std::max({states, 2 * capacity_, kFirstRoom});
  std::unique_ptr<TSiteState[]> larger(new TSiteState[capacity]);  // not zeroed: every column is written whole
  if (numSites_ > 0)
    std::memcpy(larger.get(), states_.get(), sizeof(TSiteState) * static_cast<size_t>(numSites_) * width_);
  states_ = std::move(larger);
  capacity_ = capacity;
}
