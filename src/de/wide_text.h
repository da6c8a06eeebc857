// Strings read from the own storage of a str that is not ASCII (one, two or
// four bytes per character), for loads() of such a str: the text needs no
// UTF-8 copy, no validation and no decoding, only a scan for the special
// units and a copy into the result's storage (narrowed where the string's
// characters allow).
//
// A failure here is never reported from this reading: every failure (a
// surrogate in the input, a bad escape, the input ending in a string) makes
// the caller read the whole input again as UTF-8, which reports it exactly
// as it would have without this path. So the readers only need to fail where
// the UTF-8 reading fails, and to make the same strs where it succeeds.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "de/cursor.h"
#include "de/decode_error.h"
#include "de/string_reader.h"
#include "simd/ascii.h"
#include "simd/block_scanner.h"
#include "simd/cpu.h"
#include "simd/small_copy.h"
#include "simd/wide_scan.h"
#include "simd/widen.h"

#if defined(TAMSEL_SIMD_SSE2)
#include <emmintrin.h>
#endif

namespace tamsel {

namespace wide_detail {

#if defined(TAMSEL_SIMD_SSE2)
// Sixteen units, each of which fits the narrower unit, narrowed.
inline void narrow16(Py_UCS1* out, const uint16_t* in) noexcept {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
}
inline void narrow16(Py_UCS1* out, const uint32_t* in) noexcept {
  const __m128i* v = reinterpret_cast<const __m128i*>(in);
  const __m128i a = _mm_packs_epi32(_mm_loadu_si128(v), _mm_loadu_si128(v + 1));
  const __m128i b = _mm_packs_epi32(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
}
// Without an unsigned 32-to-16 pack: shifted into the signed range and back.
inline void narrow16(Py_UCS2* out, const uint32_t* in) noexcept {
  const __m128i bias32 = _mm_set1_epi32(0x8000);
  const __m128i bias16 = _mm_set1_epi16(int16_t(0x8000));
  const __m128i* v = reinterpret_cast<const __m128i*>(in);
  for (int half = 0; half < 2; ++half) {
    const __m128i a = _mm_sub_epi32(_mm_loadu_si128(v + 2 * half), bias32);
    const __m128i b = _mm_sub_epi32(_mm_loadu_si128(v + 2 * half + 1), bias32);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * half),
                     _mm_add_epi16(_mm_packs_epi32(a, b), bias16));
  }
}
#endif

// Every unit of `in` fits an `Out`; `readable` units may be read from `in`
// (at least `n`).
template <class Out, class In>
inline void copy_units(Out* out, const In* in, size_t n,
                       [[maybe_unused]] size_t readable) noexcept {
  if constexpr (sizeof(Out) == sizeof(In)) {
    std::memcpy(out, in, n * sizeof(In));
  } else if constexpr (std::same_as<In, Latin1>) {
    widen(reinterpret_cast<const uint8_t*>(in), n, out);
  } else if constexpr (sizeof(Out) > sizeof(In)) {
    widen(in, n, out);
  } else {
#if defined(TAMSEL_SIMD_SSE2)
    if (n >= 16) {
      // The last block overlaps the one before it.
      for (size_t i = 0; i + 16 < n; i += 16) narrow16(out + i, in + i);
      narrow16(out + n - 16, in + n - 16);
      return;
    }
    if (readable >= 16) {
      // A short string with input after it: narrowed as a whole block, of
      // which its own units are copied.
      Out block[16];
      narrow16(block, in);
      copy_bytes(out, block, n * sizeof(Out));
      return;
    }
#endif
#pragma GCC unroll 1
    for (size_t i = 0; i < n; ++i) out[i] = Out(in[i]);
  }
}

}  // namespace wide_detail

// The plain run of a Latin-1 str: the byte scan, and the OR only as far as
// the kind needs it (ASCII or not).
inline size_t wide_first_special(const Latin1* data, size_t length, uint32_t& bits) noexcept {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  const size_t run = BlockScanner::first_special(bytes, length);
  if (!is_ascii(bytes, run)) bits |= 0xFF;
  return run;
}

// New reference to the str of the `n` units at `units`, whose OR is `bits`
// and after which the input goes on to `readable` units from `units`; nullptr
// with the interpreter's error pending. The same str the UTF-8 reading
// makes: the interpreter's cached empty and one-character strings, and
// otherwise a new str of the narrowest storage.
template <class Unit>
inline PyObject* str_from_units(const Unit* units, size_t n, size_t readable,
                                uint32_t bits) noexcept {
  if (n < 2) return n == 0 ? PyUnicode_New(0, 0) : PyUnicode_FromOrdinal(int(units[0]));
  const Py_UCS4 max_char = bits < 0x80      ? 0x7F
                           : bits < 0x100   ? 0xFF
                           : bits < 0x10000 ? 0xFFFF
                                            : 0x10FFFF;
  PyObject* s = PyUnicode_New(Py_ssize_t(n), max_char);
  if (s == nullptr) return nullptr;
  void* out = PyUnicode_DATA(s);
  switch (PyUnicode_KIND(s)) {
    case PyUnicode_1BYTE_KIND:
      wide_detail::copy_units(static_cast<Py_UCS1*>(out), units, n, readable);
      break;
    case PyUnicode_2BYTE_KIND:
      if constexpr (sizeof(Unit) >= 2)
        wide_detail::copy_units(static_cast<Py_UCS2*>(out), units, n, readable);
      break;
    default:
      if constexpr (sizeof(Unit) == 4)
        wide_detail::copy_units(static_cast<Py_UCS4*>(out), units, n, readable);
      break;
  }
  return s;
}

