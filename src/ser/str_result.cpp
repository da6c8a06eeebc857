/*
 * Tries the buffer's own storage first, then an ASCII copy, then the decoder.
 */
#include "ser/str_result.h"

#include <cstring>

namespace tamsel {

PyObject* make_str_result(OutputBuffer& out) noexcept {
  if (PyObject* text; out.take_ascii_str(text)) return text;
  if (out.ascii_only && out.length >= 2) {
    PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(out.length), 127);
    // When the allocation fails, nothing is copied and null is returned.
    if (s != nullptr) std::memcpy(PyUnicode_DATA(s), out.data, out.length);
    return s;
  }
  return PyUnicode_FromStringAndSize(out.data, static_cast<Py_ssize_t>(out.length));
}

}  // namespace tamsel
