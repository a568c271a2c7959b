// Large blocks of memory that one thread fills and keeps: a node store of
// thousands of nodes, the leaf states of a chromosome of thousands of genes,
// made once per thread of a run.
//
// On the virtual machines the program runs on, each 4 KiB page touched for
// the first time costs a fault of several microseconds (2.4 MB: about 6 ms,
// longer than simulating a chromosome of 10000 genes). A block of at least
// half a huge page (1 MiB) is therefore aligned to and rounded up to whole
// huge pages (2 MiB), and the kernel is asked to back it with them (0.4 ms
// for the same 2.4 MB); it takes at most twice its size. Smaller blocks come
// from the heap as they are.
#pragma once

#include <cstddef>

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

constexpr std::size_t roundUpToHugePages(std::size_t bytes) {
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

// A block of `bytes` bytes, a whole number of huge pages, aligned to them and
// backed by them where the kernel can (uninitialised), or null when there is
// no memory. Released by std::free or releaseLargeBlock.
[[nodiscard]] void* allocateHugePages(std::size_t bytes);

// A block of at least `bytes` bytes (64-byte aligned, uninitialised), or null
// when there is no memory. Released by releaseLargeBlock.
[[nodiscard]] void* allocateLargeBlock(std::size_t bytes);
void releaseLargeBlock(void* block);

// For std::unique_ptr of such blocks.
struct TLargeBlockDeleter {
  void operator()(void* block) const { releaseLargeBlock(block); }
};
