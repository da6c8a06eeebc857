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
// Long runs are the point: the text of an article between its line breaks.
// 16 characters of 2 bytes, or 8 of 4, per step.
[[gnu::target("avx2")]] inline size_t plain_chars_avx2(const uint16_t* s, size_t n) noexcept {
  const __m256i space = _mm256_set1_epi16(0x20);
  const __m256i quote = _mm256_set1_epi16('"');
  const __m256i backslash = _mm256_set1_epi16('\\');
  const __m256i surrogate_bits = _mm256_set1_epi16(static_cast<short>(0xF800));
  const __m256i surrogate = _mm256_set1_epi16(static_cast<short>(0xD800));
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i bad = _mm256_or_si256(
        _mm256_or_si256(_mm256_subs_epu16(space, v),  // nonzero below 0x20
                        _mm256_cmpeq_epi16(_mm256_and_si256(v, surrogate_bits), surrogate)),
        _mm256_or_si256(_mm256_cmpeq_epi16(v, quote), _mm256_cmpeq_epi16(v, backslash)));
    if (!_mm256_testz_si256(bad, bad)) break;
  }
  return plain_chars_tail(s, i, n);
}

[[gnu::target("avx2")]] inline size_t plain_chars_avx2(const uint32_t* s, size_t n) noexcept {
  const __m256i space = _mm256_set1_epi32(0x20);
  const __m256i quote = _mm256_set1_epi32('"');
  const __m256i backslash = _mm256_set1_epi32('\\');
  const __m256i surrogate_bits = _mm256_set1_epi32(static_cast<int>(0xFFFFF800u));
  const __m256i surrogate = _mm256_set1_epi32(0xD800);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    // Characters are at most 0x10FFFF: the signed compare is the unsigned one.
    const __m256i bad = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi32(space, v),
                        _mm256_cmpeq_epi32(_mm256_and_si256(v, surrogate_bits), surrogate)),
        _mm256_or_si256(_mm256_cmpeq_epi32(v, quote), _mm256_cmpeq_epi32(v, backslash)));
    if (!_mm256_testz_si256(bad, bad)) break;
  }
  return plain_chars_tail(s, i, n);
}
#endif

#if defined(TAMSEL_SIMD_SSE2)
inline size_t plain_chars_sse2(const uint16_t* s, size_t n) noexcept {
  const __m128i space = _mm_set1_epi16(0x20);
  const __m128i quote = _mm_set1_epi16('"');
  const __m128i backslash = _mm_set1_epi16('\\');
  const __m128i surrogate_bits = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i bad =
        _mm_or_si128(_mm_or_si128(_mm_subs_epu16(space, v),  // nonzero below 0x20
                                  _mm_cmpeq_epi16(_mm_and_si128(v, surrogate_bits), surrogate)),
                     _mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(bad, _mm_setzero_si128())) != 0xFFFF) break;
  }
  return plain_chars_tail(s, i, n);
}

inline size_t plain_chars_sse2(const uint32_t* s, size_t n) noexcept {
  const __m128i space = _mm_set1_epi32(0x20);
  const __m128i quote = _mm_set1_epi32('"');
  const __m128i backslash = _mm_set1_epi32('\\');
  const __m128i surrogate_bits = _mm_set1_epi32(static_cast<int>(0xFFFFF800u));
  const __m128i surrogate = _mm_set1_epi32(0xD800);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i bad =
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi32(v, space),
                                  _mm_cmpeq_epi32(_mm_and_si128(v, surrogate_bits), surrogate)),
                     _mm_or_si128(_mm_cmpeq_epi32(v, quote), _mm_cmpeq_epi32(v, backslash)));
    if (_mm_movemask_epi8(bad) != 0) break;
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
