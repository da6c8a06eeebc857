#include "ser/wide_text.h"

#include <cstring>

#include "ser/escape_text.h"
#include "simd/cpu.h"
#include "simd/widen.h"

#if defined(TAMSEL_SIMD_SSE2)
#include <emmintrin.h>
#endif

namespace tamsel {
namespace {

// Whether `c` stands as it is in a JSON string: not a control character, the
// quote, the backslash, nor a surrogate (which only the caller's error path
// tells apart from an escape).
inline bool plain(uint32_t c) noexcept {
  return c >= 0x20 && c != '"' && c != '\\' && (c & ~uint32_t{0x7FF}) != 0xD800;
}

#if defined(TAMSEL_SIMD_SSE2)
// The leading run of plain characters copied 8 at a time; returns how many.
inline size_t plain_run(const uint16_t* s, size_t n, uint16_t* out) noexcept {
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
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
  }
  return i;
}

inline size_t plain_run(const uint32_t* s, size_t n, uint32_t* out) noexcept {
  const __m128i space = _mm_set1_epi32(0x20);
  const __m128i quote = _mm_set1_epi32('"');
  const __m128i backslash = _mm_set1_epi32('\\');
  const __m128i surrogate_bits = _mm_set1_epi32(static_cast<int>(0xFFFFF800u));
  const __m128i surrogate = _mm_set1_epi32(0xD800);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // Characters are at most 0x10FFFF: the signed compare is the unsigned one.
    const __m128i bad =
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi32(v, space),
                                  _mm_cmpeq_epi32(_mm_and_si128(v, surrogate_bits), surrogate)),
                     _mm_or_si128(_mm_cmpeq_epi32(v, quote), _mm_cmpeq_epi32(v, backslash)));
    if (_mm_movemask_epi8(bad) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
  }
  return i;
}
#else
template <class Char>
inline size_t plain_run(const Char*, size_t, Char*) noexcept {
  return 0;
}
#endif

// Appends the n characters at `s` to `units`, escaped when `escape` is set.
// Nothing is counted in unless all of them are.
template <class Array, class Char>
WideText::Append append_units(Array& units, const Char* s, size_t n, bool escape) noexcept {
  // Invariant: `out` (the array's end when called) has room for every
  // character not yet written.
  const size_t base = units.size();
  Char* out = units.reserve_tail(n);
  if (out == nullptr) {
    PyErr_NoMemory();
    return WideText::Append::Failed;
  }
  if (!escape) {
    std::memcpy(out, s, n * sizeof(Char));
    units.set_size(units.size() + n);
    return WideText::Append::Done;
  }
  size_t i = 0;
  size_t o = 0;  // characters written at `out`
  while (i < n) {
    const size_t run = plain_run(s + i, n - i, out + o);
    i += run;
    o += run;
    // Then up to 8 characters one by one.
    const size_t stop = n - i < 8 ? n : i + 8;
    for (; i < stop; ++i) {
      const uint32_t c = s[i];
      if (plain(c)) {
        out[o++] = static_cast<Char>(c);
        continue;
      }
      if ((c & ~uint32_t{0x7FF}) == 0xD800) {
        units.truncate(base);
        return WideText::Append::Surrogate;
      }
      const uint8_t extra = kEscapeGrowth.extra[c];
      // Counted in first: an array that moves takes only what it counts.
      units.set_size(base + o);
      out = units.reserve_tail((n - i) + extra);
      if (out == nullptr) {
        units.truncate(base);
        PyErr_NoMemory();
        return WideText::Append::Failed;
      }
      out -= o;
      o = static_cast<size_t>(put_escape(out + o, c, extra) - out);
    }
  }
  units.set_size(base + o);
  return WideText::Append::Done;
}

template <class Char>
Char* put_bytes(const uint8_t* from, size_t n, Char* to) noexcept {
  widen(from, n, to);
  return to + n;
}

}  // namespace

WideText::Append WideText::append(size_t offset, int kind, const void* data, size_t length,
                                  bool escape) noexcept {
  Part* part = parts_.push_slot();
  if (part == nullptr) {
    PyErr_NoMemory();
    return Append::Failed;
  }
  const bool wide4 = kind == PyUnicode_4BYTE_KIND;
  const size_t start = wide4 ? units4_.size() : units2_.size();
  const Append result =
      wide4 ? append_units(units4_, static_cast<const uint32_t*>(data), length, escape)
            : append_units(units2_, static_cast<const uint16_t*>(data), length, escape);
  if (result != Append::Done) {
    parts_.pop();
    return result;
  }
  *part = Part{offset, start, (wide4 ? units4_.size() : units2_.size()) - start, wide4};
  return Append::Done;
}

void WideText::drop_from(size_t offset) noexcept {
  size_t n = parts_.size();
  while (n > 0 && parts_[n - 1].offset >= offset) {
    --n;
    const Part& part = parts_[n];
    if (part.wide4) {
      units4_.truncate(part.start);
    } else {
      units2_.truncate(part.start);
    }
  }
  parts_.truncate(n);
}

PyObject* WideText::assemble(const uint8_t* text, size_t length) noexcept {
  size_t total = length;
  for (size_t i = 0; i < parts_.size(); ++i) total += parts_[i].length;
  if (total > static_cast<size_t>(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
  const bool four = units4_.size() != 0;
  PyObject* result = PyUnicode_New(static_cast<Py_ssize_t>(total), four ? 0x10FFFF : 0xFFFF);
  if (result == nullptr) return nullptr;
  size_t done = 0;  // bytes of `text` placed
  if (four) {
    auto* out = static_cast<uint32_t*>(PyUnicode_DATA(result));
    for (size_t i = 0; i < parts_.size(); ++i) {
      const Part& part = parts_[i];
      out = put_bytes(text + done, part.offset - done, out);
      done = part.offset;
      if (part.wide4) {
        std::memcpy(out, units4_.data() + part.start, part.length * 4);
      } else {
        widen(units2_.data() + part.start, part.length, out);
      }
      out += part.length;
    }
    put_bytes(text + done, length - done, out);
  } else {
    auto* out = static_cast<uint16_t*>(PyUnicode_DATA(result));
    for (size_t i = 0; i < parts_.size(); ++i) {
      const Part& part = parts_[i];
      out = put_bytes(text + done, part.offset - done, out);
      done = part.offset;
      std::memcpy(out, units2_.data() + part.start, part.length * 2);
      out += part.length;
    }
    put_bytes(text + done, length - done, out);
  }
  return result;
}

}  // namespace tamsel
