#include "core/large_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

namespace {

bool aligned(void const* p) { return reinterpret_cast<std::uintptr_t>(p) % TScratchPool::kAlign == 0; }

}  // namespace

// Arrays sized after a reservation share its block, each in its own aligned
// room; arrays that outgrow it move to rooms of their own with their values.
TEST(ScratchPool, ArraysSizedTogetherShareOneBlockWithoutOverlapping) {
  for (size_t n : {size_t{3}, size_t{1000}, size_t{20000}}) {  // the last one takes a huge-page block
    SCOPED_TRACE(n);
    TScratchPool pool;
    TScratchVector<double> a{TScratchAllocator<double>(pool)};
    TScratchVector<int> b{TScratchAllocator<int>(pool)};
    TScratchVector<std::int16_t> c{TScratchAllocator<std::int16_t>(pool)};
    pool.reserve(TScratchPool::roomFor(n * sizeof(double)) + TScratchPool::roomFor(n * sizeof(int)) +
                 TScratchPool::roomFor(n * sizeof(std::int16_t)));
    a.resize(n);
    b.resize(n);
    c.resize(n);
    for (void const* p : {static_cast<void const*>(a.data()), static_cast<void const*>(b.data()),
                          static_cast<void const*>(c.data())})
      EXPECT_TRUE(aligned(p));
    auto const* first = reinterpret_cast<char const*>(a.data());
    EXPECT_EQ(reinterpret_cast<char const*>(b.data()), first + TScratchPool::roomFor(n * sizeof(double)))
        << "the arrays follow one another in the reserved block";
    EXPECT_EQ(reinterpret_cast<char const*>(c.data()),
              reinterpret_cast<char const*>(b.data()) + TScratchPool::roomFor(n * sizeof(int)));
    std::iota(a.begin(), a.end(), 0.5);
    std::iota(b.begin(), b.end(), 7);
    std::iota(c.begin(), c.end(), std::int16_t{-3});
    // Beyond the reservation: a room of its own, the values kept.
    b.resize(3 * n + 5, -1);
    EXPECT_TRUE(aligned(b.data()));
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(a[i], 0.5 + static_cast<double>(i));
      ASSERT_EQ(b[i], 7 + static_cast<int>(i));
      ASSERT_EQ(c[i], static_cast<std::int16_t>(-3 + static_cast<int>(i)));
    }
    EXPECT_EQ(b[3 * n + 4], -1);
    // Arrays on one pool exchange their storage.
    TScratchVector<int> d{TScratchAllocator<int>(pool)};
    d.assign(5, 9);
    int const* bData = b.data();
    std::swap(b, d);
    EXPECT_EQ(d.data(), bData);
    EXPECT_EQ(b, (TScratchVector<int>(5, 9, TScratchAllocator<int>(pool))));
  }
}

// Huge pages are given up when slow ones are common, not for one slow page:
// a run started after a pause turns them off at its second block, a run that
// meets a slow page now and then keeps them.
TEST(HugePages, AreGivenUpOnlyWhenSlowOnesAreCommon) {
  struct Case {
    int blocks, slowBlocks;
    bool stay;
  };
  for (Case const c : {Case{1, 0, true}, Case{1, 1, true}, Case{2, 2, false}, Case{3, 2, false},
                       Case{34, 1, true}, Case{10, 2, true}, Case{9, 2, false}, Case{100, 20, true},
                       Case{100, 21, false}}) {
    SCOPED_TRACE(testing::Message() << c.blocks << " blocks, " << c.slowBlocks << " slow");
    EXPECT_EQ(hugePagesStayWorthAsking(c.blocks, c.slowBlocks), c.stay);
  }
}

// Whether or not the kernel backs it with huge pages, a block is aligned to
// them and every byte of it can be written and read back (its first byte was
// written when it was made).
TEST(HugePages, BlocksAreAlignedAndWhole) {
  for (size_t pages : {size_t{1}, size_t{3}}) {
    const size_t bytes = pages * kHugePageBytes;
    std::unique_ptr<void, TLargeBlockDeleter> block(allocateHugePages(bytes));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % kHugePageBytes, 0u);
    auto* bytesOf = static_cast<unsigned char*>(block.get());
    for (size_t i = 0; i < bytes; i += 4096) bytesOf[i] = static_cast<unsigned char>(i / 4096);
    bytesOf[bytes - 1] = 0xAB;
    for (size_t i = 0; i < bytes; i += 4096) ASSERT_EQ(bytesOf[i], static_cast<unsigned char>(i / 4096));
    EXPECT_EQ(bytesOf[bytes - 1], 0xAB);
  }
}
