// The shortest decimal digits of a double that read back to it.
//
// `shortest_decimal(x)` for a positive finite x returns (digits, exponent) with
// x == digits * 10**exponent after round-to-nearest reading, where no integer
// with fewer digits would do, and among those of the same length the one
// nearest to x is taken (ties to even). These are the digits of Python's
// repr(); see ShortestDecimal for trailing zeros. Fixed-size integer
// arithmetic only: no allocation, no interpreter calls.
//
// The method. x = f * 2**e reads back from every number in its rounding
// interval, x -+ 2**(e-1) (closed when f is even; only a quarter of 2**e wide
// below a power of two, see shortest_of_power_of_two). Scaled by 10**k with
// k = 2 - floor(e * log10(2)), the interval is delta = 2**e * 10**k wide,
// 100 <= delta < 1000: so it holds at most one multiple of 1000 and at least
// one of 100. If a multiple of 1000 is inside, it is the answer (after its
// trailing zeros go); else the answer is the multiple of 100 nearest to the
// scaled x. The scaled upper end z comes from one 64x128-bit multiply by the
// 128-bit power of ten of pow10_table.h, and delta from that power's top bits;
// the only other multiply, for the parity of the scaled lower end or centre,
// is needed in about one case in seventy, when the integer parts cannot
// decide. tools/gen_pow10_table.py proves that the 128 bits give the exact
// integer parts and the exact "is an integer" answers used here.
#pragma once

#include <bit>
#include <cstdint>

#include "ser/pow10_table.h"

