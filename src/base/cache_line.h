// Storage on cache lines of its own. A thread's per-ray arrays are written
// on every ray; when one shares a cache line with another thread's data,
// the line moves between the cores on every write (false sharing) and both
// threads slow down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace vx {

constexpr std::size_t kCacheLine = 64;

struct CacheLineFree {
  void operator()(void* p) const { std::free(p); }
};

// An array whose storage starts on a cache line and fills whole lines.
template <class T>
using CacheLineArray = std::unique_ptr<T[], CacheLineFree>;

// n value-initialised elements (at least one); nullptr when the memory
// cannot be had.
template <class T>
CacheLineArray<T> NewCacheLineArray(std::size_t n) {
  static_assert(std::is_trivially_destructible_v<T> && alignof(T) <= kCacheLine);
  if (n == 0) n = 1;
  if (n > (SIZE_MAX - kCacheLine) / sizeof(T)) return nullptr;
  const std::size_t bytes = (n * sizeof(T) + kCacheLine - 1) / kCacheLine * kCacheLine;
  T* p = static_cast<T*>(std::aligned_alloc(kCacheLine, bytes));
  if (p == nullptr) return nullptr;
  for (std::size_t i = 0; i < n; ++i) new (p + i) T{};
  return CacheLineArray<T>(p);
}

}  // namespace vx
