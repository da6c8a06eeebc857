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

#if defined(TAMSEL_SIMD_SSE2)
namespace whitespace_detail {

// 16 units as 16 bytes. A str's units of two or four bytes (de/wide_text.h)
// are packed, a unit above 0xFF saturating to a byte that is not whitespace;
// units are at most 0x10FFFF, so the signed 32-bit pack keeps them positive.
inline __m128i load16(const uint8_t* p) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i load16(const uint16_t* p) noexcept {
  const auto* v = reinterpret_cast<const __m128i*>(p);
  return _mm_packus_epi16(_mm_loadu_si128(v), _mm_loadu_si128(v + 1));
}
inline __m128i load16(const uint32_t* p) noexcept {
  const auto* v = reinterpret_cast<const __m128i*>(p);
  return _mm_packus_epi16(_mm_packs_epi32(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                          _mm_packs_epi32(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
}

}  // namespace whitespace_detail
#endif

// Over UTF-8 bytes, or a str's own units of two or four bytes.
template <class Unit>
inline size_t whitespace_prefix(const Unit* data, size_t length) noexcept {
  size_t i = 0;
#if defined(TAMSEL_SIMD_SSE2)
  const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
  const __m128i line_feed = _mm_set1_epi8('\n'), carriage_return = _mm_set1_epi8('\r');
  for (; i + 16 <= length; i += 16) {
    const __m128i v = whitespace_detail::load16(data + i);
    const __m128i ws =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, line_feed)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, carriage_return)));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(ws)) & 0xFFFFu;
    if (other != 0) return i + static_cast<size_t>(std::countr_zero(other));
  }
#endif
  while (i < length && data[i] <= 0x20 && is_json_whitespace(uint8_t(data[i]))) ++i;
  return i;
}

}  // namespace tamsel
