// The decimal texts of numbers, as the encoder writes them. Pure functions: no
// interpreter calls, no allocation, so the C++ tests exercise them directly.
//
// `format_u64(n, out)`: the digits of n, no leading zeros, "0" for zero; at most
// 20 bytes.
//
// `format_float(x, out)`: the text of a finite double, at most 24 bytes
// (kMaxFloatText). The encoder writes straight into its buffer with
// `format_float_into`, which needs more room. The digits are the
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
#include "simd/cpu.h"

#if defined(TAMSEL_SIMD_SSE2)
#include <emmintrin.h>
#endif
#if defined(TAMSEL_SIMD_AVX512)
#include <immintrin.h>
#endif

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

// Number of decimal digits of n (1 for 0). The bit width floor(log2 n) + 1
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
  const size_t log2 = static_cast<size_t>(63 ^ std::countl_zero(n | 1));
  const size_t guess = ((log2 + 1) * 1233) >> 12;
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

// The decimal digits of two numbers below 10**8, eight each, as sixteen ASCII
// bytes in memory order: `store` writes them, `store_from` those from one on.
#if defined(TAMSEL_SIMD_SSE2)
// The four 4-digit groups a, b, c, d sit in the 16-bit lanes of two vectors,
// each group four times: [a a a a b b b b] and [c c c c d d d d]. Each lane
// takes floor(group / 1000), / 100, / 10 or / 1 by two high-half multiplies
// (the first by a reciprocal, the second by a power of two that shifts; with
// 4 * group < 2**16 as the input all four are exact for every group below
// 10**4, which the C++ tests check), and a digit is its lane minus ten times
// the lane before. That lane, below 1000, arrives shifted up by four more bits
// and is multiplied by 10 * 2**12 / 2**16: a high-half multiply too, which
// the compiler leaves alone (a low-half multiply by 10 it replaces with
// three shifts and adds).
struct Digits16 {
  __m128i ascii;
  void store(char* p) const noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), ascii); }
  // Sixteen bytes at p: the digits from the `skip`-th on (skip < 16), then
  // zero bytes. The vector moves down by 8 * skip bits in the register, from
  // shifts of its two 64-bit lanes by counts that are zero from 64 on: each
  // lane down by `bits`, the high lane's low bits up into the low lane, and
  // the high lane down by `bits - 64` into the low one (counts below zero,
  // as unsigned, are beyond 63 too). No branch on skip, no trip through
  // general registers.
  void store_from(char* p, unsigned skip) const noexcept {
    const __m128i high = _mm_srli_si128(ascii, 8);
    const int bits = 8 * static_cast<int>(skip);
    const __m128i down = _mm_srl_epi64(ascii, _mm_cvtsi32_si128(bits));
    const __m128i carried = _mm_sll_epi64(high, _mm_cvtsi32_si128(64 - bits));
    const __m128i beyond = _mm_srl_epi64(high, _mm_cvtsi32_si128(bits - 64));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm_or_si128(_mm_or_si128(down, carried), beyond));
  }
  // How many of the sixteen come before the trailing '0's (0 when all are):
  // the bit width of the mask of nonzero digits, found as the top bit of that
  // mask shifted up past a set bit 0, so that the scan never meets zero (a
  // branch on which mixed data would mispredict).
  size_t significant() const noexcept {
    const unsigned zeros =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(ascii, _mm_set1_epi8('0'))));
    return static_cast<size_t>(31 - std::countl_zero(((zeros ^ 0xffffu) << 1) | 1u));
  }
};

