/*
 * Serves big requests in whole huge pages and small ones in 64-byte steps, both released by
 * std::free.
 */
#include "core/large_blocks.h"

#include <cstdlib>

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
  // Only advice: if the kernel declines, the block still works on ordinary pages.
  if (block) (void)madvise(block, bytes, MADV_HUGEPAGE);
#endif
  return block;
}

void* allocateLargeBlock(std::size_t bytes) {
  if (bytes >= kHugePageBytes / 2) return allocateHugePages(roundUpToHugePages(bytes));
  // aligned_alloc wants a multiple of the alignment: 100 bytes become 128, 0 become 64.
  return std::aligned_alloc(kAlign, roundUp(bytes > 0 ? bytes : 1, kAlign));
}

void releaseLargeBlock(void* block) { std::free(block); }
