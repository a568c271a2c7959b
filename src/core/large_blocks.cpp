#include "core/large_blocks.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr std::size_t kAlign = 64;

std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

void* allocateHugePages(std::size_t bytes) {
  void* block = std::aligned_alloc(kHugePageBytes, bytes);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (block) (void)madvise(block, bytes, MADV_HUGEPAGE);
#endif
  return block;
}

void* allocateLargeBlock(std::size_t bytes) {
  if (bytes >= kHugePageBytes / 2) return allocateHugePages(roundUpToHugePages(bytes));
  return std::aligned_alloc(kAlign, roundUp(bytes > 0 ? bytes : 1, kAlign));
}

void releaseLargeBlock(void* block) { std::free(block); }

void TScratchPool::reserve(std::size_t bytes) {
  if (bytes == 0) return;
  void* block = allocateLargeBlock(bytes);
  if (!block) throw std::bad_alloc();
  blocks_.emplace_back(block);
  next_ = static_cast<char*>(block);
  room_ = bytes;
}

void* TScratchPool::allocate(std::size_t bytes) {
  const std::size_t size = roomFor(bytes > 0 ? bytes : 1);
  if (size <= room_) {
    void* block = next_;
    next_ += size;
    room_ -= size;
    return block;
  }
  void* block = allocateLargeBlock(size);
  if (!block) throw std::bad_alloc();
  blocks_.emplace_back(block);
  return block;
}
