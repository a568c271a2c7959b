#include "core/large_blocks.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kAlign = 64;

std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

void* allocateLargeBlock(std::size_t bytes) {
  const bool huge = bytes >= kHugePage / 2;
  const std::size_t size = roundUp(bytes > 0 ? bytes : 1, huge ? kHugePage : kAlign);
  void* block = std::aligned_alloc(huge ? kHugePage : kAlign, size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (block && huge) (void)madvise(block, size, MADV_HUGEPAGE);
#endif
  return block;
}

void releaseLargeBlock(void* block) { std::free(block); }
