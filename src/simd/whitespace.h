// The length of the leading run of JSON whitespace: exactly the four bytes
// space, tab, line feed and carriage return.
//
// Indented documents put runs of dozens of spaces between their values; the
// vector form takes 16 bytes per step. Only bytes in [data, data + length)
// are read.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "simd/cpu.h"

#if defined(TAMSEL_SIMD_SSE2)
#include <emmintrin.h>
#endif

namespace tamsel {

inline bool is_json_whitespace(uint8_t c) noexcept {
  return c <= 0x20 && ((0x0000000100002600ULL >> c) & 1) != 0;
}

inline size_t whitespace_prefix(const uint8_t* data, size_t length) noexcept {
  size_t i = 0;
#if defined(TAMSEL_SIMD_SSE2)
  const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
  const __m128i line_feed = _mm_set1_epi8('\n'), carriage_return = _mm_set1_epi8('\r');
  for (; i + 16 <= length; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i ws =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, line_feed)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, carriage_return)));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(ws)) & 0xFFFFu;
    if (other != 0) return i + static_cast<size_t>(std::countr_zero(other));
  }
#endif
  while (i < length && is_json_whitespace(data[i])) ++i;
  return i;
}

// The same over a str's own units of two or four bytes (de/wide_text.h).
template <class Unit>
inline size_t whitespace_prefix(const Unit* data, size_t length) noexcept {
  static_assert(sizeof(Unit) == 2 || sizeof(Unit) == 4);
  size_t i = 0;
#if defined(TAMSEL_SIMD_SSE2)
  constexpr size_t kStep = 16 / sizeof(Unit);
  const auto set = [](int c) {
    return sizeof(Unit) == 2 ? _mm_set1_epi16(short(c)) : _mm_set1_epi32(c);
  };
  const auto equal = [](__m128i a, __m128i b) {
    return sizeof(Unit) == 2 ? _mm_cmpeq_epi16(a, b) : _mm_cmpeq_epi32(a, b);
  };
  const __m128i space = set(' '), tab = set('\t'), line_feed = set('\n');
  const __m128i carriage_return = set('\r');
  for (; i + kStep <= length; i += kStep) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i ws = _mm_or_si128(_mm_or_si128(equal(v, space), equal(v, line_feed)),
                                    _mm_or_si128(equal(v, tab), equal(v, carriage_return)));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(ws)) & 0xFFFFu;
    if (other != 0) return i + static_cast<size_t>(std::countr_zero(other)) / sizeof(Unit);
  }
#endif
  while (i < length && data[i] <= 0x20 && is_json_whitespace(uint8_t(data[i]))) ++i;
  return i;
}

}  // namespace tamsel
