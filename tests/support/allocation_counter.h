// Counting replacements of the global allocation functions. Include this
// header in exactly one source file of a test binary; tests then count the
// allocations made between startCounting() and stopCounting().
//
// ThreadSanitizer's runtime owns the allocation functions; there nothing is
// replaced and allocationCountingWorks() is false (tests skip).
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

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

namespace vlm_alloc {
inline std::atomic<long> allocations{0};
inline std::atomic<bool> counting{false};
}  // namespace vlm_alloc

inline bool allocationCountingWorks() { return VLM_COUNT_ALLOCATIONS != 0; }
inline void startCounting() {
  vlm_alloc::allocations = 0;
  vlm_alloc::counting = true;
}
inline long stopCounting() {
  vlm_alloc::counting = false;
  return vlm_alloc::allocations.load();
}

#if VLM_COUNT_ALLOCATIONS
// operator new takes its memory from malloc, so free is the matching release.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  if (vlm_alloc::counting.load(std::memory_order_relaxed)) vlm_alloc::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
  if (vlm_alloc::counting.load(std::memory_order_relaxed)) vlm_alloc::allocations.fetch_add(1, std::memory_order_relaxed);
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
