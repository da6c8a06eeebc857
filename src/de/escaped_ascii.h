// Strings of UTF-8 input whose text between escapes is ASCII: text in other
// scripts written as `\u` escapes, the form many encoders emit by default.
// They are read as a str's own characters are (wide_text.h): one pass marks
// the escapes and learns the string's end, its length and the narrowest
// storage that holds it, then the str is filled straight from the input,
// with no UTF-8 text made in between and none decoded again.
//
// A string with a byte past ASCII outside its escapes, one with more escapes
// than kMaxMarks, or one that fails, is read again from its first backslash
// by the general reader (string_reader.h), which makes the same str or
// reports the failure as it always does. Both make the same strs: the
// narrowest storage, and the interpreter's cached one-character strs.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "de/cursor.h"
#include "de/decode_error.h"
#include "de/string_reader.h"
#include "de/wide_text.h"
#include "simd/ascii.h"
#include "simd/block_scanner.h"

namespace tamsel {

namespace escaped_ascii_detail {

// A mark takes 16 bytes where the general reader keeps one to four per
// escape: beyond this many escapes in one string (at most 64 KiB of marks,
// kept by the sink), the general reader takes the string, so that memory
// stays within a small multiple of the input's.
inline constexpr size_t kMaxMarks = 4096;

// From the first backslash (under the cursor) to the closing quote; `start`
// is the string's first byte. True when read this way: `result` is the str,
// or null with `err` filled when memory ran out. False when the general
// reader must read it, the cursor then anywhere in the string.
[[gnu::noinline]] inline bool read_escaped(InputCursor& cur, const uint8_t* start,
                                           EscapeMarks& marks, PyObject*& result,
                                           DecodeError& err) noexcept {
  if (!is_ascii(start, size_t(cur.next - start))) return false;
  // ASCII bytes are the Latin-1 characters of the same values: the bytes are
  // the str's units, and the escapes alone can be wider.
  return wide_detail::read_marked(
      cur, start, 0, marks, kMaxMarks,
      [](InputCursor& c, uint32_t&) {
        const size_t run = BlockScanner::first_special(c.next, c.remaining);
        return is_ascii(c.next, run) ? run : wide_detail::kRunRefused;
      },
      result, err);
}

}  // namespace escaped_ascii_detail

// read_string_object (string_reader.h), with `marks` kept by the caller from
// one string to the next.
inline PyObject* read_string_object(InputCursor& cur, EscapeMarks& marks,
                                    DecodeError& err) noexcept {
  using string_detail::ObjectText;
  return string_detail::read_string<ObjectText>(
      cur, err, [&marks](InputCursor& escaped, const uint8_t* start, DecodeError& e) {
        const InputCursor at = escaped;
        PyObject* s;
        if (escaped_ascii_detail::read_escaped(escaped, start, marks, s, e)) return s;
        escaped = at;
        return string_detail::read_escaped<ObjectText>(escaped, start, e);
      });
}

}  // namespace tamsel
