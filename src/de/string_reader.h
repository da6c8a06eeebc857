// PLACEHOLDER: the string reader (both variants) is being written; these stubs
// refuse every string so that the driver can be built and tested meanwhile.
#pragma once

#include <Python.h>

#include "de/cursor.h"
#include "de/decode_error.h"

namespace tamsel {

// Cursor just past the opening quote. On success the cursor is just past the
// closing quote and a new str is returned; on failure nullptr, with err.kind set
// (PythonError: err.exception holds the interpreter's exception) and the cursor
// at the failure position.
inline PyObject* read_string_object(InputCursor& cur, DecodeError& err) noexcept {
  (void)cur;
  err.kind = DecodeErrorKind::InvalidEscape;
  return nullptr;
}

// The validating variant: same rules and positions, builds nothing; bytes that
// are not UTF-8 fail with InvalidUtf8.
inline bool read_string_valid(InputCursor& cur, DecodeError& err) noexcept {
  (void)cur;
  err.kind = DecodeErrorKind::InvalidEscape;
  return false;
}

}  // namespace tamsel
