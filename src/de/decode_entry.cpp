#include "de/decode_entry.h"

#include "de/builder_sink.h"
#include "de/decoder.h"
#include "module/binding.h"

namespace tamsel {
namespace {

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
  PyObject* json = slots[0];
  const char* data;
  Py_ssize_t length;
  if (PyUnicode_Check(json)) {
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
