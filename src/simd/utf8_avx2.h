// Well-formed UTF-8 (the rules of de/utf8.h), 32 bytes per step, on
// processors with AVX2 (compiled for AVX2 alone and chosen at run time,
// simd/cpu.h).
//
// The method classifies every byte together with the one before it by three
// table lookups on their nibbles: each table maps a nibble to the set of
// errors it is compatible with, one bit per error, so that the AND of the
// three is the set of errors the pair makes. Pairs decide every rule but one:
// a continuation byte must be there exactly where the lead byte two or three
// places before asks for a third or fourth byte, which is checked apart (and
// which the pair tables, seeing two continuation bytes, flag in the same bit,
// so the two cancel out where both hold). The bytes before the run count as
// ASCII, and after it zero bytes are read, so a sequence cut short by the end
// of the run meets a byte that is not a continuation byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/cpu.h"

#if defined(TAMSEL_SIMD_AVX2)
#include <immintrin.h>

namespace tamsel {
namespace utf8_avx2 {

// The errors a pair of bytes (first, second) can make.
constexpr uint8_t kTooShort = 1 << 0;      // lead, then no continuation
constexpr uint8_t kTooLong = 1 << 1;       // ASCII, then a continuation
constexpr uint8_t kOverlong3 = 1 << 2;     // E0, then 80..9F
constexpr uint8_t kTooLarge = 1 << 3;      // F4, then 90..BF; F5..FF, then a continuation
constexpr uint8_t kSurrogate = 1 << 4;     // ED, then A0..BF
constexpr uint8_t kOverlong2 = 1 << 5;     // C0 or C1, then a continuation
constexpr uint8_t kTooLarge1000 = 1 << 6;  // F5..FF, then 80..8F
constexpr uint8_t kOverlong4 = 1 << 6;     // F0, then 80..8F
constexpr uint8_t kTwoConts = 1 << 7;      // continuation, then continuation
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// One 16-entry table in both 128-bit lanes.
[[gnu::target("avx2")]] inline __m256i table(uint8_t t0, uint8_t t1, uint8_t t2, uint8_t t3,
                                             uint8_t t4, uint8_t t5, uint8_t t6, uint8_t t7,
                                             uint8_t t8, uint8_t t9, uint8_t t10, uint8_t t11,
                                             uint8_t t12, uint8_t t13, uint8_t t14,
                                             uint8_t t15) noexcept {
  return _mm256_setr_epi8(char(t0), char(t1), char(t2), char(t3), char(t4), char(t5), char(t6),
                          char(t7), char(t8), char(t9), char(t10), char(t11), char(t12), char(t13),
                          char(t14), char(t15), char(t0), char(t1), char(t2), char(t3), char(t4),
                          char(t5), char(t6), char(t7), char(t8), char(t9), char(t10), char(t11),
                          char(t12), char(t13), char(t14), char(t15));
}

// `input` moved up by N bytes, the last N bytes of `previous` in front.
template <int N>
[[gnu::target("avx2")]] inline __m256i before(__m256i input, __m256i previous) noexcept {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
}

[[gnu::target("avx2")]] inline __m256i high_nibbles(__m256i v) noexcept {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// Nonzero bytes where the block breaks a rule, given the block before it.
[[gnu::target("avx2")]] inline __m256i block_errors(__m256i input, __m256i previous) noexcept {
  const __m256i first = before<1>(input, previous);
  const __m256i by_first_high = _mm256_shuffle_epi8(
      table(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
            kTwoConts, kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
            kTooShort | kOverlong3 | kSurrogate,
            kTooShort | kTooLarge | kTooLarge1000 | kOverlong4),
      high_nibbles(first));
  const __m256i by_first_low = _mm256_shuffle_epi8(
      table(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
            kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000,
            kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
            kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
            kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
            kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
            kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000),
      _mm256_and_si256(first, _mm256_set1_epi8(0x0F)));
  constexpr uint8_t kCont8 =
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4;
  constexpr uint8_t kCont9 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge;
  constexpr uint8_t kContAB = kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge;
  const __m256i by_second_high = _mm256_shuffle_epi8(
      table(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
            kCont8, kCont9, kContAB, kContAB, kTooShort, kTooShort, kTooShort, kTooShort),
      high_nibbles(input));
  const __m256i pairs =
      _mm256_and_si256(_mm256_and_si256(by_first_high, by_first_low), by_second_high);
  // 0x80 where the byte two places back is E0..FF or three places back is
  // F0..FF: a third or fourth byte, which must be a continuation byte.
  const __m256i third =
      _mm256_subs_epu8(before<2>(input, previous), _mm256_set1_epi8(char(0xE0 - 0x80)));
  const __m256i fourth =
      _mm256_subs_epu8(before<3>(input, previous), _mm256_set1_epi8(char(0xF0 - 0x80)));
  const __m256i must_continue =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
  return _mm256_xor_si256(must_continue, pairs);
}

}  // namespace utf8_avx2

// Whether [data, data + length) is well-formed UTF-8.
[[gnu::target("avx2")]] inline bool utf8_valid_avx2(const uint8_t* data, size_t length) noexcept {
  using namespace utf8_avx2;
  __m256i errors = _mm256_setzero_si256();
  __m256i previous = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 32 <= length; i += 32) {
    const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    errors = _mm256_or_si256(errors, block_errors(input, previous));
    previous = input;
  }
  // The rest, then zero bytes: at least one, in this block, so a sequence
  // cut short by the end meets a byte that is no continuation byte.
  alignas(32) uint8_t tail[32] = {};
  std::memcpy(tail, data + i, length - i);
  const __m256i input = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
  errors = _mm256_or_si256(errors, block_errors(input, previous));
  return _mm256_testz_si256(errors, errors) != 0;
}

}  // namespace tamsel
#endif
