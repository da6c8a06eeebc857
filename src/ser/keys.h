// Writing one dict key: a JSON string followed by the colon. Keys of type str
// (and subclasses), bool, int (and subclasses) and None are accepted; no method
// of the key runs.
#pragma once

#include <Python.h>

#include "ser/output_buffer.h"
#include "ser/string_escape.h"

namespace tamsel {

namespace detail {
// Every key that is not a str. Borrowed key.
bool write_other_key(OutputBuffer& out, PyObject* key) noexcept;
}  // namespace detail

// Appends the key's text and ':'. On failure an exception is raised: ValueError
// "cannot serialize key type: {}" for a refused type, the interpreter's own for
// a str without UTF-8 form or an int it cannot convert, or MemoryError. Part of
// the key may be in the buffer then; the encoder discards the whole buffer.
inline bool write_key(Writer& w, PyObject* key) noexcept {
  if (PyUnicode_Check(key)) [[likely]]
    return write_str_object(w, key, ':');
  return w.hand_over([key](OutputBuffer& out) { return detail::write_other_key(out, key); });
}

}  // namespace tamsel
