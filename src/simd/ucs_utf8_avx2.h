// A str's own characters (1, 2 or 4 bytes each) written as UTF-8, 8 or 16
// characters per step, on processors with AVX2 (compiled for AVX2 alone and
// chosen at run time, simd/cpu.h; the byte shuffles and the unsigned minima
// are SSSE3 and SSE4.1, which every such processor has).
//
// Each character is first laid out in a lane of its own as its UTF-8 bytes in
// order (a 16-bit lane while every character of the step is below 0x800, a
// 32-bit one otherwise); a byte shuffle from a table indexed by the
// characters' widths then packs the bytes each lane uses together.
//
// utf8_run_avx2(s, n, p) writes the leading steps of `s` whose characters all
// stand as they are in a JSON string (none is the quote, the backslash, a
// control character below 0x20 or a surrogate), moves `p` to the end of their
// text and returns how many characters they hold: a multiple of the step (16
// characters for 1-byte storage, 8 for the others). It stops before the first
// step holding any other character and before the last step that would not be
// whole. It reads only s[0, n); it writes nothing for a step before checking
// it, and nothing at or past the end of its text + 16 (the caller's room must
// cover that much beyond the text).
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/cpu.h"

#if defined(TAMSEL_SIMD_AVX2)
#include <immintrin.h>

namespace tamsel {
namespace ucs_utf8 {

// Eight characters below 0x800 in 16-bit lanes, each lane its UTF-8 bytes
// (the second one unused for ASCII); index bit j: character j is 0x80 or
// above. The shuffle keeps both bytes of those lanes and the first of the
// others.
struct alignas(16) Pack2 {
  uint8_t shuffle[256][16];
  uint8_t length[256];
  constexpr Pack2() : shuffle(), length() {
    for (int m = 0; m < 256; ++m) {
      int k = 0;
      for (int j = 0; j < 8; ++j) {
        shuffle[m][k++] = static_cast<uint8_t>(2 * j);
        if ((m >> j) & 1) shuffle[m][k++] = static_cast<uint8_t>(2 * j + 1);
      }
      length[m] = static_cast<uint8_t>(k);
      for (; k < 16; ++k) shuffle[m][k] = 0x80;
    }
  }
};
inline constexpr Pack2 kPack2{};

// Four characters in 32-bit lanes, each lane its UTF-8 bytes in order. Index
// bits j and 4 + j give character j's width: neither 1 byte, the low one
// alone 2, both 3, the high one alone 4.
struct alignas(16) Pack4 {
  uint8_t shuffle[256][16];
  uint8_t length[256];
  constexpr Pack4() : shuffle(), length() {
    for (int m = 0; m < 256; ++m) {
      int k = 0;
      for (int j = 0; j < 4; ++j) {
        const bool low = (m >> j) & 1;
        const bool high = (m >> (4 + j)) & 1;
        const int bytes = high ? (low ? 3 : 4) : (low ? 2 : 1);
        for (int b = 0; b < bytes; ++b) shuffle[m][k++] = static_cast<uint8_t>(4 * j + b);
      }
      length[m] = static_cast<uint8_t>(k);
      for (; k < 16; ++k) shuffle[m][k] = 0x80;
    }
  }
};
inline constexpr Pack4 kPack4{};

[[gnu::target("avx2")]] inline char* put(char* p, __m128i lanes, const uint8_t* shuffle,
                                         uint8_t length) noexcept {
  const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(lanes, order));
  return p + length;
}

// Whether any of eight 16-bit characters must be escaped or is a surrogate.
[[gnu::target("avx2")]] inline bool refused16(__m128i c) noexcept {
  const __m128i control = _mm_cmpeq_epi16(_mm_min_epu16(c, _mm_set1_epi16(0x1F)), c);
  const __m128i quote = _mm_cmpeq_epi16(c, _mm_set1_epi16('"'));
  const __m128i backslash = _mm_cmpeq_epi16(c, _mm_set1_epi16('\\'));
  const __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(c, _mm_set1_epi16(short(0xF800))),
                                            _mm_set1_epi16(short(0xD800)));
  const __m128i bad =
      _mm_or_si128(_mm_or_si128(control, surrogate), _mm_or_si128(quote, backslash));
  return !_mm_testz_si128(bad, bad);
}

