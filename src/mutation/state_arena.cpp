#include "mutation/state_arena.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "core/large_blocks.h"

namespace {

constexpr size_t kFirstChunk = size_t{256} << 10;
constexpr size_t kLargeBlock = kFirstChunk / 4;  // and beyond: a block that skips the first chunk
constexpr size_t kLargestChunk = size_t{32} << 20;
constexpr size_t kHugePage = kHugePageBytes;

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

TStateArena::~TStateArena() {
  for (TChunk const& chunk : chunks_) std::free(chunk.base);
}

bool TStateArena::nextChunk(size_t bytes) {
  size_t c = current_;
  if (c < chunks_.size()) {
    usedBefore_ += offset_;
    ++c;
  }
  // A kept chunk large enough is reused; kept chunks too small for this block are skipped.
  for (; c < chunks_.size(); ++c) {
    if (chunks_[c].size >= bytes) {
      current_ = c;
      offset_ = 0;
      return true;
    }
  }
  // After the first chunk, chunks are whole huge pages: a batch that outgrows
  // its first chunk holds megabytes, and each 4 KiB page touched for the first
  // time costs a fault (on virtual machines, several microseconds each: at
  // n = 20 and 10^5 chromosomes the faults of 4 KiB chunks took about 15% of
  // the run).
  size_t size = chunks_.empty() ? kFirstChunk : std::clamp(2 * chunks_.back().size, kHugePage, kLargestChunk);
  // A chunk sized to one block larger than the step (the site-list room of a
  // lone long chromosome, mostly left unused) keeps 4 KiB pages: a huge page
  // would make its first touch resident in whole 2 MiB steps.
  const bool oversized = size < bytes;
  if (oversized) size = bytes;
  const bool huge = size >= kHugePage && !oversized;
  size = roundUp(size, huge ? kHugePage : kAlign);
  // Huge pages mean fewer first-touch faults: the states of a large replicate span hundreds of megabytes.
  void* base = huge ? allocateHugePages(size) : std::aligned_alloc(kAlign, size);
  if (!base) return false;
  chunks_.push_back({static_cast<char*>(base), size});
  current_ = chunks_.size() - 1;
  offset_ = 0;
  return true;
}

void* TStateArena::allocate(size_t bytes) {
  bytes = roundUp(bytes > 0 ? bytes : 1, kAlign);
  // The small first chunk (4 KiB pages) takes no large block, nor any block
  // once the owner expects more than it holds.
  const bool pastFirst = current_ == 0 && !chunks_.empty() && chunks_[0].size <= kFirstChunk &&
                         (skipFirst_ || bytes >= kLargeBlock);
  if (current_ >= chunks_.size() || pastFirst || chunks_[current_].size - offset_ < bytes) {
    if (!nextChunk(bytes)) throw std::bad_alloc();
  }
  char* block = chunks_[current_].base + offset_;
  offset_ += bytes;
  lastBlock_ = block;
  return block;
}

void TStateArena::shrinkLast(void const* block, size_t keptBytes) {
  if (block == nullptr || block != lastBlock_ || current_ >= chunks_.size()) return;
  const size_t start = static_cast<size_t>(lastBlock_ - chunks_[current_].base);
  const size_t end = start + roundUp(keptBytes, kAlign);
  if (end < offset_) offset_ = end;
}

void TStateArena::reset() {
  current_ = 0;
  offset_ = 0;
  usedBefore_ = 0;
  lastBlock_ = nullptr;
}

void TStateArena::expect(size_t bytes) {
  if (bytes > kFirstChunk) skipFirst_ = true;
}

size_t TStateArena::used() const { return usedBefore_ + (current_ < chunks_.size() ? offset_ : 0); }
