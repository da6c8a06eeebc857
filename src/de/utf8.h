// Well-formed UTF-8 in the sense of RFC 3629: no overlong forms, no encoded
// surrogates (U+D800 to U+DFFF), nothing above U+10FFFF, no truncated sequence,
// no stray continuation byte. The interpreter's strict UTF-8 decoder accepts
// exactly the same byte sequences, so the validating decoder and the building
// one agree on which strings are text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/cpu.h"
#include "simd/utf8_avx2.h"

#if defined(TAMSEL_SIMD_SSE2)
#include <emmintrin.h>
#endif

namespace tamsel {

namespace utf8_detail {

// Checks the multi-byte sequences from `p` on; `p` points at a byte >= 0x80 or
// inside an ASCII run (which is then skipped a word at a time).
[[gnu::noinline]] inline bool valid_from(const uint8_t* p, const uint8_t* end) noexcept {
  while (p < end) {
    // ASCII 16 bytes, then a word at a time: most text that holds any
    // non-ASCII holds long ASCII runs between the other characters.
#if defined(TAMSEL_SIMD_SSE2)
    while (end - p >= 16 &&
           _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) == 0) {
      p += 16;
    }
#endif
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p == end) return true;
    const uint8_t b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
#if defined(TAMSEL_SIMD_AVX2)
    // Text with other characters than ASCII: the rest 32 bytes per step.
    if (end - p >= 32 && kHaveAvx2) return utf8_valid_avx2(p, size_t(end - p));
#endif
    // Table 3-7 of the Unicode standard: the lead byte fixes the sequence length
    // and the range of the second byte; later bytes are always 0x80 to 0xBF.
    size_t n;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b < 0xC2) {
      return false;  // continuation byte, or lead of an overlong 2-byte form
    } else if (b < 0xE0) {
      n = 2;
    } else if (b < 0xF0) {
      n = 3;
      if (b == 0xE0)
        lo = 0xA0;  // overlong
      else if (b == 0xED)
        hi = 0x9F;  // surrogates
    } else if (b < 0xF5) {
      n = 4;
      if (b == 0xF0)
        lo = 0x90;  // overlong
      else if (b == 0xF4)
        hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (size_t(end - p) < n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (size_t i = 2; i < n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += n;
  }
  return true;
}

}  // namespace utf8_detail

inline bool utf8_valid(const uint8_t* data, size_t length) noexcept {
  return utf8_detail::valid_from(data, data + length);
}

}  // namespace tamsel