// The text of a string with escapes, as four-byte units; kept by the sink
// from one string to the next.
class WideScratch {
 public:
  WideScratch() noexcept = default;
  WideScratch(const WideScratch&) = delete;
  WideScratch& operator=(const WideScratch&) = delete;
  ~WideScratch() { PyMem_Free(data_); }

  void clear() noexcept { length_ = 0; }
  const Py_UCS4* data() const noexcept { return data_; }
  size_t size() const noexcept { return length_; }

  template <class Unit>
  bool append(const Unit* units, size_t n) noexcept {
    if (n == 0) return true;  // the buffer may not exist yet
    if (capacity_ - length_ < n && !grow(n)) return false;
    wide_detail::copy_units(data_ + length_, units, n, n);
    length_ += n;
    return true;
  }
  bool push(Py_UCS4 c) noexcept {
    if (length_ == capacity_ && !grow(1)) return false;
    data_[length_++] = c;
    return true;
  }

 private:
  [[gnu::noinline]] bool grow(size_t extra) noexcept {
    size_t capacity = capacity_ * 2;
    if (capacity < length_ + extra) capacity = length_ + extra;
    if (capacity < 64) capacity = 64;
    if (capacity > size_t(PY_SSIZE_T_MAX) / sizeof(Py_UCS4)) return false;
    void* data = PyMem_Realloc(data_, capacity * sizeof(Py_UCS4));
    if (data == nullptr) return false;
    data_ = static_cast<Py_UCS4*>(data);
    capacity_ = capacity;
    return true;
  }

  Py_UCS4* data_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
};

namespace wide_detail {

[[gnu::cold]] inline PyObject* fail_memory(DecodeError& err) noexcept {
  PyErr_NoMemory();
  err.take_python_error();
  return nullptr;
}

// The 4 hexadecimal digits after a `u`; -1 where the UTF-8 reading fails.
template <class Unit>
inline int32_t read_code_unit(BasicCursor<Unit>& cur) noexcept {
  if (cur.remaining < 4) return -1;
  int32_t unit = 0;
  for (int i = 0; i < 4; ++i) {
    const Unit u = cur.next[i];
    const int32_t digit = u < 0x80 ? string_detail::kHex.value[uint32_t(u)] : -1;
    if (digit < 0) return -1;
    unit = (unit << 4) | digit;
  }
  cur.advance(4);
  return unit;
}

// One escape, the cursor just past its backslash: what it stands for, or -1.
template <class Unit>
inline int32_t read_escape(BasicCursor<Unit>& cur) noexcept {
  if (cur.at_end()) return -1;
  const Unit letter = cur.peek();
  cur.advance();
  switch (letter) {
    case '"':
      return 0x22;
    case '\\':
      return 0x5C;
    case '/':
      return 0x2F;
    case 'b':
      return 0x08;
    case 'f':
      return 0x0C;
    case 'n':
      return 0x0A;
    case 'r':
      return 0x0D;
    case 't':
      return 0x09;
    case 'u': {
      const int32_t unit = read_code_unit(cur);
      if (unit < 0xD800 || unit > 0xDFFF) return unit;
      // A low surrogate may only follow a high one.
      if (unit >= 0xDC00 || cur.remaining < 2 || cur.next[0] != '\\' || cur.next[1] != 'u') {
        return -1;
      }
      cur.advance(2);
      const int32_t low = read_code_unit(cur);
      if (low < 0xDC00 || low > 0xDFFF) return -1;
      return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    default:
      return -1;
  }
}

// From the first backslash (under the cursor) to the closing quote; `start` is
// the string's first unit and `bits` the OR of the units before the backslash.
template <class Unit>
[[gnu::noinline]] PyObject* read_escaped(BasicCursor<Unit>& cur, const Unit* start, uint32_t bits,
                                         WideScratch& text, DecodeError& err) noexcept {
  text.clear();
  if (!text.append(start, size_t(cur.next - start))) return fail_memory(err);
  for (;;) {
    cur.advance();  // the backslash
    const int32_t c = read_escape(cur);
    if (c < 0) return nullptr;
    bits |= uint32_t(c);
    if (!text.push(Py_UCS4(c))) return fail_memory(err);
    const Unit* run = cur.next;
    cur.advance(wide_first_special(cur.next, cur.remaining, bits));
    if (!text.append(run, size_t(cur.next - run))) return fail_memory(err);
    if (cur.at_end()) return nullptr;
    if (cur.peek() == '"') {
      cur.advance();
      PyObject* s = str_from_units(text.data(), text.size(), text.size(), bits);
      if (s == nullptr) err.take_python_error();
      return s;
    }
    if (cur.peek() != '\\') return nullptr;
  }
}

}  // namespace wide_detail

// Cursor just past the opening quote. On success the cursor is just past the
// closing quote and a new str is returned; nullptr on failure (with err's
// exception set where the interpreter failed).
template <class Unit>
inline PyObject* read_wide_string(BasicCursor<Unit>& cur, WideScratch& scratch,
                                  DecodeError& err) noexcept {
  const Unit* start = cur.next;
  uint32_t bits = 0;
  cur.advance(wide_first_special(cur.next, cur.remaining, bits));
  if (cur.at_end()) return nullptr;
  if (cur.peek() == '"') {
    const size_t n = size_t(cur.next - start);
    cur.advance();
    // The units up to the end of the input may be read.
    PyObject* s = str_from_units(start, n, n + 1 + cur.remaining, bits);
    if (s == nullptr) err.take_python_error();
    return s;
  }
  if (cur.peek() != '\\') return nullptr;
  BasicCursor<Unit> escaped = cur;
  PyObject* s = wide_detail::read_escaped(escaped, start, bits, scratch, err);
  cur = escaped;
  return s;
}

}  // namespace tamsel
