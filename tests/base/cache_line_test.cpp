#include "base/cache_line.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vx {
namespace {

struct Entry {
  double key = 2.5;
  const void* object = nullptr;
  int index = 7;
};

// The arrays start on a cache line and come value-initialised; a size
// that cannot be had gives nullptr, not a short array.
TEST(CacheLineArray, StartsOnALineInitialised) {
  for (std::size_t n : {0u, 1u, 3u, 8u, 9u, 1000u}) {
    SCOPED_TRACE(n);
    CacheLineArray<double> d = NewCacheLineArray<double>(n);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(d.get()) % kCacheLine, 0u);
    for (std::size_t i = 0; i < (n == 0 ? 1 : n); ++i) EXPECT_EQ(d[i], 0.0);
    CacheLineArray<Entry> e = NewCacheLineArray<Entry>(n);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e.get()) % kCacheLine, 0u);
    EXPECT_EQ(e[0].key, 2.5);
    EXPECT_EQ(e[0].index, 7);
  }
  EXPECT_EQ(NewCacheLineArray<Entry>(SIZE_MAX / 2), nullptr);
  EXPECT_EQ(NewCacheLineArray<double>(SIZE_MAX / sizeof(double)), nullptr);
}

}  // namespace
}  // namespace vx
