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
// characters for 1-byte storage, 8 for the others), or all `n`. It stops
// before the first step holding any other character. Fewer than a step of
// characters at the end are taken together with characters before them when
// the string has a whole step (and, for 4-byte storage, none of its last eight
// characters is beyond 0xFFFF), else left to the caller. It reads only s[0, n); it writes nothing
// for a step before checking it, and nothing at or past the end of its text +
// kUtf8RunSlack (the caller's room must cover that much beyond the text).
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/cpu.h"

#if defined(TAMSEL_SIMD_AVX2)
#include <immintrin.h>

namespace tamsel {

inline constexpr size_t kUtf8RunSlack = 32;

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

// One step of eight 16-bit characters; false, with nothing written, when one
// of them is refused.
[[gnu::target("avx2")]] inline bool put8(char*& p, __m128i c) noexcept {
  if (ucs_utf8::refused16(c)) return false;
  p = ucs_utf8::put_bmp8(p, c);
  return true;
}

// The same for eight 32-bit characters.
[[gnu::target("avx2")]] inline bool put8(char*& p, __m128i a, __m128i b) noexcept {
  using namespace ucs_utf8;
  if (_mm_testz_si128(_mm_or_si128(a, b), _mm_set1_epi32(static_cast<int>(0xFFFF0000u)))) {
    return put8(p, _mm_packus_epi32(a, b));  // all below 0x10000
  }
  const __m128i bad = _mm_or_si128(refused32(a), refused32(b));
  if (!_mm_testz_si128(bad, bad)) return false;
  p = put_any4(p, a);
  p = put_any4(p, b);
  return true;
}

// Bytes that are a control character, the quote or the backslash.
[[gnu::target("avx2")]] inline __m128i flagged8(__m128i v) noexcept {
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
  return _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                            _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
}

[[gnu::target("avx2")]] inline __m128i surrogates16(__m128i c) noexcept {
  return _mm_cmpeq_epi16(_mm_and_si128(c, _mm_set1_epi16(short(0xF800))),
                         _mm_set1_epi16(short(0xD800)));
}

// Sixteen characters below 0x10000 in `a` and `b`, and `v`, the same narrowed
// to bytes with unsigned saturation (a character above 0xFF becomes 0xFF, so
// that the bytes flag exactly the characters to escape). Writes the leading
// steps of eight that hold no refused character; returns how many characters
// they hold (0, 8 or 16).
[[gnu::target("avx2")]] inline size_t put16(char*& p, __m128i a, __m128i b, __m128i v) noexcept {
  const __m128i flagged = flagged8(v);
  // A byte from 0x80 on, or flagged, has its top bit set.
  if (_mm_movemask_epi8(_mm_or_si128(v, flagged)) == 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    p += 16;
    return 16;
  }
  const __m128i refused = _mm_or_si128(flagged, _mm_packs_epi16(surrogates16(a), surrogates16(b)));
  const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(refused));
  if (bits & 0xFF) return 0;
  p = put_bmp8(p, a);
  if (bits != 0) return 8;
  p = put_bmp8(p, b);
  return 16;
}

// Sixteen 1-byte characters; false, with nothing written, when one of them
// must be escaped.
[[gnu::target("avx2")]] inline bool put_latin16(char*& p, __m128i v) noexcept {
  const __m128i flagged = flagged8(v);
  if (!_mm_testz_si128(flagged, flagged)) return false;
  const unsigned wide = static_cast<unsigned>(_mm_movemask_epi8(v));  // from 0x80 on
  if (wide == 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    p += 16;
    return true;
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
  return true;
}

// The last characters of a string, fewer than a step, are taken by a step
// over the last whole step's worth of characters: the ones already written
// are shifted out and spaces (one byte each, written after the text and
// dropped) fill the lanes behind the rest.
inline constexpr uint8_t kShiftDown[32] = {
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// The last `k` (1 to 15) bytes of `v` first, then spaces.
[[gnu::target("avx2")]] inline __m128i last_bytes(__m128i v, size_t k) noexcept {
  const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShiftDown + 16 - k));
  const __m128i keep =
      _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(k)),
                     _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  return _mm_or_si128(_mm_shuffle_epi8(v, order), _mm_andnot_si128(keep, _mm_set1_epi8(' ')));
}

