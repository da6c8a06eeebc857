// The fast path of the decoder's float conversion: a grammar-valid number text
// with at most 19 significant digits becomes the correctly rounded double
// (round to nearest, ties to even) in a few dozen instructions.
//
// `decimal_to_double(text, length, integer_end, fraction_end, w, out)` returns
// false when it cannot decide cheaply: more than 19 significant digits, a
// decimal exponent outside [-342, 308], a result that overflows or underflows
// to zero, or one of the rare products whose truncation leaves the rounding
// open. The caller then takes the general conversion, which gives the same
// double wherever both succeed.
//
// Two methods, both exact where they answer:
//  - w * 10**q or w / 10**-q in double arithmetic when w < 2**53 and
//    |q| <= 22: both operands are exact doubles, so the one rounding of the
//    operation is the correct one.
//  - Otherwise w (normalised to 64 bits) times a 128-bit approximation of
//    5**q (pow5_128.h), whose high bits are the double's mantissa plus a
//    rounding bit; the error bound of the approximation guarantees those bits
//    unless the product sits right at a rounding boundary, which is checked.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "de/pow5_128.h"

namespace tamsel {

namespace decimal_detail {

inline uint64_t load_word(const uint8_t* p) noexcept {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// The value of eight ASCII digits in a word, the first in memory the most
// significant: pairs, then quads, then the whole, one multiply per step on
// all lanes.
inline uint64_t eight_digits_value(uint64_t v) noexcept {
  v = (v & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;
  v = (v & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
  return (v & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32;
}

inline constexpr uint64_t kPow10[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

struct Product {
  uint64_t high, low;
};

inline Product multiply(uint64_t a, uint64_t b) noexcept {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return {static_cast<uint64_t>(r >> 64), static_cast<uint64_t>(r)};
}

// The top bits of w * 10**q for 0 < w < 2**64 and q in the table's range: w
// normalised to 64 bits times the 128-bit 5**q. `mantissa` holds the
// double's 53 bits and one more to round by; `power2` is the biased exponent
// of its leading bit.
struct TruncatedProduct {
  Product product;
  uint64_t mantissa;
  int shift;  // of the mantissa within product.high
  int power2;
};

inline TruncatedProduct truncated_product(uint64_t w, int q) noexcept {
  using pow5_128::kPow5;
  const int lz = std::countl_zero(w);
  w <<= lz;
  const size_t index = 2 * static_cast<size_t>(q - pow5_128::kPow5MinQ);
  // 55 bits are needed (52 stored, the hidden bit, one to round, one for the
  // product's possible leading zero); only when the bits below them are all
  // ones can the second half of the power change them.
  constexpr uint64_t kBelow = 0xFFFFFFFFFFFFFFFFull >> 55;
  Product product = multiply(w, kPow5[index]);
  if ((product.high & kBelow) == kBelow) [[unlikely]] {
    const Product second = multiply(w, kPow5[index + 1]);
    product.low += second.high;
    if (second.high > product.low) ++product.high;
  }
  const int upper = static_cast<int>(product.high >> 63);
  const int shift = upper + 64 - 52 - 3;
  // floor(log2(10**q)) + 63, plus the normalisation shifts, biased.
  const int power2 = (((152170 + 65536) * q) >> 16) + 63 + upper - lz + 1023;
  return {product, product.high >> shift, shift, power2};
}

// The mantissa rounded to its 53 bits, to nearest. Exactly halfway between
// two doubles is possible only for small |q| (`tie_possible`); such a
// product is exact, and the tie goes to the even mantissa. The result lies
// in [2**52, 2**53]: 2**53 when the rounding carries out.
inline uint64_t rounded_mantissa(const TruncatedProduct& t, bool tie_possible) noexcept {
  uint64_t mantissa = t.mantissa;
  if (tie_possible && t.product.low <= 1 && (mantissa & 3) == 1 &&
      (mantissa << t.shift) == t.product.high) [[unlikely]] {
    mantissa &= ~uint64_t{1};
  }
  return (mantissa + (mantissa & 1)) >> 1;
}

// w * 10**q for 0 < w < 2**64 and q in the table's range, as the bits of a
// positive double; false when the product lies too close to a rounding
// boundary to decide, or the result is not a normal or subnormal nonzero
// finite double.
inline bool eisel_lemire(uint64_t w, int q, uint64_t& bits) noexcept {
  const TruncatedProduct t = truncated_product(w, q);
  if (t.product.low == 0xFFFFFFFFFFFFFFFFull && (q < -27 || q > 55)) return false;
  int power2 = t.power2;
  if (power2 <= 0) return false;  // subnormal or zero: the general path
  uint64_t mantissa = rounded_mantissa(t, q >= -4 && q <= 23);
  if (mantissa >= (uint64_t{2} << 52)) {
    mantissa = uint64_t{1} << 52;
    ++power2;
  }
  if (power2 >= 0x7FF) return false;  // overflow: the general path reports it
  bits = (mantissa & ~(uint64_t{1} << 52)) | (static_cast<uint64_t>(power2) << 52);
  return true;
}

inline constexpr double kExactPowers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace decimal_detail

// w * 10**q, negated when `negative`, for the value w of at most 19
// significant digits; false as decimal_to_double.
inline bool digits_to_double(uint64_t w, int64_t q, bool negative, double& out) noexcept {
  using namespace decimal_detail;
  double value;
  if (w == 0) {
    value = 0.0;
  } else if (w <= (uint64_t{1} << 53) && q >= -22 && q <= 22) {
    value = static_cast<double>(w);
    value = q < 0 ? value / kExactPowers[-q] : value * kExactPowers[q];
  } else {
    if (q < pow5_128::kPow5MinQ || q > pow5_128::kPow5MaxQ) return false;
    uint64_t bits;
    if (!eisel_lemire(w, static_cast<int>(q), bits)) return false;
    value = std::bit_cast<double>(bits);
  }
  out = negative ? -value : value;
  return true;
}

// w / 10**k, negated when `negative`, for w below 10**19 and k from 1 to 19:
// the common float text, digits and a point. The method of eisel_lemire
// without the checks such values never need (for exponents from -27 to 55
// the truncated product always decides the rounding, and the result is
// never subnormal or infinite), and without the exact division that
// digits_to_double gives a short w, whose latency every float waited on:
// the same instructions for every such text, no branch on which method
// serves it, and no failure.
inline double fraction_to_double(uint64_t w, size_t k, bool negative) noexcept {
  using namespace decimal_detail;
  const uint64_t sign = uint64_t{negative} << 63;
  if (w == 0) [[unlikely]] {
    return std::bit_cast<double>(sign);
  }
  const TruncatedProduct t = truncated_product(w, -static_cast<int>(k));
  // With its hidden bit, added to the exponent less one, the mantissa makes
  // the bits, a mantissa rounded up to 2**53 carrying into the exponent.
  return std::bit_cast<double>((sign | static_cast<uint64_t>(t.power2 - 1) << 52) +
                               rounded_mantissa(t, k <= 4));
}

// The text's integer digits end at offset `integer_end`; with a fraction,
// `fraction_end` is the offset just past its digits, else equal to
// `integer_end`. `w` is the value of all the digits of the integer and
// fraction parts read as one number (as the scan takes them on), needed only
// when at most 19 of them follow the leading zeros.
inline bool decimal_to_double(const uint8_t* text, size_t length, size_t integer_end,
                              size_t fraction_end, uint64_t w, double& out) noexcept {
  using namespace decimal_detail;
  const uint8_t* p = text;
  const uint8_t* const end = text + length;
  const bool negative = *p == '-';
  p += negative;
  // w: the significant digits (leading zeros add nothing to it; at most 19
  // of them after those); q: the decimal exponent of the last one. The
  // integer part is "0" or starts with a nonzero digit.
  if (*p == '0') ++p;
  size_t digits = static_cast<size_t>(text + integer_end - p);
  int64_t q = 0;
  if (fraction_end != integer_end) {
    const uint8_t* const fraction = text + integer_end + 1;
    const uint8_t* const fraction_stop = text + fraction_end;
    p = fraction;
    if (digits == 0) {
      while (p != fraction_stop && *p == '0') ++p;  // zeros before the first significant digit
    }
    digits += static_cast<size_t>(fraction_stop - p);
    q = -static_cast<int64_t>(fraction_stop - fraction);
  }
  if (digits > 19) return false;
  p = text + fraction_end;
  if (p != end) {  // 'e' or 'E', an optional sign, digits
    ++p;
    const bool exponent_negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int64_t exponent = 0;
    while (p != end) {
      if (exponent > 100000) return false;  // far outside any double
      exponent = exponent * 10 + (*p++ - '0');
    }
    q += exponent_negative ? -exponent : exponent;
  }
  return digits_to_double(w, q, negative, out);
}

}  // namespace tamsel