inline Digits16 ascii_digits_16(uint32_t high, uint32_t low) noexcept {
  // 64-bit lanes [high, low], split by 10**4 into 32-bit lanes [a, b, c, d];
  // x * ceil(2**45 / 10**4) >> 45 is x / 10**4 for every 32-bit x.
  const __m128i halves = _mm_set_epi64x(low, high);
  const __m128i quotients = _mm_srli_epi64(_mm_mul_epu32(halves, _mm_set1_epi64x(3518437209)), 45);
  const __m128i remainders =
      _mm_sub_epi64(halves, _mm_mul_epu32(quotients, _mm_set1_epi64x(10000)));
  const __m128i groups = _mm_or_si128(quotients, _mm_slli_epi64(remainders, 32));
  // 4 * group in both 16-bit halves of its 32-bit lane, then each lane twice.
  const __m128i doubled = _mm_slli_epi16(_mm_or_si128(groups, _mm_slli_epi32(groups, 16)), 2);
  const __m128i ab = _mm_shuffle_epi32(doubled, _MM_SHUFFLE(1, 1, 0, 0));
  const __m128i cd = _mm_shuffle_epi32(doubled, _MM_SHUFFLE(3, 3, 2, 2));
  constexpr short k15 = -32768;  // 1 << 15
  const __m128i reciprocals = _mm_set_epi16(k15, 3277, 5243, 8389, k15, 3277, 5243, 8389);
  const __m128i shifts = _mm_set_epi16(k15, k15, 1 << 11, 1 << 7, k15, k15, 1 << 11, 1 << 7);
  const __m128i ten = _mm_set1_epi16(static_cast<short>(10 << 12));
  const __m128i ab_q = _mm_mulhi_epu16(_mm_mulhi_epu16(ab, reciprocals), shifts);
  const __m128i cd_q = _mm_mulhi_epu16(_mm_mulhi_epu16(cd, reciprocals), shifts);
  const __m128i ab_d = _mm_sub_epi16(ab_q, _mm_mulhi_epu16(_mm_slli_epi64(ab_q, 16 + 4), ten));
  const __m128i cd_d = _mm_sub_epi16(cd_q, _mm_mulhi_epu16(_mm_slli_epi64(cd_q, 16 + 4), ten));
  return {_mm_or_si128(_mm_packus_epi16(ab_d, cd_d), _mm_set1_epi8('0'))};
}
#else
struct Digits16 {
  uint64_t words[2];
  void store(char* p) const noexcept { std::memcpy(p, words, 16); }
  // Sixteen bytes at p: the digits from the `skip`-th on (skip < 16), then
  // zero bytes.
  void store_from(char* p, unsigned skip) const noexcept {
    const unsigned __int128 tail =
        ((static_cast<unsigned __int128>(words[1]) << 64) | words[0]) >> (8 * skip);
    store_word(p, static_cast<uint64_t>(tail));
    store_word(p + 8, static_cast<uint64_t>(tail >> 64));
  }
  // How many of the sixteen come before the trailing '0's (0 when all are):
  // the bytes that differ from '0' are the nonzero ones of the XOR, and the
  // last in memory order is the highest.
  size_t significant() const noexcept {
    constexpr uint64_t kZeros = 0x3030303030303030ull;
    const size_t in_high = (static_cast<size_t>(std::bit_width(words[1] ^ kZeros)) + 7) / 8;
    const size_t in_low = (static_cast<size_t>(std::bit_width(words[0] ^ kZeros)) + 7) / 8;
    return in_high != 0 ? 8 + in_high : in_low;
  }
};

inline Digits16 ascii_digits_16(uint32_t high, uint32_t low) noexcept {
  return {{ascii_digits_8(high), ascii_digits_8(low)}};
}
#endif

#if defined(TAMSEL_SIMD_AVX512)
// The same sixteen digits with AVX-512's 52-bit multiplies, one digit per
// 64-bit lane, eight lanes for each number n < 10**8. Lane j (j = 1..7)
// holds digit j, floor(10 * frac(n / 10**i)) for i = 8 - j: the low 52 bits
// of n * ceil(2**52 / 10**i) are frac(n / 10**i) * 2**52 plus less than n,
// and the high bits of 10 times them are the digit, since 10 * frac is at
// least 10**(1-i) >= 10**-6 from the next integer and the excess adds less
// than 10 * n / 2**52 < 2.3e-7. For lane 0, the first digit, that margin is
// too small (10**-7); it is floor(n / 10**7), the high bits of n times
// ceil(2**52 / 10**7), whose excess n * 0.27 / 2**52 stays below 10**-8. The
// C++ tests check every n below 10**8. A shorter dependency chain than the
// SSE2 form's, which matters where floats are written one after another.
[[TAMSEL_AVX512_IFMA]] inline __m128i ifma_digits_8(uint32_t n) noexcept {
  const __m512i value = _mm512_set1_epi64(n);
  // Lane 0 first (_mm512_set_epi64 names lane 7 first).
  const __m512i fractions =
      _mm512_set_epi64(0x199999999999Aull, 0x28F5C28F5C29ull, 0x4189374BC6Bull, 0x68DB8BAC72ull,
                       0xA7C5AC472ull, 0x10C6F7A0Cull, 0x1AD7F29Bull, 0);
  const __m512i scales = _mm512_set_epi64(10, 10, 10, 10, 10, 10, 10, 0x1AD7F29Bull);
  const __m512i low = _mm512_madd52lo_epu64(_mm512_setzero_si512(), value, fractions);
  const __m512i factors = _mm512_mask_blend_epi64(1, low, value);
  // Each lane's low byte: vpmovqb keeps it, the eight digits in 64 bits.
  // (The form with a source and a full mask: GCC 12's plain one reads an
  // undefined vector and warns about it.)
  const __m512i digits = _mm512_madd52hi_epu64(_mm512_set1_epi64('0'), factors, scales);
  return _mm512_mask_cvtepi64_epi8(_mm_setzero_si128(), __mmask8{0xFF}, digits);
}

