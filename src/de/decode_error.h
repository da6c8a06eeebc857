// The decoder's failure model. Inside the decoder a failure is a value passed
// back up; `raise_decode_error` turns it into the Python exception, with the
// note "at input location {}", once, at the entry point.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace tamsel {

enum class DecodeErrorKind : uint8_t {
  UnexpectedEof,
  ExpectedEof,
  ExpectedLiteral,
  ExpectedListItem,
  ExpectedMapItem,
  ExpectedDigit,
  ExpectedValue,
  InvalidUtf8,
  InvalidEscape,
  InvalidNumber,
  UnescapedControl,
  DepthLimitExceeded,
  PythonError,
};

// Readers set `kind` (and, for PythonError, `exception`); the driver sets
// `position` from its cursor when the failure reaches it.
struct DecodeError {
  DecodeErrorKind kind = DecodeErrorKind::UnexpectedEof;
  // 0-based offset into the input bytes (UTF-8 bytes for str input).
  size_t position = 0;
  // ExpectedLiteral: "null", "true" or "false".
  const char* literal = nullptr;
  // PythonError: the carried exception, owned by this value until raised or cleared.
  PyObject* exception = nullptr;
  // An internal failure (an interpreter call failing where it cannot be expected
  // to): raised as it is, without the location note.
  bool internal = false;

  // Carries the pending interpreter exception (or the SystemError stand-in).
  void take_python_error() noexcept;
  // Carries an internal failure: prints the pending error, carries the
  // SystemError("Python API call failed").
  void take_internal_failure() noexcept;
};

// The fixed message of every kind but PythonError (ExpectedLiteral: the
// template "expected {}").
const char* decode_error_message(DecodeErrorKind kind) noexcept;

// Consumes `error` and makes its exception the pending one.
void raise_decode_error(DecodeError& error) noexcept;

}  // namespace tamsel
