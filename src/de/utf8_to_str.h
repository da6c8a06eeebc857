// A `str` made from UTF-8 bytes, written straight in its final kind.
//
// `str_from_utf8` gives the same result as the interpreter's
// `PyUnicode_FromStringAndSize` for the same bytes: the same value in the same
// canonical compact form (kind, size), the interpreter's cached object where
// it hands out one (the empty and one-character strings), and its own
// UnicodeDecodeError for bytes that are not UTF-8. Only text that is
// well-formed and holds two or more characters is transcoded here; everything
// else is handed to the interpreter, which also makes the error.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace tamsel {

// What one pass over well-formed UTF-8 text tells of its `str`: the number of
// characters (bytes that are not continuation bytes) and the largest byte,
// whose range fixes the kind (below 0x80 ASCII, C2/C3 one byte per character,
// up to EF two bytes, F0 and above four bytes).
struct Utf8Shape {
  size_t count;
  uint8_t max_byte;
};
Utf8Shape utf8_shape(const uint8_t* data, size_t length) noexcept;

// Writes the `count` characters of well-formed UTF-8 text into `out`, one
// code unit of the given width each (1, 2 or 4 bytes, wide enough for every
// character of the text). Nothing is written at or past out + count units.
void utf8_write_ucs1(const uint8_t* data, size_t length, Py_UCS1* out, size_t count) noexcept;
void utf8_write_ucs2(const uint8_t* data, size_t length, Py_UCS2* out, size_t count) noexcept;
void utf8_write_ucs4(const uint8_t* data, size_t length, Py_UCS4* out, size_t count) noexcept;

// New reference to the str of [data, data + length), or nullptr with the
// interpreter's exception set.
PyObject* str_from_utf8(const uint8_t* data, size_t length) noexcept;

}  // namespace tamsel
