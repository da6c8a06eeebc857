#include "de/decode_entry.h"

#include "de/builder_sink.h"
#include "de/decoder.h"
#include "module/binding.h"

namespace tamsel {
namespace {

// Whether the interpreter already keeps the UTF-8 form of a str that is not
// ASCII (which it makes once asked and keeps with the str).
bool has_utf8_form(PyObject* s) noexcept {
  char* const* form = &reinterpret_cast<PyCompactUnicodeObject*>(s)->utf8;
#ifdef Py_GIL_DISABLED
  return __atomic_load_n(form, __ATOMIC_ACQUIRE) != nullptr;
#else
  return *form != nullptr;
#endif
}

// The length in UTF-8 of the first `n` units of a str (with no surrogate).
template <class Unit>
size_t utf8_offset(const Unit* units, size_t n) noexcept {
  size_t bytes = n;
  for (size_t i = 0; i < n; ++i) {
    bytes += size_t(units[i] >= 0x80) + size_t(units[i] >= 0x800) + size_t(units[i] >= 0x10000);
  }
  return bytes;
}

// Whether the str's first units hold at most one double quote per 128 units:
// text of long strings (articles, messages), for which reading the str's own
// units beats reading its UTF-8 form, where every string with a character
// past ASCII is decoded again. Most documents have a quote every few units
// and are known within their first few hundred.
template <class Unit>
bool sparse_quotes(const Unit* units, size_t n) noexcept {
  constexpr size_t kSample = 4096;
  if (n > kSample) n = kSample;
  size_t allowed = n / 128;
  for (size_t i = 0; i < n; ++i) {
    if (units[i] == '"' && allowed-- == 0) return false;
  }
  return true;
}

bool mostly_long_strings(PyObject* s) noexcept {
  const void* data = PyUnicode_DATA(s);
  const auto n = size_t(PyUnicode_GET_LENGTH(s));
  switch (PyUnicode_KIND(s)) {
    case PyUnicode_1BYTE_KIND:
      return sparse_quotes(static_cast<const Py_UCS1*>(data), n);
    case PyUnicode_2BYTE_KIND:
      return sparse_quotes(static_cast<const Py_UCS2*>(data), n);
    default:
      return sparse_quotes(static_cast<const Py_UCS4*>(data), n);
  }
}

// A str that is not ASCII read in its own units. False when the reading
// failed where the text is not JSON (or not UTF-8), which the UTF-8 reading
// must report; otherwise `result` is the value, or null with the exception
// raised: the interpreter's failures (out of memory, an integer too long to
// convert) are raised as they come, at the same place in UTF-8 bytes.
template <class Unit>
bool decode_units(PyObject* json, uint64_t depth_limit, PyObject*& result) noexcept {
  const auto* units = static_cast<const Unit*>(PyUnicode_DATA(json));
  ObjectBuilderSink sink(nullptr);
  DecodeError err;
  result = nullptr;
  if (Decoder<ObjectBuilderSink, Unit>(units, size_t(PyUnicode_GET_LENGTH(json)), sink, depth_limit)
          .run(result, err)) {
    return true;
  }
  if (err.kind == DecodeErrorKind::PythonError) {
    err.position = utf8_offset(units, err.position);
    raise_decode_error(err);
    return true;
  }
  return false;
}

// Shared by loads() and loadb(); only the name in argument messages differs.
PyObject* decode_call(const CallSignature& sig, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) noexcept {
  PyObject* slots[kMaxSlots];
  PyObject* hook;
  uint64_t depth_limit;
  if (!bind_arguments(sig, args, nargs, kwnames, slots) ||
      !extract_hook(slots[1], "object_hook", &hook) ||
      !extract_depth_limit(slots[2], "depth_limit", &depth_limit)) {
    return nullptr;
  }

  // Either form is read in place: the bytes buffer, or the UTF-8 form that the
  // interpreter keeps with a str. Neither can change during the parse.
  //
  // A str that is not ASCII and whose UTF-8 form the interpreter does not
  // keep yet is first read in its own units: making that form costs more
  // than the whole parse, and it would stay with the caller's str. Where that
  // reading fails, the UTF-8 reading runs and reports the failure at its
  // byte. Without a hook nothing but the result can tell the two readings
  // apart. Where the UTF-8 form is already kept, reading it is the faster of
  // the two on most text, but not on text of long strings (above).
  PyObject* json = slots[0];
  const char* data;
  Py_ssize_t length;
  if (PyUnicode_Check(json)) {
    if (hook == nullptr && !PyUnicode_IS_ASCII(json) &&
        (!has_utf8_form(json) || mostly_long_strings(json))) {
      PyObject* result;
      const int kind = PyUnicode_KIND(json);
      if (kind == PyUnicode_1BYTE_KIND   ? decode_units<Latin1>(json, depth_limit, result)
          : kind == PyUnicode_2BYTE_KIND ? decode_units<Py_UCS2>(json, depth_limit, result)
                                         : decode_units<Py_UCS4>(json, depth_limit, result)) {
        return result;
      }
    }
    data = PyUnicode_AsUTF8AndSize(json, &length);
    if (data == nullptr) return nullptr;
  } else if (PyBytes_Check(json)) {
    data = PyBytes_AS_STRING(json);
    length = PyBytes_GET_SIZE(json);
  } else {
    PyErr_SetString(PyExc_TypeError, "expected a str or bytes");
    return nullptr;
  }

  ObjectBuilderSink sink(hook);
  PyObject* result = nullptr;
  DecodeError err;
  if (!Decoder<ObjectBuilderSink>(reinterpret_cast<const uint8_t*>(data),
                                  static_cast<size_t>(length), sink, depth_limit)
           .run(result, err)) {
    raise_decode_error(err);
    return nullptr;
  }
  return result;
}

}  // namespace

PyObject* loads_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) noexcept {
  return decode_call(kLoadsSignature, args, nargs, kwnames);
}

PyObject* loadb_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) noexcept {
  return decode_call(kLoadbSignature, args, nargs, kwnames);
}

}  // namespace tamsel