namespace tamsel {

struct ShortestDecimal {
  uint64_t digits;  // 1 to 17 decimal digits
  int exponent;     // of the last digit
  // How many digits, when known at once and the last is not 0. Else 0: then
  // `digits` may end in zeros, which are no part of the answer (the formatter
  // counts the digits and finds the zeros among the ASCII digits it makes
  // anyway; stripping them here took up to five multiplies).
  int length = 0;
};

namespace detail {

// floor(e * log10(2)), floor(k * log2(10)) and floor(e * log10(2) - log10(4/3))
// by fixed-point multiplication; tools/gen_pow10_table.py checks them for
// |e| < 1100 and |k| < 400 (arithmetic right shifts of negative products).
constexpr int floor_log10_pow2(int e) noexcept {
  return (e * 315653) >> 20;
}
constexpr int floor_log2_pow10(int k) noexcept {
  return (k * 1741647) >> 19;
}
inline int floor_log10_three_quarters_pow2(int e) noexcept {
  return (e * 631305 - 261663) >> 21;
}

// Whether 10**n divides v; if so, q = v / 10**n. With m the inverse of 5**n
// modulo 2**64, v * m is v / 5**n when 5**n divides v, at most
// (2**64 - 1) / 5**n; else it is larger. Rotating right by n moves any of the
// low n bits, set unless 2**n divides v too, to the top.
template <int n>
inline bool divisible_by_pow10(uint64_t v, uint64_t& q) noexcept {
  constexpr uint64_t kInverse5 = 0xcccccccccccccccdu;  // 5 * this == 1 mod 2**64
  uint64_t inverse = 1, pow10 = 1;
  for (int i = 0; i < n; ++i) {
    inverse *= kInverse5;
    pow10 *= 10;
  }
  q = std::rotr(v * inverse, n);
  return q <= ~uint64_t{0} / pow10;
}

// d with the trailing zeros of d.digits (not zero, below 10**17) removed.
inline ShortestDecimal remove_trailing_zeros(ShortestDecimal d) noexcept {
  uint64_t q;
  if (!divisible_by_pow10<1>(d.digits, q)) [[likely]] {
    return d;
  }
  // At most 15 more after the first.
  d.digits = q;
  ++d.exponent;
  if (divisible_by_pow10<8>(d.digits, q)) {
    d.digits = q;
    d.exponent += 8;
  }
  if (divisible_by_pow10<4>(d.digits, q)) {
    d.digits = q;
    d.exponent += 4;
  }
  if (divisible_by_pow10<2>(d.digits, q)) {
    d.digits = q;
    d.exponent += 2;
  }
  if (divisible_by_pow10<1>(d.digits, q)) {
    d.digits = q;
    d.exponent += 1;
  }
  return d;
}

// t * 2**(e-1) * 10**k for t <= 2**54 is t * p / 2**(128 - beta), with p the
// table's 128 bits of 10**k and beta = e + floor(k * log2(10)) in [6, 9]. p
// may be a little too large; the generator shows that the excess never
// carries into the integer part, and that the 64 bits below the point are
// zero exactly for integers wherever integers can occur (integer_possible).

struct ScaledValue {
  uint64_t integer;
  uint64_t fraction;  // its top 64 bits
};

// For u = t << beta (below 2**64): the upper 128 bits of the 192-bit u * p.
inline ScaledValue scaled_value(uint64_t u, const Pow10Bits& p) noexcept {
  // The sum in 64-bit halves with its carry: as one 128-bit sum the compiler
  // took it through memory.
  using u128 = unsigned __int128;
  const u128 high = static_cast<u128>(u) * p.high;
  const auto below = static_cast<uint64_t>((static_cast<u128>(u) * p.low) >> 64);
  const uint64_t fraction = static_cast<uint64_t>(high) + below;
  return {static_cast<uint64_t>(high >> 64) + (fraction < below), fraction};
}

struct ScaledParity {
  bool odd;      // of the integer part
  bool integer;  // the fraction is zero
};

// The same value from the low 128 bits of t * p, which hold the integer
// part's last bit (bit 128 - beta) and the 64 bits of fraction below it.
inline ScaledParity scaled_parity(uint64_t t, const Pow10Bits& p, int beta) noexcept {
  using u128 = unsigned __int128;
  const u128 low_product = static_cast<u128>(t) * p.low;
  const uint64_t high = static_cast<uint64_t>(low_product >> 64) + t * p.high;
  const uint64_t low = static_cast<uint64_t>(low_product);
  return {((high >> (64 - beta)) & 1) != 0, ((high << beta) | (low >> (64 - beta))) == 0};
}

// Outside these exponents no scaled end or centre is an integer, whatever
// the 64 bits below the point say (for e in [668, 670] some t <= 2**54 leave
// them all zero).
inline bool integer_possible(int e) noexcept {
  return static_cast<unsigned>(e - kScaledIntegerMinE) <=
         static_cast<unsigned>(kScaledIntegerMaxE - kScaledIntegerMinE);
}

// x = 2**52 * 2**e for e >= -1073: the interval is [x - 2**(e-2), x + 2**(e-1)],
// closed. Scaled by 10**k with k = -floor(log10(3/4 * 2**e)) it is 1.5 * w
// wide, w = 2**(e-1) * 10**k, in [1, 10): it holds at most one multiple of 10
// and at least one integer. Rare (2045 doubles), so computed from the top 64
// bits h of 10**k alone, w = h * 2**(beta - 64) with beta in [0, 3]; the C++
// tests check every one of them.
[[gnu::noinline]] inline ShortestDecimal shortest_of_power_of_two(int e) noexcept {
  using u128 = unsigned __int128;
  const int k = -floor_log10_three_quarters_pow2(e);
  const uint64_t h = kPow10[k - kPow10MinK].high;
  const int beta = e + floor_log2_pow10(k);
  // The upper end (2**53 + 1) * w and the lower end (2**54 - 1) * w / 2, an
  // integer only for e of 2 and 3 (2**54 - 1 is odd and prime to 5), where h
  // is exact.
  const uint64_t upper = static_cast<uint64_t>((((u128{1} << 53) + 1) * h) >> (64 - beta));
  uint64_t lower = static_cast<uint64_t>((((u128{1} << 54) - 1) * h) >> (65 - beta));
  if (!(k >= 0 && e + k >= 2)) ++lower;
  const uint64_t tens = upper / 10;
  if (tens * 10 >= lower) return remove_trailing_zeros({tens, 1 - k});
  // The integer nearest to the centre 2**53 * w = h * 2**(beta - 11), a
  // half-integer only when 2**(52 + e) * 10**k is: k >= 0 and 53 + e + k == 0
  // (e = -77); the tie goes to the even one.
  uint64_t nearest = ((h >> (10 - beta)) + 1) >> 1;
  if (k >= 0 && 53 + e + k == 0 && (nearest & 1) != 0) --nearest;
  // The interval reaches only w / 2 below the centre: when the nearest lies
  // below it, the next one up is the nearest inside.
  if (nearest < lower) ++nearest;
  return {nearest, -k};
}

// The decimal exponent of the scaling: k = 2 - floor(e * log10(2)).
constexpr int scaling_exponent(int e) noexcept {
  return 2 - floor_log10_pow2(e);
}

// What shortest_decimal's scaling takes from the binary exponent alone, for
// each biased exponent (0, the subnormals', scales as 1 does): k, beta,
// floor(delta) and the 128 bits of 10**k, made at compile time, so that a
// number costs one load instead of two multiplies and a variable shift, and
// its product waits on one load, not on a second indexed by the first (48 kB
// where 16 kB and kPow10's 10 kB were; a document's floats touch few entries).
struct Scaling {
  Pow10Bits power;
  int16_t k;
  uint8_t beta;
  uint32_t delta_floor;
};

struct ScalingTable {
  Scaling by_biased_exponent[2048];
  constexpr ScalingTable() : by_biased_exponent() {
    for (int biased = 0; biased < 2048; ++biased) {
      const int e = (biased == 0 ? 1 : biased) - 1075;
      const int k = scaling_exponent(e);
      const int beta = e + floor_log2_pow10(k);
      by_biased_exponent[biased] = {
          kPow10[k - kPow10MinK], static_cast<int16_t>(k), static_cast<uint8_t>(beta),
          static_cast<uint32_t>(kPow10[k - kPow10MinK].high >> (63 - beta))};
    }
  }
};
inline constexpr ScalingTable kScalingTable{};

// What shortest_decimal leaves open, about one double in seventy: for
// x = f * 2**e with the interval's upper end z and width delta scaled by
// 10**k, floor(z) = s * 1000 + r and floor(delta) = delta_floor, when
//   r < delta_floor, r == 0, f odd and the top fraction bits of z are zero
//     (z may be an integer, s * 1000 itself, which the open interval excludes),
//   r == delta_floor (s * 1000 may be the lower end or just below it), or
//   r > delta_floor and 100 divides dist below (the centre is too near a
//     midpoint between multiples of 100 for the integer parts to tell).
[[gnu::noinline]] inline ShortestDecimal shortest_near_boundary(uint64_t f, int e, uint64_t s,
                                                                uint32_t r,
                                                                uint32_t delta_floor) noexcept {
  const int k = scaling_exponent(e);
  const Pow10Bits& p = kPow10[k - kPow10MinK];
  const int beta = e + floor_log2_pow10(k);
  const bool closed = (f & 1) == 0;
  if (r < delta_floor) {
    // z is an integer: the multiple below is more than delta below it.
    if (!integer_possible(e)) return remove_trailing_zeros({s, 3 - k});
    --s;
    r = 1000;
  } else if (r == delta_floor) {
    // s * 1000 = floor(z) - floor(delta) is floor(x) or floor(x) + 1 for the
    // lower end x = z - delta; even, so x's parity tells which.
    const ScaledParity x = scaled_parity(2 * f - 1, p, beta);
    if (x.odd || (x.integer && closed && integer_possible(e))) {
      return remove_trailing_zeros({s, 3 - k});
    }
  }
  const uint32_t dist = r - delta_floor / 2 + 50;
  const uint32_t hundreds = dist / 100;
  uint64_t digits = s * 10 + hundreds;
  if (dist == hundreds * 100) {
    // D is in (dist - 1, dist + 1) (see shortest_decimal): the centre y
    // against the even M = s * 1000 + dist - 50 decides. floor(y) is M - 1
    // (y below M) or M (y is M, a tie, or above).
    const ScaledParity y = scaled_parity(2 * f, p, beta);
    if (y.odd) {
      --digits;
    } else if (y.integer && integer_possible(e) && (digits & 1) != 0) {
      --digits;
    }
  }
  return {digits, 2 - k};
}

}  // namespace detail

inline ShortestDecimal shortest_decimal(uint64_t bits) noexcept {
  using namespace detail;
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  const uint32_t biased_exponent = static_cast<uint32_t>(bits >> 52);
  uint64_t f;
  int e;
  if (biased_exponent != 0) [[likely]] {
    f = fraction | (uint64_t{1} << 52);
    e = static_cast<int>(biased_exponent) - 1075;
    // An integer below 2**53 has an interval at most 1 wide (open when it is
    // odd), with no other integer inside: its own digits are the shortest.
    // Its fraction bits past the binary point are all zero.
    const uint32_t integer_bits = biased_exponent - 1023;
    if (integer_bits <= 52 && ((bits << 12) << integer_bits) == 0) {
      return {f >> (52 - integer_bits), 0};  // counted and trimmed by the formatter
    }
    if (fraction == 0 && biased_exponent > 1) [[unlikely]] {
      return shortest_of_power_of_two(e);
    }
  } else {
    f = fraction;
    e = 1 - 1075;
  }

  const Scaling& scaling = kScalingTable.by_biased_exponent[biased_exponent];
  const int k = scaling.k;
  // In units of 10**-k: z the interval's upper end, delta its width.
  const ScaledValue z = scaled_value((2 * f + 1) << scaling.beta, scaling.power);
  const uint32_t delta_floor = scaling.delta_floor;

  // s * 1000, the multiple of 1000 at or below z, is z - r - frac(z).
  const uint64_t s = z.integer / 1000;
  const uint32_t r = static_cast<uint32_t>(z.integer - s * 1000);
  // Then z - s * 1000 < delta: inside, unless it is z itself, excluded.
  const bool multiple_inside = r < delta_floor && (r != 0 || (f & 1) == 0 || z.fraction != 0);
  // Else, when r > delta_floor, s * 1000 lies below the lower end x = z -
  // delta, and the multiple above it beyond z: no multiple of 1000 inside.
  // The answer is the multiple of 100 nearest to the centre y = z - delta / 2,
  // which lies inside (delta / 2 >= 50, equal only at e = 0 where y is a
  // multiple of 100). With D = y - s * 1000 + 50 it is s * 10 + floor(D /
  // 100), and dist = r - floor(delta / 2) + 50 is within 1 of D (it drops
  // frac(z) - frac(delta / 2)). So unless 100 divides dist, D / 100 has the
  // same integer part and is no integer (no tie). It is no multiple of 1000,
  // which would be inside: no trailing zero.
  // The same from z at once: s * 10 + floor(dist / 100) is floor((s * 1000 +
  // dist) / 100), one division that need not wait for s and r.
  const uint64_t centre = z.integer - delta_floor / 2 + 50;  // z >= delta / 2: no wrap
  const uint64_t nearest = centre / 100;
  const bool nearest_clear = r > delta_floor && centre != nearest * 100;
  if (!multiple_inside && !nearest_clear) [[unlikely]] {
    return shortest_near_boundary(f, e, s, r, delta_floor);
  }
  // One return for both cases. A normal x scales to z in [2**52 * 100,
  // 2**53 * 1000), so s has 15 or 16 digits. In the first case they may end
  // in zeros, which the formatter drops: short decimals such as 0.1 or 2.5
  // give s = 1000000000000000 or 2500000000000000.
  uint64_t q;
  const bool counted = biased_exponent != 0 && !(multiple_inside && divisible_by_pow10<1>(s, q));
  // (s >= 10**15 by the sign of a difference: as a comparison the compiler
  // branched on it, which mispredicted on canada's coordinates.)
  const int length = 15 + static_cast<int>((999999999999999ull - s) >> 63) + !multiple_inside;
  return {multiple_inside ? s : nearest, 3 - k - !multiple_inside, counted ? length : 0};
}

}  // namespace tamsel
