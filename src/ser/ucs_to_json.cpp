#include "ser/ucs_to_json.h"

#include <algorithm>
#include <cstring>

#include "ser/escape_text.h"
#include "simd/cpu.h"
#include "simd/ucs_utf8_avx2.h"

#if defined(TAMSEL_SIMD_SSE2)
#include <emmintrin.h>
#endif

namespace tamsel {
namespace {

#if defined(TAMSEL_SIMD_SSE2)
// Whether all eight 16-bit characters of `v` stand as they are in the text:
// 0x20 to 0x7F, neither the quote nor the backslash.
inline bool plain8(__m128i v) noexcept {
  const __m128i high = _mm_subs_epu16(v, _mm_set1_epi16(0x7F));  // nonzero above 0x7F
  const __m128i low = _mm_subs_epu16(_mm_set1_epi16(0x20), v);   // nonzero below 0x20
  const __m128i special = _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('"')),
                                       _mm_cmpeq_epi16(v, _mm_set1_epi16('\\')));
  const __m128i bad = _mm_or_si128(_mm_or_si128(high, low), special);
  return _mm_movemask_epi8(_mm_cmpeq_epi16(bad, _mm_setzero_si128())) == 0xFFFF;
}

// Copies the leading run of plain characters 16 at a time; returns how many.
// Reads and writes only whole blocks of 16 characters inside the string.
inline size_t plain_run(const uint8_t* s, size_t n, char* p) noexcept {
  const __m128i lowest = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // Signed: bytes from 0x80 on count as below 0x20.
    const __m128i bad =
        _mm_or_si128(_mm_cmplt_epi8(v, lowest),
                     _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (_mm_movemask_epi8(bad) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
  }
  return i;
}

inline size_t plain_run(const uint16_t* s, size_t n, char* p) noexcept {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
    if (!plain8(a) || !plain8(b)) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_packus_epi16(a, b));
  }
  return i;
}

inline size_t plain_run(const uint32_t* s, size_t n, char* p) noexcept {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const auto* q = reinterpret_cast<const __m128i*>(s + i);
    // Signed saturation keeps every character above 0x7FFF above 0x7F.
    const __m128i a = _mm_packs_epi32(_mm_loadu_si128(q), _mm_loadu_si128(q + 1));
    const __m128i b = _mm_packs_epi32(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3));
    if (!plain8(a) || !plain8(b)) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_packus_epi16(a, b));
  }
  return i;
}
#else
template <class Char>
inline size_t plain_run(const Char*, size_t, char*) noexcept {
  return 0;
}
#endif

// Bytes the block writers may store past the end of their text.
#if defined(TAMSEL_SIMD_AVX2)
constexpr size_t kBlockSlack = kUtf8RunSlack;
#else
constexpr size_t kBlockSlack = 0;
#endif

// `Char` is the storage of one character; `kWidest` the most bytes one takes
// in UTF-8 (2, 3 or 4), which the room is reserved for. An escape may take up
// to 6: room for it is made when it is met.
template <class Char, size_t kWidest>
UcsWrite write_kind(OutputBuffer& out, const Char* s, size_t n, char suffix) noexcept {
  const size_t start = out.length;
  const size_t closing = suffix != 0 ? 2 : 1;
  if (n > (static_cast<size_t>(PY_SSIZE_T_MAX) - 16) / 8) {
    PyErr_NoMemory();
    return UcsWrite::Failed;
  }
  if (!out.reserve(1 + n * kWidest + closing + kBlockSlack)) return UcsWrite::Failed;
  // Invariant: the free room covers kWidest bytes for every character not yet
  // written, plus the closing quote and the suffix, plus kBlockSlack.
  char* p = out.end();
  *p++ = '"';
  size_t i = 0;
  // How many characters to write one by one after the blocks stop.
#if defined(TAMSEL_SIMD_AVX2)
  constexpr size_t kStep = sizeof(Char) == 1 ? 16 : 8;
#else
  constexpr size_t kStep = 16;
#endif
  size_t scalar = kStep;
  while (i < n) {
#if defined(TAMSEL_SIMD_AVX2)
    if (kHaveAvx2) {
      // The AVX2 steps take every character but the escaped ones and the
      // surrogates: one by one only the rest of the step they stopped at, and
      // twice as many each time they stop at once (a text full of escapes).
      // A string shorter than a step is not worth the call.
      if (n >= kStep) {
        char* q = p;  // p itself stays in a register
        const size_t run = utf8_run_avx2(s + i, n - i, q);
        p = q;
        i += run;
        scalar = run != 0 ? kStep : std::min<size_t>(scalar * 2, 256);
      }
    } else
#endif
    {
      // Then 16 (a text of many non-ASCII characters does not try the block
      // test at every one of them).
      const size_t run = plain_run(s + i, n - i, p);
      i += run;
      p += run;
      scalar = 16;
    }
    const size_t stop = n - i < scalar ? n : i + scalar;
    for (; i < stop; ++i) {
      const uint32_t c = s[i];
      if (c < 0x80) {
        const uint8_t extra = kEscapeGrowth.extra[c];
        if (extra == 0) {
          *p++ = static_cast<char>(c);
          continue;
        }
        const size_t width = 1 + extra;
        if (width > kWidest) {
          out.set_end(p);
          const size_t need = (n - i) * kWidest + width + closing + kBlockSlack;
          if (out.capacity - out.length < need) {
            if (!out.reserve(need)) return UcsWrite::Failed;
            p = out.end();
          }
        }
        p = put_escape(p, c, extra);
      } else if (c < 0x800) {
        p[0] = static_cast<char>(0xC0 | (c >> 6));
        p[1] = static_cast<char>(0x80 | (c & 0x3F));
        p += 2;
      } else if (c < 0x10000) {
        if ((c & 0xF800) == 0xD800) {
          out.length = start;
          return UcsWrite::Surrogate;
        }
        p[0] = static_cast<char>(0xE0 | (c >> 12));
        p[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        p[2] = static_cast<char>(0x80 | (c & 0x3F));
        p += 3;
      } else {
        p[0] = static_cast<char>(0xF0 | (c >> 18));
        p[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        p[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        p[3] = static_cast<char>(0x80 | (c & 0x3F));
        p += 4;
      }
    }
  }
  *p++ = '"';
  if (suffix != 0) *p++ = suffix;
  out.set_end(p);
  return UcsWrite::Written;
}

}  // namespace

UcsWrite write_ucs_string(OutputBuffer& out, int kind, const void* data, size_t length,
                          char suffix) noexcept {
  switch (kind) {
    case PyUnicode_1BYTE_KIND:
      return write_kind<uint8_t, 2>(out, static_cast<const uint8_t*>(data), length, suffix);
    case PyUnicode_2BYTE_KIND:
      return write_kind<uint16_t, 3>(out, static_cast<const uint16_t*>(data), length, suffix);
    default:
      return write_kind<uint32_t, 4>(out, static_cast<const uint32_t*>(data), length, suffix);
  }
}

}  // namespace tamsel