// The last `k` (1 to 7) 16-bit characters of `v` first, then spaces.
[[gnu::target("avx2")]] inline __m128i last_chars(__m128i v, size_t k) noexcept {
  const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShiftDown + 16 - 2 * k));
  const __m128i keep = _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<short>(k)),
                                       _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
  return _mm_or_si128(_mm_shuffle_epi8(v, order), _mm_andnot_si128(keep, _mm_set1_epi16(' ')));
}

}  // namespace ucs_utf8

[[gnu::target("avx2")]] inline size_t utf8_run_avx2(const uint8_t* s, size_t n, char*& p) noexcept {
  using namespace ucs_utf8;
  const auto load = [s](size_t k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
  };
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    if (!put_latin16(p, load(i))) return i;
  }
  const size_t k = n - i;
  if (k != 0 && n >= 16 && put_latin16(p, last_bytes(load(n - 16), k))) {
    p -= 16 - k;
    i = n;
  }
  return i;
}

[[gnu::target("avx2")]] inline size_t utf8_run_avx2(const uint16_t* s, size_t n,
                                                    char*& p) noexcept {
  using namespace ucs_utf8;
  const auto load = [s](size_t k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
  };
  size_t i = 0;
  while (i + 16 <= n) {
    const __m128i a = load(i), b = load(i + 8);
    // The saturation of packus is signed: characters from 0x8000 on would
    // become 0, hence the minimum first.
    const __m128i ff = _mm_set1_epi16(0xFF);
    const size_t taken =
        put16(p, a, b, _mm_packus_epi16(_mm_min_epu16(a, ff), _mm_min_epu16(b, ff)));
    i += taken;
    if (taken != 16) return i;
  }
  if (i + 8 <= n) {
    if (!put8(p, load(i))) return i;
    i += 8;
  }
  const size_t k = n - i;
  if (k != 0 && n >= 8 && put8(p, last_chars(load(n - 8), k))) {
    p -= 8 - k;
    i = n;
  }
  return i;
}

[[gnu::target("avx2")]] inline size_t utf8_run_avx2(const uint32_t* s, size_t n,
                                                    char*& p) noexcept {
  using namespace ucs_utf8;
  const auto load = [s](size_t k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
  };
  const __m128i above_bmp = _mm_set1_epi32(static_cast<int>(0xFFFF0000u));
  size_t i = 0;
  while (i + 16 <= n) {
    const __m128i a0 = load(i), a1 = load(i + 4), b0 = load(i + 8), b1 = load(i + 12);
    const __m128i any = _mm_or_si128(_mm_or_si128(a0, a1), _mm_or_si128(b0, b1));
    if (_mm_testz_si128(any, above_bmp)) {
      // All below 0x10000: the 16-bit form.
      // Signed saturation keeps every character above 0x7FFF above 0xFF, and
      // unsigned saturation of the result every one above 0xFF.
      const __m128i v = _mm_packus_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(b0, b1));
      const size_t taken = put16(p, _mm_packus_epi32(a0, a1), _mm_packus_epi32(b0, b1), v);
      i += taken;
      if (taken != 16) return i;
      continue;
    }
    if (!put8(p, a0, a1)) return i;
    i += 8;
    if (!put8(p, b0, b1)) return i;
    i += 8;
  }
  if (i + 8 <= n) {
    if (!put8(p, load(i), load(i + 4))) return i;
    i += 8;
  }
  const size_t k = n - i;
  if (k != 0 && n >= 8) {
    // Only below 0x10000 (the rest is left to the caller).
    const __m128i a = load(n - 8), b = load(n - 4);
    if (_mm_testz_si128(_mm_or_si128(a, b), above_bmp) &&
        put8(p, last_chars(_mm_packus_epi32(a, b), k))) {
      p -= 8 - k;
      i = n;
    }
  }
  return i;
}

}  // namespace tamsel
#endif
