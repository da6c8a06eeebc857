// Writing the items of a container that the encoder's loops write at once,
// without a frame: the exact built-in scalar types, and lists of them. Shared
// by both encoders (encoder.h, fixed_encoder.h).
#pragma once

#include <Python.h>

#include <bit>
#include <cstdint>

#include "fragment/fragment.h"
#include "ser/scalars.h"
#include "ser/string_escape.h"
#include "ser/writer.h"
#include "simd/ascii.h"

namespace tamsel {

// Infinities and NaNs have every exponent bit set.
inline bool is_finite(double x) noexcept {
  return (std::bit_cast<uint64_t>(x) & ~(uint64_t{1} << 63)) < 0x7FF0000000000000ull;
}

// A float or a subclass's value. kIfma: as for format_float_into.
template <bool kIfma = false>
inline bool write_float_value(Writer& w, PyObject* value) noexcept {
  const double x = PyFloat_AS_DOUBLE(value);
  if (!is_finite(x)) {
    PyErr_SetString(PyExc_ValueError, "non-finite floating point number");
    return false;
  }
  return write_float<kIfma>(w, x);
}

inline bool write_fragment(Writer& w, PyObject* value) noexcept {
  PyObject* contents = fragment_contents(value);
  if (contents == nullptr) return false;
  const char* text = PyBytes_AS_STRING(contents);
  const auto n = static_cast<size_t>(PyBytes_GET_SIZE(contents));
  // Valid UTF-8 (a Fragment's bytes were checked when it was made); `dumps`
  // keeps no UTF-8 text beyond ASCII.
  if (w.writes_str() && !is_ascii(reinterpret_cast<const uint8_t*>(text), n)) {
    return w.hand_over([=](OutputBuffer& out) { return detail::write_utf8_chars(out, text, n); });
  }
  return w.append(text, n);
}

// The exact built-in scalar types, written straight from a container's loop.
// Everything else (containers, subclasses, fragments, values for the hook) is
// Other; for these exact types every way of writing gives the same text.
enum class Quick : uint8_t { Written, Failed, Other };

inline Quick quick_result(bool ok) noexcept {
  return ok ? Quick::Written : Quick::Failed;
}

template <bool kIfma = false>
inline Quick write_quick(Writer& w, PyObject* value) noexcept {
  PyTypeObject* type = Py_TYPE(value);
  if (type == &PyUnicode_Type) return quick_result(write_str_object(w, value));
  if (type == &PyLong_Type) return quick_result(write_int(w, value));
  if (type == &PyFloat_Type) return quick_result(write_float_value<kIfma>(w, value));
  if (value == Py_None) return quick_result(w.append("null", 4));
  if (value == Py_True) return quick_result(w.append("true", 4));
  if (value == Py_False) return quick_result(w.append("false", 5));
  return Quick::Other;
}

// A value that write_quick leaves, told by the subclass flags, which every
// subclass inherits, so that no method of a subclass of str, int, list,
// tuple or dict ever runs: a container for the caller to open, a scalar or
// a Fragment written, or a type of none of them. No class derives from two
// of str, int, float, list, tuple and dict (their layouts conflict), so
// testing the containers' flags before the costlier float subclass test
// picks the same branch. `fragment_type` is null until the type exists.
enum class Subclass : uint8_t { Written, Failed, Dict, List, Tuple, Unsupported };

inline Subclass write_subclass(Writer& w, PyObject* value, PyTypeObject* fragment_type) noexcept {
  PyTypeObject* type = Py_TYPE(value);
  const unsigned long flags = type->tp_flags;
  bool ok;
  if (flags & Py_TPFLAGS_DICT_SUBCLASS) return Subclass::Dict;
  if (flags & Py_TPFLAGS_LIST_SUBCLASS) return Subclass::List;
  if (flags & Py_TPFLAGS_TUPLE_SUBCLASS) return Subclass::Tuple;
  if (flags & Py_TPFLAGS_UNICODE_SUBCLASS) {
    ok = write_str_object(w, value);
  } else if (flags & Py_TPFLAGS_LONG_SUBCLASS) {
    ok = write_int(w, value);
  } else if (PyType_IsSubtype(type, &PyFloat_Type)) {
    ok = write_float_value(w, value);
  } else if (type == fragment_type ||
             (fragment_type != nullptr && PyType_IsSubtype(type, fragment_type))) {
    ok = write_fragment(w, value);
  } else {
    return Subclass::Unsupported;
  }
  return ok ? Subclass::Written : Subclass::Failed;
}

}  // namespace tamsel