// The same for four 32-bit characters.
[[gnu::target("avx2")]] inline __m128i refused32(__m128i c) noexcept {
  const __m128i control = _mm_cmpeq_epi32(_mm_min_epu32(c, _mm_set1_epi32(0x1F)), c);
  const __m128i quote = _mm_cmpeq_epi32(c, _mm_set1_epi32('"'));
  const __m128i backslash = _mm_cmpeq_epi32(c, _mm_set1_epi32('\\'));
  const __m128i surrogate = _mm_cmpeq_epi32(
      _mm_and_si128(c, _mm_set1_epi32(static_cast<int>(0xFFFFF800u))), _mm_set1_epi32(0xD800));
  return _mm_or_si128(_mm_or_si128(control, surrogate), _mm_or_si128(quote, backslash));
}

// Eight characters below 0x10000, none refused.
[[gnu::target("avx2")]] inline char* put_bmp8(char* p, __m128i c) noexcept {
  const __m128i ascii = _mm_cmpeq_epi16(_mm_min_epu16(c, _mm_set1_epi16(0x7F)), c);
  const __m128i below800 = _mm_cmpeq_epi16(_mm_min_epu16(c, _mm_set1_epi16(0x7FF)), c);
  // Low byte: one bit per character at most 0x7F; high byte: at most 0x7FF.
  const unsigned narrow =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii, below800)));
  if (narrow == 0xFFFF) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(c, c));
    return p + 8;
  }
  // Two bytes: 0xC0 | c >> 6, then 0x80 | (c & 0x3F).
  const __m128i two =
      _mm_or_si128(_mm_or_si128(_mm_srli_epi16(c, 6), _mm_set1_epi16(short(0x80C0))),
                   _mm_slli_epi16(_mm_and_si128(c, _mm_set1_epi16(0x3F)), 8));
  const __m128i upto2 = _mm_blendv_epi8(two, c, ascii);
  const unsigned wide = ~narrow;
  if ((narrow >> 8) == 0xFF) {
    const unsigned m = wide & 0xFF;
    return put(p, upto2, kPack2.shuffle[m], kPack2.length[m]);
  }
  // Three bytes: 0xE0 | c >> 12, 0x80 | (c >> 6 & 0x3F), 0x80 | (c & 0x3F);
  // the third shares its lane with the next character's first two.
  const __m128i three =
      _mm_or_si128(_mm_or_si128(_mm_srli_epi16(c, 12), _mm_set1_epi16(short(0x80E0))),
                   _mm_and_si128(_mm_slli_epi16(c, 2), _mm_set1_epi16(0x3F00)));
  const __m128i first = _mm_blendv_epi8(three, upto2, below800);
  const __m128i last = _mm_or_si128(_mm_and_si128(c, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
  const unsigned m0 = (wide & 0x0F) | ((wide >> 4) & 0xF0);
  const unsigned m1 = ((wide >> 4) & 0x0F) | ((wide >> 8) & 0xF0);
  p = put(p, _mm_unpacklo_epi16(first, last), kPack4.shuffle[m0], kPack4.length[m0]);
  return put(p, _mm_unpackhi_epi16(first, last), kPack4.shuffle[m1], kPack4.length[m1]);
}

// Four characters of any width, none refused.
[[gnu::target("avx2")]] inline char* put_any4(char* p, __m128i c) noexcept {
  const __m128i ascii = _mm_cmpeq_epi32(_mm_min_epu32(c, _mm_set1_epi32(0x7F)), c);
  const __m128i below800 = _mm_cmpeq_epi32(_mm_min_epu32(c, _mm_set1_epi32(0x7FF)), c);
  const __m128i bmp = _mm_cmpeq_epi32(_mm_min_epu32(c, _mm_set1_epi32(0xFFFF)), c);
  const __m128i six = _mm_set1_epi32(0x3F);
  const __m128i t0 = _mm_or_si128(_mm_and_si128(c, six), _mm_set1_epi32(0x80));
  const __m128i t1 = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(c, 6), six), _mm_set1_epi32(0x80));
  const __m128i t2 = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(c, 12), six), _mm_set1_epi32(0x80));
  const __m128i two =
      _mm_or_si128(_mm_or_si128(_mm_srli_epi32(c, 6), _mm_set1_epi32(0xC0)), _mm_slli_epi32(t0, 8));
  const __m128i three = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(c, 12), _mm_set1_epi32(0xE0)),
                                     _mm_or_si128(_mm_slli_epi32(t1, 8), _mm_slli_epi32(t0, 16)));
  const __m128i four =
      _mm_or_si128(_mm_or_si128(_mm_srli_epi32(c, 18), _mm_set1_epi32(0xF0)),
                   _mm_or_si128(_mm_slli_epi32(t2, 8),
                                _mm_or_si128(_mm_slli_epi32(t1, 16), _mm_slli_epi32(t0, 24))));
  const __m128i lanes =
      _mm_blendv_epi8(four, _mm_blendv_epi8(three, _mm_blendv_epi8(two, c, ascii), below800), bmp);
  const auto bits = [](__m128i v) {
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(v)));
  };
  const unsigned a = bits(ascii), s = bits(below800), b = bits(bmp);
  const unsigned m = (~a & b & 0xF) | ((~s & 0xF) << 4);
  return put(p, lanes, kPack4.shuffle[m], kPack4.length[m]);
}

}  // namespace ucs_utf8

