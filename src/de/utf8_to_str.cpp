// Transcoding UTF-8 to the interpreter's fixed-width string storage.
//
// Three passes over the text, each cheaper than one of the interpreter's
// decoder, which grows its result kind by kind as characters arrive:
// validation (utf8.h, 32 bytes per step where AVX2 is present), the shape
// (character count and largest byte, 16 bytes per step with SSE2), and the
// writing into the `str` made at its final size and kind, where ASCII runs
// take 16 bytes per step and other characters are decoded one by one.
#include "de/utf8_to_str.h"

#include <bit>
#include <cstring>

#include "de/utf8.h"
#include "simd/cpu.h"

#if defined(TAMSEL_SIMD_SSE2)
#include <emmintrin.h>
#endif

namespace tamsel {

Utf8Shape utf8_shape(const uint8_t* data, size_t length) noexcept {
  size_t continuation = 0;
  uint8_t max_byte = 0;
  size_t i = 0;
#if defined(TAMSEL_SIMD_SSE2)
  // Continuation bytes (0x80 to 0xBF) are exactly the bytes below 0xC0 as
  // signed values below -64. Each lane counts down by one per match; the lanes
  // are summed before any can wrap (255 blocks).
  const __m128i below = _mm_set1_epi8(-64);
  __m128i max = _mm_setzero_si128();
  while (length - i >= 16) {
    size_t blocks = (length - i) / 16;
    if (blocks > 255) blocks = 255;
    __m128i counts = _mm_setzero_si128();
    for (; blocks != 0; --blocks, i += 16) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      max = _mm_max_epu8(max, b);
      counts = _mm_sub_epi8(counts, _mm_cmplt_epi8(b, below));
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    continuation +=
        size_t(_mm_cvtsi128_si32(sums)) + size_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
  // The largest of the 16 lanes: fold halves with the unsigned maximum.
  max = _mm_max_epu8(max, _mm_srli_si128(max, 8));
  max = _mm_max_epu8(max, _mm_srli_si128(max, 4));
  max = _mm_max_epu8(max, _mm_srli_si128(max, 2));
  max = _mm_max_epu8(max, _mm_srli_si128(max, 1));
  max_byte = uint8_t(_mm_cvtsi128_si32(max));
#endif
  for (; i < length; ++i) {
    const uint8_t b = data[i];
    continuation += (b & 0xC0) == 0x80;
    if (b > max_byte) max_byte = b;
  }
  return {length - continuation, max_byte};
}

namespace {

// Stores the 16 ASCII bytes of `block` as 16 code units at `out`.
#if defined(TAMSEL_SIMD_SSE2)
inline void store_units(Py_UCS1* out, __m128i block) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
}
inline void store_units(Py_UCS2* out, __m128i block) noexcept {
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(block, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(block, zero));
}
inline void store_units(Py_UCS4* out, __m128i block) noexcept {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(block, zero);
  const __m128i hi = _mm_unpackhi_epi8(block, zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(lo, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(lo, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpacklo_epi16(hi, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm_unpackhi_epi16(hi, zero));
}
#endif

// The text is well-formed and every character fits a `Unit`, so a lead byte
// is never wider than the unit allows and every sequence is complete.
template <class Unit>
inline void write_units(const uint8_t* p, const uint8_t* end, Unit* out, size_t count) noexcept {
  [[maybe_unused]] Unit* const out_end = out + count;
  while (p < end) {
    const uint8_t b = *p;
    if (b < 0x80) {
#if defined(TAMSEL_SIMD_SSE2)
      // A whole block is stored when 16 units fit before the end of the
      // string, and kept up to its first byte that is not ASCII; the units
      // past it are written over by what follows.
      if (end - p >= 16 && out_end - out >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        store_units(out, block);
        const unsigned mask = unsigned(_mm_movemask_epi8(block));
        const size_t n = mask == 0 ? 16 : size_t(std::countr_zero(mask));
        p += n;
        out += n;
        continue;
      }
#endif
      *out++ = b;
      ++p;
    } else if (b < 0xE0) {
      *out++ = Unit(((b & 0x1Fu) << 6) | (p[1] & 0x3Fu));
      p += 2;
    } else if (sizeof(Unit) >= 2 && b < 0xF0) {
      // Scripts written with three-byte characters (most of Asia's) come in
      // long runs of them: stay here while they last.
      uint8_t lead = b;
      do {
        *out++ = Unit(((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu));
        p += 3;
      } while (p < end && (lead = *p, lead >= 0xE0 && lead < 0xF0));
    } else if (sizeof(Unit) == 4) {
      *out++ = Unit(((b & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
                    (p[3] & 0x3Fu));
      p += 4;
    } else {
      return;  // a character wider than the unit: excluded by the caller
    }
  }
}

}  // namespace

void utf8_write_ucs1(const uint8_t* data, size_t length, Py_UCS1* out, size_t count) noexcept {
  write_units(data, data + length, out, count);
}
void utf8_write_ucs2(const uint8_t* data, size_t length, Py_UCS2* out, size_t count) noexcept {
  write_units(data, data + length, out, count);
}
void utf8_write_ucs4(const uint8_t* data, size_t length, Py_UCS4* out, size_t count) noexcept {
  write_units(data, data + length, out, count);
}

PyObject* str_from_utf8(const uint8_t* data, size_t length) noexcept {
  const Utf8Shape shape = utf8_shape(data, length);
  // One character: the interpreter may hand out its cached object. Pure
  // ASCII and text that is not UTF-8 (its error) go there too.
  if (shape.count < 2 || shape.max_byte < 0x80 || !utf8_valid(data, length)) {
    return PyUnicode_FromStringAndSize(reinterpret_cast<const char*>(data), Py_ssize_t(length));
  }
  const Py_UCS4 max_char = shape.max_byte < 0xC4 ? 0xFF : shape.max_byte < 0xF0 ? 0xFFFF : 0x10FFFF;
  PyObject* s = PyUnicode_New(Py_ssize_t(shape.count), max_char);
  if (s == nullptr) return nullptr;
  void* out = PyUnicode_DATA(s);
  if (max_char == 0xFF) {
    utf8_write_ucs1(data, length, static_cast<Py_UCS1*>(out), shape.count);
  } else if (max_char == 0xFFFF) {
    utf8_write_ucs2(data, length, static_cast<Py_UCS2*>(out), shape.count);
  } else {
    utf8_write_ucs4(data, length, static_cast<Py_UCS4*>(out), shape.count);
  }
  return s;
}

}  // namespace tamsel
