/*
 * Checks that VecNormalize scales its argument in place and returns the former length.
 */
#include "geom/vector.h"

#include <gtest/gtest.h>

using namespace vx;

TEST(Vector, NormalizeGivesUnitLength) {
  Vec v{3, 4, 0};
  EXPECT_DOUBLE_EQ(VecNormalize(v), 5.0);
  EXPECT_DOUBLE_EQ(v.x, 0.6);
  EXPECT_DOUBLE_EQ(v.y, 0.8);
}