[[gnu::target("avx2")]] inline size_t utf8_run_avx2(const uint8_t* s, size_t n, char*& p) noexcept {
  using namespace ucs_utf8;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    const __m128i special =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    const __m128i bad = _mm_or_si128(control, special);
    if (!_mm_testz_si128(bad, bad)) break;
    const unsigned wide = static_cast<unsigned>(_mm_movemask_epi8(v));  // from 0x80 on
    if (wide == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
      p += 16;
      continue;
    }
    // From 0x80 on: 0xC2 below 0xC0, else 0xC3 (signed, bytes from 0xC0 on are
    // above -65); then the byte with bit 6 cleared.
    const __m128i lead =
        _mm_sub_epi8(_mm_set1_epi8(char(0xC2)), _mm_cmpgt_epi8(v, _mm_set1_epi8(char(0xBF))));
    const __m128i first = _mm_blendv_epi8(v, lead, v);
    const __m128i second = _mm_and_si128(v, _mm_set1_epi8(char(0xBF)));
    const unsigned m0 = wide & 0xFF, m1 = wide >> 8;
    p = put(p, _mm_unpacklo_epi8(first, second), kPack2.shuffle[m0], kPack2.length[m0]);
    p = put(p, _mm_unpackhi_epi8(first, second), kPack2.shuffle[m1], kPack2.length[m1]);
  }
  return i;
}

[[gnu::target("avx2")]] inline size_t utf8_run_avx2(const uint16_t* s, size_t n,
                                                    char*& p) noexcept {
  using namespace ucs_utf8;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (refused16(c)) break;
    p = put_bmp8(p, c);
  }
  return i;
}

[[gnu::target("avx2")]] inline size_t utf8_run_avx2(const uint32_t* s, size_t n,
                                                    char*& p) noexcept {
  using namespace ucs_utf8;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 4));
    const __m128i both = _mm_or_si128(a, b);
    if (_mm_testz_si128(both, _mm_set1_epi32(static_cast<int>(0xFFFF0000u)))) {
      // All below 0x10000: the 16-bit form.
      const __m128i c = _mm_packus_epi32(a, b);
      if (refused16(c)) break;
      p = put_bmp8(p, c);
    } else {
      const __m128i bad = _mm_or_si128(refused32(a), refused32(b));
      if (!_mm_testz_si128(bad, bad)) break;
      p = put_any4(p, a);
      p = put_any4(p, b);
    }
  }
  return i;
}

}  // namespace tamsel
#endif
