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
#include <memory>
#include <type_traits>
#include <vector>

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

constexpr std::size_t roundUpToHugePages(std::size_t bytes) {
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

// A block of `bytes` bytes, a whole number of huge pages, aligned to them and
// backed by them where the kernel can (uninitialised), or null when there is
// no memory. Released by std::free or releaseLargeBlock.
//
// Huge pages are cheap only while the kernel has them at hand. On the
// virtual machines the program runs on, memory a process gives back is
// returned to the host about two seconds later, and a huge page faulted in
// from such memory took 5 ms (about 2.5 ms per MB) where a recycled one took
// 0.05 ms; 4 KiB pages cost about 0.4 ms per MB either way. A run started
// after a pause (every run a user starts by hand) then spent most of its
// system time faulting in huge pages: workload 1 of the benchmarks took
// 0.68 s against 0.48 s without them, n = 10000 genes on 5 chromosomes 56 ms
// against 18 ms, while runs started back to back were 10 to 35% faster with
// them. So the first huge page of each block is faulted in here and timed:
// once slow ones are common (see large_blocks.cpp), the rest of that block
// and every later block go without huge pages.
[[nodiscard]] void* allocateHugePages(std::size_t bytes);
// False once huge pages were slow to come (allocateHugePages): asking for
// more would only cost time.
[[nodiscard]] bool hugePagesWorthAsking();
// The rule allocateHugePages keeps, after `blocks` blocks of which the first
// huge page of `slowBlocks` was slow. Runs started back to back find most
// huge pages recycled, with now and then a slow one (1 in 34 blocks of a
// two-thread run on workload 1); a run started after a pause finds every one
// slow. Huge pages stay worth asking while slow ones are rare: one block in
// five at 5 ms against 0.05 ms costs as much as 4 KiB pages would. Two slow
// blocks are needed to turn them off, so that a lone slow one early in a run
// does not.
[[nodiscard]] bool hugePagesStayWorthAsking(int blocks, int slowBlocks);

// A block of at least `bytes` bytes (64-byte aligned, uninitialised), or null
// when there is no memory. Released by releaseLargeBlock.
[[nodiscard]] void* allocateLargeBlock(std::size_t bytes);
void releaseLargeBlock(void* block);

// For std::unique_ptr of such blocks.
struct TLargeBlockDeleter {
  void operator()(void* block) const { releaseLargeBlock(block); }
};

// Storage for working arrays that one owner sizes together and keeps as long
// as it lives (the per-node arrays of a tree walk, one set per thread).
// reserve(bytes) makes one block for the arrays about to be sized, so that
// they share its pages (huge pages from 1 MiB, see allocateLargeBlock)
// instead of each faulting in pages of its own: at n = 10000 genes, the nine
// arrays of a walk took 270 faults of 4 KiB pages, about 3 ms for every
// thread of a run, where one huge page takes 60 us. Nothing is given back
// piecewise: a block lives until the pool dies, so arrays that outgrow their
// room (a larger tree) leave their old room unused.
class TScratchPool {
public:
  TScratchPool() = default;
  TScratchPool(TScratchPool const&) = delete;
  TScratchPool& operator=(TScratchPool const&) = delete;

  // The next `bytes` bytes of allocations (alignment included) come from one
  // fresh block. Throws std::bad_alloc when there is no memory.
  void reserve(std::size_t bytes);
  // Room for `bytes` bytes, aligned to kAlign: from the reserved block while
  // it has room, else from a block of its own. Throws std::bad_alloc.
  void* allocate(std::size_t bytes);
  // What allocate rounds a request up to.
  static constexpr std::size_t roomFor(std::size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

  static constexpr std::size_t kAlign = 64;

private:
  std::vector<std::unique_ptr<void, TLargeBlockDeleter>> blocks_;
  char* next_ = nullptr;  // free room of the reserved block
  std::size_t room_ = 0;  // bytes
};

// std containers on a TScratchPool: what they free stays with the pool.
template <class T>
class TScratchAllocator {
public:
  using value_type = T;
  using propagate_on_container_swap = std::true_type;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;

  explicit TScratchAllocator(TScratchPool& pool) : pool_(&pool) {}
  template <class U>
  TScratchAllocator(TScratchAllocator<U> const& other) : pool_(other.pool()) {}

  T* allocate(std::size_t n) { return static_cast<T*>(pool_->allocate(n * sizeof(T))); }
  void deallocate(T*, std::size_t) {}
  TScratchPool* pool() const { return pool_; }

  template <class U>
  bool operator==(TScratchAllocator<U> const& other) const { return pool_ == other.pool(); }

private:
  TScratchPool* pool_;  // NOT OWNED
};

// A growable array of working values on a pool.
template <class T>
using TScratchVector = std::vector<T, TScratchAllocator<T>>;
