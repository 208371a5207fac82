#include "base/random.h"

#include <bit>
#include <memory>

namespace vx {

namespace {

using State = uint64_t[RandomGenerator::kWords];

// Skip counts of 64 blocks or fewer are cheaper as plain refills than as
// matrix products; the low bits of every skip are done that way too.
constexpr int kDirectBits = 6;
constexpr uint64_t kDirectBlocks = uint64_t{1} << kDirectBits;
// A 64-bit skip spans fewer than 2^60 refills.
constexpr int kLevels = 60;

// A bit matrix over GF(2), one state per column: column j is the image of
// the state that has only bit j set.
struct BitMatrix {
  uint64_t columns[RandomGenerator::kStateBits][RandomGenerator::kWords];
};

// v = m v: the XOR of the columns picked by the set bits of v.
void multiply(const BitMatrix& m, State& v) {
  State out = {};
  for (int w = 0; w < RandomGenerator::kWords; w++) {
    for (uint64_t bits = v[w]; bits != 0; bits &= bits - 1) {
      const uint64_t* column = m.columns[w * 64 + std::countr_zero(bits)];
      for (int k = 0; k < RandomGenerator::kWords; k++) out[k] ^= column[k];
    }
  }
  for (int k = 0; k < RandomGenerator::kWords; k++) v[k] = out[k];
}

}  // namespace

struct RandomGenerator::PowerTable {
  // powers[i] is the refill applied 2^i times.
  BitMatrix powers[kLevels];
};

// The refill matrix from the refill of each unit state, then squared level
// by level (column j of m^2 is m times column j of m).
const RandomGenerator::PowerTable& RandomGenerator::power_table() {
  static const std::unique_ptr<const PowerTable> table = [] {
    auto t = std::make_unique<PowerTable>();
    for (int j = 0; j < kStateBits; j++) {
      uint64_t* column = t->powers[0].columns[j];
      for (int k = 0; k < kWords; k++) column[k] = 0;
      column[j / 64] = uint64_t{1} << (j % 64);
      refill(t->powers[0].columns[j]);
    }
    for (int i = 1; i < kLevels; i++) {
      for (int j = 0; j < kStateBits; j++) {
        State& column = t->powers[i].columns[j];
        for (int k = 0; k < kWords; k++) column[k] = t->powers[i - 1].columns[j][k];
        multiply(t->powers[i - 1], column);
      }
    }
    return t;
  }();
  return *table;
}

// The read position is draws_ % 32, so the refills passed are the whole
// blocks in n plus one more when the remainder crosses a block end.
void RandomGenerator::skip(uint64_t n) {
  const uint64_t position = draws_ % kDrawsPerRefill;
  const uint64_t blocks = n / kDrawsPerRefill + (position + n % kDrawsPerRefill) / kDrawsPerRefill;
  draws_ += n;
  for (uint64_t k = blocks % kDirectBlocks; k > 0; k--) refill();
  if (blocks < kDirectBlocks) return;
  const PowerTable& table = power_table();
  for (int i = kDirectBits; i < kLevels; i++)
    if ((blocks >> i) & 1) multiply(table.powers[i], words_);
}

}  // namespace vx
