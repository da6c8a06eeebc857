// The decimal texts of numbers, as the encoder writes them. Pure functions: no
// interpreter calls, no allocation, so the C++ tests exercise them directly.
//
// `format_u64(n, out)`: the digits of n, no leading zeros, "0" for zero; at most
// 20 bytes.
//
// `format_float(x, out)`: the text of a finite double, at most 24 bytes
// (kMaxFloatText); all 24 bytes of `out` are written. The
// digits are the shortest that read back to x under round-to-nearest, the
// nearest to x among strings of that length (the digits of Python's repr()).
// With d1..dn those digits and E the decimal exponent (x = d1.d2..dn * 10^E):
//   E < -5 or E > 15      d1[.d2..dn]e(+|-)|E|       1e+16, 1.5e-6, 5e-324
//   -5 <= E <= -1         0.{-E-1 zeros}d1..dn      0.00001, 0.1
//   0 <= E <= 15, E < n-1 d1..d(E+1).d(E+2)..dn     123.456
//   0 <= E <= 15, else    d1..dn{E-n+1 zeros}.0     100.0
// preceded by "-" when the sign bit is set; zero is "0.0" and "-0.0". Every
// text holds "." or "e", so none reads back as an integer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ser/shortest.h"

namespace tamsel {

inline constexpr size_t kMaxFloatText = 24;
inline constexpr size_t kMaxU64Digits = 20;

namespace detail {

// "00" "01" ... "99", generated at compile time.
struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
inline constexpr DigitPairs kDigitPairs{};

inline void put_pair(char* p, uint64_t two_digits) noexcept {
  std::memcpy(p, kDigitPairs.text + 2 * two_digits, 2);
}

// Number of decimal digits of n (1 for 0). bit_width gives floor(log2 n) + 1;
// times 1233/4096 (just above log10 2) it is the digit count or one less, which
// one comparison with the power of ten settles.
inline size_t decimal_length(uint64_t n) noexcept {
  static constexpr uint64_t kPowers[20] = {1ull,
                                           10ull,
                                           100ull,
                                           1000ull,
                                           10000ull,
                                           100000ull,
                                           1000000ull,
                                           10000000ull,
                                           100000000ull,
                                           1000000000ull,
                                           10000000000ull,
                                           100000000000ull,
                                           1000000000000ull,
                                           10000000000000ull,
                                           100000000000000ull,
                                           1000000000000000ull,
                                           10000000000000000ull,
                                           100000000000000000ull,
                                           1000000000000000000ull,
                                           10000000000000000000ull};
  const size_t guess = (static_cast<size_t>(std::bit_width(n | 1)) * 1233) >> 12;
  return guess + ((n | 1) >= kPowers[guess]);  // n | 1: zero has one digit
}

}  // namespace detail

namespace detail {

// The digits of n < 10**8 without leading zeros; returns their count.
inline size_t put_digits_small(uint32_t n, char* out) noexcept {
  const size_t length = decimal_length(n);
  char* p = out + length;
  while (n >= 100) {
    const uint32_t rest = n / 100;
    p -= 2;
    put_pair(p, n - rest * 100);
    n = rest;
  }
  if (n >= 10) {
    put_pair(p - 2, n);
  } else {
    p[-1] = static_cast<char>('0' + n);
  }
  return length;
}

// Exactly 8 digits of n < 10**8, leading zeros included. The four pairs do not
// depend on each other, unlike a loop of divisions by 100.
inline void put_digits_8(uint32_t n, char* out) noexcept {
  const uint32_t high = n / 10000, low = n % 10000;
  put_pair(out, high / 100);
  put_pair(out + 2, high % 100);
  put_pair(out + 4, low / 100);
  put_pair(out + 6, low % 100);
}

}  // namespace detail

inline size_t format_u64(uint64_t n, char* out) noexcept {
  constexpr uint64_t k8 = 100000000;
  if (n < k8) return detail::put_digits_small(static_cast<uint32_t>(n), out);
  if (n < k8 * k8) {
    const size_t length = detail::put_digits_small(static_cast<uint32_t>(n / k8), out);
    detail::put_digits_8(static_cast<uint32_t>(n % k8), out + length);
    return length + 8;
  }
  const uint64_t rest = n % (k8 * k8);
  const size_t length = detail::put_digits_small(static_cast<uint32_t>(n / (k8 * k8)), out);
  detail::put_digits_8(static_cast<uint32_t>(rest / k8), out + length);
  detail::put_digits_8(static_cast<uint32_t>(rest % k8), out + length + 8);
  return length + 16;
}

inline size_t format_float(double x, char* result) noexcept {
  // The text is laid out in a scratch area with fixed-size moves that may run
  // past its end (cheaper than moves of a variable length), then copied whole:
  // `result` receives exactly kMaxFloatText bytes, the text first.
  char out[48];
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  char* p = out;
  if (bits >> 63) *p++ = '-';
  if ((bits << 1) == 0) {
    std::memcpy(p, "0.0", 3);
    std::memcpy(result, out, kMaxFloatText);
    return static_cast<size_t>(p + 3 - out);
  }
  ShortestDecimal d = shortest_decimal(bits & ~(uint64_t{1} << 63));
  while (d.digits % 10 == 0) {  // the digit stripping may stop short of them
    d.digits /= 10;
    ++d.exponent;
  }
  // n digits d1..dn; e is the exponent of d1. All 17 places are written,
  // zeros in front, by three independent groups (no loop that depends on n);
  // the text then takes its digits from `first` on.
  const size_t n = detail::decimal_length(d.digits);
  const int e = d.exponent + static_cast<int>(n) - 1;
  char digits[40];
  constexpr uint64_t k8 = 100000000;
  const uint64_t low16 = d.digits % (k8 * k8);
  digits[0] = static_cast<char>('0' + d.digits / (k8 * k8));
  detail::put_digits_8(static_cast<uint32_t>(low16 / k8), digits + 1);
  detail::put_digits_8(static_cast<uint32_t>(low16 % k8), digits + 9);
  const char* first = digits + 17 - n;
  if (e < -5 || e > 15) {
    // d1 [. d2..dn] e(+|-)|e|
    p[0] = first[0];
    p[1] = '.';
    std::memcpy(p + 2, first + 1, 16);
    p += n > 1 ? n + 1 : 1;
    *p++ = 'e';
    *p++ = e < 0 ? '-' : '+';
    p += format_u64(static_cast<uint64_t>(e < 0 ? -e : e), p);
  } else if (e < 0) {
    // 0.{-e-1 zeros}d1..dn
    std::memcpy(p, "0.000000", 8);
    p += 2 + static_cast<size_t>(-e - 1);
    std::memcpy(p, first, 17);
    p += n;
  } else if (static_cast<size_t>(e) + 1 < n) {
    // d1..d(e+1) . d(e+2)..dn
    std::memcpy(p, first, 16);
    p[e + 1] = '.';
    std::memcpy(p + e + 2, first + e + 1, 16);
    p += n + 1;
  } else {
    // d1..dn {e-n+1 zeros} .0
    std::memcpy(p, first, 16);
    std::memset(p + n, '0', 16);
    p += e + 1;
    std::memcpy(p, ".0", 2);
    p += 2;
  }
  std::memcpy(result, out, kMaxFloatText);
  return static_cast<size_t>(p - out);
}

}  // namespace tamsel
