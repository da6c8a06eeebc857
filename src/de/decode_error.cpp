/*
 * Turns a failed decode into a Python exception. The two take functions move the interpreter's
 * pending error into the DecodeError, so it can travel up as a value; raise_decode_error later
 * makes it pending again, or builds a ValueError from the kind, and adds the position as a note
 * unless the failure is internal.
 */
#include "de/decode_error.h"

#include "module/pyapi.h"
#include "module/ref.h"

namespace tamsel {

void DecodeError::take_python_error() noexcept {
  kind = DecodeErrorKind::PythonError;
  // Drops an exception carried earlier, so a second failure does not leak the first.
  Py_XSETREF(exception, fetch_exception());
}

void DecodeError::take_internal_failure() noexcept {
  // Out of memory is an ordinary failure: carried with its location note.
  if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
    take_python_error();
    return;
  }
  kind = DecodeErrorKind::PythonError;
  internal = true;
  // Qualified, since the bare name would find this member and recurse.
  Py_XSETREF(exception, tamsel::take_internal_failure());
}

const char* decode_error_message(DecodeErrorKind kind) noexcept {
  switch (kind) {
    case DecodeErrorKind::UnexpectedEof:
      return "unexpected EOF";
    case DecodeErrorKind::ExpectedEof:
      return "expected EOF";
    case DecodeErrorKind::ExpectedLiteral:
      return "expected {}";
    case DecodeErrorKind::ExpectedListItem:
      return "expected list item";
    case DecodeErrorKind::ExpectedMapItem:
      return "expected map item";
    case DecodeErrorKind::ExpectedDigit:
      return "expected a decimal digit";
    case DecodeErrorKind::ExpectedValue:
      return "expected a JSON value";
    case DecodeErrorKind::InvalidUtf8:
      return "invalid UTF-8 encoding";
    case DecodeErrorKind::InvalidEscape:
      return "invalid string escape sequence";
    case DecodeErrorKind::InvalidNumber:
      return "invalid number";
    case DecodeErrorKind::UnescapedControl:
      return "unescaped control character in string";
    case DecodeErrorKind::DepthLimitExceeded:
      return "depth limit exceeded";
    case DecodeErrorKind::PythonError:
      break;
  }
  return "";
}

namespace {

// New reference to the exception a non-PythonError kind raises.
PyObject* make_value_error(const DecodeError& error) noexcept {
  // Only a literal's message is formatted: "null" gives "expected null".
  Ref message = Ref::steal(error.kind == DecodeErrorKind::ExpectedLiteral
                               ? PyUnicode_FromFormat("expected %s", error.literal)
                               : PyUnicode_FromString(decode_error_message(error.kind)));
  // If building the error fails, the interpreter's own exception is raised in its place.
  if (!message) return fetch_exception();
  Ref exc = Ref::steal(PyObject_CallOneArg(PyExc_ValueError, message.get()));
  if (!exc) return fetch_exception();
  return exc.release();
}

}  // namespace

void raise_decode_error(DecodeError& error) noexcept {
  PyObject* exc =
      error.kind == DecodeErrorKind::PythonError ? error.exception : make_value_error(error);
  // The reference now belongs to exc, and PyErr_SetRaisedException steals it at the end.
  error.exception = nullptr;
  if (!error.internal) {
    Ref note = Ref::steal(PyUnicode_FromFormat("at input location %zu", error.position));
    Ref name = Ref::steal(PyUnicode_FromString("add_note"));
    if (note && name) {
      // The receiver counts as an argument, hence 2 for one note.
      PyObject* args[] = {exc, note.get()};
      Ref result = Ref::steal(PyObject_VectorcallMethod(name.get(), args, 2, nullptr));
    }
    // A failing add_note leaves the exception without its note.
    PyErr_Clear();
  }
  PyErr_SetRaisedException(exc);
}

}  // namespace tamsel
