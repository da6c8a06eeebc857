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
#include "module/growable_array.h"
#include "simd/ascii.h"
#include "simd/block_scanner.h"
#include "simd/narrow.h"
#include "simd/wide_scan.h"
#include "simd/widen.h"

namespace tamsel {

namespace wide_detail {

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
    narrow(out, in, n, readable);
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

// The largest character of the narrowest storage that holds characters
// whose OR is `bits`.
inline Py_UCS4 max_char_of(uint32_t bits) noexcept {
  return bits < 0x80 ? 0x7F : bits < 0x100 ? 0xFF : bits < 0x10000 ? 0xFFFF : 0x10FFFF;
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
  PyObject* s = PyUnicode_New(Py_ssize_t(n), max_char_of(bits));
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

// The escapes of one string with escapes, in order: where each starts (in
// units from the string's first), how many units it spans (2, 6 or 12) and
// the character it stands for. Kept by the sink from one string to the next.
struct EscapeMark {
  size_t at;
  uint32_t span;
  uint32_t value;
};
using EscapeMarks = GrowableArray<EscapeMark, 16>;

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
  if constexpr (sizeof(Unit) == 1) {
    // Every byte has its entry in the table: one test for the four.
    const int32_t unit = string_detail::hex_code_unit(reinterpret_cast<const uint8_t*>(cur.next));
    if (unit < 0) return -1;
    cur.advance(4);
    return unit;
  } else {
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
}

// One escape, the cursor just past its backslash: what it stands for, or -1.
template <class Unit>
inline int32_t read_escape(BasicCursor<Unit>& cur) noexcept {
  if (cur.at_end()) return -1;
  const Unit letter = cur.peek();
  cur.advance();
  // Most escapes in text are `\u` escapes: tested first.
  if (letter == 'u') [[likely]] {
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
    default:
      return -1;
  }
}

// The str of `n` characters (at least 2) whose OR is `bits`: the units
// from `start`, each escape marked in `marks` replaced by its character.
// `readable` units may be read from `start`.
template <class Out, class Unit>
inline void fill_escaped(Out* out, const Unit* start, size_t readable, size_t end,
                         const EscapeMarks& marks) noexcept {
  size_t from = 0;
  for (size_t i = 0; i < marks.size(); ++i) {
    const EscapeMark& mark = marks.data()[i];
    const size_t run = mark.at - from;
    if (run <= 8) {
      // Mostly none or a space between escapes in a row: no call.
      for (size_t k = 0; k < run; ++k) out[k] = Out(uint32_t(start[from + k]));
    } else {
      copy_units(out, start + from, run, readable - from);
    }
    out += run;
    *out++ = Out(mark.value);
    from = mark.at + mark.span;
  }
  copy_units(out, start + from, end - from, readable - from);
}

// New reference to the str of `n` characters whose OR is `bits`: the `end`
// units from `start`, each escape marked in `marks` (at least one) replaced by
// its character; `readable` units may be read from `start`. nullptr with the
// interpreter's error pending.
template <class Unit>
inline PyObject* str_from_marks(const Unit* start, size_t end, size_t readable, size_t n,
                                uint32_t bits, const EscapeMarks& marks) noexcept {
  // One escape and nothing else: the interpreter's cached one-character str.
  if (n < 2) return PyUnicode_FromOrdinal(int(marks.data()[0].value));
  PyObject* s = PyUnicode_New(Py_ssize_t(n), max_char_of(bits));
  if (s == nullptr) return nullptr;
  void* out = PyUnicode_DATA(s);
  switch (PyUnicode_KIND(s)) {
    case PyUnicode_1BYTE_KIND:
      fill_escaped(static_cast<Py_UCS1*>(out), start, readable, end, marks);
      break;
    case PyUnicode_2BYTE_KIND:
      fill_escaped(static_cast<Py_UCS2*>(out), start, readable, end, marks);
      break;
    default:
      fill_escaped(static_cast<Py_UCS4*>(out), start, readable, end, marks);
      break;
  }
  return s;
}

// What a `Scan` of read_marked returns for a run it refuses.
inline constexpr size_t kRunRefused = SIZE_MAX;

// From the first backslash (under the cursor) to the closing quote; `start` is
// the string's first unit and `bits` the OR of the units before the backslash.
// The string is read twice: once to find its escapes, its end, its length and
// the narrowest storage that holds it, then copied straight into that storage.
// `scan(cur, bits)` gives the length of the plain run at the cursor, adding
// its units to `bits`, or kRunRefused. True when the string is read: `result`
// is the str, or null with `err` filled. False, the cursor anywhere, when the
// string fails, a run is refused or it has more than `max_marks` escapes.
template <class Unit, class Scan>
inline bool read_marked(BasicCursor<Unit>& cur, const Unit* start, uint32_t bits,
                        EscapeMarks& marks, size_t max_marks, Scan scan, PyObject*& result,
                        DecodeError& err) noexcept {
  marks.truncate(0);
  size_t spans = 0;  // units of the input taken by escapes
  for (;;) {
    const Unit* backslash = cur.next;
    cur.advance();
    const int32_t c = read_escape(cur);
    if (c < 0 || marks.size() == max_marks) return false;
    bits |= uint32_t(c);
    const auto span = uint32_t(cur.next - backslash);
    if (!marks.push({size_t(backslash - start), span, uint32_t(c)})) {
      result = fail_memory(err);
      return true;
    }
    spans += span;
    // Escapes often come in a row: the next one is taken without a scan.
    if (cur.remaining != 0 && cur.peek() == '\\') continue;
    const size_t run = scan(cur, bits);
    if (run == kRunRefused) return false;
    cur.advance(run);
    if (cur.at_end()) return false;
    if (cur.peek() == '"') break;
    if (cur.peek() != '\\') return false;
  }
  const size_t end = size_t(cur.next - start);
  const size_t readable = end + cur.remaining;
  cur.advance();
  result = str_from_marks(start, end, readable, end - spans + marks.size(), bits, marks);
  if (result == nullptr) err.take_python_error();
  return true;
}

// read_marked for a str's own units: nullptr when it fails (err untouched
// unless the interpreter failed).
template <class Unit>
[[gnu::noinline]] PyObject* read_escaped(BasicCursor<Unit>& cur, const Unit* start, uint32_t bits,
                                         EscapeMarks& marks, DecodeError& err) noexcept {
  PyObject* s = nullptr;
  read_marked(
      cur, start, bits, marks, SIZE_MAX,
      [](BasicCursor<Unit>& c, uint32_t& b) { return wide_first_special(c.next, c.remaining, b); },
      s, err);
  return s;
}

}  // namespace wide_detail

// Cursor just past the opening quote. On success the cursor is just past the
// closing quote and a new str is returned; nullptr on failure (with err's
// exception set where the interpreter failed).
template <class Unit>
inline PyObject* read_wide_string(BasicCursor<Unit>& cur, EscapeMarks& marks,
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
  PyObject* s = wide_detail::read_escaped(escaped, start, bits, marks, err);
  cur = escaped;
  return s;
}

}  // namespace tamsel
