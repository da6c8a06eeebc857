// The decimal texts of numbers, as the encoder writes them. Pure functions: no
// interpreter calls, no allocation, so the C++ tests exercise them directly.
//
// `format_u64(n, out)`: the digits of n, no leading zeros, "0" for zero; at most
// 20 bytes.
//
// `format_float(x, out)`: the text of a finite double, at most 24 bytes
// (kMaxFloatText). The encoder writes straight into its buffer with
// `detail::format_float_into`, which needs more room. The digits are the
// shortest that read back to x under round-to-nearest, the nearest to x among
// strings of that length (the digits of Python's repr(); see shortest.h).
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

// The eight decimal digits of n < 10**8 as ASCII, most significant first in
// memory order, in one little-endian word. Each step works on all lanes of
// the word at once: two 4-digit halves, four 2-digit pairs, eight digits. The
// multiply-and-shift divisions are exact in their ranges (n / 100 for
// n < 10**4, n / 10 for n < 100).
static_assert(std::endian::native == std::endian::little, "digit words are stored little-endian");
inline uint64_t ascii_digits_8(uint32_t n) noexcept {
  const uint64_t halves = (n / 10000) | (uint64_t{n % 10000} << 32);
  const uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007Full;
  const uint64_t pairs = hundreds | ((halves - hundreds * 100) << 16);
  const uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;
  const uint64_t digits = tens | ((pairs - tens * 10) << 8);
  return digits | 0x3030303030303030ull;
}

inline void store_word(char* p, uint64_t word) noexcept {
  std::memcpy(p, &word, 8);
}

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

}  // namespace detail

inline size_t format_u64(uint64_t n, char* out) noexcept {
  constexpr uint64_t k8 = 100000000;
  if (n < k8) return detail::put_digits_small(static_cast<uint32_t>(n), out);
  if (n < k8 * k8) {
    const size_t length = detail::put_digits_small(static_cast<uint32_t>(n / k8), out);
    detail::store_word(out + length, detail::ascii_digits_8(static_cast<uint32_t>(n % k8)));
    return length + 8;
  }
  const uint64_t rest = n % (k8 * k8);
  const size_t length = detail::put_digits_small(static_cast<uint32_t>(n / (k8 * k8)), out);
  detail::store_word(out + length, detail::ascii_digits_8(static_cast<uint32_t>(rest / k8)));
  detail::store_word(out + length + 8, detail::ascii_digits_8(static_cast<uint32_t>(rest % k8)));
  return length + 16;
}

namespace detail {

// The place value of n's leading digit is raised to 10**16 by multiplying
// with kAlign[digits of n], so that n's digits come out left-aligned in 17
// places, zeros after them.
inline constexpr uint64_t kAlign[18] = {0,
                                        10000000000000000ull,
                                        1000000000000000ull,
                                        100000000000000ull,
                                        10000000000000ull,
                                        1000000000000ull,
                                        100000000000ull,
                                        10000000000ull,
                                        1000000000ull,
                                        100000000ull,
                                        10000000ull,
                                        1000000ull,
                                        100000ull,
                                        10000ull,
                                        1000ull,
                                        100ull,
                                        10ull,
                                        1ull};

// The text of a finite double at `out`, which must have kFloatRoom bytes of
// room: beyond the text, up to that many bytes may be overwritten. Only word
// and byte stores, no reads of what was just written (a read across several
// fresh stores stalls the processor for many cycles).
inline constexpr size_t kFloatRoom = 40;

inline size_t format_float_into(double x, char* out) noexcept {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  char* p = out;
  if (bits >> 63) *p++ = '-';
  if ((bits << 1) == 0) {
    std::memcpy(p, "0.0", 3);
    return static_cast<size_t>(p + 3 - out);
  }
  ShortestDecimal d = shortest_decimal(bits & ~(uint64_t{1} << 63));
  while (d.digits % 10 == 0) {  // the digit stripping may stop short of them
    d.digits /= 10;
    ++d.exponent;
  }
  // n digits d1..dn, e the exponent of d1; `top` is d1 and the words `high`
  // and `low` hold d2..d17 (zeros past dn).
  const size_t n = decimal_length(d.digits);
  const int e = d.exponent + static_cast<int>(n) - 1;
  constexpr uint64_t k8 = 100000000;
  const uint64_t aligned = d.digits * kAlign[n];
  const uint64_t top = aligned / (k8 * k8);
  const uint64_t rest = aligned - top * (k8 * k8);
  const char lead = static_cast<char>('0' + top);
  const uint64_t high = ascii_digits_8(static_cast<uint32_t>(rest / k8));
  const uint64_t low = ascii_digits_8(static_cast<uint32_t>(rest % k8));
  if (e < -5 || e > 15) {
    // d1 [. d2..dn] e(+|-)|e|
    p[0] = lead;
    p[1] = '.';
    store_word(p + 2, high);
    store_word(p + 10, low);
    p += n > 1 ? n + 1 : 1;
    *p++ = 'e';
    *p++ = e < 0 ? '-' : '+';
    p += format_u64(static_cast<uint64_t>(e < 0 ? -e : e), p);
  } else if (e < 0) {
    // 0.{-e-1 zeros}d1..dn
    std::memcpy(p, "0.000000", 8);
    p += 2 + static_cast<size_t>(-e - 1);
    p[0] = lead;
    store_word(p + 1, high);
    store_word(p + 9, low);
    p += n;
  } else if (static_cast<size_t>(e) + 1 < n) {
    // d1..d(e+1) . d(e+2)..dn: all digits at p, then d(e+2)..d17 again one
    // place further right, after the point (a shift of the words, not a copy
    // through memory).
    p[0] = lead;
    store_word(p + 1, high);
    store_word(p + 9, low);
    const unsigned __int128 tail =
        ((static_cast<unsigned __int128>(low) << 64) | high) >> (8 * static_cast<unsigned>(e));
    p[e + 1] = '.';
    store_word(p + e + 2, static_cast<uint64_t>(tail));
    store_word(p + e + 10, static_cast<uint64_t>(tail >> 64));
    p += n + 1;
  } else {
    // d1..dn {e-n+1 zeros} .0: the aligned digits end in zeros already.
    p[0] = lead;
    store_word(p + 1, high);
    store_word(p + 9, low);
    p += e + 1;
    std::memcpy(p, ".0", 2);
    p += 2;
  }
  return static_cast<size_t>(p - out);
}

}  // namespace detail

inline size_t format_float(double x, char* out) noexcept {
  char room[detail::kFloatRoom];
  const size_t length = detail::format_float_into(x, room);
  std::memcpy(out, room, length);
  return length;
}

}  // namespace tamsel
