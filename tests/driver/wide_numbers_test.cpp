// Numbers of the options and the initialization file read at full width.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "driver/options.h"

namespace vx {
namespace {

// The limit is 10^18 rather than the end of the 64-bit range: eighteen nines come back unchanged,
// while twenty-three nines give 10^18.
TEST(ReadWideInteger, KeepsEveryDigitThatFitsAndSaturatesBeyond) {
  struct Case {
    const char* text;
    int64_t value;
  };
  const Case cases[] = {
      {"65537", 65537},
      {"-65535", -65535},
      {"  +4294967297x", 4294967297},
      {"12abc", 12},
      {"abc", 0},
      {"999999999999999999", 999999999999999999},
      {"99999999999999999999999", 1000000000000000000},
      {"-99999999999999999999999", -1000000000000000000},
  };
  for (const Case& c : cases) EXPECT_EQ(read_wide_integer(c.text), c.value) << c.text;
}

// 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits, so the range has to be checked
// before narrowing.
TEST(ReadInteger, SaturatesAtTheIntRange) {
  EXPECT_EQ(read_integer("4294967297"), INT_MAX);
  EXPECT_EQ(read_integer("-4294967297"), INT_MIN);
  EXPECT_EQ(read_integer("-7"), -7);
}

}  // namespace
}  // namespace vx
