#include "core/large_blocks.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr std::size_t kAlign = 64;

std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// 512 pages of 4 KiB took 0.8 to 2 ms to fault in: a huge page that takes
// longer than the lower end cost more than it saved. Recycled huge pages
// took 0.05 to 0.1 ms, those the host had to bring back about 5 ms.
constexpr auto kSlowHugePageFault = std::chrono::microseconds(800);

std::atomic<int> hugeBlocks{0};
std::atomic<int> slowHugeBlocks{0};
std::atomic<bool> hugePagesCheap{true};

}  // namespace

bool hugePagesWorthAsking() { return hugePagesCheap.load(std::memory_order_relaxed); }

bool hugePagesStayWorthAsking(int blocks, int slowBlocks) { return slowBlocks < 2 || 5 * slowBlocks <= blocks; }

void* allocateHugePages(std::size_t bytes) {
  void* block = std::aligned_alloc(kHugePageBytes, bytes);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (!block || bytes == 0 || !hugePagesWorthAsking()) return block;
  if (madvise(block, bytes, MADV_HUGEPAGE) != 0) return block;
  // The block's contents are undefined: writing its first byte faults in
  // its first huge page (or finds it there, when the heap recycled it).
  const auto start = std::chrono::steady_clock::now();
  *static_cast<char volatile*>(block) = 0;
  const bool slow = std::chrono::steady_clock::now() - start > kSlowHugePageFault;
  const int blocks = hugeBlocks.fetch_add(1, std::memory_order_relaxed) + 1;
  if (slow) {
    // The rest of a block whose first huge page was slow would be as slow.
    if (bytes > kHugePageBytes)
      (void)madvise(static_cast<char*>(block) + kHugePageBytes, bytes - kHugePageBytes, MADV_NOHUGEPAGE);
    const int slowBlocks = slowHugeBlocks.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!hugePagesStayWorthAsking(blocks, slowBlocks)) hugePagesCheap.store(false, std::memory_order_relaxed);
  }
#endif
  return block;
}

void* allocateLargeBlock(std::size_t bytes) {
  if (bytes >= kHugePageBytes / 2) return allocateHugePages(roundUpToHugePages(bytes));
  // aligned_alloc wants a multiple of the alignment: 100 bytes become 128, 0 become 64.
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