[[TAMSEL_AVX512_IFMA]] inline Digits16 ascii_digits_16_ifma(uint32_t high, uint32_t low) noexcept {
  return {_mm_unpacklo_epi64(ifma_digits_8(high), ifma_digits_8(low))};
}
#endif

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

}  // namespace detail

// The text of a finite double at `out`, which must have kFloatRoom bytes of
// room: beyond the text, up to that many bytes may be overwritten. Only word
// and byte stores, no reads of what was just written (a read across several
// fresh stores stalls the processor for many cycles).
inline constexpr size_t kFloatRoom = 40;

// kIfma: the digits made by ascii_digits_16_ifma, for callers compiled for
// AVX-512 with IFMA (into which it inlines; elsewhere it would be a call per
// number, which costs what it saves).
template <bool kIfma = false>
inline size_t format_float_into(double x, char* out) noexcept {
  using namespace detail;
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  // The sign without a branch, which random signs would mispredict.
  out[0] = '-';
  char* p = out + (bits >> 63);
  if ((bits << 1) == 0) {
    std::memcpy(p, "0.0", 3);
    return static_cast<size_t>(p + 3 - out);
  }
  const ShortestDecimal d = shortest_decimal(bits & ~(uint64_t{1} << 63));
  // The digits left-aligned in 17 places: `lead` is d1 and `digits` holds
  // d2..d17, zeros past the end. n counts d1..dn up to the last nonzero
  // digit, e is the exponent of d1.
  const bool counted = d.length != 0;
  const size_t length = counted ? static_cast<size_t>(d.length) : decimal_length(d.digits);
  const int e = d.exponent + static_cast<int>(length) - 1;
  constexpr uint32_t k8 = 100000000;
  const uint64_t aligned = d.digits * kAlign[length];
  const uint64_t upper = aligned / k8;  // d1..d9
  const uint32_t top = static_cast<uint32_t>(upper) / k8;
  const char lead = static_cast<char>('0' + top);
  const uint32_t high = static_cast<uint32_t>(upper) - top * k8;
  const uint32_t low = static_cast<uint32_t>(aligned - upper * k8);
#if defined(TAMSEL_SIMD_AVX512)
  const Digits16 digits = kIfma ? ascii_digits_16_ifma(high, low) : ascii_digits_16(high, low);
#else
  static_assert(!kIfma);
  const Digits16 digits = ascii_digits_16(high, low);
#endif
  const size_t n = counted ? length : 1 + digits.significant();
  if (e < -5 || e > 15) {
    // d1 [. d2..dn] e(+|-)|e|
    p[0] = lead;
    p[1] = '.';
    digits.store(p + 2);
    p += n > 1 ? n + 1 : 1;
    // "e", the sign and the three digits of the magnitude (6 to 324) in one
    // word, the magnitude's leading zeros shifted out: its widths mix in
    // random data, where branches on them mispredict.
    const uint32_t magnitude = static_cast<uint32_t>(e < 0 ? -e : e);
    const uint32_t hundreds = magnitude / 100;
    uint16_t pair;
    std::memcpy(&pair, kDigitPairs.text + 2 * (magnitude - hundreds * 100), 2);
    const uint32_t width = 1 + (magnitude >= 10) + (magnitude >= 100);
    const uint64_t three = ('0' + hundreds) | (uint32_t{pair} << 8);
    const uint64_t sign = e < 0 ? '-' : '+';
    store_word(p, 'e' | (sign << 8) | ((three >> (8 * (3 - width))) << 16));
    p += 2 + width;
  } else if (e < 0) {
    // 0.{-e-1 zeros}d1..dn
    std::memcpy(p, "0.000000", 8);
    p += 2 + static_cast<size_t>(-e - 1);
    p[0] = lead;
    digits.store(p + 1);
    p += n;
  } else if (d.exponent < 0 && static_cast<size_t>(e) + 1 < n) {
    // (An integer, its last digit's exponent not negative, goes to the next
    // case without waiting for n.)
    // d1..d(e+1) . d(e+2)..dn: all digits at p, then d(e+2)..d17 again one
    // place further right, after the point (a shift in the register, not a
    // copy through memory).
    p[0] = lead;
    digits.store(p + 1);
    p[e + 1] = '.';
    digits.store_from(p + e + 2, static_cast<unsigned>(e));
    p += n + 1;
  } else {
    // d1..d(e+1) .0: the aligned digits end in zeros already.
    p[0] = lead;
    digits.store(p + 1);
    p += e + 1;
    std::memcpy(p, ".0", 2);
    p += 2;
  }
  return static_cast<size_t>(p - out);
}

inline size_t format_float(double x, char* out) noexcept {
  char room[kFloatRoom];
  const size_t length = format_float_into(x, room);
  std::memcpy(out, room, length);
  return length;
}

}  // namespace tamsel
