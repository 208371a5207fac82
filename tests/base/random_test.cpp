/*
 * Checks that RandomGenerator produces one fixed sequence of 16-bit numbers and that skip(n) ends
 * in the same state as drawing n numbers. Two builders reach a position in the two ways, one by
 * drawing and one by skipping, and a shared comparison then demands equal counts, equal state and
 * equal numbers afterwards. Numbers come in blocks of 32, so many of the positions are chosen to
 * fall on, just before or just after a block end. Positions too far along to draw one by one are
 * checked against stored values or against other ways of splitting the same skip.
 */
#include "base/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace vx {
namespace {

// The first 320 numbers of the fixed sequence, ten refills of 32 (one block
// per paragraph).
constexpr uint16_t kFirstNumbers[320] = {
    61496, 14152, 38952, 22072, 32152, 48456, 16232, 1688, 56568, 27720, 33512,
    46968, 31128, 13256, 5288, 54168, 47672, 17352, 1576, 59448, 3224, 7624,
    49640, 34712, 14712, 19912, 10088, 7928, 49048, 9800, 1192, 3893,

    26640, 24944, 58800, 60272, 17136, 48080, 58256, 27344, 24080, 56112, 64368,
    33968, 27952, 57424, 44688, 36944, 48144, 44016, 2736, 62960, 52592, 39504,
    63632, 51792, 7696, 21296, 39152, 14512, 47920, 10621, 3290, 14081,

    36256, 35328, 42816, 20640, 41312, 53504, 48512, 45536, 42336, 24448, 38464,
    25824, 50080, 28672, 4736, 15264, 46752, 24064, 51136, 28576, 13792, 20480,
    59008, 39264, 34528, 27520, 9152, 4557, 47082, 7804, 56472, 46919,

    10976, 55968, 1568, 33184, 7392, 24800, 6368, 61024, 13088, 15200, 21984,
    5344, 53536, 19360, 42016, 26016, 29024, 12704, 61984, 16288, 54112, 51552,
    24672, 62176, 42272, 31309, 37930, 4017, 27506, 43323, 11423, 59218,

    11456, 23296, 6848, 57664, 1024, 36480, 11200, 54528, 26304, 12160, 33984,
    24384, 29952, 11776, 54592, 21504, 33600, 3584, 8512, 63168, 45824, 15232,
    50496, 34989, 12554, 30204, 65368, 42634, 18413, 20073, 52469, 59204,

    13824, 47680, 7872, 28608, 12224, 23424, 19712, 64128, 57856, 28864, 61888,
    28992, 41024, 31232, 22016, 23040, 41472, 63680, 37440, 52544, 30272, 45869,
    62538, 64849, 52818, 54134, 47285, 59619, 35608, 43309, 52402, 51039,

    10432, 54656, 12544, 13376, 25280, 41216, 44800, 35392, 5056, 384, 20864,
    2880, 63040, 8192, 62464, 41664, 12352, 13696, 58368, 32365, 33290, 20092,
    14872, 11815, 30439, 15253, 13229, 16846, 18346, 28274, 44200, 34635,

    6592, 57792, 21440, 38208, 52672, 11072, 48320, 35776, 16960, 2752, 42944,
    11072, 576, 33472, 50240, 38720, 54336, 19437, 26122, 12305, 47122, 24667,
    19711, 5554, 17738, 31323, 29703, 12220, 60162, 59705, 19672, 26439,

    18944, 29824, 40448, 48640, 28928, 41088, 65152, 33024, 58752, 8576, 42368,
    43392, 50688, 5504, 4096, 56493, 45642, 31740, 56856, 20554, 62701, 30185,
    2485, 28649, 12621, 21991, 40709, 50821, 42970, 36478, 19672, 10082,

    54272, 51840, 61184, 7808, 36736, 8576, 6912, 41088, 16384, 34816, 25472,
    48128, 54784, 51501, 41546, 42833, 27730, 11190, 10997, 9635, 64856, 6656,
    14584, 14862, 44616, 37730, 14559, 18683, 60162, 43292, 19682, 26376,
};

// Numbers further along the sequence: the four drawn from each draw index.
struct FarNumbers {
  // Counts the numbers already taken, so numbers[0] is the one with zero-based index at, in line
  // with the indexing of kFirstNumbers.
  uint64_t at;
  uint16_t numbers[4];
};
// 1000000 and 100000000 are multiples of 32 and land on a block start, while 10000007 lands seven
// numbers into a block. Both kinds of landing are therefore covered.
constexpr FarNumbers kFarNumbers[] = {
    {1000000, {47236, 2111, 54662, 32996}},
    {10000007, {19984, 6174, 60832, 11793}},
    {100000000, {53413, 11190, 57431, 9462}},
};

// Serves as the reference for skip, since it uses nothing but single draws. Its cost grows with n,
// so it suits counts around a million and not the far larger ones below.
RandomGenerator Drawn(uint64_t n) {
  RandomGenerator g;
  for (uint64_t i = 0; i < n; i++) g.random16();
  return g;
}

// Reaches position n from the fresh state by one jump, for comparison with Drawn or with a jump
// made in parts.
RandomGenerator Skipped(uint64_t n) {
  RandomGenerator g;
  g.skip(n);
  return g;
}

// Equal state, equal count, and the same numbers next (through a refill).
void ExpectSameFuture(RandomGenerator a, RandomGenerator b) {
  // Both generators are taken by value, so the draws below do not advance the caller's objects,
  // and a test can go on using them.
  EXPECT_EQ(a.draws(), b.draws());
  EXPECT_TRUE(a == b);
  // Forty draws are more than one block of 32, so at least one refill happens wherever in a block
  // the two start.
  for (int i = 0; i < 40; i++) {
    // The failing draw is already included in a.draws(), so subtracting 1 prints the count before
    // it. A failed ASSERT leaves only this helper, and the calling test carries on.
    ASSERT_EQ(a.random16(), b.random16()) << "number " << i << " after " << a.draws() - 1;
  }
}

TEST(RandomGenerator, FreshStateGivesTheFixedSequence) {
  RandomGenerator g;
  EXPECT_EQ(g.draws(), 0u);
  for (int i = 0; i < 320; i++) ASSERT_EQ(g.random16(), kFirstNumbers[i]) << "number " << i;
  EXPECT_EQ(g.draws(), 320u);
}

TEST(RandomGenerator, SkipReachesTheNumbersFarAlong) {
  for (const FarNumbers& far : kFarNumbers) {
    RandomGenerator g;
    g.skip(far.at);
    EXPECT_EQ(g.draws(), far.at);
    // The first number must be the one straight after the jump. Reading on shows that the position
    // inside the block is right too, not just the block itself.
    for (uint16_t want : far.numbers) EXPECT_EQ(g.random16(), want) << "from " << far.at;
  }
}

TEST(RandomGenerator, Random01IsTheNextNumberOver65535) {
  // The two generators advance in step, one giving the integers from which the other's fractions
  // are predicted.
  RandomGenerator numbers, fractions;
  double low = 1, high = 0;
  for (int i = 0; i < 100000; i++) {
    const double r = fractions.random01();
    ASSERT_EQ(r, numbers.random16() / 65535.0);
    low = std::min(low, r);
    high = std::max(high, r);
  }
  EXPECT_GE(low, 0.0);
  // Both ends belong to the range: the number 65535 gives exactly 1.0, so callers must not assume
  // a result below 1.
  EXPECT_LE(high, 1.0);
  // One fraction costs one draw, which matters to anyone who mixes random01 with skip.
  EXPECT_EQ(fractions.draws(), 100000u);
}

TEST(RandomGenerator, SkipEqualsDrawing) {
  // Skips from the fresh state, from inside a block and from block ends,
  // with counts inside one block, across one, and over many.
  const uint64_t starts[] = {0, 1, 5, 31, 32, 33, 100};
  // The products give 2016, 2048 and 2081 numbers, that is 63 blocks, 64 blocks and 65 blocks plus
  // one. Together with the starts above they also begin and end in the middle of blocks.
  const uint64_t counts[] = {0, 1, 31, 32, 33, 1000, 63 * 32, 64 * 32, 65 * 32 + 1, 1000000};
  for (uint64_t start : starts) {
    for (uint64_t n : counts) {
      SCOPED_TRACE(testing::Message() << "skip " << n << " after " << start << " draws");
      RandomGenerator skipped = Drawn(start);
      skipped.skip(n);
      // The reference draws the whole distance from a fresh state. For start 5 and count 1000 it
      // makes 1005 single draws.
      ExpectSameFuture(skipped, Drawn(start + n));
    }
  }
}

TEST(RandomGenerator, LargeSkipsAgreeAlongDifferentPaths) {
  // The second count, 2^40 + 5, is far too large to draw one by one, so correctness is judged by
  // whether different routes to it agree.
  const uint64_t counts[] = {1000000007ull, (uint64_t{1} << 40) + 5};
  for (uint64_t n : counts) {
    SCOPED_TRACE(testing::Message() << "skip " << n);
    const RandomGenerator once = Skipped(n);
    EXPECT_EQ(once.draws(), n);
    // Several skips that add up to n, none a multiple of the block size.
    RandomGenerator parts;
    parts.skip(n / 3);
    parts.skip(17);
    parts.skip(n / 3 + 1);
    // The subtracted 18 is 17 + 1 from the two middle skips. For n = 1000000007 the parts are
    // 333333335, 17, 333333336 and 333333319, which sum to n.
    parts.skip(n - 2 * (n / 3) - 18);
    ExpectSameFuture(once, parts);
    // A skip short of n, then the rest drawn one by one.
    RandomGenerator drawn = Skipped(n - 100);
    for (int i = 0; i < 100; i++) drawn.random16();
    ExpectSameFuture(once, drawn);
    // Real draws first, then the skip of what remains.
    RandomGenerator after = Drawn(45);
    // After 45 draws the generator is 13 numbers into its second block, so this skip must first
    // account for the rest of that block.
    after.skip(n - 45);
    ExpectSameFuture(once, after);
  }
}

TEST(RandomGenerator, DifferentCountsGiveDifferentStates) {
  EXPECT_TRUE(RandomGenerator() == RandomGenerator());
  EXPECT_FALSE(Drawn(1) == RandomGenerator());
  // Neighbouring positions must compare unequal even though the states lie a million numbers
  // along.
  EXPECT_FALSE(Skipped(1000000) == Skipped(1000001));
  // Same position in the block, different block.
  EXPECT_FALSE(Skipped(1000000) == Skipped(1000032));
}

TEST(RandomGenerator, CopyContinuesIdenticallyAndIndependently) {
  // Position 45 is inside a block, so the copy has to carry the block's remaining numbers as well
  // as the state that makes the next one.
  RandomGenerator original = Drawn(45);
  RandomGenerator copy = original;
  ExpectSameFuture(original, copy);
  // Drawing from the copy leaves the original where it was.
  const RandomGenerator before = original;
  const uint16_t first = copy.random16();
  // If the copy shared storage with the original, this long skip would change it and both checks
  // below would fail.
  copy.skip(5000);
  EXPECT_TRUE(original == before);
  EXPECT_EQ(original.random16(), first);
}

TEST(RandomGenerator, ThreadsSkippingAtOnceAgreeWithOneThread) {
  const uint64_t base = 123456789;
  // The vector gets its full size before the threads start. Each thread writes one element of its
  // own, so no lock is needed and nothing is reallocated.
  std::vector<uint16_t> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    // t is captured by value because the loop changes it while earlier threads may still be
    // running.
    threads.emplace_back([&got, base, t] {
      RandomGenerator g;
      g.skip(base * (t + 1));
      got[t] = g.random16();
    });
  }
  // The results may be read only after the joins, which also order the threads' writes before the
  // checks below.
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; t++) EXPECT_EQ(got[t], Skipped(base * (t + 1)).random16()) << t;
}

}  // namespace
}  // namespace vx
