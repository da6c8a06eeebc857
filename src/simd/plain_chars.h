// The leading run of a str's characters (2 or 4 bytes each, as the
// interpreter stores them) that stand as they are in a JSON string: not a
// control character, the quote, the backslash, nor a surrogate (a lone one is
// an error, which the caller tells apart from an escape). Returns the index
// of the first character that does not, or `n`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/cpu.h"

#if defined(TAMSEL_SIMD_SSE2)
#include <emmintrin.h>
#endif
#if defined(TAMSEL_SIMD_AVX2)
#include <immintrin.h>
#endif

namespace tamsel {

inline bool plain_char(uint32_t c) noexcept {
  return c >= 0x20 && c != '"' && c != '\\' && (c & ~uint32_t{0x7FF}) != 0xD800;
}

namespace detail {

template <class Char>
inline size_t plain_chars_tail(const Char* s, size_t i, size_t n) noexcept {
  while (i < n && plain_char(s[i])) ++i;
  return i;
}

#if defined(TAMSEL_SIMD_AVX2)
// All ones in the lanes of the characters that are not plain. Characters are
// at most 0x10FFFF: the signed compares are the unsigned ones.
[[gnu::target("avx2")]] inline __m256i special_lanes(__m256i v, uint16_t) noexcept {
  const __m256i control =
      _mm256_cmpeq_epi16(_mm256_subs_epu16(v, _mm256_set1_epi16(0x1F)), _mm256_setzero_si256());
  const __m256i surrogate = _mm256_cmpeq_epi16(
      _mm256_and_si256(v, _mm256_set1_epi16(short(0xF800))), _mm256_set1_epi16(short(0xD800)));
  return _mm256_or_si256(_mm256_or_si256(control, surrogate),
                         _mm256_or_si256(_mm256_cmpeq_epi16(v, _mm256_set1_epi16('"')),
                                         _mm256_cmpeq_epi16(v, _mm256_set1_epi16('\\'))));
}
[[gnu::target("avx2")]] inline __m256i special_lanes(__m256i v, uint32_t) noexcept {
  const __m256i control = _mm256_cmpgt_epi32(_mm256_set1_epi32(0x20), v);
  const __m256i surrogate = _mm256_cmpeq_epi32(
      _mm256_and_si256(v, _mm256_set1_epi32(int(0xFFFFF800u))), _mm256_set1_epi32(0xD800));
  return _mm256_or_si256(_mm256_or_si256(control, surrogate),
                         _mm256_or_si256(_mm256_cmpeq_epi32(v, _mm256_set1_epi32('"')),
                                         _mm256_cmpeq_epi32(v, _mm256_set1_epi32('\\'))));
}

// Sixteen characters of 4 bytes as sixteen lanes of 2, in the order a0-3,
// b0-3, a4-7, b4-7 (the pack works within each 128-bit half): the unsigned
// saturation keeps every special character, all below 0x10000, and turns
// every character past 0xFFFF into 0xFFFF, a plain one, so that the 2-byte
// test classifies sixteen at once.
[[gnu::target("avx2")]] inline __m256i pack_to_test(__m256i a, __m256i b) noexcept {
  return _mm256_packus_epi32(a, b);
}

// Long runs are the point: the text of an article between its line breaks.
// 16 characters per step (two vectors packed into one for 4-byte ones), then
// 16 of 2 bytes or 8 of 4.
template <class Char>
[[gnu::target("avx2")]] inline size_t plain_chars_avx2(const Char* s, size_t n) noexcept {
  constexpr size_t kStep = 32 / sizeof(Char);
  size_t i = 0;
  if constexpr (sizeof(Char) == 4) {
    for (; i + 16 <= n; i += 16) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 8));
      const __m256i bad = special_lanes(pack_to_test(a, b), uint16_t{});
      if (!_mm256_testz_si256(bad, bad)) break;
    }
  }
  for (; i + kStep <= n; i += kStep) {
    const __m256i bad =
        special_lanes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)), Char{});
    if (!_mm256_testz_si256(bad, bad)) break;
  }
  return plain_chars_tail(s, i, n);
}
#endif

#if defined(TAMSEL_SIMD_SSE2)
inline __m128i special_lanes(__m128i v, uint16_t) noexcept {
  const __m128i control =
      _mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(0x1F)), _mm_setzero_si128());
  const __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(short(0xF800))),
                                            _mm_set1_epi16(short(0xD800)));
  return _mm_or_si128(_mm_or_si128(control, surrogate),
                      _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('"')),
                                   _mm_cmpeq_epi16(v, _mm_set1_epi16('\\'))));
}
inline __m128i special_lanes(__m128i v, uint32_t) noexcept {
  const __m128i control = _mm_cmplt_epi32(v, _mm_set1_epi32(0x20));
  const __m128i surrogate =
      _mm_cmpeq_epi32(_mm_and_si128(v, _mm_set1_epi32(int(0xFFFFF800u))), _mm_set1_epi32(0xD800));
  return _mm_or_si128(_mm_or_si128(control, surrogate),
                      _mm_or_si128(_mm_cmpeq_epi32(v, _mm_set1_epi32('"')),
                                   _mm_cmpeq_epi32(v, _mm_set1_epi32('\\'))));
}

template <class Char>
inline size_t plain_chars_sse2(const Char* s, size_t n) noexcept {
  constexpr size_t kStep = 16 / sizeof(Char);
  size_t i = 0;
  for (; i + kStep <= n; i += kStep) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (_mm_movemask_epi8(special_lanes(v, Char{})) != 0) break;
  }
  return plain_chars_tail(s, i, n);
}
#endif

}  // namespace detail

template <class Char>
inline size_t plain_chars_length(const Char* s, size_t n) noexcept {
#if defined(TAMSEL_SIMD_AVX2)
  if (kHaveAvx2) return detail::plain_chars_avx2(s, n);
#endif
#if defined(TAMSEL_SIMD_SSE2)
  return detail::plain_chars_sse2(s, n);
#else
  return detail::plain_chars_tail(s, 0, n);
#endif
}

}  // namespace tamsel
