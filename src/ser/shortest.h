// The shortest decimal digits of a double that read back to it.
//
// `shortest_decimal(x)` for a positive finite x returns (digits, exponent) with
// x == digits * 10**exponent after round-to-nearest reading, where no integer
// with fewer digits would do, and among those of the same length the one
// nearest to x is taken (ties to even). These are the digits of Python's
// repr().
//
// The method computes the scaled value and its rounding interval's bounds
// exactly enough with one 64x128-bit multiply each by a 125-bit power of five
// (pow5_tables.h), then strips decimal digits while the bounds still differ.
// Fixed-size integer arithmetic only: no allocation, no interpreter calls.
#pragma once

#include <cstdint>

#include "ser/pow5_tables.h"

namespace tamsel {

struct ShortestDecimal {
  uint64_t digits;  // 1 to 17 decimal digits, the last not zero
  int exponent;     // of the last digit
};

namespace detail {

// Bit length of 5**e, for 0 <= e <= 3528.
inline int pow5_bits(int e) noexcept {
  return static_cast<int>(((e * 1217359u) >> 19) + 1);
}
// floor(log10(2**e)) and floor(log10(5**e)), for 0 <= e <= 1650 and 2620.
inline int log10_pow2(int e) noexcept {
  return static_cast<int>((e * 78913u) >> 18);
}
inline int log10_pow5(int e) noexcept {
  return static_cast<int>((e * 732923u) >> 20);
}

inline bool multiple_of_pow5(uint64_t value, int p) noexcept {
  int count = 0;
  while (value % 5 == 0) {
    value /= 5;
    ++count;
  }
  return count >= p;
}

inline bool multiple_of_pow2(uint64_t value, int p) noexcept {
  return (value & ((uint64_t{1} << p) - 1)) == 0;
}

// (m * mul) >> j for a 55-bit m, a 125-bit mul and j >= 64.
inline uint64_t mul_shift(uint64_t m, const uint64_t* mul, int j) noexcept {
  const unsigned __int128 low = static_cast<unsigned __int128>(m) * mul[0];
  const unsigned __int128 high = static_cast<unsigned __int128>(m) * mul[1];
  return static_cast<uint64_t>(((low >> 64) + high) >> (j - 64));
}

}  // namespace detail

inline ShortestDecimal shortest_decimal(uint64_t bits) noexcept {
  using namespace detail;
  const uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  const int biased_exponent = static_cast<int>((bits >> 52) & 0x7FF);
  // x = m2 * 2**e2, with two extra bits so that the interval's bounds, at
  // m2 +- 1/2 (or -1/4 below a power of two), are integers too.
  int e2;
  uint64_t m2;
  if (biased_exponent == 0) {
    e2 = 1 - 1023 - 52 - 2;
    m2 = mantissa;
  } else {
    e2 = biased_exponent - 1023 - 52 - 2;
    m2 = (uint64_t{1} << 52) | mantissa;
  }
  // An even mantissa means the bounds themselves read back to x.
  const bool accept_bounds = (m2 & 1) == 0;
  const uint64_t mv = 4 * m2;
  // The lower gap is half as wide just above a power of two.
  const uint32_t mm_shift = mantissa != 0 || biased_exponent <= 1;

  // vr, vp, vm: x and its upper and lower bound, scaled by 10**-e10.
  uint64_t vr, vp, vm;
  int e10;
  bool vm_trailing_zeros = false, vr_trailing_zeros = false;
  if (e2 >= 0) {
    const int q = log10_pow2(e2) - (e2 > 3);
    e10 = q;
    const int k = kPow5InvBits + pow5_bits(q) - 1;
    const int i = -e2 + q + k;
    vr = mul_shift(4 * m2, kPow5Inv[q], i);
    vp = mul_shift(4 * m2 + 2, kPow5Inv[q], i);
    vm = mul_shift(4 * m2 - 1 - mm_shift, kPow5Inv[q], i);
    if (q <= 21) {
      // Only here can the scaled values be exact, when 5**q divides them.
      if (mv % 5 == 0) {
        vr_trailing_zeros = multiple_of_pow5(mv, q);
      } else if (accept_bounds) {
        vm_trailing_zeros = multiple_of_pow5(mv - 1 - mm_shift, q);
      } else {
        vp -= multiple_of_pow5(mv + 2, q);
      }
    }
  } else {
    const int q = log10_pow5(-e2) - (-e2 > 1);
    e10 = q + e2;
    const int i = -e2 - q;
    const int k = pow5_bits(i) - kPow5Bits;
    const int j = q - k;
    vr = mul_shift(4 * m2, kPow5[i], j);
    vp = mul_shift(4 * m2 + 2, kPow5[i], j);
    vm = mul_shift(4 * m2 - 1 - mm_shift, kPow5[i], j);
    if (q <= 1) {
      // mv has at least q trailing zero bits: all three are exact.
      vr_trailing_zeros = true;
      if (accept_bounds) {
        vm_trailing_zeros = mm_shift == 1;
      } else {
        --vp;
      }
    } else if (q < 63) {
      vr_trailing_zeros = multiple_of_pow2(mv, q);
    }
  }

  // Strip digits while the bounds still differ in what remains.
  int removed = 0;
  uint8_t last_removed = 0;
  uint64_t output;
  if (vm_trailing_zeros || vr_trailing_zeros) [[unlikely]] {
    for (;;) {
      const uint64_t vp10 = vp / 10, vm10 = vm / 10;
      if (vp10 <= vm10) break;
      const uint64_t vr10 = vr / 10;
      vm_trailing_zeros &= vm - vm10 * 10 == 0;
      vr_trailing_zeros &= last_removed == 0;
      last_removed = static_cast<uint8_t>(vr - vr10 * 10);
      vr = vr10;
      vp = vp10;
      vm = vm10;
      ++removed;
    }
    if (vm_trailing_zeros) {
      for (;;) {
        const uint64_t vm10 = vm / 10;
        if (vm - vm10 * 10 != 0) break;
        const uint64_t vr10 = vr / 10;
        vr_trailing_zeros &= last_removed == 0;
        last_removed = static_cast<uint8_t>(vr - vr10 * 10);
        vr = vr10;
        vp /= 10;
        vm = vm10;
        ++removed;
      }
    }
    // An exact tie rounds to even.
    if (vr_trailing_zeros && last_removed == 5 && vr % 2 == 0) last_removed = 4;
    output = vr + ((vr == vm && (!accept_bounds || !vm_trailing_zeros)) || last_removed >= 5);
  } else {
    // Only the most significant removed digit decides the rounding here, so
    // digits may go four at a time: the loop would remove each of them too.
    bool round_up = false;
    for (;;) {
      const uint64_t vp4 = vp / 10000, vm4 = vm / 10000;
      if (vp4 <= vm4) break;
      const uint64_t vr4 = vr / 10000;
      round_up = vr - vr4 * 10000 >= 5000;
      vr = vr4;
      vp = vp4;
      vm = vm4;
      removed += 4;
    }
    const uint64_t vp100 = vp / 100, vm100 = vm / 100;
    if (vp100 > vm100) {
      const uint64_t vr100 = vr / 100;
      round_up = vr - vr100 * 100 >= 50;
      vr = vr100;
      vp = vp100;
      vm = vm100;
      removed += 2;
    }
    for (;;) {
      const uint64_t vp10 = vp / 10, vm10 = vm / 10;
      if (vp10 <= vm10) break;
      const uint64_t vr10 = vr / 10;
      round_up = vr - vr10 * 10 >= 5;
      vr = vr10;
      vp = vp10;
      vm = vm10;
      ++removed;
    }
    output = vr + (vr == vm || round_up);
  }
  return {output, e10 + removed};
}

}  // namespace tamsel
