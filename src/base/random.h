// Base layer: owns the deterministic random generator; includes only
// standard headers and nothing from the layers above it.
#pragma once

#include <cstdint>

namespace vx {

// The renderer's one pseudo-random sequence as a value type: a fixed seed, a
// 66-byte state that is refilled every 32 draws, and a draw counter. The
// refill is linear over GF(2), which makes skip-ahead cheap, so each pixel
// (or thread) can start at its own draw index and still see the same
// numbers as one generator drawn in order. Copies continue independently
// from the same point. Drawing never allocates.
class RandomGenerator {
 public:
  // Bits of the state: 66 bytes, held little-endian in nine 64-bit words.
  static constexpr int kStateBits = 66 * 8;
  static constexpr int kWords = 9;
  // Numbers served by one refill (bytes 0..63, two per number).
  static constexpr int kDrawsPerRefill = 32;

  // The fresh state: seeded and refilled once, so the first draw returns the
  // word at bytes 0 and 1 of the refilled buffer (61496).
  constexpr RandomGenerator() { seed(); }

  // The next 16-bit number; refills the state after the last word of a block.
  uint16_t random16() {
    const uint32_t p = static_cast<uint32_t>(draws_) & (kDrawsPerRefill - 1);
    const uint16_t value = static_cast<uint16_t>(words_[p >> 2] >> ((p & 3) * 16));
    if ((++draws_ & (kDrawsPerRefill - 1)) == 0) refill();
    return value;
  }
  // random16() / 65535.0, in [0, 1].
  double random01() { return random16() / 65535.0; }

  // Advances as if n numbers had been drawn, in time logarithmic in n. The
  // first call builds a table of powers of the refill (about 2.3 MB, once per
  // process, thread-safe); later calls do not allocate.
  void skip(uint64_t n);

  // Numbers drawn or skipped since the fresh state (modulo 2^64).
  constexpr uint64_t draws() const { return draws_; }

  // Same state and same draw count: both generators continue identically.
  bool operator==(const RandomGenerator&) const = default;

 private:
  // The 66 bytes, byte k at bits 8 (k % 8) of word k / 8; word 8 holds
  // bytes 64 and 65 in its low 16 bits and is zero above them.
  uint64_t words_[kWords] = {};
  // The read position is draws_ % 32: the state is refilled as soon as a
  // block's last number is read.
  uint64_t draws_ = 0;

  // Fixed seed 7373, each 16-bit word the previous one times 18829 (the
  // low word, the same for a signed or an unsigned product), byte 65 cut to
  // its top bit, then one refill.
  constexpr void seed() {
    uint16_t s = 7373;
    for (int k = 0; k < 33; k++) {
      s = static_cast<uint16_t>(s * 18829u);
      words_[k / 4] |= static_cast<uint64_t>(s) << (16 * (k % 4));
    }
    words_[8] &= 0x80ff;
    refill();
  }

  // Byte k ^= byte k + 4 for k = 0..61 in increasing order, so byte k + 4
  // is read before it changes; then bytes 0..3, as one bit string moved
  // down by one bit (a byte's low bit carried into the top of the next
  // byte), are XORed into bytes 61..65.
  static constexpr void refill(uint64_t (&w)[kWords]) {
    for (int i = 0; i < 8; i++) w[i] ^= (w[i] >> 32) | (w[i + 1] << 32);
    const uint64_t x = w[0] & 0xffffffffu;
    const uint64_t t = ((x >> 1) & 0x7f7f7f7fu) | ((x << 15) & 0x8080808080u);
    w[7] ^= t << 40;
    w[8] ^= t >> 24;
  }
  constexpr void refill() { refill(words_); }

  // The refill as a 528 x 528 bit matrix, raised to the powers 2^i.
  struct PowerTable;
  static const PowerTable& power_table();
};

}  // namespace vx
