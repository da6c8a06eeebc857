// PLACEHOLDER: the number reader is being written; these stubs refuse every
// number so that the driver can be built and tested meanwhile.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "de/cursor.h"
#include "de/decode_error.h"

namespace tamsel {

// The exact bytes of one number in the input.
struct NumberText {
  const uint8_t* start;
  size_t length;
  bool is_float;  // has a fraction or an exponent
};

// Cursor at '-' or a digit. On success the cursor is at the first byte after the
// number; on failure err.kind is UnexpectedEof or ExpectedDigit and the cursor
// is at the failure position.
inline bool scan_number(InputCursor& cur, NumberText& out, DecodeError& err) noexcept {
  out = {cur.next, 0, false};
  err.kind = DecodeErrorKind::InvalidNumber;
  return false;
}

// Correctly rounded conversion of a grammar-valid number text; false when the
// result is infinite (the caller reports InvalidNumber).
inline bool parse_double(const uint8_t* text, size_t length, double& out) noexcept {
  (void)text;
  (void)length;
  out = 0;
  return false;
}

// Building: a new int for a grammar-valid integer text; nullptr on failure with
// err set (PythonError, or an internal failure).
inline PyObject* integer_object(const uint8_t* text, size_t length, DecodeError& err) noexcept {
  (void)text;
  (void)length;
  err.kind = DecodeErrorKind::InvalidNumber;
  return nullptr;
}

}  // namespace tamsel
