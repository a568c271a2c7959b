// After the first genealogy, building genealogies allocates nothing: every
// array is sized at set-up and flushed, not freed, between genealogies.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <cstdlib>
#include <new>

#include "coalescent/deme_collection.h"
#include "support/coalescent_model.h"
#include "support/tree_checker.h"

// ThreadSanitizer's runtime owns the allocation functions; there the count is
// not taken (the test is skipped).
#if defined(__SANITIZE_THREAD__)
#define VLM_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VLM_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef VLM_COUNT_ALLOCATIONS
#define VLM_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<long> allocations{0};
std::atomic<bool> counting{false};
}  // namespace

#if VLM_COUNT_ALLOCATIONS
// Counting replacements of the global allocation functions for this test binary
// (operator new takes its memory from malloc, so free is the matching release).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, std::nothrow_t const& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete[](void* p, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

namespace {

using vlmtest::EventLine;
using vlmtest::massMigration;
using vlmtest::ModelBuilder;
using vlmtest::Simulation;

TEST(Allocation, GenealogiesAfterTheFirstAllocateNothing) {
  if (!VLM_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocation functions belong to the sanitizer runtime";
  TSimSettings::resetStaticsToDefaults();
  ModelBuilder m({2000, 1000, 4000}, {6, 6, 4});
  m.islandMatrix(0.001).growth(2, -0.0002).sampleAge(1, 200, 0.5);
  m.addMatrix({{0, 0.002, 0}, {0.002, 0, 0}, {0, 0, 0}});
  m.event(EventLine{.time = 300, .source = 0, .sink = 0, .newSize = 1.5, .matrix = 1});
  m.event(EventLine{.time = 400, .source = 2, .sink = 2, .newSize = 0.5, .instbot = true});
  m.event(massMigration(500, 2, 0, 0.5));
  m.event(massMigration(900, 1, 0, 1.0, 2.0));
  m.event(EventLine{.time = 1000, .source = 2, .sink = 2, .growthRate = 0, .keepGrowth = false, .nomig = true});
  m.event(massMigration(1100, 2, 0, 1.0));
  m.event(massMigration(1100, 1, 0, 1.0));
  Simulation sim(m, 21);
  ASSERT_TRUE(sim.ready);
  // The counter sees an allocation made while it counts.
  counting = true;
  auto control = std::make_unique<int>(1);
  counting = false;
  ASSERT_EQ(allocations.load(), 1);

  int ok = 0;
  for (int rep = 0; rep < 3; ++rep) ok += sim.run() == 1;  // warm-up: the event log, first-use arrays
  allocations = 0;
  counting = true;
  for (int rep = 0; rep < 300; ++rep) ok += sim.run() == 1;
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_EQ(ok, 303);
  ASSERT_EQ(sim.run(), 1);
  EXPECT_TRUE(vlmtest::checkGenealogy(*sim.coll));
  TDemeCollection::freeStaticArrays();
}

}  // namespace
