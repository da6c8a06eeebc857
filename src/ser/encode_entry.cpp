// PLACEHOLDER until the encoder lands.
#include "ser/encode_entry.h"

namespace tamsel {

PyObject* dumps_entry(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) noexcept {
  PyErr_SetString(PyExc_NotImplementedError, "dumps");
  return nullptr;
}

PyObject* dumpb_entry(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) noexcept {
  PyErr_SetString(PyExc_NotImplementedError, "dumpb");
  return nullptr;
}

}  // namespace tamsel
